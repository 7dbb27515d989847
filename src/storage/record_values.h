#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/uuid.h"

namespace dorvu {

// A moment as the stored records keep it: seconds since 2001-01-01 00:00:00 UTC, with fraction.
// Kept as the float itself so that a record read back compares equal to the one written.
struct Date {
  static constexpr double kReferenceUnixSeconds = 978307200.0;

  double sinceReference = 0;

  static Date now();
  static Date fromUnix(double unixSeconds) { return {unixSeconds - kReferenceUnixSeconds}; }
  static Date fromTimePoint(std::chrono::system_clock::time_point t);
  double unixSeconds() const { return sinceReference + kReferenceUnixSeconds; }
  std::chrono::system_clock::time_point timePoint() const;

  auto operator<=>(const Date&) const = default;
};

}  // namespace dorvu
