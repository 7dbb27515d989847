#include "dictionary/duration_text.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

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
  if (std::isnan(seconds)) return "0s";
  const int64_t s = roundedSeconds(seconds);
  if (s < 60) {
    if (s >= 1) return std::to_string(s) + "s";
    return seconds > 0 ? "<1s" : "0s";
  }
  if (s < 3600) return std::to_string(s / 60) + "m";
  std::ostringstream hours;
  hours.imbue(locale);
  hours << s / 3600;
  return hours.str() + "h " + std::to_string((s % 3600) / 60) + "m";
}

}  // namespace dorvu
