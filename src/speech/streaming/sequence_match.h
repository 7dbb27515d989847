#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

// Matching two token sequences with a caller's element test, for finding what two overlapping
// decodes have in common. The operations compare elements only through `isMatch`.
namespace sonvexa::streaming {

struct SequenceMatch {
  std::int64_t leftStartIndex = 0;
  std::int64_t rightStartIndex = 0;
  std::int64_t length = 0;
  bool operator==(const SequenceMatch&) const = default;
};

// The longest run (at least 2, at most maxOverlap) that ends `left` and starts `right`.
template <class T, class Match>
std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<T>& left, const std::vector<T>& right,
                                                   std::int64_t maxOverlap, Match isMatch) {
  const auto n = static_cast<std::int64_t>(left.size()), m = static_cast<std::int64_t>(right.size());
  const std::int64_t limit = std::min({maxOverlap, n, m});
  for (std::int64_t length = limit; length >= 2; --length) {
    bool all = true;
    for (std::int64_t i = 0; i < length && all; ++i)
      all = isMatch(left[static_cast<std::size_t>(n - length + i)], right[static_cast<std::size_t>(i)]);
    if (all) return SequenceMatch{n - length, 0, length};
  }
  return std::nullopt;
}

// The longest common run (at least 2) among the last `maxLength` left elements and the right
// elements starting before `maxRightStart`: longest first, then smallest left start, then
// smallest right start.
template <class T, class Match>
std::optional<SequenceMatch> findSequenceMatch(const std::vector<T>& left, const std::vector<T>& right,
                                               std::int64_t maxLength, std::int64_t maxRightStart, Match isMatch) {
  const auto n = static_cast<std::int64_t>(left.size()), m = static_cast<std::int64_t>(right.size());
  if (n < 2 || m < 2 || maxLength < 2 || maxRightStart < 0) return std::nullopt;
  const std::int64_t s = std::max<std::int64_t>(n - maxLength, 0);
  for (std::int64_t len = std::min(m, maxLength); len >= 2; --len) {
    for (std::int64_t j = s; j <= n - len; ++j) {
      for (std::int64_t k = 0; k < std::min(m - len + 1, maxRightStart); ++k) {
        bool all = true;
        for (std::int64_t i = 0; i < len && all; ++i)
          all = isMatch(left[static_cast<std::size_t>(j + i)], right[static_cast<std::size_t>(k + i)]);
        if (all) return SequenceMatch{j, k, len};
      }
    }
  }
  return std::nullopt;
}

// A longest-common-subsequence alignment, one match of length 1 per aligned pair, indices
// increasing. Empty when either sequence is.
template <class T, class Match>
std::vector<SequenceMatch> longestCommonSubsequence(const std::vector<T>& left, const std::vector<T>& right,
                                                    Match isMatch) {
  const std::size_t n = left.size(), m = right.size();
  if (n == 0 || m == 0) return {};
  std::vector<std::vector<std::int64_t>> d(n + 1, std::vector<std::int64_t>(m + 1, 0));
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j)
      d[i][j] = isMatch(left[i - 1], right[j - 1]) ? d[i - 1][j - 1] + 1 : std::max(d[i - 1][j], d[i][j - 1]);
  std::vector<SequenceMatch> out;
  std::size_t i = n, j = m;
  while (i > 0 && j > 0) {
    if (isMatch(left[i - 1], right[j - 1])) {
      out.push_back({static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
      --i;
      --j;
    } else if (d[i][j - 1] < d[i - 1][j]) {
      --i;
    } else {
      --j;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace sonvexa::streaming
