#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Numbers and dates as the pages show them, in the locale of the interface's language: "sv_SE"
// for a Swedish interface ("för 5 minuter sedan", "mån 9 mars", "1 200", "2,5"), "en_US" otherwise.
namespace dorvu::ui {

enum class InterfaceLocale { EnglishUS, SwedishSE };

using TimePoint = std::chrono::system_clock::time_point;

// "en_US" or "sv_SE".
const char* localeID(InterfaceLocale locale);
// An integer with the locale's digit grouping ("1,200", "1 200").
std::string groupedInteger(int64_t value, InterfaceLocale locale);
// A value rounded half away from zero, grouped as above.
std::string wholeNumberText(double value, InterfaceLocale locale);
// A count with its sign: "+" before a positive one, U+2212 MINUS SIGN before the magnitude of a
// negative one, grouped as above ("+1,200", "\u22123"); zero is "0".
std::string signedCountText(int64_t value, InterfaceLocale locale);
// A value with exactly one fractional digit, grouped as above ("2.5", "2,5").
std::string oneDecimalText(double value, InterfaceLocale locale);
// A date in an ICU pattern ("EEE HH:mm") or, with `skeleton`, the locale's form of a skeleton
// ("MMMd"), in the system time zone.
std::string formatDate(TimePoint at, const std::string& pattern, InterfaceLocale locale, bool skeleton = false);
// A relative phrase for a moment before `now`: abbreviated in English ("5 min. ago"), in whole
// words in Swedish ("för 5 minuter sedan").
std::string relativeTimeText(TimePoint at, TimePoint now, InterfaceLocale locale);
// The day title of the statistics pages: weekday, abbreviated month and day ("Monday, Mar 3").
std::string dayTitle(TimePoint day, InterfaceLocale locale);
// A time of day in the locale's short style ("9:41 AM", "09:41").
std::string shortTime(TimePoint at, InterfaceLocale locale);
// A moment as the locale writes a medium date with a short time ("Mar 6, 2026, 2:30 PM",
// "6 Mar 2026, 14:30").
std::string mediumDateShortTime(TimePoint at, InterfaceLocale locale);
// A due date in the abbreviated date style, with the short time when it has one ("Mar 4, 2025",
// "Mar 4, 2025, 2:05 PM"; "4 Mar 2025, 14:05").
std::string dueDateText(TimePoint at, bool hasTime, InterfaceLocale locale);

}  // namespace dorvu::ui
