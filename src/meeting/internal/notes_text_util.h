#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/regular_expression.h"

// Small helpers the notes text functions share.
namespace dorvu::meeting::internal {

// A run of ASCII digits as a number; nothing for anything else. The patterns' \d also matches
// other scripts' digits, which do not read as numbers here.
inline std::optional<long> asciiNumber(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

inline std::string_view group(std::string_view text, const std::optional<RegularExpression::Range>& r) {
  return r ? text.substr(r->start, r->end - r->start) : std::string_view();
}

// Split at a separator, keeping empty pieces.
inline std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    const size_t next = text.find(separator, at);
    out.emplace_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + separator.size();
  }
  return out;
}

// Lines split at "\n", the empty ones dropped.
inline std::vector<std::string> nonEmptyLines(std::string_view text) {
  std::vector<std::string> out;
  for (auto& l : split(text, "\n"))
    if (!l.empty()) out.push_back(std::move(l));
  return out;
}

inline std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace dorvu::meeting::internal
