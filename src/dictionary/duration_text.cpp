#include "dictionary/duration_text.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "platform/interface_text.h"

namespace dorvu {
namespace {

// The locale the user chose for this process; the classic one when the environment names a
// locale this system does not have.
const std::locale& userLocale() {
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return locale;
}

int64_t roundedSeconds(double seconds) {
  // 2^63 is the first double past the int64 range.
  constexpr double kLimit = 9223372036854775808.0;
  if (seconds >= kLimit) return std::numeric_limits<int64_t>::max();
  if (seconds <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::round(seconds));  // halves away from zero
}

}  // namespace

std::string formatDurationShort(double seconds) { return formatDurationShort(seconds, userLocale()); }

std::string formatDurationShort(double seconds, const std::locale& locale) {
  const auto secondsText = [](int64_t n) {
    return i18nc("A short duration in seconds", "%1s", static_cast<long long>(n));
  };
  if (std::isnan(seconds)) return secondsText(0);
  const int64_t s = roundedSeconds(seconds);
  if (s < 60) {
    if (s >= 1) return secondsText(s);
    return seconds > 0 ? i18nc("A short duration under a second", "<1s") : secondsText(0);
  }
  if (s < 3600) return i18nc("A short duration in minutes", "%1m", static_cast<long long>(s / 60));
  std::ostringstream hours;
  hours.imbue(locale);
  hours << s / 3600;
  // TRANSLATORS: %1 is the hours, already written with the locale's grouping, %2 the minutes.
  return i18nc("A short duration in hours and minutes", "%1h %2m", hours.str(),
               static_cast<long long>((s % 3600) / 60));
}

}  // namespace dorvu
