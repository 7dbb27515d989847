/*
 * Turns recognizer tokens into timed words, reduces words and vocabulary terms to a common
 * comparable form, and ties words back to byte ranges of a finished text. Comparison rests on one
 * normalization, which both the per-term forms and the whole-vocabulary set go through. Positions
 * in text are UTF-8 byte offsets that fall on user-perceived character boundaries, while word
 * timings carry half-open token index ranges. When a position can't be settled without doubt, the
 * result is an empty optional rather than a guess. The closing functions convert two enums to and
 * from their string names.
 */
#include <algorithm>
#include <cmath>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "speech/asr/vocabulary/internal/unicode_text.h"
#include "speech/asr/vocabulary/vocabulary_rescorer.h"
#include "speech/foundation/string_utils.h"

namespace sonvexa::vocabulary {
namespace {

// Byte offsets of the user-perceived character boundaries of a UTF-8 text, 0 and size included.
std::vector<std::size_t> characterBoundaries(const std::string& s) {
  // Offsets come out in ascending order, which the binary searches in the callers depend on. Empty
  // text yields just 0, so the empty range 0 to 0 is still valid there.
  std::vector<std::size_t> out{0};
  if (s.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    utext_close(ut);
    // Without a break iterator, boundaries fall back to code point starts: bytes of the form
    // 10xxxxxx are continuations and are skipped. "aé" is 61 C3 A9 and gives 0, 1, 3.
    for (std::size_t i = 1; i < s.size(); ++i) {
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
    }
    out.push_back(s.size());
    return out;
  }
  it->setText(ut, status);
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
    out.push_back(static_cast<std::size_t>(b));
  utext_close(ut);
  return out;
}

bool containsLetterOrNumber(std::string_view s) {
  for (char32_t c : text::toScalars(s)) {
    if (text::isLetterOrNumber(c)) return true;
  }
  return false;
}

// Compares a whole character, so a quote carrying a combining mark does not equal the bare quote
// in the set.
bool inSet(const std::string& ch, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), ch) != set.end();
}

const std::initializer_list<std::string_view> kLeadingQuotes = {"\"", "\u201C", "\u00AB", "\u2039", "\u300C", "\u300E"};
const std::initializer_list<std::string_view> kTrailingQuotes = {"\"",     "\u201D", "\u00BB",
                                                                 "\u203A", "\u300D", "\u300F"};
const std::initializer_list<std::string_view> kTrailingPunctuation = {".",      ",",      ";",     "\u2026",
                                                                      "\u3002", "\u3001", "\uFF1B"};
const std::initializer_list<std::string_view> kWordSymbols = {"#",  ".", "@", "%", "&", "*",      "/",
                                                              "\\", "_", "-", "`", "'", "\u2019", "^"};

// Decides whether a character may stand at the edge of a replaceable word. A letter or number in
// front is enough, whatever marks follow. Otherwise it must be a listed symbol, or consist of math
// or currency symbols plus optional marks, so the last "+" of "C++" passes. A lone mark fails
// because no symbol was seen.
bool isWordCharacter(const std::string& ch) {
  const std::u32string sc = text::toScalars(ch);
  if (sc.empty()) return false;
  if (text::isLetterOrNumber(sc.front())) return true;
  if (inSet(ch, kWordSymbols)) return true;
  bool anySymbol = false;
  for (char32_t c : sc) {
    if (text::isMathOrCurrencySymbol(c)) anySymbol = true;
    else if (!text::isMark(c)) return false;
  }
  return anySymbol;
}

}  // namespace

bool isWordBoundary(std::string_view piece) {
  return piece.substr(0, text::kWordBoundary.size()) == text::kWordBoundary || (!piece.empty() && piece.front() == ' ');
}

// Removes one marker or one space, not a run of them, so a piece of two spaces and "a" keeps one
// space.
std::string stripWordBoundaryPrefix(std::string_view piece) {
  if (piece.substr(0, text::kWordBoundary.size()) == text::kWordBoundary) {
    return std::string(piece.substr(text::kWordBoundary.size()));
  }
  if (!piece.empty() && piece.front() == ' ') return std::string(piece.substr(1));
  return std::string(piece);
}

