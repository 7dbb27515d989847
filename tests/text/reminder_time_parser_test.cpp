/*
 * Reads spoken reminder phrases in Swedish, Norwegian and English and compares the due time, the
 * leftover title and the lead-in words with fixed answers. The phrase rows carry their own "now",
 * which check() passes to ReminderTimeParser::parse with one shared Stockholm calendar. Expected
 * times come from the same calendar through at(). Further tests cover the daylight-saving change,
 * the rule set chosen by language code, number reading, and the wording of a due time in both
 * interface languages.
 */
#include <gtest/gtest.h>

#include "platform/calendar.h"
#include "support/swedish_interface.h"
#include "text/reminder_time_parser.h"

namespace dorvu::text {
namespace {

using RS = ReminderTimeParser::RuleSet;

// Every case is read in one fixed zone, so the answers hold on any machine.
const Calendar& stockholm() {
  // Built on first use, so kWed10 below can be computed while the program's globals are still
  // being set up.
  static const Calendar cal("Europe/Stockholm");
  return cal;
}

// The dereference needs a date that exists: date() gives nothing for 29 February 2025, so pass
// real calendar days.
double at(int y, int mo, int d, int h = 0, int mi = 0) { return *stockholm().date(y, mo, d, h, mi); }

// 5 March 2025 is a Wednesday.
const double kWed10 = at(2025, 3, 5, 10, 0);

struct Case {
  const char* text;
  const char* lang;
  // Times are in seconds, which is why rows may write kWed10 + 1800 for half an hour.
  double now;
  // Empty when the phrase holds no usable time, as with "förra fredag", whose words then stay in
  // the title.
  std::optional<double> due;
  // False for a bare day, whose due time is its midnight. It tells "i morgon" apart from "at
  // midnight", since both fall on 6 March 00:00.
  bool hasTime;
  const char* title = nullptr;  // checked when given
  const char* lead = nullptr;   // checked when given ("" for none)
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + ": " + c.text);
    const auto r = ReminderTimeParser::parse(c.text, c.lang, c.now, stockholm());
    // Leaves check() on a mismatch, because the dereference below needs both values; the rows
    // after it are then not run.
    ASSERT_EQ(r.due.has_value(), c.due.has_value());
    if (c.due) {
      EXPECT_DOUBLE_EQ(*r.due, *c.due) << stockholm().format(*r.due, "yyyy-MM-dd HH:mm", "en_US");
    }
    EXPECT_EQ(r.hasTime, c.hasTime);
    if (c.title) {
      EXPECT_EQ(r.title, c.title);
    }
    if (c.lead) {
      EXPECT_EQ(r.lead.value_or(""), c.lead);
    }
  }
}

