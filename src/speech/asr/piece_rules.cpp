/*
 * Finds word boundaries in a list of token pieces and builds comparable words from them. Each
 * piece is classed as content, empty or punctuation, and the start and end rules use that class
 * together with the word marker. The word-collecting functions walk the list by finding a start,
 * then its end, and continue from there.
 */
#include "speech/asr/piece_rules.h"

#include <algorithm>

#include "speech/asr/text_utils.h"

namespace sonvexa::asr::pieces {

namespace {

enum class Kind { Content, Empty, PunctuationOnly };

// Removes one leading marker and then blanks, so a bare marker counts as Empty and not as
// punctuation.
std::string stripped(std::string_view piece) {
  std::string_view p = piece;
  if (p.starts_with(kWordMarker)) p.remove_prefix(kWordMarker.size());
  return trimBlanks(p);
}

Kind kindOf(std::string_view piece) {
  const std::string s = stripped(piece);
  if (s.empty()) return Kind::Empty;
  return containsNonPunctuation(s) ? Kind::Content : Kind::PunctuationOnly;
}

bool isConnector(std::string_view text) { return text == "'" || text == "\xE2\x80\x99" || text == "-"; }

// A connector belongs to a word only if an unmarked, non-punctuation piece follows: "don", "'",
// "t" joins, while an apostrophe before a marked piece does not.
bool joinsAfterConnector(std::span<const std::string> pieces, std::size_t next) {
  return next < pieces.size() && !hasWordMarker(pieces[next]) && kindOf(pieces[next]) != Kind::PunctuationOnly;
}

}  // namespace

bool containsNonPunctuation(std::string_view text) {
  for (char32_t cp : decodeUtf8(text)) {
    if (!isPunctuation(cp)) return true;
  }
  return false;
}

bool isPunctuationPiece(std::string_view piece) { return kindOf(piece) == Kind::PunctuationOnly; }

// Looks at the marker alone, so a marked punctuation piece counts here although startsWord may
// refuse it.
std::optional<std::size_t> lastWordStartIndex(std::span<const std::string> pieces) {
  for (std::size_t i = pieces.size(); i-- > 0;) {
    if (hasWordMarker(pieces[i])) return i >= 1 ? std::optional(i) : std::nullopt;
  }
  return std::nullopt;
}

// index must be in range. A marked connector can open a word, as "▁'" before "em" does.
bool startsWord(std::span<const std::string> pieces, std::size_t index) {
  const std::string& piece = pieces[index];
  if (!hasWordMarker(piece)) return false;
  if (kindOf(piece) != Kind::PunctuationOnly) return true;
  return isConnector(trimBlanks(withoutMarkers(piece))) && joinsAfterConnector(pieces, index + 1);
}

// For "▁don", "'", "t", ",", "▁do" from 0 the result is 3: the connector takes "t" with it, and
// the comma ends the word.
std::size_t wordEnd(std::span<const std::string> pieces, std::size_t index) {
  std::size_t j = index + 1;
  while (j < pieces.size()) {
    if (hasWordMarker(pieces[j])) return j;
    if (kindOf(pieces[j]) != Kind::PunctuationOnly) {
      ++j;
    } else if (isConnector(pieces[j]) && joinsAfterConnector(pieces, j + 1)) {
      j += 2;
    } else {
      return j;
    }
  }
  return j;
}

std::vector<std::string> firstWordPieces(std::span<const std::string> pieces) {
  for (std::size_t b = 0; b < pieces.size(); ++b) {
    if (startsWord(pieces, b)) {
      const std::size_t e = wordEnd(pieces, b);
      return {pieces.begin() + static_cast<std::ptrdiff_t>(b), pieces.begin() + static_cast<std::ptrdiff_t>(e)};
    }
  }
  return {};
}

std::vector<std::pair<std::string, int>> timedWords(std::span<const std::string> pieces,
                                                    std::span<const int> timestamps, std::size_t limit) {
  const std::size_t t = std::min({pieces.size(), timestamps.size(), limit});
  std::vector<std::pair<std::string, int>> words;
  for (std::size_t i = 0; i < t;) {
    if (!startsWord(pieces, i)) {
      ++i;
      continue;
    }
    // A word crossing the limit is cut there but still reported with its first piece's time.
    const std::size_t end = std::min(t, wordEnd(pieces, i));
    words.emplace_back(normalizedWord(pieces.subspan(i, end - i)), timestamps[i]);
    i = end;
  }
  return words;
}

// Pieces are joined before decoding, so a character split across two of them is read whole.
// Trimming touches just the ends: "▁Don’t," becomes "don't". The result can be empty.
std::string normalizedWord(std::span<const std::string> pieces) {
  std::string joined;
  for (const std::string& p : pieces) joined += p;
  std::vector<char32_t> cps = decodeUtf8(lowercased(markersToSpaces(joined)));
  std::replace(cps.begin(), cps.end(), char32_t{0x2019}, char32_t{'\''});
  auto trims = [](char32_t c) { return isBlank(c) || c == '\n' || c == '\r' || isPunctuation(c); };
  std::size_t b = 0, e = cps.size();
  while (b < e && trims(cps[b])) ++b;
  while (e > b && trims(cps[e - 1])) --e;
  return encodeUtf8(std::vector<char32_t>(cps.begin() + b, cps.begin() + e));
}

}  // namespace sonvexa::asr::pieces
