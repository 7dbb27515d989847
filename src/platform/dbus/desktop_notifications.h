#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvu::platform::dbus {

// Freedesktop notifications on the session bus, with actions. Everything is asked on a bus
// thread of its own and answered there, so a bus or a notification server that stops answering
// holds no caller; a connection the bus closed (the bus was restarted) is made again at the next
// request.
class DesktopNotifications {
 public:
  struct Action {
    std::string key;    // handed back when chosen, e.g. "open"
    std::string label;  // shown on the button
  };
  using ActionHandler = std::function<void(const std::string& key)>;
  // The server's id of the shown notification, or nothing when no server answered in time.
  using Shown = std::function<void(std::optional<uint32_t> id)>;

  // `busAddress` empty: the session bus of this login.
  explicit DesktopNotifications(std::string busAddress = {}, int timeoutMs = 2000);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Returns at once; `shown` hears on the bus thread. `onAction` runs on the bus thread when the
  // user picks one of `actions` ("default": a click on the notification itself). A later post
  // with the same non-empty `tag` replaces this one.
  void post(const std::string& title, const std::string& body, const std::vector<Action>& actions = {},
            ActionHandler onAction = {}, const std::string& tag = {}, Shown shown = {});
  // Whether a notification server answers (or is started) now; `answered` hears on the bus
  // thread, within the time-out.
  void checkServer(std::function<void(bool)> answered);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::platform::dbus
