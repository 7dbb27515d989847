/*
 * Pins down how a number of seconds becomes a short label: round to whole seconds, pick the units,
 * then group the hours by the given locale. The unit texts come from the interface language, which
 * is shared state that one test switches and restores.
 */
#include "dictionary/duration_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "platform/interface_text.h"

namespace dorvu {
namespace {

// English digit grouping, without depending on which locales the machine has installed.
struct EnglishGrouping : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  // The byte value 3 means groups of three digits, repeated to the left.
  std::string do_grouping() const override { return "\3"; }
};

const std::locale& english() {
  // The locale takes ownership of the facet, so the new needs no matching delete.
  static const std::locale l(std::locale::classic(), new EnglishGrouping);
  return l;
}

}  // namespace

// Rounding to whole seconds comes before the choice of unit: 59.5 becomes 60 and shows as "1m",
// and 3599.5 becomes "1h 0m". Larger units are then cut, not rounded: 119 is still "1m", and 3725
// is one hour and 125 seconds, shown as "1h 2m". A positive amount that would round to nothing
// shows "<1s", and negative amounts show "0s".
TEST(DurationTextTest, ShortLabels) {
  struct Case {
    double seconds;
    const char* text;
  };
  for (const Case& c : {Case{0, "0s"},
                        {0.3, "<1s"},
                        {0.5, "1s"},
                        {1e-9, "<1s"},
                        {1, "1s"},
                        {59.4, "59s"},
                        {59.5, "1m"},
                        {60, "1m"},
                        {119, "1m"},
                        {119.6, "2m"},
                        {3599, "59m"},
                        {3599.5, "1h 0m"},
                        {3600, "1h 0m"},
                        {3725, "1h 2m"},
                        {7199, "1h 59m"},
                        {4'500'000, "1,250h 0m"},
                        {-5, "0s"},
                        {-0.3, "0s"},
                        {-0.5, "0s"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(formatDurationShort(c.seconds, english()), c.text);
  }
}

TEST(DurationTextTest, HoursFollowTheLocaleGroupingAndMinutesNever) {
  EXPECT_EQ(formatDurationShort(4'500'000, std::locale::classic()), "1250h 0m");
  // 10,000 hours and 59 minutes: only the hours are grouped.
  EXPECT_EQ(formatDurationShort(36'003'540, english()), "10,000h 59m");
}

// Values too large for a 64-bit count are held at its maximum, so 1e300 and infinity give the same
// label. NaN and negative infinity count as zero.
TEST(DurationTextTest, InputOutsideTheRangeGivesALabelNotACrash) {
  EXPECT_EQ(formatDurationShort(std::numeric_limits<double>::quiet_NaN(), english()), "0s");
  EXPECT_EQ(formatDurationShort(-std::numeric_limits<double>::infinity(), english()), "0s");
  // The largest 64-bit second count: 2562047788015215 hours, 30 minutes.
  EXPECT_EQ(formatDurationShort(std::numeric_limits<double>::infinity(), english()), "2,562,047,788,015,215h 30m");
  EXPECT_EQ(formatDurationShort(1e300, english()), "2,562,047,788,015,215h 30m");
}

TEST(DurationTextTest, SwedishLabelsSpellTheUnitsOut) {
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  struct Case {
    double seconds;
    const char* text;
  };
  std::vector<std::string> shown;
  const Case cases[] = {{0, "0 s"},    {0.3, "<1 s"},       {45, "45 s"},
                        {60, "1 min"}, {3725, "1 h 2 min"}, {4'500'000, "1,250 h 0 min"}};
  // All labels are made while Swedish is in force and compared only after English is back, so the
  // switch does not reach beyond this loop. The comma in "1,250 h" comes from the locale passed
  // in, not from the interface language.
  for (const Case& c : cases) shown.push_back(formatDurationShort(c.seconds, english()));
  interface_text::use("en", {});
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].seconds);
    EXPECT_EQ(shown[i], cases[i].text);
  }
}

// Below an hour there are no hours to group, so the result does not depend on the user's number
// format.
TEST(DurationTextTest, TheUserLocaleVersionAgreesBelowAnHour) {
  EXPECT_EQ(formatDurationShort(45), "45s");
  EXPECT_EQ(formatDurationShort(720), "12m");
}

}  // namespace dorvu
