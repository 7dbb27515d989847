#include "storage/local_calendar.h"

#include <ctime>
#include <memory>

#include <unicode/calendar.h>
#include <unicode/locid.h>

namespace dorvu::localcal {

namespace {

bool localTm(TimePoint t, std::tm& out) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  return localtime_r(&tt, &out) != nullptr;
}

}  // namespace

std::optional<TimePoint> dayStart(TimePoint t, int days) {
  std::tm local{};
  if (!localTm(t, local)) return std::nullopt;
  // mktime normalises the day of the month and finds the offset of that day, summer time
  // included.
  local.tm_mday += days;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const std::time_t start = std::mktime(&local);
  if (start == std::time_t(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(start);
}

int weekday(TimePoint t) {
  std::tm local{};
  if (!localTm(t, local)) return 1;
  return local.tm_wday + 1;
}

int dayOfMonth(TimePoint t) {
  std::tm local{};
  if (!localTm(t, local)) return 1;
  return local.tm_mday;
}

int localeFirstWeekday() {
  // ICU's default locale follows LANG and LC_* of the process.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || !calendar) return 1;
  const int first = calendar->getFirstDayOfWeek(status);
  return U_FAILURE(status) || first < 1 || first > 7 ? 1 : first;
}

}  // namespace dorvu::localcal
