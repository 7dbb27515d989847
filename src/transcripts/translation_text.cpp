/*
 * Takes hesitation sounds out of a paragraph and mends the punctuation, spacing and capital around
 * each gap. One expression per language is built on first use from the table of fragments, and a
 * language code is reduced to that table's key before the lookup. The text is then walked match by
 * match: the stretch before a match goes into an output buffer, the match is skipped with its
 * punctuation, and flags on the buffer tell the next stretch to lose its leading space or gain a
 * capital. Text is UTF-8, so the helpers step by code point, not by byte.
 */
#include "transcripts/translation_text.h"

#include <memory>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/unicode_text.h"
#include "storage/regular_expression.h"

namespace dorvu::transcripts {

namespace {

// Locale-independent full upper-casing of one character ("ß" gives "SS").
std::string uppercased(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

const std::map<std::string, std::shared_ptr<const RegularExpression>>& expressions() {
  // Built once: the patterns are constants, so compiling them cannot fail.
  static const auto table = [] {
    std::map<std::string, std::shared_ptr<const RegularExpression>> out;
    for (const auto& [key, fragments] : TranslationText::fillerPatterns()) {
      std::string joined;
      for (const auto& f : fragments) joined += (joined.empty() ? "" : "|") + f;
      // The look-arounds refuse a letter, digit, apostrophe or hyphen on either side, so "uh-huh"
      // stays whole. They also make the order of the alternatives unimportant: on "ehm", "e+h+"
      // stops before the m, the look-ahead fails and "e+h+m+" is tried. The one capturing group
      // holds the punctuation after the sound; a single stop counts only before white space or the
      // end.
      const std::string pattern = "(?<![\\p{L}\\p{N}'\u2019-])(?:" + joined +
                                  ")(?![\\p{L}\\p{N}'\u2019-])(\\s*(?:\u2026|\\.{2,}|,|[.!?](?=\\s|$)))?";
      out[key] = RegularExpression::compile(pattern, RegularExpression::CaseInsensitive);
    }
    return out;
  }();
  return table;
}

// The code point that ends at `end` as reading from the start finds it: a byte that is not a
// continuation byte always starts one, so the one before `end` starts at most three bytes
// earlier, or `end` − 1 holds a byte read alone.
char32_t codePointBefore(std::string_view s, size_t& end) {
  // `end` must be above 0, which the loop in lastNonSpace ensures; at 0 the subtraction would wrap
  // around.
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t next = start;
  const char32_t c = unicode::decode(s, next);
  if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80 && next == end) {
    end = start;
    return c;
  }
  --end;
  size_t alone = end;
  return unicode::decode(s, alone);
}

// The last code point of `s` that is not white space, or 0; read from the end, since it is
// asked after every sound taken out.
char32_t lastNonSpace(const std::string& s) {
  size_t end = s.size();
  while (end > 0) {
    const char32_t c = codePointBefore(s, end);
    if (!unicode::isWhiteSpace(c)) return c;
  }
  return 0;
}

void dropTrailingSpace(std::string& s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t probe = start;
    if (!unicode::isWhiteSpace(unicode::decode(s, probe))) break;
    end = start;
  }
  s.resize(end);
}

std::string withoutLeadingSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    if (!unicode::isWhiteSpace(unicode::decode(s, next))) break;
    begin = next;
  }
  return std::string(s.substr(begin));
}

bool hasLetterOrDigit(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (unicode::isLetterOrNumber(unicode::decode(s, i))) return true;
  return false;
}

struct Output {
  std::string text;
  bool dropLeadingSpace = false;
  bool capitalizeNext = false;

  void appendKept(std::string_view stretch) {
    std::string kept(stretch);
    // "so uh we" leaves "so " in the output, so the space before "we" goes. After a full stop or a
    // word that lost its comma there is no space yet, and the stretch keeps its own.
    if (dropLeadingSpace && (text.empty() || unicode::isWhiteSpace(lastCodePoint()))) kept = withoutLeadingSpace(kept);
    // Nothing kept, as between two sounds in a row: both flags stay set for the next stretch.
    if (kept.empty()) return;
    dropLeadingSpace = false;
    if (capitalizeNext) {
      // Whole graphemes are replaced, so a combining accent stays with its letter. Quotes and
      // brackets before the first letter or digit are passed over.
      const auto bounds = unicode::graphemeBoundaries(kept);
      for (size_t b = 0; b + 1 < bounds.size(); ++b) {
        size_t probe = bounds[b];
        if (!unicode::isLetterOrNumber(unicode::decode(kept, probe))) continue;
        capitalizeNext = false;
        const std::string character = kept.substr(bounds[b], bounds[b + 1] - bounds[b]);
        kept = kept.substr(0, bounds[b]) + uppercased(character) + kept.substr(bounds[b + 1]);
        break;
      }
    }
    text += kept;
  }

