#pragma once

#include <charconv>
#include <cstdio>
#include <string>

// Numbers as the rescorer's debug lines write them.
namespace sonvexa::vocabulary::text {

inline std::string fixed(double v, int decimals = 2) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The shortest decimal that reads back as the same value of its own type, a whole number with
// ".0": 4.5f is "4.5", 0.52f is "0.52", 3.0f is "3.0".
template <class T>
std::string shortest(T v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return fixed(static_cast<double>(v));
  std::string out(buf, end);
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

}  // namespace sonvexa::vocabulary::text
