/*
 * Converts between system clock time points and Date, passing through Unix seconds as a double
 * both ways.
 */
#include "storage/record_values.h"

#include <cmath>

namespace dorvu {

Date Date::now() { return fromTimePoint(std::chrono::system_clock::now()); }

Date Date::fromTimePoint(std::chrono::system_clock::time_point t) {
  const double unix = std::chrono::duration<double>(t.time_since_epoch()).count();
  return fromUnix(unix);
}

std::chrono::system_clock::time_point Date::timePoint() const {
  const double unix = unixSeconds();
  // NaN or infinity becomes the 1970 epoch, since casting either to integer ticks is undefined.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(std::isfinite(unix) ? unix : 0.0)));
}

}  // namespace dorvu