TEST(ReminderTimeParser, SwedishPhrasesReadAgainstFixedTimes) {
  // Eight in the evening is 1.5 hours from 18:30 but 2.5 hours from 17:30, on either side of the
  // two-hour limit, so the second reading moves to 08:00 the next day.
  const double wed1830 = at(2025, 3, 5, 18, 30), wed1730 = at(2025, 3, 5, 17, 30);
  const double mon10 = at(2025, 3, 3, 10, 0);
  // "Halv tre" is half an hour before three, and "fem över" or "fem i" shifts that by five
  // minutes: 14:35 or 14:25. An offset beats a named day, so "om en halvtimme i morgon" is 10:30
  // today, with both phrases cut from the title. With two clock times the first wins and the
  // second stays in the title. A date already past rolls to the next year, as 3 May does in June;
  // one that does not exist, or a day gone by such as "i går", gives no due time.
  check({
      {"ring mamma", "sv", kWed10, std::nullopt, false, "Ring mamma", ""},
      {"om att ringa mamma i morgon", "sv", kWed10, at(2025, 3, 6), false, "Ringa mamma", "om att"},
      {"i morgon", "sv", kWed10, at(2025, 3, 6), false, "", ""},
      {"imorgon bitti", "sv", kWed10, at(2025, 3, 6, 8), true, ""},
      // An hour of the morning that is still to come this evening within two hours is the evening's.
      {"klockan åtta", "sv", wed1830, at(2025, 3, 5, 20), true},
      {"klockan åtta", "sv", wed1730, at(2025, 3, 6, 8), true},
      {"klockan 08", "sv", wed1830, at(2025, 3, 6, 8), true},  // a leading zero never moves
      {"halv tre", "sv", kWed10, at(2025, 3, 5, 14, 30), true},
      {"kvart i åtta på kvällen", "sv", kWed10, at(2025, 3, 5, 19, 45), true},
      {"fem över halv tre", "sv", kWed10, at(2025, 3, 5, 14, 35), true},
      {"fem i halv tre", "sv", kWed10, at(2025, 3, 5, 14, 25), true},
      {"tio i tre", "sv", kWed10, at(2025, 3, 5, 14, 50), true},
      {"kvart över tre", "sv", kWed10, at(2025, 3, 5, 15, 15), true},
      // 19:00 has passed: the first full hour at least a quarter ahead.
      {"i kväll", "sv", at(2025, 3, 5, 21, 5), at(2025, 3, 5, 22), true},
      {"i natt klockan tre", "sv", at(2025, 3, 5, 23, 0), at(2025, 3, 6, 3), true},
      {"i natt klockan tre", "sv", at(2025, 3, 5, 1, 30), at(2025, 3, 5, 3), true},
      // In the small hours "tomorrow" is the coming day...
      {"i morgon klockan 9", "sv", at(2025, 3, 5, 1, 0), at(2025, 3, 5, 9), true},
      // ...and a time of it already past moves on a day.
      {"i morgon kl 0.30", "sv", at(2025, 3, 5, 1, 0), at(2025, 3, 6, 0, 30), true},
      {"om en halvtimme i morgon", "sv", kWed10, kWed10 + 1800, true, ""},
      {"om 2 timmar", "sv", kWed10, kWed10 + 7200, true},
      {"om tre dagar", "sv", kWed10, at(2025, 3, 8), false},
      {"nästa vecka", "sv", kWed10, at(2025, 3, 10), false},
      {"nästa vecka på fredag", "sv", kWed10, at(2025, 3, 14), false},
      {"i helgen", "sv", kWed10, at(2025, 3, 8), false},
      {"på måndag", "sv", mon10, at(2025, 3, 10), false},
      {"på onsdag", "sv", kWed10, at(2025, 3, 12), false},
      {"nästa fredag", "sv", kWed10, at(2025, 3, 7), false},
      {"förra fredag", "sv", kWed10, std::nullopt, false, "Förra fredag"},
      {"klockan 8 eller halv nio", "sv", kWed10, at(2025, 3, 6, 8), true, "Eller halv nio"},
      {"i går kväll", "sv", kWed10, std::nullopt, false, "I går kväll"},
      {"i går på kvällen", "sv", kWed10, std::nullopt, false, "I går på kvällen"},
      {"den 31 februari", "sv", kWed10, std::nullopt, false, "Den 31 februari"},
      {"den 3 maj", "sv", at(2025, 6, 1, 10), at(2026, 5, 3), false},
      {"den 3:e maj", "sv", kWed10, at(2025, 5, 3), false},
      {"efter lunch", "sv", kWed10, at(2025, 3, 5, 13), true, ""},
      {"i morgon efter lunch", "sv", kWed10, at(2025, 3, 6, 13), true},
      {"ring Kim på fredag klockan 14, tack.", "sv", kWed10, at(2025, 3, 7, 14), true, "Ring Kim, tack"},
  });
}

TEST(ReminderTimeParser, NorwegianPhrasesReadAgainstFixedTimes) {
  // The codes "no", "nb" and "nn" share one set of rules. "På" plays the part of Swedish "i": "fem
  // på halv tre" is 14:30 less five minutes. "Klokka 9.30" has passed at 10:00 and is taken as the
  // next morning, not 21:30.
  check({
      {"fem på halv tre", "no", kWed10, at(2025, 3, 5, 14, 25), true},
      {"fem over halv tre", "no", kWed10, at(2025, 3, 5, 14, 35), true},
      {"kvart på åtte i kveld", "no", kWed10, at(2025, 3, 5, 19, 45), true},
      {"3. mai", "no", kWed10, at(2025, 5, 3), false},
      {"i morgen tidlig", "no", kWed10, at(2025, 3, 6, 8), true},
      {"neste uke på fredag", "nb", kWed10, at(2025, 3, 14), false},
      {"om et kvarter", "no", kWed10, kWed10 + 900, true},
      {"om å ringe mor i overmorgen", "nn", kWed10, at(2025, 3, 7), false, "Ringe mor", "om å"},
      {"klokka 9.30", "no", kWed10, at(2025, 3, 6, 9, 30), true},
      {"forrige fredag", "no", kWed10, std::nullopt, false},
  });
}

