#pragma once

#include <chrono>
#include <ctime>

namespace dorvu::test {

// When the wall clock of this machine's zone reads the date and time given, daylight saving as
// the zone has it that day: a test's dates then read the same in any zone.
inline std::time_t localTimeT(int year, int month, int day, int hour = 0, int minute = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The same, in seconds since the epoch.
inline double localTime(int year, int month, int day, int hour = 0, int minute = 0) {
  return double(localTimeT(year, month, day, hour, minute));
}

// The same, as a moment of the system clock.
inline std::chrono::system_clock::time_point localAt(int year, int month, int day, int hour = 0, int minute = 0) {
  return std::chrono::system_clock::from_time_t(localTimeT(year, month, day, hour, minute));
}

}  // namespace dorvu::test
