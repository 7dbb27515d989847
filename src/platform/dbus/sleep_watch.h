#pragma once

#include <functional>
#include <memory>
#include <string>

namespace dorvu::platform::dbus {

// logind's PrepareForSleep signal on the system bus: `onSleep(true)` before the machine
// sleeps, `onSleep(false)` when it has woken. Called on a bus thread.
class SleepWatch {
 public:
  // `busAddress` empty: the system bus. Without a bus the watch reports nothing.
  SleepWatch(std::function<void(bool goingToSleep)> onSleep, std::string busAddress = {});
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  bool connected() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::platform::dbus
