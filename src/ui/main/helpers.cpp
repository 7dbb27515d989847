#include "ui/main/helpers.h"

#include <cmath>
#include <cctype>
#include <cstdio>
#include <cwctype>
#include <unordered_set>

#include "platform/utf8.h"
#include "ui/kit/text.h"

namespace dorvu::ui {

namespace {
// Outside ASCII, letters are the rule; the punctuation that dictated text carries separates.
bool separates(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) == 0;
  return c == 0xA0 || c == 0x2013 || c == 0x2014 || c == 0x2019 || c == 0x201C || c == 0x201D || c == 0x2026 ||
         c == 0xAB || c == 0xBB;
}

bool startsUpper(std::string_view word) {
  size_t i = 0;
  char32_t c = decodeUtf8(word, i);
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return std::iswupper(static_cast<wint_t>(c)) != 0 || lowered(word.substr(0, i)) != word.substr(0, i);
}
}  // namespace

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = decodeUtf8(text, i);
    if (separates(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::optional<std::string> suggestedDictionaryTerm(std::string_view raw, std::string_view clean) {
  auto candidates = splitWords(clean);
  std::unordered_set<std::string> known;
  for (const auto& w : splitWords(raw)) known.insert(lowered(w));
  for (const auto& w : candidates) {
    if (characterCount(w) <= 2 || !startsUpper(w)) continue;
    if (!known.contains(lowered(w))) return w;
  }
  for (const auto& w : candidates)
    if (characterCount(w) > 2 && startsUpper(w)) return w;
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
