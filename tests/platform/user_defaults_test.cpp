#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "support/temp_dir.h"

namespace dorvu {

TEST(UserDefaultsTest, TypedValuesPersistAcrossInstances) {
  test::TempDir dir;
  auto file = dir / "settings.json";
  {
    UserDefaults d(file, dir / "managed.json");
    EXPECT_TRUE(d.set("flag", true));
    EXPECT_TRUE(d.set("count", 42));
    EXPECT_TRUE(d.set("seconds", 1.5));
    EXPECT_TRUE(d.set("model", "revovuvavo"));
  }
  UserDefaults d(file, dir / "managed.json");
  EXPECT_TRUE(d.boolValue("flag"));
  EXPECT_EQ(d.integer("count"), 42);
  EXPECT_DOUBLE_EQ(d.doubleValue("seconds"), 1.5);
  EXPECT_EQ(d.string("model"), "revovuvavo");
  // Absent keys and keys of another type give the fallback.
  EXPECT_EQ(d.integer("missing", 7), 7);
  EXPECT_EQ(d.string("count", "fallback"), "fallback");
  EXPECT_FALSE(d.boolValue("model"));
  d.remove("flag");
  EXPECT_FALSE(d.contains("flag"));
}

TEST(UserDefaultsTest, DataOfAnyBytesRoundTrips) {
  test::TempDir dir;
  std::vector<std::vector<uint8_t>> samples{{}, {0}, {0xff, 0xfe}, {1, 2, 3}, {'a', 'b', 'c', 'd'}};
  {
    UserDefaults d(dir / "settings.json", {});
    for (size_t i = 0; i < samples.size(); ++i) d.setData("k" + std::to_string(i), samples[i]);
    d.set("text", "not data");
  }
  UserDefaults d(dir / "settings.json", {});
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(d.data("k" + std::to_string(i)), samples[i]);
  EXPECT_FALSE(d.data("text"));
  EXPECT_FALSE(d.data("missing"));
  EXPECT_EQ(d.keys().size(), samples.size() + 1);
}

TEST(UserDefaultsTest, EnforcedLocalModeWinsAndCannotBeChanged) {
  test::TempDir dir;
  ASSERT_TRUE(writeFileAtomically(dir / "managed.json",
                                  std::string_view(R"({"localModeEnabled": true, "other": 1})")));
  UserDefaults d(dir / "settings.json", dir / "managed.json");
  EXPECT_TRUE(d.isManaged("localModeEnabled"));
  EXPECT_TRUE(d.boolValue("localModeEnabled"));
  EXPECT_FALSE(d.set("localModeEnabled", false));
  EXPECT_TRUE(d.boolValue("localModeEnabled"));
  // Only enforceable keys are taken from the managed file.
  EXPECT_FALSE(d.isManaged("other"));
  EXPECT_FALSE(d.contains("other"));
}

TEST(UserDefaultsTest, DamagedFileIsKeptAsideAndDefaultsApply) {
  test::TempDir dir;
  ASSERT_TRUE(writeFileAtomically(dir / "settings.json", std::string_view("{not json")));
  UserDefaults d(dir / "settings.json", {});
  EXPECT_FALSE(d.contains("anything"));
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.json.damaged"));
}

TEST(UserDefaultsTest, ObserversHearChangedKeys) {
  test::TempDir dir;
  UserDefaults d(dir / "settings.json", {});
  std::vector<std::string> heard;
  auto token = d.observe([&](const std::string& key) { heard.push_back(key); });
  d.set("a", 1);
  d.remove("a");
  d.remove("never-set");  // nothing changed, nothing heard
  d.removeObserver(token);
  d.set("b", 2);
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "a"}));
}

}  // namespace dorvu
