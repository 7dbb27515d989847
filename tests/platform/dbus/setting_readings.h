#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dbus/desktop_setting_watch.h"

namespace dorvu::platform::dbus {

// Every reading a watch of the desktop's settings tells, waited for as they come.
struct SettingReadings {
  std::mutex m;
  std::condition_variable cv;
  std::vector<DesktopSettingReading> readings;
  void add(const DesktopSettingReading& r) {
    std::lock_guard lock(m);
    readings.push_back(r);
    cv.notify_all();
  }
  bool waitFor(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return readings.size() >= n; });
  }
  DesktopSettingReading at(size_t i) {
    std::lock_guard lock(m);
    return readings.at(i);
  }
  size_t size() {
    std::lock_guard lock(m);
    return readings.size();
  }
};

}  // namespace dorvu::platform::dbus
