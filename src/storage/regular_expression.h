#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu {

// A compiled regular expression over UTF-8 text (ICU syntax: \p{L}, look-behind, ...).
// Immutable once compiled and safe to share between threads.
class RegularExpression {
 public:
  enum Options : uint32_t { None = 0, CaseInsensitive = 1 };

  struct Range {
    size_t start = 0;  // byte offsets into the searched text
    size_t end = 0;
    bool operator==(const Range&) const = default;
  };

  // Nothing when the pattern does not compile.
  static std::shared_ptr<const RegularExpression> compile(std::string_view pattern, uint32_t options = None);
  ~RegularExpression();

  // One match with its capture groups; a group that took no part is nothing.
  struct Match {
    Range whole;
    std::vector<std::optional<Range>> groups;  // group 1 first
  };

  // Every match, left to right, without overlaps.
  std::vector<Range> matches(std::string_view text) const;
  std::vector<Match> matchesWithGroups(std::string_view text) const;
  std::optional<Range> firstMatch(std::string_view text) const;
  // `text` with every match replaced by `replacement` taken literally.
  std::string replacingMatches(std::string_view text, std::string_view replacement) const;

  // `text` with every metacharacter escaped, so that it matches itself.
  static std::string escapedPattern(std::string_view text);

  struct Impl;

 private:
  explicit RegularExpression(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// The process-wide cache of compiled expressions, keyed by options and pattern; emptied whole
// when it holds more than 500 entries as a new one is added. A pattern that does not compile is
// not cached.
std::shared_ptr<const RegularExpression> cachedRegularExpression(std::string_view pattern, uint32_t options);
size_t cachedRegularExpressionCount();

}  // namespace dorvu
