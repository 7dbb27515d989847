#pragma once

#include <functional>
#include <string>

#include "platform/dbus/desktop_setting_watch.h"

namespace dorvu::platform::dbus {

using ContrastReading = DesktopSettingReading;

// The desktop's wish for higher contrast. The first of these that answers decides:
//   1. the portal's "org.freedesktop.appearance" "contrast" (1: higher contrast);
//   2. GNOME's "org.gnome.desktop.a11y.interface" "high-contrast";
//   3. the GTK theme, "org.gnome.desktop.interface" "gtk-theme", when its name says HighContrast.
class ContrastWatch final : public DesktopSettingWatch {
 public:
  explicit ContrastWatch(std::function<void(const ContrastReading&)> changed, std::string busAddress = {});
};

}  // namespace dorvu::platform::dbus
