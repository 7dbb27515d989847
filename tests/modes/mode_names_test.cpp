#include "modes/mode_names.h"

#include <gtest/gtest.h>

namespace dorvu {
namespace {

std::vector<CustomMode> named(std::vector<std::string> names) {
  std::vector<CustomMode> out;
  for (const auto& n : names) {
    CustomMode m;
    m.id = Uuid::random();
    m.name = n;
    out.push_back(m);
  }
  return out;
}

TEST(ModeNamesTest, CapAt50) {
  EXPECT_EQ(ModeLimits::decision(named(std::vector<std::string>(49, "x"))),
            ModeLimits::Decision::Allowed);
  EXPECT_EQ(ModeLimits::decision(named(std::vector<std::string>(50, "x"))),
            ModeLimits::Decision::Cap);
  EXPECT_EQ(ModeLimits::decision({}), ModeLimits::Decision::Allowed);
}

TEST(ModeNamesTest, NameRule) {
  struct Case {
    std::string proposed;
    std::vector<std::string> among;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"  Slack replies \n", {}, "Slack replies"},
      {"Two\nlines", {}, "Two lines"},
      {"", {}, std::nullopt},
      {" \n\t", {}, std::nullopt},
      {"raw", {}, std::nullopt},
      {"Translate → EN", {}, std::nullopt},
      {"Notes", {"notes"}, "Notes 2"},
      {"Notes", {"NOTES", "notes 2"}, "Notes 3"},
      // Case is ignored beyond A to Z: full Unicode case folding, diacritics still count.
      {"ÄLG", {"älg"}, "ÄLG 2"},
      {"Страница", {"СТРАНИЦА"}, "Страница 2"},
      {"STRASSE", {"straße"}, "STRASSE 2"},
      {"ALG", {"älg"}, "ALG"},
      {std::string(45, 'a'), {}, std::string(40, 'a')},
      // 40 characters of two bytes each: cut by characters, not bytes.
      {[] { std::string s; for (int i = 0; i < 41; ++i) s += "é"; return s; }(), {},
       [] { std::string s; for (int i = 0; i < 40; ++i) s += "é"; return s; }()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ModeNames::unique(c.proposed, named(c.among)), c.want) << c.proposed;
}

}  // namespace
}  // namespace dorvu
