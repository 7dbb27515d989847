// The desktop's wish for less motion as the portal's settings give it, on a bus of the test's
// own: read and followed on the watch's thread, with nothing waited for by its maker.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/dbus/desktop_motion.h"
#include "setting_readings.h"
#include "support/fake_portal.h"
#include "support/private_bus.h"

namespace dorvu::platform::dbus {
namespace {

using Seen = SettingReadings;

TEST(DesktopMotionTest, ThePortalsSettingOrGnomesAnimationsDecide) {
  struct Setting {
    const char* ns;
    const char* key;
    GVariant* (*value)();
  };
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    DesktopSettingReading expected;
  };
  const std::vector<Case> cases = {
      {"the portal asks for reduced motion",
       {{"org.freedesktop.appearance", "reduced-motion", [] { return g_variant_new_uint32(1); }}},
       {true, "the desktop portal's reduced-motion setting"}},
      {"the portal's no preference wins over GNOME's animations",
       {{"org.freedesktop.appearance", "reduced-motion", [] { return g_variant_new_uint32(0); }},
        {"org.gnome.desktop.interface", "enable-animations", [] { return g_variant_new_boolean(FALSE); }}},
       {false, "the desktop portal's reduced-motion setting"}},
      {"GNOME's animations turned off",
       {{"org.gnome.desktop.interface", "enable-animations", [] { return g_variant_new_boolean(FALSE); }}},
       {true, "GNOME's animations setting"}},
      {"GNOME's animations on",
       {{"org.gnome.desktop.interface", "enable-animations", [] { return g_variant_new_boolean(TRUE); }}},
       {false, "GNOME's animations setting"}},
      {"a portal that knows neither", {}, {}},
  };
  test::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon is needed";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakePortal portal(bus.address);
    ASSERT_TRUE(portal.ready());
    for (const auto& s : c.settings) portal.set(s.ns, s.key, s.value());
    Seen seen;
    ReducedMotionWatch watch([&](const DesktopSettingReading& r) { seen.add(r); }, bus.address);
    ASSERT_TRUE(seen.waitFor(1)) << "the first reading is told";
    EXPECT_EQ(seen.at(0), c.expected);
  }
}

// A bus that does not answer holds up only the first reading, never the watch's maker; the
// reading comes when the bus answers again, and changes follow.
TEST(DesktopMotionTest, AStoppedBusHoldsNoMakerAndChangesAreFollowedAfterIt) {
  test::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address.empty());
  test::FakePortal portal(bus.address);
  portal.set("org.gnome.desktop.interface", "enable-animations", g_variant_new_boolean(TRUE));
  bus.pause(true);
  Seen seen;
  std::optional<ReducedMotionWatch> watch;
  watch.emplace([&](const DesktopSettingReading& r) { seen.add(r); }, bus.address);
  EXPECT_EQ(seen.size(), 0u) << "nothing can have answered while the bus is stopped";
  bus.pause(false);
  ASSERT_TRUE(seen.waitFor(1));
  EXPECT_EQ(seen.at(0).on, std::optional<bool>(false));
  portal.set("org.gnome.desktop.interface", "enable-animations", g_variant_new_boolean(FALSE));
  ASSERT_TRUE(seen.waitFor(2));
  EXPECT_EQ(seen.at(1).on, std::optional<bool>(true));
  // A watch that ends while its bus is stopped ends all the same.
  bus.pause(true);
  watch.reset();
  bus.pause(false);
}

}  // namespace
}  // namespace dorvu::platform::dbus
