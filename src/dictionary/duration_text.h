#pragma once

#include <locale>
#include <string>

namespace dorvu {

// The compact duration label of the history and statistics pages: "45s", "12m", "3h 5m".
// Seconds are rounded half away from zero; minutes below an hour are whole minutes (leftover
// seconds dropped); from an hour on, the hours carry the user's digit grouping and the minutes
// are always written. Zero, negative and NaN input give "0s"; input past the 64-bit range
// counts as the largest value that fits. Pure; safe on any thread.
std::string formatDurationShort(double seconds);
// The same, with the hours grouped as `locale` groups integers.
std::string formatDurationShort(double seconds, const std::locale& locale);

}  // namespace dorvu
