/*
 * Checks when the prompt policy lets a word be offered to the user. The tests start from one
 * context that shouldPrompt accepts, change it and compare the answer: the first alters facts
 * about the word and the session, the second the time of the last offer and the present time.
 * Dates are wall-clock times of a fixed zone, so a LocalZone has to exist before local() or
 * favourable() runs.
 */
#include "dictionary/vocabulary_prompt_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

namespace dorvu {
namespace {

using Context = VocabularyPromptPolicy::Context;

// Central European time with summer time, set for one test and restored afterwards.
class LocalZone {
 public:
  LocalZone() {
    // Copied into a string, since the setenv below may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) m_old = old;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  ~LocalZone() {
    // A zone that was unset is unset again, because an empty TZ is a different setting from none.
    if (m_old) {
      ::setenv("TZ", m_old->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> m_old;
};

// A wall-clock time of the local zone.
Context::Time local(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // Lets mktime work out whether summer time applies; a fixed 0 would read 03:30 on 29 March 2026
  // as winter time, which is 04:30 on the local clock.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

Context favourable() {
  Context c;
  // The threshold itself: the case with 4 is refused.
  c.count = 5;
  c.isUnknownWord = true;
  c.now = local(2026, 3, 10, 12, 0);
  c.hasVisibleSurface = true;
  return c;
}

}  // namespace

TEST(VocabularyPromptPolicyTest, EveryFactMustFavourTheOffer) {
  LocalZone zone;
  EXPECT_TRUE(VocabularyPromptPolicy::shouldPrompt(favourable()));
  struct Case {
    const char* name;
    std::function<void(Context&)> change;
  };
  const Case cases[] = {
      {"countFour", [](Context& c) { c.count = 4; }},
      {"countZero", [](Context& c) { c.count = 0; }},
      {"knownToTheSpellChecker", [](Context& c) { c.isUnknownWord = false; }},
      {"knownAndFrequent",
       [](Context& c) {
         c.isUnknownWord = false;
         c.count = 500;
       }},
      {"rejected", [](Context& c) { c.wasRejected = true; }},
      {"inDictionary", [](Context& c) { c.alreadyInDictionary = true; }},
      {"bundled", [](Context& c) { c.isBundledTerm = true; }},
      {"sessionActive", [](Context& c) { c.sessionIsActive = true; }},
      {"rewrite", [](Context& c) { c.isRewriteMode = true; }},
      {"undoToast", [](Context& c) { c.undoToastVisible = true; }},
      {"noSurface", [](Context& c) { c.hasVisibleSurface = false; }},
      {"offeredThisMorning", [](Context& c) { c.lastPromptDate = local(2026, 3, 10, 0, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh context for the case, so a refusal comes from its own change and not from an earlier
    // one.
    Context ctx = favourable();
    c.change(ctx);
    EXPECT_FALSE(VocabularyPromptPolicy::shouldPrompt(ctx));
  }
}

TEST(VocabularyPromptPolicyTest, AtMostOneOfferPerLocalCalendarDay) {
  LocalZone zone;
  struct Case {
    const char* name;
    std::optional<Context::Time> last;
    Context::Time now;
    bool prompt;
  };
  // The date decides, not the time elapsed: two minutes across midnight allow an offer, 23 hours
  // 58 minutes within one day do not. The year counts too, as the same day and month in 2025 does
  // not block.
  const Case cases[] = {
      {"never", std::nullopt, local(2026, 3, 10, 0, 1), true},
      {"lateYesterday", local(2026, 3, 9, 23, 59), local(2026, 3, 10, 0, 1), true},
      {"earlyToday", local(2026, 3, 10, 0, 1), local(2026, 3, 10, 23, 59), false},
      {"aYearAgoToday", local(2025, 3, 10, 12, 0), local(2026, 3, 10, 12, 0), true},
      // 22:30 and 23:30 UTC on one day are 23:30 and 00:30 here: two local days.
      {"sameUtcDayOtherLocalDay", local(2026, 3, 9, 23, 30), local(2026, 3, 10, 0, 30), true},
      // Over the change to summer time: 01:30 and 03:30 are one local day, an hour apart.
      {"summerTimeNight", local(2026, 3, 29, 1, 30), local(2026, 3, 29, 3, 30), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx = favourable();
    ctx.lastPromptDate = c.last;
    ctx.now = c.now;
    EXPECT_EQ(VocabularyPromptPolicy::shouldPrompt(ctx), c.prompt);
  }
}

}  // namespace dorvu
