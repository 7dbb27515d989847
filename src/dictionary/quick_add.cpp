#include "dictionary/quick_add.h"

#include <unicode/uchar.h>

#include <string_view>
#include <vector>

#include "dictionary/internal/unicode_text.h"

namespace dorvu {
namespace {

namespace ut = dictionary::text;

constexpr size_t kMaxAddCharacters = 40;
constexpr size_t kMaxAddWords = 3;
constexpr size_t kMaxPrefillCharacters = 120;

bool isTrailingPunctuation(char32_t c) {
  switch (c) {
    case U'.':
    case U',':
    case U';':
    case U':':
    case U'!':
    case U'?':
    case U'\u2026':
    case U'"':
    case U'\'':
    case U'\u201D':
    case U'\u2019':
    case U'\u00BB':
    case U')':
    case U']':
    case U'}': return true;
    default: return false;
  }
}

bool isLeadingPunctuation(char32_t c) {
  switch (c) {
    case U'"':
    case U'\'':
    case U'\u201C':
    case U'\u201E':
    case U'\u2018':
    case U'\u00AB':
    case U'(':
    case U'[':
    case U'{': return true;
    default: return false;
  }
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Trims white space and line breaks; the same set as a word separator here.
std::string trimWhiteSpace(std::string_view s) { return ut::trimWhite(s); }

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out.push_back(ut::nextCodePoint(s, i));
  return out;
}

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) ut::appendUtf8(out, c);
  return out;
}

std::string stripEnds(const std::string& text) {
  std::u32string t = codePoints(text);
  while (!t.empty() && isTrailingPunctuation(t.back())) t.pop_back();
  size_t first = 0;
  while (first < t.size() && isLeadingPunctuation(t[first])) ++first;
  return utf8(std::u32string_view(t).substr(first));
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < s.size();) {
    const char32_t c = ut::nextCodePoint(s, i);
    if (isWhiteSpace(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      ut::appendUtf8(current, c);  // re-encoded, so damaged UTF-8 comes out as U+FFFD
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Whether a user-perceived character begins with a line break. Line breaks always start a
// character (they never combine with what precedes them), and the only character holding two
// of them, CR LF, starts with one, so looking at every code point gives the same answer.
bool hasLineBreakCharacter(const std::string& text) {
  for (char32_t c : codePoints(text))
    if (isLineBreak(c)) return true;
  return false;
}

bool hasLetter(const std::string& text) {
  for (char32_t c : codePoints(text))
    if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0) return true;
  return false;
}

}  // namespace

QuickAddDecision quickAddDecision(const std::optional<std::string>& selection) {
  if (!selection) return QuickAddDecision::none();
  // Another application's text: damaged UTF-8 becomes U+FFFD here, before it reaches an entry.
  const std::string text = trimWhiteSpace(stripEnds(trimWhiteSpace(utf8(codePoints(*selection)))));
  if (text.empty()) return QuickAddDecision::none();
  const bool isQuickAdd = !hasLineBreakCharacter(text) && ut::characterCount(text) <= kMaxAddCharacters &&
                          words(text).size() <= kMaxAddWords && hasLetter(text) &&
                          text.find("://") == std::string::npos && text.find('@') == std::string::npos;
  if (isQuickAdd) return QuickAddDecision::add(text);
  return prefillDecision(text);
}

QuickAddDecision prefillDecision(const std::string& text) {
  std::string joined;
  for (const auto& w : words(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined += w;
  }
  if (joined.empty() || ut::characterCount(joined) > kMaxPrefillCharacters) return QuickAddDecision::none();
  return QuickAddDecision::prefill(std::move(joined));
}

}  // namespace dorvu
