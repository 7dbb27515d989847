/*
 * Hands the base class the two settings that decide the motion reading, in the order they are
 * tried.
 */
#include "platform/dbus/desktop_motion.h"

namespace dorvu::platform::dbus {

// BooleanOff turns the second setting round: enable-animations false gives a reading of true, less
// motion wanted.
ReducedMotionWatch::ReducedMotionWatch(std::function<void(const DesktopSettingReading&)> changed,
                                       std::string busAddress)
    : DesktopSettingWatch({{"org.freedesktop.appearance", "reduced-motion",
                            "the desktop portal's reduced-motion setting", DesktopSetting::Reads::NumberOne},
                           {"org.gnome.desktop.interface", "enable-animations", "GNOME's animations setting",
                            DesktopSetting::Reads::BooleanOff}},
                          std::move(changed), std::move(busAddress)) {}

}  // namespace dorvu::platform::dbus
