#pragma once

#include <functional>
#include <memory>
#include <string>

namespace dorvu::platform::dbus {

// logind's PrepareForSleep signal on the system bus: `onSleep(true)` before the machine
// sleeps, `onSleep(false)` when it has woken. Called on a bus thread.
//
// The signal comes as the machine starts going to sleep; work it sets off elsewhere gets done
// first only while the watch holds logind's delay lock, which logind waits for (up to its
// InhibitDelayMaxSec, 5 s by default) before the machine sleeps.
class SleepWatch {
 public:
  // `busAddress` empty: the system bus. Without a bus the watch reports nothing. `onShutdown`
  // hears logind's PrepareForShutdown(true): the machine is about to power off or restart.
  SleepWatch(std::function<void(bool goingToSleep)> onSleep, std::string busAddress = {},
             std::function<void()> onShutdown = {});
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  bool connected() const;
  // Takes logind's delay lock for sleep ("sleep", mode "delay"), shown with `why`, or lets it
  // go. Returns at once: the lock is taken and let go on the bus thread, in the order asked.
  // Without logind the machine sleeps when it will, which the log says once.
  void holdSleep(bool hold, const std::string& why = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::platform::dbus
