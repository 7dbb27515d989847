#pragma once

#include <string>

namespace dorvu::platform::dbus {

// Whether the desktop's accessibility bus answers (org.a11y.Bus on the session bus): without it
// the focused text field and the selection cannot be read. `busAddress` empty: the session bus.
bool accessibilityBusAvailable(const std::string& busAddress = {}, int timeoutMs = 1000);
// Whether a notification server answers (or can be started) on the session bus.
bool notificationServerAvailable(const std::string& busAddress = {}, int timeoutMs = 1000);

}  // namespace dorvu::platform::dbus
