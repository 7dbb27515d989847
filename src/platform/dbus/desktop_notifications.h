#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvu::platform::dbus {

// Freedesktop notifications on the session bus, with actions. A notification server that does
// not answer within the time-out is reported, so the caller can show the message another way.
class DesktopNotifications {
 public:
  struct Action {
    std::string key;    // handed back when chosen, e.g. "open"
    std::string label;  // shown on the button
  };
  using ActionHandler = std::function<void(const std::string& key)>;

  // `busAddress` empty: the session bus of this login.
  explicit DesktopNotifications(std::string busAddress = {}, int timeoutMs = 2000);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // The server's id of the shown notification, or nothing when no server answered.
  // `onAction` runs on a bus thread when the user picks one of `actions` ("default": a click on
  // the notification itself). A later post with the same non-empty `tag` replaces this one.
  std::optional<uint32_t> post(const std::string& title, const std::string& body,
                               const std::vector<Action>& actions = {}, ActionHandler onAction = {},
                               const std::string& tag = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::platform::dbus
