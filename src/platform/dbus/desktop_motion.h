#pragma once

#include <functional>
#include <string>

#include "platform/dbus/desktop_setting_watch.h"

namespace dorvu::platform::dbus {

// The desktop's wish for less motion. The first of these that answers decides:
//   1. the portal's "org.freedesktop.appearance" "reduced-motion" (1: reduced);
//   2. GNOME's "org.gnome.desktop.interface" "enable-animations" (off: reduced).
class ReducedMotionWatch final : public DesktopSettingWatch {
 public:
  explicit ReducedMotionWatch(std::function<void(const DesktopSettingReading&)> changed, std::string busAddress = {});
};

}  // namespace dorvu::platform::dbus
