// The desktop's high-contrast setting as the portal's settings give it, on a bus of the test's own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dbus/desktop_contrast.h"
#include "setting_readings.h"
#include "support/fake_portal.h"
#include "support/private_bus.h"

namespace dorvu::platform::dbus {
namespace {

// What a watch over the bus at `address` tells first.
ContrastReading firstReading(const std::string& address) {
  // Declared before the watch so that it outlives it: the callback holds a reference to it and may
  // run until the watch is destroyed.
  SettingReadings seen;
  ContrastWatch watch([&](const ContrastReading& r) { seen.add(r); }, address);
  // The wait gives up after ten seconds. ADD_FAILURE is used since the ASSERT macros return
  // without a value and cannot stand in a function that returns a reading.
  if (!seen.waitFor(1)) {
    ADD_FAILURE() << "the first reading is told";
    // The text keeps this reading apart from an empty ContrastReading{}, which some of the callers
    // expect.
    return ContrastReading{{}, "never told"};
  }
  return seen.at(0);
}

TEST(DesktopContrastTest, TheFirstSettingThatAnswersDecides) {
  struct Setting {
    const char* ns;
    const char* key;
    // A function rather than a ready value, because g_variant_new_* returns a floating reference
    // that its first taker consumes. Each call makes a fresh one.
    GVariant* (*value)();
  };
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    bool readOneKnown;
    // Left as {}, this is the reading told when no setting gave a usable answer.
    ContrastReading expected;
  };
  // The cases fix the order of precedence: the portal's contrast, then GNOME's switch, then the
  // theme's name. A value that means "no" is still an answer and ends the search, so contrast 0
  // beside high-contrast TRUE gives false.
  const std::vector<Case> cases = {
      {"the portal asks for higher contrast",
       {{"org.freedesktop.appearance", "contrast", [] { return g_variant_new_uint32(1); }}},
       true,
       {true, "the desktop portal's contrast setting"}},
      {"the portal's no preference wins over GNOME's switch",
       {{"org.freedesktop.appearance", "contrast", [] { return g_variant_new_uint32(0); }},
        {"org.gnome.desktop.a11y.interface", "high-contrast", [] { return g_variant_new_boolean(TRUE); }}},
       true,
       {false, "the desktop portal's contrast setting"}},
      {"without the portal's key, GNOME's high-contrast switch",
       {{"org.gnome.desktop.a11y.interface", "high-contrast", [] { return g_variant_new_boolean(TRUE); }}},
       true,
       {true, "GNOME's high-contrast setting"}},
      {"only the GTK theme, named for high contrast",
       {{"org.gnome.desktop.interface", "gtk-theme", [] { return g_variant_new_string("HighContrastInverse"); }}},
       true,
       {true, "the GTK theme's name"}},
      {"only an ordinary GTK theme",
       {{"org.gnome.desktop.interface", "gtk-theme", [] { return g_variant_new_string("Adwaita-dark"); }}},
       true,
       {false, "the GTK theme's name"}},
      {"a portal older than ReadOne answers Read in two variants",
       {{"org.freedesktop.appearance", "contrast", [] { return g_variant_new_uint32(1); }}},
       false,
       {true, "the desktop portal's contrast setting"}},
      {"a value of the wrong type is no answer",
       {{"org.freedesktop.appearance", "contrast", [] { return g_variant_new_string("high"); }}},
       true,
       {}},
      {"a portal that knows none of the three", {}, true, {}},
  };
  test::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon is needed";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A portal of its own for each case; the one before has left the bus with its name.
    test::FakePortal portal(bus.address, c.readOneKnown);
    ASSERT_TRUE(portal.ready());
    for (const auto& s : c.settings) portal.set(s.ns, s.key, s.value());
    // The settings are in place before the watch starts, so its first reading must already reflect
    // them. The watch is gone again before this round's portal is.
    EXPECT_EQ(firstReading(bus.address), c.expected);
  }
}

TEST(DesktopContrastTest, ASessionWithoutThePortalAnswersNothingAtOnce) {
  test::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address.empty());
  EXPECT_EQ(firstReading(bus.address), ContrastReading{});
  // Here there is no bus to connect to at all, and the watch must still tell one empty reading
  // rather than stay silent.
  EXPECT_EQ(firstReading("unix:path=/nonexistent/dorvu-bus"), ContrastReading{});
}

TEST(DesktopContrastTest, TheWatchFollowsTheDesktopsChanges) {
  test::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address.empty());
  test::FakePortal portal(bus.address);
  portal.set("org.freedesktop.appearance", "contrast", g_variant_new_uint32(0));
  SettingReadings seen;
  ContrastWatch watch([&](const ContrastReading& r) { seen.add(r); }, bus.address);
  ASSERT_TRUE(seen.waitFor(1)) << "the first reading is told";
  EXPECT_EQ(seen.at(0).on, std::optional<bool>(false));
  portal.set("org.freedesktop.appearance", "contrast", g_variant_new_uint32(1));
  ASSERT_TRUE(seen.waitFor(2));
  EXPECT_EQ(seen.at(1).on, std::optional<bool>(true));
  // A setting of another namespace changes nothing, and the same reading is not told twice.
  portal.set("org.gnome.desktop.interface", "clock-format", g_variant_new_string("24h"));
  // The setting already holds 1, so this repeats the reading told second.
  portal.set("org.freedesktop.appearance", "contrast", g_variant_new_uint32(1));
  portal.set("org.freedesktop.appearance", "contrast", g_variant_new_uint32(0));
  ASSERT_TRUE(seen.waitFor(3));
  // Going back to 0 marks the end of the quiet changes. Had either of them been told, the third
  // reading would be true and this line would fail.
  EXPECT_EQ(seen.at(2).on, std::optional<bool>(false));
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace dorvu::platform::dbus
