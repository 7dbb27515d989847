// Hesitation sounds at scale: the results are those of the first algorithm, kept here as the
// reference, which reads the whole text made so far after every sound.
#include "transcripts/translation_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/unicode_text.h"
#include "storage/regular_expression.h"

namespace dorvu::transcripts::reference_translation {

namespace {

// Locale-independent full upper-casing of one character ("ß" gives "SS").
std::string uppercased(std::string_view s) {
  // fromUTF8 takes a 32-bit length, hence the cast; the caller passes a single grapheme.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The patterns come from TranslationText itself, so comparing the two results tests how sounds are
// taken out, not which sounds are listed.
const std::map<std::string, std::shared_ptr<const RegularExpression>>& expressions() {
  // Built once: the patterns are constants, so compiling them cannot fail.
  static const auto table = [] {
    std::map<std::string, std::shared_ptr<const RegularExpression>> out;
    for (const auto& [key, fragments] : TranslationText::fillerPatterns()) {
      std::string joined;
      for (const auto& f : fragments) joined += (joined.empty() ? "" : "|") + f;
      // A letter, digit, apostrophe or hyphen on either side blocks a match, so "uh" inside
      // "uh-huh" stays. The fragments sit in a non-capturing group, which leaves the first
      // captured group for the punctuation, with any white space before it. A single ".", "!" or
      // "?" belongs to the sound only before white space or the end: in "uh.5" the sound matches
      // without the stop.
      const std::string pattern = "(?<![\\p{L}\\p{N}'\u2019-])(?:" + joined +
                                  ")(?![\\p{L}\\p{N}'\u2019-])(\\s*(?:\u2026|\\.{2,}|,|[.!?](?=\\s|$)))?";
      out[key] = RegularExpression::compile(pattern, RegularExpression::CaseInsensitive);
    }
    return out;
  }();
  return table;
}

// The last code point of `s` that is not white space, or 0.
char32_t lastNonSpace(const std::string& s) {
  // Zero also stands for a text that is empty or all white space, which withoutFillers treats as
  // the start of a sentence. decode moves i on, so the loop has no step of its own.
  char32_t last = 0;
  for (size_t i = 0; i < s.size();) {
    const char32_t c = unicode::decode(s, i);
    if (!unicode::isWhiteSpace(c)) last = c;
  }
  return last;
}

// Steps back by whole characters: bytes of the form 10xxxxxx are passed over until a lead byte is
// reached, so U+3000 (E3 80 80) is tested as one character, not three bytes.
void dropTrailingSpace(std::string& s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t probe = start;
    if (!unicode::isWhiteSpace(unicode::decode(s, probe))) break;
    // The cut is at start, not where decode stopped, so stray continuation bytes behind a space go
    // with it: 20 80 is removed whole.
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

// Both flags are requests left by a removed sound for the next stretch of text. They outlive
// stretches that cannot meet them, so several sounds in a row act like one.
struct Output {
  std::string text;
  bool dropLeadingSpace = false;
  bool capitalizeNext = false;

  void appendKept(std::string_view stretch) {
    std::string kept(stretch);
    // Space is dropped only where it would double up. "so uh we" has "so " and " we", giving "so
    // we"; after "so, uh, we" the text ends in "so", and the space before "we" must stay.
    if (dropLeadingSpace && (text.empty() || unicode::isWhiteSpace(lastCodePoint()))) kept = withoutLeadingSpace(kept);
    // Returns with the flags still set: in "uh uh we" the space between the sounds vanishes, and
    // "we" still becomes "We".
    if (kept.empty()) return;
    dropLeadingSpace = false;
    if (capitalizeNext) {
      // Goes by graphemes, so a letter is upper-cased together with its combining marks. Opening
      // quotation marks are passed over, but a digit also ends the search: "uh 3 we" gives "3 we".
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

// Copies the stretches between matches into Output and settles punctuation at each sound. The text
// comes back unchanged when the language has no expression, no sound is found, or nothing with a
// letter or digit would remain.
std::string withoutFillers(std::string_view text, std::string_view language) {
  const auto& table = expressions();
  const auto found = table.find(TranslationText::languageKey(language));
  if (found == table.end() || !found->second) return std::string(text);
  const auto matches = found->second->matchesWithGroups(text);
  if (matches.empty()) return std::string(text);

  Output out;
  size_t previousEnd = 0;
  for (const auto& m : matches) {
    out.appendKept(text.substr(previousEnd, m.whole.start - previousEnd));
    previousEnd = m.whole.end;
    // Looks at the text made so far, not the source, so sounds already removed do not hide the
    // sentence end before them.
    const char32_t last = lastNonSpace(out.text);
    const bool opensSentence = last == 0 || last == U'.' || last == U'!' || last == U'?';
    std::string punctuation;
    if (!m.groups.empty() && m.groups[0])
      punctuation = unicode::trimSpacesTabs(text.substr(m.groups[0]->start, m.groups[0]->end - m.groups[0]->start));
    // "We went, uh. Then" has "We went, " so far; space and comma go, the stop is added, and the
    // result is "We went. Then". In "So. Uh. We" the sentence is already closed, so the second
    // stop is dropped.
    if ((punctuation == "." || punctuation == "!" || punctuation == "?") && !opensSentence) {
      // The sound ended a sentence that began before it: its full stop stays, a comma before it goes.
      dropTrailingSpace(out.text);
      if (!out.text.empty() && out.text.back() == ',') out.text.pop_back();
      out.text += punctuation;
      out.dropLeadingSpace = true;
    } else {
      // With a pause on both sides of the sound, the earlier comma goes too: "so, uh, we" gives
      // "so we", while "so, uh we" keeps its comma. The rfind at position 0 tests for a start of
      // two or more dots.
      const bool pause = punctuation == "," || punctuation == "\u2026" || punctuation.rfind("..", 0) == 0;
      if (pause && lastNonSpace(out.text) == U',') {
        dropTrailingSpace(out.text);
        out.text.pop_back();
      }
      out.dropLeadingSpace = true;
      if (opensSentence) out.capitalizeNext = true;
    }
  }
  out.appendKept(text.substr(previousEnd));
  // The flag is still set only if nothing was kept after the last sound, so "we did uh" loses its
  // final space, while "uh we " keeps the one after "we".
  if (out.dropLeadingSpace) dropTrailingSpace(out.text);
  // A text of sounds alone, such as "Uh.", is returned as it was instead of empty.
  if (!hasLetterOrDigit(out.text)) return std::string(text);
  return out.text;
}

}  // namespace dorvu::transcripts::reference_translation

namespace dorvu::transcripts {
namespace {

// Texts of sounds, words, punctuation and white space of several kinds, with now and then a
// damaged UTF-8 sequence next to the white space that ends what is kept.
TEST(TranslationTextScaleTest, GeneratedTexts_MatchTheReference) {
  const std::vector<std::string> pieces = {"uh",
                                           "Uhh",
                                           "umm",
                                           "erm",
                                           "er",
                                           "hmm",
                                           "mm",
                                           "öh",
                                           "Ehm",
                                           "øh",
                                           "eh",
                                           "so",
                                           "we",
                                           "Åsa",
                                           "ja",
                                           "日本",
                                           ".",
                                           ",",
                                           "!",
                                           "?",
                                           "...",
                                           "\u2026",
                                           " ",
                                           "  ",
                                           "\t",
                                           "\n",
                                           "\u00A0",
                                           "\u3000",
                                           "\u2028",
                                           "\xC2",
                                           "\xC2\xA0\x80",
                                           "\x80",
                                           "\xE2\x80",
                                           "\xF0\x9F\x98\x80",
                                           "-",
                                           "'",
                                           "\u2019"};
  const std::vector<std::string> languages = {"en", "sv", "no", "da", "nb-NO", "fi"};
  // The fixed seed gives the same texts on every run. Changing the number of pieces or the order
  // of the draws changes them all.
  std::mt19937 rng(283);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t k = rng() % 30; k > 0; --k) {
      if (rng() % 3 != 0) text += ' ';
      text += pieces[rng() % pieces.size()];
    }
    // Languages take turns, so each of the six gets 500 of the 3000 texts.
    const std::string& language = languages[static_cast<size_t>(round) % languages.size()];
    ASSERT_EQ(TranslationText::withoutFillers(text, language), reference_translation::withoutFillers(text, language))
        << language << ": " << text;
  }
}

}  // namespace
}  // namespace dorvu::transcripts
