#include "ui/main/helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "platform/unicode_text.h"

namespace dorvu::ui {

namespace {

// The first code point of a text, or 0 for an empty one.
char32_t firstScalar(std::string_view text) {
  const std::u32string u = unicode::toUtf32(text.substr(0, std::min<size_t>(text.size(), 8)));
  return u.empty() ? 0 : u.front();
}

// Upper case by its first character: a single scalar's own property, else a character that
// lower-casing changes.
bool startsUpper(std::string_view word) {
  const auto bounds = unicode::graphemeBoundaries(word);
  const std::string_view first = word.substr(0, bounds.size() > 1 ? bounds[1] : word.size());
  if (unicode::toUtf32(first).size() == 1) return unicode::isUpper(firstScalar(first));
  return unicode::lowercased(first) != first;
}

}  // namespace

std::vector<std::string> splitWords(std::string_view text) {
  // Characters as a reader counts them: a letter with its combining accent stays one.
  std::vector<std::string> words;
  std::string current;
  const auto bounds = unicode::graphemeBoundaries(text);
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::string_view character = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
    if (unicode::isLetterOrNumber(firstScalar(character))) {
      current.append(character);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::optional<std::string> suggestedDictionaryTerm(std::string_view raw, std::string_view clean) {
  const auto candidates = splitWords(clean);
  std::unordered_set<std::string> known;
  for (const auto& w : splitWords(raw)) known.insert(unicode::lowercased(w));
  auto offered = [](const std::string& w) { return unicode::graphemeCount(w) > 2 && startsUpper(w); };
  for (const auto& w : candidates)
    if (offered(w) && !known.contains(unicode::lowercased(w))) return w;
  // Every capitalised word was said as such: the first of them still.
  for (const auto& w : candidates)
    if (offered(w)) return w;
  return std::nullopt;
}

std::vector<std::string> blendHexComponents(const std::vector<int>& from, const std::vector<int>& to, double fraction) {
  std::vector<std::string> out;
  for (size_t i = 0; i < std::min(from.size(), to.size()); ++i) {
    long value = static_cast<long>(std::floor(fraction * (to[i] - from[i]) + from[i] + 0.5));
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02lX", static_cast<unsigned long>(value));
    out.emplace_back(buffer);
  }
  return out;
}

}  // namespace dorvu::ui
