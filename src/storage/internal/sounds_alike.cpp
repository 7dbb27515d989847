/*
 * Compares words roughly, by a key that different spellings of a sound share and by the number of
 * edits between them. cachedSoundsAlikeKey puts a mutex-guarded map, shared by all threads, in
 * front of soundsAlikeKey; the other functions keep no changing state.
 */
#include "storage/internal/sounds_alike.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/unicode_text.h"

namespace dorvu::internal {

namespace {

// Makes one pass and does not rescan its own output: "aa" to "a" turns "aaa" into "aa". An empty
// from would keep the loop from advancing.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t at = 0;
  for (size_t hit = s.find(from); hit != std::string::npos; hit = s.find(from, at)) {
    out.append(s, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  out.append(s, at, std::string::npos);
  s = std::move(out);
}

}  // namespace

std::string soundsAlikeKey(std::string_view phrase) {
  std::string key = unicode::lowercased(phrase);
  // Order matters: "ck" goes before "c", so that "Jackson" and "Jaxon" both give "jakson". "ä"
  // must become "e" before diacritics are stripped.
  static const std::pair<std::string_view, std::string_view> kRules[] = {
      {"aa", "a"}, {"å", "a"},  {"ä", "e"}, {"æ", "e"}, {"ö", "o"},  {"ø", "o"},  {"qu", "k"},
      {"q", "k"},  {"ck", "k"}, {"c", "k"}, {"w", "v"}, {"x", "ks"}, {"ph", "f"}, {"th", "t"}};
  for (const auto& [from, to] : kRules) replaceAll(key, from, to);
  return unicode::stripDiacritics(key);
}

std::string cachedSoundsAlikeKey(std::string_view phrase) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::string> cache;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(std::string(phrase)); it != cache.end()) return it->second;
  }
  // Computed outside the lock so other threads need not wait. Two threads may compute the same
  // key; emplace keeps the first, and both are equal.
  std::string key = soundsAlikeKey(phrase);
  std::lock_guard lock(mutex);
  if (cache.size() > 20000) cache.clear();
  cache.emplace(std::string(phrase), key);
  return key;
}

size_t editDistance(std::string_view a, std::string_view b) {
  auto clusters = [](std::string_view s) {
    std::vector<std::string_view> out;
    const auto bounds = unicode::graphemeBoundaries(s);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) out.push_back(s.substr(bounds[i], bounds[i + 1] - bounds[i]));
    return out;
  };
  const auto x = clusters(a), y = clusters(b);
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    // Holds the previous row's value at j - 1, which the inner loop has already overwritten. By
    // clusters "ål" to "al" is one edit; by bytes it would be two.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::string spellCheckerLanguage(std::string_view code) {
  if (code == "no" || code == "nb" || code == "nn") return "nb";
  // The Hunspell checker has no preferred region for "pt" and, given only regional files, would
  // take pt_BR before pt_PT.
  if (code == "pt") return "pt_PT";
  return std::string(code);
}

}  // namespace dorvu::internal
