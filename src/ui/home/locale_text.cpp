/*
 * Turns counts, measures and moments into display text through ICU, in one of two locales. Each
 * call builds its own formatter and drops it, so no state is shared and the functions can be
 * called in any order. Whole numbers and signed counts both end in groupedInteger, while date
 * functions reach ICU either by a pattern (formatDate) or by a ready style (styledDate). When ICU
 * can't deliver a formatter, the number functions fall back to plain digits and the date functions
 * return an empty string.
 */
#include "ui/home/locale_text.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <memory>

namespace dorvu::ui {

namespace {

icu::Locale icuLocale(InterfaceLocale locale) { return icu::Locale(localeID(locale)); }

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// ICU counts time as a double of milliseconds since the Unix epoch, the same epoch system_clock
// uses, so only the unit changes. Fractions of a millisecond are cut off.
UDate udate(TimePoint at) {
  return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

}  // namespace

const char* localeID(InterfaceLocale locale) { return locale == InterfaceLocale::SwedishSE ? "sv_SE" : "en_US"; }

std::string groupedInteger(int64_t value, InterfaceLocale locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icuLocale(locale), status));
  // Without a formatter the digits still show, only ungrouped: 1200 gives "1200".
  if (U_FAILURE(status) || !format) return std::to_string(value);
  format->setGroupingUsed(true);
  format->setMaximumFractionDigits(0);
  icu::UnicodeString text;
  format->format(static_cast<int64_t>(value), text);
  return utf8(text);
}

std::string wholeNumberText(double value, InterfaceLocale locale) {
  // NaN and the infinities have no integer form, and casting them would be undefined, so they show
  // as zero.
  if (!std::isfinite(value)) return groupedInteger(0, locale);
  const double rounded = std::round(value);  // half away from zero
  // An int64_t ends near 9.223e18, and casting a double beyond that is undefined. The limit sits a
  // little inside the range, so 9.21e18 already shows as INT64_MAX.
  if (rounded >= 9.2e18 || rounded <= -9.2e18) return groupedInteger(rounded > 0 ? INT64_MAX : INT64_MIN, locale);
  return groupedInteger(static_cast<int64_t>(rounded), locale);
}

std::string signedCountText(int64_t value, InterfaceLocale locale) {
  if (value == 0) return groupedInteger(0, locale);
  if (value > 0) return "+" + groupedInteger(value, locale);
  // The magnitude of the smallest count has no positive twin; one less is near enough to show.
  return "\u2212" + groupedInteger(value == INT64_MIN ? INT64_MAX : -value, locale);
}

std::string oneDecimalText(double value, InterfaceLocale locale) {
  if (!std::isfinite(value)) value = 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icuLocale(locale), status));
  if (U_FAILURE(status) || !format) return std::to_string(std::round(value * 10) / 10);
  format->setGroupingUsed(true);
  format->setMinimumFractionDigits(1);
  format->setMaximumFractionDigits(1);
  // ICU's default sends ties to the even digit. With half-up, 0.25 becomes 0.3 instead of 0.2, and
  // -0.25 becomes -0.3.
  format->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
  icu::UnicodeString text;
  format->format(value, text);
  return utf8(text);
}

std::string formatDate(TimePoint at, const std::string& pattern, InterfaceLocale locale, bool skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString icuPattern = icu::UnicodeString::fromUTF8(pattern);
  // A skeleton only names the wanted fields, run together as in "EEEEMMMd"; the generator picks
  // their order and punctuation for the locale. Without the flag the pattern is used literally, in
  // the order given.
  if (skeleton) {
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale(locale), status));
    if (U_FAILURE(status) || !generator) return {};
    icuPattern = generator->getBestPattern(icuPattern, status);
    if (U_FAILURE(status)) return {};
  }
  icu::SimpleDateFormat format(icuPattern, icuLocale(locale), status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  format.format(udate(at), text);
  return utf8(text);
}

std::string relativeTimeText(TimePoint at, TimePoint now, InterfaceLocale locale) {
  const double seconds = std::chrono::duration<double>(now - at).count();
  UErrorCode status = U_ZERO_ERROR;
  // Swedish takes the long style: ICU's short Swedish mixes the colloquial "sen" ("för 5 min sen")
  // with "sedan" ("för 5 tim sedan") from one unit to the next, and the long style says "sedan"
  // throughout ("för 5 minuter sedan").
  const UDateRelativeDateTimeFormatterStyle style =
      locale == InterfaceLocale::SwedishSE ? UDAT_STYLE_LONG : UDAT_STYLE_SHORT;
  icu::RelativeDateTimeFormatter format(icuLocale(locale), nullptr, style, UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) return {};
  // The largest unit that fits whole, as the platform's relative formatter picks it.
  double amount = seconds;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  // The tests run from the largest unit down, so each needs only a lower bound. A year counts as
  // 365 days and a month as 30: 400 days gives 1 year, 45 days gives 1 month, and 90 seconds gives
  // 1 minute.
  if (seconds >= 86400 * 365) {
    amount = std::floor(seconds / (86400 * 365));
    unit = UDAT_REL_UNIT_YEAR;
  } else if (seconds >= 86400 * 30) {
    amount = std::floor(seconds / (86400 * 30));
    unit = UDAT_REL_UNIT_MONTH;
  } else if (seconds >= 86400 * 7) {
    amount = std::floor(seconds / (86400 * 7));
    unit = UDAT_REL_UNIT_WEEK;
  } else if (seconds >= 86400) {
    amount = std::floor(seconds / 86400);
    unit = UDAT_REL_UNIT_DAY;
  } else if (seconds >= 3600) {
    amount = std::floor(seconds / 3600);
    unit = UDAT_REL_UNIT_HOUR;
  } else if (seconds >= 60) {
    amount = std::floor(seconds / 60);
    unit = UDAT_REL_UNIT_MINUTE;
  } else {
    amount = std::floor(seconds);
  }
  icu::UnicodeString text;
  // ICU reads a negative offset as the past, hence the minus sign. Zero turns into -0.0, which
  // still counts as past. The numeric form keeps "1 day ago" where the other form would say
  // "yesterday".
  format.formatNumeric(-amount, unit, text, status);
  if (U_FAILURE(status)) return {};
  return utf8(text);
}

std::string dayTitle(TimePoint day, InterfaceLocale locale) { return formatDate(day, "EEEEMMMd", locale, true); }

std::string shortTime(TimePoint at, InterfaceLocale locale) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale(locale)));
  // This factory takes no status argument; a null pointer is its only sign of failure.
  if (!format) return {};
  icu::UnicodeString text;
  format->format(udate(at), text);
  return utf8(text);
}

namespace {
// A moment in the locale's date style and time style (`kNone` leaves the time out).
std::string styledDate(TimePoint at, icu::DateFormat::EStyle date, icu::DateFormat::EStyle time,
                       InterfaceLocale locale) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(date, time, icuLocale(locale)));
  if (!format) return {};
  icu::UnicodeString text;
  format->format(udate(at), text);
  return utf8(text);
}
}  // namespace

std::string dueDateText(TimePoint at, bool hasTime, InterfaceLocale locale) {
  // Without a time of its own, the due date leaves the clock out, so no arbitrary hour appears
  // beside the day.
  return styledDate(at, icu::DateFormat::kMedium, hasTime ? icu::DateFormat::kShort : icu::DateFormat::kNone, locale);
}

std::string mediumDateShortTime(TimePoint at, InterfaceLocale locale) {
  return styledDate(at, icu::DateFormat::kMedium, icu::DateFormat::kShort, locale);
}

}  // namespace dorvu::ui