std::string VocabularyRescorer::normalizeForMatching(std::string_view s) {
  std::string out;
  // Starting as true makes leading whitespace vanish; later it collapses runs into one space.
  // Other characters are dropped without acting as separators, so "A.B" becomes "ab" while "Foo ,
  // Bar!" becomes "foo bar".
  bool lastWasSeparator = true;
  for (char32_t c : text::toScalars(text::lowercase(s))) {
    if (text::isAlphanumeric(c) || c == U'\'' || c == U'-') {
      appendUtf8(out, c);
      lastWasSeparator = false;
    } else if (c == U'\t' || c == U'\n' || c == U' ') {
      if (!lastWasSeparator && !out.empty()) {
        out.push_back(' ');
        lastWasSeparator = true;
      }
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
  const auto ca = text::characters(text::lowercase(a));
  const auto cb = text::characters(text::lowercase(b));
  // Dividing by the longer length keeps the score between 0 and 1. "kitten" and "sitting" differ
  // by 3 edits over 7 characters, giving about 0.57. Two empty strings count as identical, which
  // also avoids dividing by zero.
  const std::size_t m = std::max(ca.size(), cb.size());
  if (m == 0) return 1.0f;
  const auto d = StringUtils::levenshteinDistance(ca, cb);
  return 1.0f - static_cast<float>(d) / static_cast<float>(m);
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    const std::string& canonical, const std::vector<std::string>& aliases) {
  // The canonical text goes first, so an alias that normalizes to the same string is discarded and
  // the form stays marked as canonical, with no alias. For "Foo Bar" with aliases "foo bar" and
  // "FooBar", the result is "foo bar" (2 words, no alias) and "foobar" (1 word, alias "FooBar").
  std::vector<std::pair<std::string, std::optional<std::string>>> pairs{{canonical, std::nullopt}};
  for (const auto& a : aliases) pairs.emplace_back(a, a);
  std::vector<NormalizedForm> out;
  std::unordered_set<std::string> seen;
  for (const auto& [form, alias] : pairs) {
    std::string n = normalizeForMatching(form);
    if (n.empty() || !seen.insert(n).second) continue;
    // Counted before the string is moved into the form below.
    const auto words = static_cast<std::int64_t>(text::splitOnSpaces(n).size());
    out.push_back(NormalizedForm{std::move(n), words, alias});
  }
  return out;
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    const CustomVocabularyTerm& term) const {
  // Gathers aliases from all vocabulary entries whose lowercased text equals this term's, then
  // adds the term's own. A term that is itself in the vocabulary contributes its aliases twice;
  // the static overload removes the repeats.
  std::vector<std::string> aliases;
  for (const auto& t : m_vocabulary.terms) {
    if (t.textLowercased() == term.textLowercased() && t.aliases()) {
      aliases.insert(aliases.end(), t.aliases()->begin(), t.aliases()->end());
    }
  }
  if (term.aliases()) aliases.insert(aliases.end(), term.aliases()->begin(), term.aliases()->end());
  return normalizedForms(term.text(), aliases);
}

std::unordered_set<std::string> VocabularyRescorer::normalizedVocabularyForms() const {
  std::unordered_set<std::string> out;
  for (const auto& t : m_vocabulary.terms) {
    if (auto n = normalizeForMatching(t.text()); !n.empty()) out.insert(std::move(n));
    if (t.aliases()) {
      for (const auto& a : *t.aliases()) {
        if (auto n = normalizeForMatching(a); !n.empty()) out.insert(std::move(n));
      }
    }
  }
  return out;
}

// Carries an initial capital from one word to its replacement: "Paris" and "london" give "London".
// Only the first scalar can change, and the replacement is returned as is when either string is
// empty or its first scalar has the wrong case.
std::string VocabularyRescorer::matchLeadingCapital(std::string_view from, std::string_view to) {
  const std::u32string f = text::toScalars(from);
  if (f.empty() || !text::isUppercase(f.front())) return std::string(to);
  const std::u32string t = text::toScalars(to);
  if (t.empty() || !text::isLowercase(t.front())) return std::string(to);
  return text::uppercase(text::fromScalars(t.substr(0, 1))) + text::fromScalars(t.substr(1));
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::wordTimings(
    const std::vector<asr::TokenTiming>& tokens) {
  std::vector<WordTiming> out;
  std::string current;
  double start = 0, lastEnd = 0;
  std::int64_t firstIndex = 0, lastIndex = -1;
  bool contiguous = true, skippedSinceLast = false;
  auto emit = [&] {
    std::string trimmed = text::trimHorizontal(current);
    if (trimmed.empty()) return;
    std::optional<IndexRange> range;
    // A word gets a token range only if no blank, pad or empty token fell inside it. " he",
    // "<blank>", "llo" yields "hello" with times but no range.
    if (contiguous) range = IndexRange{firstIndex, lastIndex + 1};
    out.push_back(WordTiming{std::move(trimmed), start, lastEnd, range});
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& tok = tokens[i];
    if (tok.token.empty() || tok.token == "<blank>" || tok.token == "<pad>") {
      skippedSinceLast = true;
      continue;
    }
    // The pending word must be emitted before its start, index and flag are overwritten. An empty
    // current also starts a word, so after a bare boundary marker the timing begins at the token
    // that brings the first text.
    if (isWordBoundary(tok.token) || current.empty()) {
      emit();
      current = stripWordBoundaryPrefix(tok.token);
      start = tok.startTime;
      firstIndex = static_cast<std::int64_t>(i);
      contiguous = true;
    } else {
      current += tok.token;
      if (skippedSinceLast) contiguous = false;
    }
    skippedSinceLast = false;
    lastEnd = tok.endTime;
    lastIndex = static_cast<std::int64_t>(i);
  }
  emit();
  return out;
}

std::optional<std::pair<std::int64_t, double>> VocabularyRescorer::nearestWordIndex(
    const std::vector<WordTiming>& words, double time) {
  std::optional<std::pair<std::int64_t, double>> best;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double d = std::abs(time - (words[i].startTime + words[i].endTime) / 2);
    // Distance is measured to the word's midpoint. The strict comparison keeps the earlier word on
    // a tie: at time 1.0, words spanning 0–1 and 1–2 are both 0.5 away, and index 0 wins.
    if (!best || d < best->second) best = std::make_pair(static_cast<std::int64_t>(i), d);
  }
  return best;
}

// Finds each word's bytes in the text, in order, and trims quotes and closing punctuation. Ranges
// are given only if exactly one alignment exists; otherwise every entry is empty. A single word
// can also lose its range on its own during trimming.
std::vector<std::optional<IndexRange>> VocabularyRescorer::baseTextUTF8Ranges(const std::string& text,
                                                                              const std::vector<std::string>& words) {
  std::vector<std::optional<IndexRange>> absent(words.size());
  if (words.empty()) return {};
  // An empty word would match at every position, so it voids the whole alignment.
  for (const auto& w : words) {
    if (w.empty()) return absent;
  }
  const auto bounds = characterBoundaries(text);
  auto nextBoundary = [&](std::size_t pos) {
    auto it = std::upper_bound(bounds.begin(), bounds.end(), pos);
    return it == bounds.end() ? text.size() : *it;
  };
  auto prevBoundary = [&](std::size_t pos) {
    auto it = std::lower_bound(bounds.begin(), bounds.end(), pos);
    return it == bounds.begin() ? std::size_t{0} : *(it - 1);
  };
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> found;
  std::vector<std::pair<std::size_t, std::size_t>> placed;
  // Depth-first over occurrences; stops once two alignments are known.
  auto search = [&](auto&& self, std::size_t k, std::size_t p) -> void {
    if (found.size() >= 2) return;
    if (k == words.size()) {
      // An alignment counts only if no letter or number is left over after the last word.
      if (!containsLetterOrNumber(std::string_view(text).substr(p))) found.push_back(placed);
      return;
    }
    for (std::size_t at = text.find(words[k], p); at != std::string::npos && found.size() < 2;
         at = text.find(words[k], nextBoundary(at))) {
      // Skipped text may hold spaces or punctuation but no letters or numbers. Later occurrences
      // would skip the same letter too, so the loop ends here.
      if (containsLetterOrNumber(std::string_view(text).substr(p, at - p))) break;
      placed.emplace_back(at, at + words[k].size());
      self(self, k + 1, at + words[k].size());
      placed.pop_back();
      if (at >= text.size()) break;
    }
  };
  search(search, 0, 0);
  // Two alignments mean ambiguity: the word "-" in "- -" could be either dash, so no range is
  // reported.
  if (found.size() != 1) return absent;
  std::vector<std::optional<IndexRange>> out;
  for (auto [lo, hi] : found.front()) {
    std::optional<IndexRange> r;
    auto charAt = [&](std::size_t pos) { return text.substr(pos, nextBoundary(pos) - pos); };
    bool ok = true;
    while (ok && lo < hi && inSet(charAt(lo), kLeadingQuotes)) {
      lo = nextBoundary(lo);
      if (lo >= hi) ok = false;
    }
    // Peels whole characters off the end. The eight bytes of "Hello," in straight double quotes
    // shrink from 0–8 to 1–6. A word made only of such characters, like "…", ends up with no
    // range.
    while (ok && hi > lo) {
      const std::size_t b = prevBoundary(hi);
      const std::string ch = text.substr(b, hi - b);
      if (!inSet(ch, kTrailingQuotes) && !inSet(ch, kTrailingPunctuation)) break;
      if (b <= lo) ok = false;
      else hi = b;
    }
    // Both edges must be word characters after trimming, so "foo!" gets no range, since "!" is
    // neither trimmed nor accepted.
    if (ok && lo < hi && isWordCharacter(charAt(lo)) &&
        isWordCharacter(text.substr(prevBoundary(hi), hi - prevBoundary(hi)))) {
      r = IndexRange{static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi)};
    }
    out.push_back(r);
  }
  return out;
}

// Returns nothing for offsets out of order, out of bounds or inside a character. For "e" followed
// by U+0301 (3 bytes), 0 to 1 is refused and 0 to 3 accepted. An empty range on a boundary gives
// an empty string.
std::optional<std::string> VocabularyRescorer::substringForUTF8Range(std::int64_t lower, std::int64_t upper,
                                                                     const std::string& text) {
  if (lower < 0 || lower > upper || upper > static_cast<std::int64_t>(text.size())) return std::nullopt;
  const auto bounds = characterBoundaries(text);
  auto isBoundary = [&](std::int64_t x) {
    return std::binary_search(bounds.begin(), bounds.end(), static_cast<std::size_t>(x));
  };
  if (!isBoundary(lower) || !isBoundary(upper)) return std::nullopt;
  return text.substr(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower));
}

