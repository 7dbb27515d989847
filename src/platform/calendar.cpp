/*
 * Converts between instants and local dates in one time zone, and formats instants, by means of
 * ICU. Each operation builds a fresh ICU object from the stored zone name, so calls share no
 * calendar state. ICU counts in milliseconds and numbers months from 0; the conversions to seconds
 * and to months from 1 happen here. components and date are the two directions, and startOfDay
 * goes through both: it takes an instant apart and puts its date together again at midnight.
 */
#include "platform/calendar.h"

#include <cmath>
#include <memory>
#include <utility>

#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace dorvu {

namespace {

// ICU's calendars are not safe to share between threads, so each operation makes its own.
std::unique_ptr<icu::GregorianCalendar> calendarOf(const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto tz = std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  // The calendar takes ownership of the zone, hence the release.
  auto cal = std::make_unique<icu::GregorianCalendar>(tz.release(), icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) return nullptr;
  // Skipped times are resolved only by a lenient calendar; a strict one reports an error. With
  // clocks going from 2:00 to 3:00, 2:30 becomes 3:00. The price is that impossible dates roll
  // over, so date must reject them itself.
  cal->setLenient(true);
  cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  return cal;
}

std::optional<double> timeOf(icu::Calendar& cal) {
  UErrorCode status = U_ZERO_ERROR;
  const UDate t = cal.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return t / 1000.0;
}

void setInstant(icu::Calendar& cal, double instant) {
  UErrorCode status = U_ZERO_ERROR;
  cal.setTime(instant * 1000.0, status);
}

// Gives 0 when ICU fails.
int field(icu::Calendar& cal, UCalendarDateFields f) {
  UErrorCode status = U_ZERO_ERROR;
  const int v = cal.get(f, status);
  return U_FAILURE(status) ? 0 : v;
}

}  // namespace

Calendar Calendar::current() {
  std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  if (host) host->getID(id);
  std::string zone;
  id.toUTF8String(zone);
  return Calendar(zone.empty() ? "UTC" : zone);
}

Calendar::Calendar(std::string timeZoneID) : m_zone(std::move(timeZoneID)) {}

Calendar::Components Calendar::components(double instant) const {
  Components c;
  auto cal = calendarOf(m_zone);
  // All fields stay 0 when no calendar can be made. Month 0 is one that date refuses, so
  // startOfDay then returns its instant unchanged.
  if (!cal) return c;
  setInstant(*cal, instant);
  // The extended year has no era: 1 BC is 0, and earlier years are negative.
  c.year = field(*cal, UCAL_EXTENDED_YEAR);
  c.month = field(*cal, UCAL_MONTH) + 1;
  c.day = field(*cal, UCAL_DATE);
  c.hour = field(*cal, UCAL_HOUR_OF_DAY);
  c.minute = field(*cal, UCAL_MINUTE);
  c.second = field(*cal, UCAL_SECOND);
  c.weekday = field(*cal, UCAL_DAY_OF_WEEK);
  return c;
}

double Calendar::startOfDay(double instant) const {
  const Components c = components(instant);
  return date(c.year, c.month, c.day).value_or(instant);
}

std::optional<double> Calendar::addingDays(double instant, int days) const {
  auto cal = calendarOf(m_zone);
  if (!cal || !std::isfinite(instant)) return std::nullopt;
  setInstant(*cal, instant);
  UErrorCode status = U_ZERO_ERROR;
  cal->add(UCAL_DATE, days, status);
  if (U_FAILURE(status)) return std::nullopt;
  return timeOf(*cal);
}

std::optional<double> Calendar::startOfDay(double instant, int days) const {
  if (!std::isfinite(instant)) return std::nullopt;
  const double start = startOfDay(instant);
  if (days == 0) return start;
  // From the day's start, then to the start again: a midnight the clocks skip lands later.
  const auto moved = addingDays(start, days);
  if (!moved) return std::nullopt;
  return startOfDay(*moved);
}

int Calendar::localeFirstWeekday() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
  // Sunday stands in when the locale gives no usable answer.
  if (U_FAILURE(status) || !calendar) return 1;
  const int first = calendar->getFirstDayOfWeek(status);
  return U_FAILURE(status) || first < 1 || first > 7 ? 1 : first;
}

bool Calendar::sameDay(double a, double b) const {
  const Components x = components(a), y = components(b);
  return x.year == y.year && x.month == y.month && x.day == y.day;
}

std::optional<double> Calendar::date(int year, int month, int day, int hour, int minute, int second) const {
  // The lenient calendar would turn minute 75 into a quarter past the next hour, so the ranges are
  // checked beforehand.
  if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59)
    return std::nullopt;
  auto cal = calendarOf(m_zone);
  if (!cal) return std::nullopt;
  // A new calendar holds the present moment; without this its fields could mix with those set
  // below.
  cal->clear();
  cal->set(UCAL_EXTENDED_YEAR, year);
  cal->set(UCAL_MONTH, month - 1);
  // The month's length is asked for with day 1 set, so that the month can't roll over first. For
  // February 2023 it is 28, and day 29 is refused.
  cal->set(UCAL_DATE, 1);
  UErrorCode status = U_ZERO_ERROR;
  const int last = cal->getActualMaximum(UCAL_DATE, status);
  if (U_FAILURE(status) || day > last) return std::nullopt;
  cal->set(UCAL_DATE, day);
  cal->set(UCAL_HOUR_OF_DAY, hour);
  cal->set(UCAL_MINUTE, minute);
  cal->set(UCAL_SECOND, second);
  cal->set(UCAL_MILLISECOND, 0);
  return timeOf(*cal);
}

std::string Calendar::format(double instant, std::string_view pattern, std::string_view locale,
                             bool localizedTemplate) const {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale loc(std::string(locale).c_str());
  icu::UnicodeString fmt = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size())));
  if (localizedTemplate) {
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(loc, status));
    if (U_SUCCESS(status) && generator) {
      icu::UnicodeString best = generator->getBestPattern(fmt, status);
      if (U_SUCCESS(status)) fmt = best;
    }
    // ICU calls do nothing when handed a failed status. Resetting it lets the formatter go on with
    // the pattern as given when no localized one was found.
    status = U_ZERO_ERROR;
  }
  icu::SimpleDateFormat formatter(fmt, loc, status);
  if (U_FAILURE(status)) return {};
  // The formatter takes ownership of the zone.
  formatter.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(m_zone)));
  icu::UnicodeString out;
  formatter.format(instant * 1000.0, out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace dorvu