  char32_t lastCodePoint() const {
    if (text.empty()) return 0;
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return unicode::decode(text, start);
  }
};

}  // namespace

const std::map<std::string, std::vector<std::string>>& TranslationText::fillerPatterns() {
  // The h of "ö+h+" and the second m of "m{2,}" are required, so the Swedish word "ö" and a lone
  // "m" stay in the text. "er" stands under English alone: in Danish and Norwegian it is a common
  // verb.
  static const std::map<std::string, std::vector<std::string>> table{
      {"en", {"u+h+", "u+m+", "u+h+m+", "e+r+m+", "e+r", "h+m+", "m{2,}"}},
      {"sv", {"ö+h+", "e+h+", "e+h+m+", "ö+h+m+", "h+m+", "m{2,}"}},
      {"no", {"e+h+", "e+h+m+", "ø+h+", "ø+h+m+", "h+m+", "m{2,}"}},
      {"da", {"ø+h+", "ø+h+m+", "h+m+"}},
  };
  return table;
}

std::string TranslationText::languageKey(std::string_view code) {
  const std::string lower = unicode::lowercased(code);
  std::string key;
  size_t start = 0;
  while (start <= lower.size()) {
    size_t end = lower.find_first_of("-_", start);
    if (end == std::string::npos) end = lower.size();
    if (end > start) {
      key = lower.substr(start, end - start);
      break;
    }
    start = end + 1;
  }
  // Both written forms of Norwegian share one entry: "nb-NO" becomes "nb", then "no".
  if (key == "nb" || key == "nn") return "no";
  return key;
}

std::string TranslationText::withoutFillers(std::string_view text, std::string_view language) {
  const auto& table = expressions();
  const auto found = table.find(languageKey(language));
  if (found == table.end() || !found->second) return std::string(text);
  const auto matches = found->second->matchesWithGroups(text);
  if (matches.empty()) return std::string(text);

  Output out;
  size_t previousEnd = 0;
  for (const auto& m : matches) {
    out.appendKept(text.substr(previousEnd, m.whole.start - previousEnd));
    // The match includes its punctuation, so a mark that should survive has to be added back
    // below.
    previousEnd = m.whole.end;
    const char32_t last = lastNonSpace(out.text);
    const bool opensSentence = last == 0 || last == U'.' || last == U'!' || last == U'?';
    std::string punctuation;
    if (!m.groups.empty() && m.groups[0])
      punctuation = unicode::trimSpacesTabs(text.substr(m.groups[0]->start, m.groups[0]->end - m.groups[0]->start));
    if ((punctuation == "." || punctuation == "!" || punctuation == "?") && !opensSentence) {
      // The sound ended a sentence that began before it: its full stop stays, a comma before it goes.
      dropTrailingSpace(out.text);
      // "We left, um. Then" goes from "We left," to "We left" to "We left.", and " Then" follows
      // with its space.
      if (!out.text.empty() && out.text.back() == ',') out.text.pop_back();
      out.text += punctuation;
      out.dropLeadingSpace = true;
    } else {
      const bool pause = punctuation == "," || punctuation == "\u2026" || punctuation.rfind("..", 0) == 0;
      if (pause && lastNonSpace(out.text) == U',') {
        dropTrailingSpace(out.text);
        out.text.pop_back();
      }
      out.dropLeadingSpace = true;
      // "Uh, so we start" becomes "So we start".
      if (opensSentence) out.capitalizeNext = true;
    }
  }
  out.appendKept(text.substr(previousEnd));
  // The flag is still set when nothing was kept after the last sound, so "Fine uh" ends as "Fine"
  // without its space.
  if (out.dropLeadingSpace) dropTrailingSpace(out.text);
  if (!hasLetterOrDigit(out.text)) return std::string(text);
  return out.text;
}

}  // namespace dorvu::transcripts