std::string_view rawValue(VocabularyRescorer::CandidateOrigin o) {
  using O = VocabularyRescorer::CandidateOrigin;
  switch (o) {
    case O::WordCentric: return "wordCentric";
    case O::TermCentricSingleWord: return "termCentricSingleWord";
    case O::TermCentricMultiWord: return "termCentricMultiWord";
    case O::SpotterRescue: return "spotterRescue";
  }
  return "";
}

std::optional<VocabularyRescorer::CandidateOrigin> candidateOriginFromRaw(std::string_view raw) {
  using O = VocabularyRescorer::CandidateOrigin;
  // Parsing compares against rawValue, so the spellings live in one place and must match exactly,
  // including case. A new enumerator has to be added both to that switch and to this list.
  for (O o : {O::WordCentric, O::TermCentricSingleWord, O::TermCentricMultiWord, O::SpotterRescue}) {
    if (rawValue(o) == raw) return o;
  }
  return std::nullopt;
}

std::string_view rawValue(VocabularyRescorer::LegacyApplicationOutcome o) {
  using L = VocabularyRescorer::LegacyApplicationOutcome;
  switch (o) {
    case L::Applied: return "applied";
    case L::RejectedByComparison: return "rejectedByComparison";
    case L::UnavailableEvidence: return "unavailableEvidence";
    case L::SupersededByOverlap: return "supersededByOverlap";
  }
  return "";
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome> legacyOutcomeFromRaw(std::string_view raw) {
  using L = VocabularyRescorer::LegacyApplicationOutcome;
  // Follows the same scheme as the origin parser: an unknown name yields nullopt, and an outcome
  // left out of this list could be written but not read back.
  for (L o : {L::Applied, L::RejectedByComparison, L::UnavailableEvidence, L::SupersededByOverlap}) {
    if (rawValue(o) == raw) return o;
  }
  return std::nullopt;
}

}  // namespace sonvexa::vocabulary
