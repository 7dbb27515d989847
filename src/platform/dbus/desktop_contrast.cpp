/*
 * Supplies the ordered list of settings that decide the contrast reading; connecting, reading and
 * reporting are left to the base class.
 */
#include "platform/dbus/desktop_contrast.h"

namespace dorvu::platform::dbus {

// The word is in lower case because the theme's name is lowered before the search:
// "HighContrastInverse" is searched as "highcontrastinverse" and matches.
ContrastWatch::ContrastWatch(std::function<void(const ContrastReading&)> changed, std::string busAddress)
    : DesktopSettingWatch({{"org.freedesktop.appearance", "contrast", "the desktop portal's contrast setting",
                            DesktopSetting::Reads::NumberOne},
                           {"org.gnome.desktop.a11y.interface", "high-contrast", "GNOME's high-contrast setting",
                            DesktopSetting::Reads::Boolean},
                           {"org.gnome.desktop.interface", "gtk-theme", "the GTK theme's name",
                            DesktopSetting::Reads::NameWith, "highcontrast"}},
                          std::move(changed), std::move(busAddress)) {}

}  // namespace dorvu::platform::dbus