TEST(ReminderTimeParser, EnglishPhrasesReadAgainstFixedTimes) {
  const double mon10 = at(2025, 3, 3, 10, 0);
  // "At half seven" means 7:30 in English, where Swedish "halv" would give 6:30. In "quarter to 12
  // am" the suffix belongs to the hour: midnight less fifteen minutes is 23:45. "At midnight" is
  // the coming one, 6 March 00:00, and "tomorrow at midnight" the one after, 7 March 00:00. On a
  // Monday "this monday" is today, while the bare name and "next monday" are a week on. At 20:10
  // "tonight" moves to 21:00, its usual 19:00 having passed.
  check({
      {"call the bank at 5", "en", kWed10, at(2025, 3, 5, 17), true, "Call the bank"},
      {"at 5 am", "en", kWed10, at(2025, 3, 6, 5), true},
      {"at midnight", "en", kWed10, at(2025, 3, 6), true},
      {"tomorrow at midnight", "en", kWed10, at(2025, 3, 7), true},
      // "noon" without "at", and a bare clock time, are weak: any other time wins.
      {"noon or at 5", "en", kWed10, at(2025, 3, 5, 17), true},
      {"7:30 then at 5", "en", kWed10, at(2025, 3, 5, 17), true, "7:30 then"},
      {"noon", "en", kWed10, at(2025, 3, 5, 12), true},
      {"this monday", "en", mon10, at(2025, 3, 3), false},
      {"monday", "en", mon10, at(2025, 3, 10), false},
      {"next monday", "en", mon10, at(2025, 3, 10), false},
      {"in an hour", "en", kWed10, kWed10 + 3600, true},
      {"in twenty-five minutes", "en", kWed10, kWed10 + 1500, true},
      {"in half an hour", "en", kWed10, kWed10 + 1800, true},
      // The follower check: what comes after a number must fit a time.
      {"at 3 or 4", "en", kWed10, std::nullopt, false},
      {"at one and the same time", "en", kWed10, std::nullopt, false},
      {"meet at 5 people", "en", kWed10, std::nullopt, false, "Meet at 5 people"},
      {"at 5 then", "en", kWed10, at(2025, 3, 5, 17), true},
      {"quarter to 12 am", "en", kWed10, at(2025, 3, 5, 23, 45), true},
      {"quarter to five", "en", kWed10, at(2025, 3, 5, 16, 45), true},
      {"quarter past 11 am", "en", kWed10, at(2025, 3, 5, 11, 15), true},
      {"half past three pm", "en", kWed10, at(2025, 3, 5, 15, 30), true},
      {"at half seven", "en", kWed10, at(2025, 3, 6, 7, 30), true},
      {"ten past five", "en", kWed10, at(2025, 3, 5, 17, 10), true},
      {"twenty to six pm", "en", kWed10, at(2025, 3, 5, 17, 40), true},
      {"at 20 to 5", "en", kWed10, at(2025, 3, 5, 16, 40), true},
      {"at 7 o'clock pm", "en", kWed10, at(2025, 3, 5, 19), true},
      {"at ten oh five", "en", kWed10, at(2025, 3, 5, 10, 5), true},
      {"at ten oh five pm", "en", kWed10, at(2025, 3, 5, 22, 5), true},
      {"5 may to 7", "en", kWed10, std::nullopt, false},
      {"on 5 may", "en", kWed10, at(2025, 5, 5), false},
      {"may 5th", "en", kWed10, at(2025, 5, 5), false},
      {"tomorrow night", "en", kWed10, at(2025, 3, 6, 19), true},
      {"tonight", "en", kWed10, at(2025, 3, 5, 19), true},
      {"tonight", "en", at(2025, 3, 5, 20, 10), at(2025, 3, 5, 21), true},
      {"to pay rent on friday", "en", kWed10, at(2025, 3, 7), false, "Pay rent", "to"},
  });
}

TEST(ReminderTimeParser, ClocksThatChangeKeepWallTimes) {
  // 30 March 2025: Stockholm's clocks skip 02:00 to 03:00.
  const double sat = at(2025, 3, 29, 10, 0);
  // From Saturday 10:00 to Sunday 09:00 is 22 real hours, not 23, so adding 23 hours of seconds
  // would land an hour late.
  check({
      {"i morgon klockan 9", "sv", sat, at(2025, 3, 30, 9), true},
      {"om en dag", "sv", sat, at(2025, 3, 30), false},
  });
  // A time inside the gap moves to its end: 02:30 becomes 03:00, not 03:30.
  EXPECT_DOUBLE_EQ(*stockholm().date(2025, 3, 30, 2, 30), at(2025, 3, 30, 3, 0));
  EXPECT_EQ(stockholm().date(2025, 2, 29), std::nullopt);
}

