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
  EXPECT_EQ(ModeLimits::decision(named(std::vector<std::string>(49, "x"))), ModeLimits::Decision::Allowed);
  EXPECT_EQ(ModeLimits::decision(named(std::vector<std::string>(50, "x"))), ModeLimits::Decision::Cap);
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
      {[] {
         std::string s;
         for (int i = 0; i < 41; ++i) s += "é";
         return s;
       }(),
       {},
       [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "é";
         return s;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(ModeNames::unique(c.proposed, named(c.among)), c.want) << c.proposed;
}

}  // namespace
}  // namespace dorvu

namespace dorvu {
namespace {

TEST(ModeNamesTest, CheckedName_RefusalUniquenessAndExclusion) {
  auto among = named({"Notes", "notes 2", std::string(40, 'x'), std::string(37, 'y') + "  z"});
  using O = ModeNameCheck::Outcome;
  struct Case {
    std::string proposed;
    std::optional<Uuid> excluding;
    ModeNameCheck want;
  };
  const Case cases[] = {
      {" \n ", std::nullopt, ModeNameCheck::empty()},
      {"raw", std::nullopt, ModeNameCheck::refused("Raw is a built-in mode. Try another name.")},
      {"ai prompt", std::nullopt, ModeNameCheck::refused("AI Prompt is a built-in mode. Try another name.")},
      {"notes", std::nullopt, ModeNameCheck::accepted("notes 3")},
      // The mode's own name does not count.
      {"notes", among[0].id, ModeNameCheck::accepted("notes")},
      // Cut to make room for the number: again 40 characters.
      {std::string(40, 'x'), std::nullopt, ModeNameCheck::accepted(std::string(38, 'x') + " 2")},
      {"a\r\nb", std::nullopt, ModeNameCheck::accepted("a b")},
  };
  for (const auto& c : cases) EXPECT_EQ(checkedModeName(c.proposed, among, c.excluding), c.want) << c.proposed;
  // A blank left at the end of the cut base goes before the number: 39 characters.
  auto spaced = named({std::string(37, 'y') + " zz"});
  const auto r = checkedModeName(std::string(37, 'y') + " zz", spaced, std::nullopt);
  EXPECT_EQ(r.outcome, O::Accepted);
  EXPECT_EQ(r.name, std::string(37, 'y') + " 2");
  EXPECT_EQ(ModeLimits::capMessage(), "You have 50 modes, the most Dorvu keeps. Delete one to add another.");
}

TEST(ModeNamesTest, DescriptionLimitsInScalars) {
  EXPECT_EQ(limitedDescription(std::string(500, 'a')), std::make_pair(std::string(500, 'a'), false));
  EXPECT_EQ(limitedDescription(std::string(501, 'a')), std::make_pair(std::string(500, 'a'), true));
  // The 500th scalar starts an e with a combining accent: the cut comes before it.
  const std::string accented = std::string(499, 'a') + "e\u0301" + "b";
  EXPECT_EQ(limitedDescription(accented), std::make_pair(std::string(499, 'a'), true));
  EXPECT_TRUE(isDescriptionLongEnough("\n\n" + std::string(12, 'a') + "\n"));
  EXPECT_FALSE(isDescriptionLongEnough("  " + std::string(11, 'a') + "  "));
  // An emoji of several scalars counts each of them: four flags of two scalars and four letters.
  EXPECT_TRUE(
      isDescriptionLongEnough("\U0001F1F8\U0001F1EA\U0001F1F8\U0001F1EA\U0001F1F8\U0001F1EA\U0001F1F8\U0001F1EAabcd"));
}

}  // namespace
}  // namespace dorvu
