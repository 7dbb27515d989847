/*
 * Splits text into user-perceived characters and cuts it greedily into pieces no longer than the
 * limit. Each cut is placed after the last whitespace or break character that fits, or at the
 * limit itself when there is none. Working on whole clusters keeps a cut from separating a letter
 * from its accent.
 */
#include "speech/tts/frontend/text_chunker.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace sonvexa::tts {

namespace {

struct Grapheme {
  std::string text;
  char32_t first = 0;
};

// The boundaries are UTF-16 offsets into u, so the clusters must be cut from u and not from the
// UTF-8 input.
std::vector<Grapheme> graphemes(std::string_view text) {
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<Grapheme> out;
  if (U_FAILURE(status)) return out;
  it->setText(u);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    Grapheme g;
    u.tempSubStringBetween(start, end).toUTF8String(g.text);
    g.first = static_cast<char32_t>(u.char32At(start));
    out.push_back(std::move(g));
  }
  return out;
}

bool is_space(const Grapheme& g) { return u_isUWhiteSpace(static_cast<UChar32>(g.first)) != 0; }

// A range of nothing but whitespace gives an empty string, which is why callers test the result
// before storing it.
std::string trimmed(const std::vector<Grapheme>& g, size_t from, size_t to) {
  while (from < to && is_space(g[from])) ++from;
  while (to > from && is_space(g[to - 1])) --to;
  std::string out;
  for (size_t i = from; i < to; ++i) out += g[i].text;
  return out;
}

}  // namespace

const std::set<char32_t>& TtsTextChunker::breakCharacters() {
  static const std::set<char32_t> kBreaks = {U',', U'.', U';', U':', U'!', U'?', U'\u2026', U'\u2014'};
  return kBreaks;
}

std::vector<std::string> TtsTextChunker::chunk(std::string_view text, size_t maxLength,
                                               const std::set<char32_t>& breaks) {
  if (maxLength == 0) throw std::invalid_argument("chunk length must be at least 1");
  const std::vector<Grapheme> g = graphemes(text);
  std::vector<std::string> pieces;
  if (g.empty()) return pieces;
  if (g.size() <= maxLength) {
    std::string t = trimmed(g, 0, g.size());
    if (!t.empty()) pieces.push_back(std::move(t));
    return pieces;
  }
  const size_t count = g.size();
  size_t start = 0;
  while (start < count && is_space(g[start])) ++start;
  // With limit 10, "Hello, world again" gives "Hello,", "world" and "again": the first window ends
  // inside "world", so the cut falls after the space before it.
  while (count - start > maxLength) {
    const size_t end = start + maxLength;
    size_t cut = end;
    // Whitespace and break characters rank equally; the one nearest the limit wins. Stopping above
    // start leaves at least two clusters before such a cut, and a cut at the limit takes at least
    // one, so the loop always advances.
    for (size_t j = end - 1; j > start; --j) {
      // A cluster counts as a break when it is a single break character (no combining marks).
      const bool single = g[j].text.size() <= 4 && icu::UnicodeString::fromUTF8(g[j].text).countChar32() == 1;
      if (is_space(g[j]) || (single && breaks.contains(g[j].first))) {
        cut = j + 1;
        break;
      }
    }
    std::string piece = trimmed(g, start, cut);
    if (!piece.empty()) pieces.push_back(std::move(piece));
    start = cut;
    while (start < count && is_space(g[start])) ++start;
  }
  if (start < count) {
    std::string piece = trimmed(g, start, count);
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace sonvexa::tts