TEST(ReminderTimeParser, RuleSetsAndNumbers) {
  struct Code {
    const char* code;
    RS rs;
  };
  // Case does not matter, but the match is on the whole code: "nb-NO" and "en-US" miss, and the
  // unmatched codes here fall back to Swedish.
  for (const Code& c : {Code{"NB", RS::Norwegian},
                        {"Nn", RS::Norwegian},
                        {"no", RS::Norwegian},
                        {"EN", RS::English},
                        {"nb-NO", RS::Swedish},
                        {"en-US", RS::Swedish},
                        {"sv", RS::Swedish},
                        {"da", RS::Swedish},
                        {"", RS::Swedish}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ReminderTimeParser::ruleSet(c.code), c.rs);
  }
  struct Number {
    const char* word;
    const char* lang;
    std::optional<int64_t> value;
  };
  // A sign, brackets and a trailing period are ignored, so "-3" reads as 3, while "1e3" and "3,5"
  // are refused whole. Twenty digits overflow int64_t, which ends near 9.2e18, and give nothing
  // instead of a wrapped value. Among the words "fifty-nine" is read but "sixty" is not, and a
  // tens word joins a unit but not ten, so "tjugotio" is no number. The language decides too: "ei"
  // counts in Norwegian and not in Swedish.
  const Number numbers[] = {
      {"12", "sv", 12},
      {"+7", "en", 7},
      {"08", "sv", 8},
      {"-3", "sv", 3},
      {"7.", "sv", 7},
      {"(5)", "en", 5},
      {"1e3", "sv", std::nullopt},
      {"3,5", "sv", std::nullopt},
      {"99999999999999999999", "sv", std::nullopt},
      {"tjugoen", "sv", 21},
      {"tjugo-ett", "sv", 21},
      {"tjueen", "no", 21},
      {"tredveni", "no", 39},
      {"førtito", "no", 42},
      {"fifty-nine", "en", 59},
      {"twenty one", "en", 21},
      {"tjugotio", "sv", std::nullopt},
      {"sixty", "en", std::nullopt},
      {"twentyish", "en", std::nullopt},
      {"hundred", "en", std::nullopt},
      {"tjugo", "sv", 20},
      {"ei", "no", 1},
      {"ei", "sv", std::nullopt},
      {"tre", "en", std::nullopt},
      {"three", "sv", std::nullopt},
      {"Åtta", "sv", 8},
  };
  for (const Number& n : numbers) {
    SCOPED_TRACE(std::string(n.lang) + ": " + n.word);
    EXPECT_EQ(ReminderTimeParser::readNumber(n.word, n.lang), n.value);
  }
}

TEST(ReminderTimeParser, DueDescriptions) {
  const Calendar& cal = stockholm();
  struct Case {
    // When empty, hasTime has no effect: the first row sets it and still reads "no time set".
    std::optional<double> due;
    bool hasTime;
    // The day words and the year hang on this: seen from 31 December 2025, 1 January 2026 is
    // "tomorrow" without a year, and 2 January is written with 2026.
    double now;
    const char* english;
    const char* swedish;
  };
  // A Swedish interface has its words and its order of the day; the clock stays 24-hour.
  const Case cases[] = {
      {std::nullopt, true, kWed10, "no time set", "ingen tid angiven"},
      {at(2025, 3, 5, 18), false, kWed10, "today, Wed Mar 5", "i dag, ons 5 mars"},
      {at(2025, 3, 5, 18), true, kWed10, "today, Wed Mar 5 at 18:00", "i dag, ons 5 mars kl. 18:00"},
      {at(2025, 3, 5, 8), true, kWed10, "today, Wed Mar 5 at 08:00", "i dag, ons 5 mars kl. 08:00"},  // already past
      {at(2025, 3, 6, 9, 5), true, kWed10, "tomorrow, Thu Mar 6 at 09:05", "i morgon, tors 6 mars kl. 09:05"},
      {at(2025, 3, 14), false, kWed10, "Fri Mar 14", "fre 14 mars"},
      {at(2026, 1, 1), false, at(2025, 12, 31, 12), "tomorrow, Thu Jan 1", "i morgon, tors 1 jan."},
      {at(2026, 1, 2), false, at(2025, 12, 31, 12), "Fri Jan 2 2026", "fre 2 jan. 2026"},
  };
  test::inBothLanguages([&](bool swedish) {
    for (const Case& c : cases) {
      SCOPED_TRACE(swedish ? c.swedish : c.english);
      // The interface's own locale, unless the caller names one.
      EXPECT_EQ(ReminderTimeParser::dueDescription(c.due, c.hasTime, c.now, cal), swedish ? c.swedish : c.english);
    }
  });
}

}  // namespace
}  // namespace dorvu::text
