#pragma once

#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;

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
  // Runs `work` on the bus thread later, after the work posted or run before it.
  void post(std::function<void()> work);
  GMainContext* context() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::platform::dbus
