#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/calendar.h"
#include "platform/interface_text.h"

// The due day and clock time of a dictated reminder, read from Swedish, Norwegian or English
// words ("i morgon klockan åtta", "at half past two", "om en halvtimme"), with the rest of the
// text cleaned into the reminder's title. One pass of phrase rules per language runs over a
// Scan; the reminders said by voice, the action items of meeting notes and the commitments all
// read their due times here, in the same order: the rule set of the language, a Scan of the
// text against now and the user's calendar, that rule set's pass, then makeResult().
// Instants are seconds since 1970.
namespace dorvu::text {

struct ReminderTimeParser {
  enum class RuleSet { Swedish, Norwegian, English };
  enum class Period { Morning, Afternoon, Evening, Night };

  struct Result {
    std::string title;                // the text without its time words; may be empty
    std::optional<double> due;        // none: no day, time or offset; a bare day is its start
    bool hasTime = false;             // `due` carries a clock time
    std::optional<std::string> lead;  // the connective cut from the front of the title
    bool operator==(const Result&) const = default;
  };

  // "no", "nb", "nn" Norwegian; "en" English; every other code (regions included) Swedish.
  // Compared whole after lower-casing.
  static RuleSet ruleSet(std::string_view languageCode);
  // "sv", "no" or "en": the language of the rule set's number words.
  static const char* languageCode(RuleSet ruleSet);

  // A word as digits (any integer of 64 bits, after punctuation is trimmed from both ends) or as
  // a number word of the language from 1 to 59 ("tjugotre", "twenty-one"); none otherwise.
  static std::optional<int64_t> readNumber(std::string_view word, std::string_view languageCode);

  // The whole reading, in the calling order above.
  static Result parse(std::string_view text, std::string_view languageCode, double now, const Calendar& calendar);

  // The title of a text whose time words are gone, and the connective cut from its front.
  static std::pair<std::string, std::optional<std::string>> cleanTitle(std::string_view text, RuleSet ruleSet);

  // "no time set", "today, Thu Mar 6", "tomorrow, Fri Mar 7 at 08:00", "Mon Jan 5 2026": what a
  // toast says about a due time, in the interface's words. `locale` is the interface's ("en_US",
  // "sv_SE").
  static std::string dueDescription(std::optional<double> due, bool hasTime, double now, const Calendar& calendar,
                                    const std::string& locale = interface_text::locale());
  // "HH:mm" always as a fixed 24-hour format; other formats as localised templates under a
  // Swedish interface, fixed otherwise.
  static std::string formatDue(std::string_view format, double date, const Calendar& calendar, std::string_view locale);

  // Lower-cased, split at white space, punctuation trimmed from both ends of each piece, empty
  // pieces dropped.
  static std::vector<std::string> words(std::string_view text);
};

// The state of one due-time parse. It is changed in place by the rules of exactly one pass and
// then read once with makeResult().
class Scan {
 public:
  using RuleSet = ReminderTimeParser::RuleSet;
  using Period = ReminderTimeParser::Period;

  struct ClockTime {
    int h = 0;  // the hour as spoken
    int m = 0;
    bool back = false;  // the clock stands in the hour before `h` ("halv tre" is 2:30)
    bool operator==(const ClockTime&) const = default;
  };

  // What a rule's action is handed for one match of its pattern.
  struct Match {
    std::vector<std::string> groups;       // 0: the whole match; a group that took no part is empty
    std::string nextWord;                  // letters and apostrophes right after the match, lower-cased
    std::string followingWord;             // the letters and numerals after that
    std::vector<std::string> wordsBefore;  // the last two words before the match
    std::vector<std::string> wordsAfter;   // the first two after it
    const std::string& group(size_t i) const;
  };
  using Reader = std::function<std::optional<int64_t>(std::string_view)>;
  using Action = std::function<bool(const Match&)>;

  Scan(std::string_view text, double now, const Calendar& calendar);
  ~Scan();
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  void applySwedishRules();
  void applyNorwegianRules();
  void applyEnglishRules();
  void applyRules(RuleSet ruleSet);
  ReminderTimeParser::Result makeResult(RuleSet ruleSet) const;

  // The machinery the rules run on. apply(): the first match whose action accepts is removed
  // from the working text. offerTime(): the first accepted match becomes a clock-time candidate;
  // settleTime() keeps the best of them and removes only its phrase.
  void apply(std::string_view pattern, const Action& action);
  void offerTime(std::string_view pattern, const Action& action);
  void settleTime();
  // Whether a part-of-day phrase counts: never next to words about yesterday; otherwise when a
  // day or a time is known, or the phrase insists (`forced`).
  bool accepts(const Match& match, bool forced) const;
  double nextFullHour() const;

  // The text still to be read (recognised phrases replaced by blanks), for tests.
  std::string working() const;

  // The fields the rules set.
  double now = 0;
  Calendar calendar;
  double today = 0;
  bool smallHours = false;
  double anchor = 0;
  std::optional<double> day;
  std::optional<ClockTime> time;
  bool absolute = false;
  bool midnight = false;
  std::optional<double> exact;
  std::optional<Period> period;
  std::optional<int> periodHour;
  std::optional<double> nextWeekMonday;
  bool nightOfToday = false;
  int anchoredStep = 0;
  bool padded = false;
  bool weakCandidate = false;
  bool paddedCandidate = false;

  // The shared actions of the passes.
  void setDay(int offset);
  void setToday();
  void setTodayPeriod(Period p, int hour);
  void setTonight(std::optional<int> hour);
  void setWeekend();
  void setNextWeek();
  void setWeekday(int weekday, bool includeToday);
  bool setDate(int dayOfMonth, int month);
  bool setOffset(int64_t amount, const std::string& unit);
  void setExact(double secondsFromNow);
  bool afterLunch(const Match& match);
  void setPeriod(const std::string& word);  // the English part-of-day words

  struct Impl;

 private:
  std::unique_ptr<Impl> m;
};

}  // namespace dorvu::text
