#pragma once

#include <functional>
#include <memory>

namespace dorvu::platform::dbus {

// A thread that runs a GLib main context of its own, so that D-Bus replies and signals arrive
// without the application's loop being GLib's. Work is run there with run().
class BusThread {
 public:
  BusThread();
  ~BusThread();  // stops the loop and joins
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  // Runs `work` on the bus thread and waits for it.
  void run(const std::function<void()>& work);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::platform::dbus
