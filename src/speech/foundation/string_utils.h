#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sonvexa {

// Locale-independent full lower-casing (ICU's root rules); invalid bytes become U+FFFD. The
// package's one lower-casing of whole texts.
std::string lowercased(std::string_view s);

struct StringUtils {
  // Insertions, deletions and substitutions that turn one sequence into the other.
  template <class T>
  static std::size_t levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    std::vector<std::size_t> row(b.size() + 1), next(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      next[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      }
      std::swap(row, next);
    }
    return row[b.size()];
  }

  // The same over user-perceived characters of UTF-8 texts (grapheme clusters, compared after
  // canonical composition, so "é" and "e" + combining acute are one equal character).
  static std::size_t levenshteinDistance(std::string_view a, std::string_view b);
  static std::vector<std::string> graphemes(std::string_view text);
};

}  // namespace sonvexa
