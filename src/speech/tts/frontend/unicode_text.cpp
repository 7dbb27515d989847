/*
 * Searches, splits and trims UTF-8 text with ICU. Regex search and grapheme splitting run on
 * UTF-16, so toUtf16 converts the text and records a byte offset for each UTF-16 index, which lets
 * ICU's positions be turned back into slices of the caller's bytes. Trimming and the number check
 * work on decoded scalars instead. Invalid UTF-8 makes a regex search find nothing, while
 * graphemes falls back to one entry per scalar.
 */
#include "speech/tts/frontend/unicode_text.h"
#include "speech/foundation/string_utils.h"
#include "speech/foundation/utf8.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <stdexcept>

namespace sonvexa::tts::text {

namespace {

// The text as UTF-16 with, for every UTF-16 index (and the end), its byte offset in the UTF-8.
struct Utf16 {
  icu::UnicodeString text;
  std::vector<size_t> byteAt;
};

bool toUtf16(std::string_view s, Utf16& out) {
  out.byteAt.reserve(s.size() + 1);
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    // U8_NEXT sets a negative value for an ill-formed sequence. The caller then holds a partly
    // filled result without the end offset and must not use it.
    if (c < 0) return false;
    out.text.append(c);
    out.byteAt.push_back(static_cast<size_t>(start));
    // A scalar above U+FFFF takes two UTF-16 units, so its offset is stored twice to keep byteAt
    // in step with the text. An "a", a four-byte emoji and a "b" give 0, 1, 1, 5 and then the end,
    // 6.
    if (c > 0xFFFF) out.byteAt.push_back(static_cast<size_t>(start));
  }
  out.byteAt.push_back(s.size());
  return true;
}

}  // namespace

// Defined here so that the header needs no ICU types.
struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, bool caseInsensitive) : m_impl(std::make_unique<Impl>()) {
  // ICU calls do nothing when handed a status that already holds a failure, so it has to start at
  // U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  m_impl->pattern.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
      caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parse, status));
  // The patterns are constants of this program: a failure is a programming fault.
  if (U_FAILURE(status) || !m_impl->pattern) throw std::logic_error("bad regular expression: " + std::string(pattern));
}

// Has to stand after Impl is complete, because unique_ptr deletes it here.
Regex::~Regex() = default;

std::vector<Match> Regex::findAll(std::string_view text) const { return find(text, false); }
std::vector<Match> Regex::findFirst(std::string_view text) const { return find(text, true); }

std::vector<Match> Regex::find(std::string_view text, bool firstOnly) const {
  std::vector<Match> out;
  Utf16 u;
  if (!toUtf16(text, u)) return out;
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to u.text without copying it, so u is declared first and outlives it.
  std::unique_ptr<icu::RegexMatcher> m(m_impl->pattern->matcher(u.text, status));
  if (U_FAILURE(status)) return out;
  const int32_t groups = m->groupCount();
  // Each find goes on from the end of the last match, and ICU steps past an empty match itself, so
  // the loop ends.
  while (m->find(status) && U_SUCCESS(status)) {
    Match match;
    auto span = [&](int32_t g) {
      Span s;
      const int32_t b = m->start(g, status);
      const int32_t e = m->end(g, status);
      // A group that took no part reports -1, which leaves found false. A group that matched the
      // empty string has b equal to e and counts as found. For (a)|(b) on "b", groups[0] is not
      // found and groups[1] covers bytes 0 to 1.
      if (b >= 0 && e >= b) {
        s.begin = u.byteAt[static_cast<size_t>(b)];
        s.end = u.byteAt[static_cast<size_t>(e)];
        s.found = true;
      }
      return s;
    };
    match.whole = span(0);
    for (int32_t g = 1; g <= groups; ++g) match.groups.push_back(span(g));
    out.push_back(std::move(match));
    if (firstOnly) break;
  }
  return out;
}

std::vector<std::string> graphemes(std::string_view s) {
  std::vector<std::string> out;
  Utf16 u;
  if (!toUtf16(s, u)) {
    for (char32_t c : scalars(s)) out.push_back(utf8(c));
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an iterator the split is by scalar, so an "e" followed by a combining accent gives two
  // entries instead of one.
  if (U_FAILURE(status) || !it) {
    for (char32_t c : scalars(s)) out.push_back(utf8(c));
    return out;
  }
  it->setText(u.text);
  int32_t start = it->first();
  // Each boundary ends one piece and starts the next, so the pieces joined together give back s.
  // Empty text yields DONE at once and no pieces.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    const size_t b = u.byteAt[static_cast<size_t>(start)];
    const size_t e = u.byteAt[static_cast<size_t>(end)];
    out.emplace_back(s.substr(b, e - b));
  }
  return out;
}

std::u32string scalars(std::string_view s) {
  std::u32string out;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // Moves i on by at least one byte even on invalid input, so the loop always ends.
    U8_NEXT(s.data(), i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string utf8(char32_t c) {
  std::string out;
  appendUtf8(out, c);
  return out;
}

std::string utf8(std::u32string_view s) { return utf8FromScalars(s); }

bool isValidUtf8(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// The no-break space U+00A0 is in this category too, so it counts as a blank.
bool isBlank(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

std::string trimBlanks(std::string_view text) {
  const std::u32string s = scalars(text);
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  // With nothing to trim, the input bytes come back unchanged, invalid ones included. Once
  // something is cut, the text is rebuilt from scalars and invalid bytes come out as U+FFFD.
  if (b == 0 && e == s.size()) return std::string(text);
  return utf8(std::u32string_view(s).substr(b, e - b));
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  const std::u32string s = scalars(text);
  const auto white = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; };
  size_t b = 0, e = s.size();
  while (b < e && white(s[b])) ++b;
  while (e > b && white(s[e - 1])) --e;
  // Text made only of white space leaves b equal to e, past this test, and the empty substring is
  // returned.
  if (b == 0 && e == s.size()) return std::string(text);
  return utf8(std::u32string_view(s).substr(b, e - b));
}

bool isNumberCharacter(std::string_view character) {
  const std::u32string s = scalars(character);
  // The numeric type reaches beyond decimal digits: "½" and the Roman numeral "Ⅷ" count as well as
  // "7". The emptiness test must come first, as s[0] is read after it.
  return !s.empty() && u_getIntPropertyValue(static_cast<UChar32>(s[0]), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string lowercased(std::string_view text) { return sonvexa::lowercased(text); }

}  // namespace sonvexa::tts::text
