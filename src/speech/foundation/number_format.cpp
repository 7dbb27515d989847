/*
 * Appends ".0" only when the text has no point, exponent or "n", so 5 becomes "5.0" while 1e+22
 * stays as it is.
 */
#include "speech/foundation/number_format.h"

#include <charconv>

namespace sonvexa::internal {

std::string formatDouble(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // "n" covers inf and nan
  return s;
}

}  // namespace sonvexa::internal
