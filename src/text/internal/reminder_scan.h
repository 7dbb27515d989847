#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "text/reminder_time_parser.h"

namespace dorvu::text {

namespace internal {

icu::UnicodeString toU16(std::string_view s);
std::string toU8(const icu::UnicodeString& s);

// One match of a pattern: its range in UTF-16 units and its groups (0 the whole match; a group
// that took no part is empty).
struct RawMatch {
  int32_t start = 0;
  int32_t end = 0;
  std::vector<std::string> groups;
};
// Every match of a case-insensitive ICU pattern, left to right; none for a pattern that does not
// compile.
std::vector<RawMatch> findAll(const icu::UnicodeString& text, std::string_view pattern);

}  // namespace internal

struct Scan::Impl {
  struct Candidate {
    int32_t start = 0;
    int32_t length = 0;
    std::optional<ClockTime> time;
    bool absolute = false;
    bool midnight = false;
    int order = 0;
    bool weak = false;
    bool padded = false;
  };
  icu::UnicodeString working;
  std::vector<Candidate> candidates;

  Match matchOf(const internal::RawMatch& raw) const;
};

}  // namespace dorvu::text
