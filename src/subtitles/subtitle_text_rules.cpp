/*
 * Supports the translation of subtitles with plain text rules: it divides a cue list into parts
 * that end at sentences where possible, collects likely names, and compares a translation with its
 * source for lost names and words left untranslated. Cues are first flattened to one line of text,
 * and words are mostly compared without the punctuation around them. Sentence ends steer both the
 * division and the reading of capitals, since a capital at the start of a sentence says little.
 * Results depend on the arguments alone; no state is kept between calls.
 */
#include "subtitles/subtitle_text_rules.h"

#include <algorithm>

#include "platform/unicode_text.h"
#include "text/word_similarity.h"

namespace dorvu::subtitles {

namespace {

bool isClosing(char32_t c) { return c == U'"' || c == U'\u201D' || c == U'\u00BB' || c == U')'; }
bool isSpaceOrTab(char32_t c) { return c == U' ' || c == U'\t'; }

char32_t firstCodePoint(std::string_view s) {
  size_t i = 0;
  return s.empty() ? 0 : unicode::decode(s, i);
}

char32_t lastCodePoint(std::string_view s) {
  if (s.empty()) return 0;
  // Steps back over UTF-8 continuation bytes to the lead byte: the ellipsis takes three bytes, so
  // from its last byte this goes back two.
  size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return unicode::decode(s, start);
}

std::string lastCharacters(const std::string& s, size_t n) {
  const auto bounds = unicode::graphemeBoundaries(s);
  // Relies on the list holding a boundary at both ends of the text. For 5 characters and n = 2 the
  // cut is at bounds[3], so a letter and its combining accent stay together.
  const size_t count = bounds.size() - 1;
  if (count <= n) return s;
  return s.substr(bounds[count - n]);
}

// Splits at the plain space only; repeated spaces give no empty pieces.
std::vector<std::string> splitSpaces(const std::string& name) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find(' ', start);
    if (end == std::string::npos) end = name.size();
    if (end > start) out.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// An empty text does not count as letters, and a hyphen, digit or apostrophe anywhere makes the
// answer false.
bool allLetters(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (!unicode::isLetter(unicode::decode(s, i))) return false;
  return !s.empty();
}

}  // namespace

std::string SubtitleTextRules::cueText(const SubtitleBuilder::Cue& cue) {
  std::string joined;
  for (size_t i = 0; i < cue.lines.size(); ++i) joined += (i ? " " : "") + cue.lines[i];
  std::string out;
  for (size_t i = 0; i < joined.size();) {
    const char32_t c = unicode::decode(joined, i);
    if (unicode::isLineBreak(c)) out += ' ';
    else unicode::append(out, c);
  }
  return out;
}

bool SubtitleTextRules::endsSentence(std::string_view text) {
  // Outer blanks must go first, or they would shield the closing marks. "(Wait.) " becomes
  // "(Wait.", which ends a sentence.
  const std::string trimmed = unicode::trimIf(unicode::trimIf(text, isSpaceOrTab), isClosing);
  const char32_t last = lastCodePoint(trimmed);
  return last == U'.' || last == U'!' || last == U'?' || last == U'\u2026';
}

// The parts are half-open ranges that follow each other without gap or overlap; no cues give no
// parts.
std::vector<SubtitleTextRules::Part> SubtitleTextRules::parts(const std::vector<SubtitleBuilder::Cue>& cues) {
  std::vector<Part> out;
  const size_t n = cues.size();
  size_t b = 0;
  while (b < n) {
    // What is left fits in one part, so it is taken whole, whether or not it ends a sentence.
    if (b + kPartCues >= n) {
      out.push_back({b, n});
      break;
    }
    size_t end = b + kPartCues;
    // Looks backwards from the last cue that fits for the latest sentence end. The test comes
    // before the decrement, so cue b is looked at too and the unsigned index cannot wrap past 0.
    // If cue 7 is the latest match in a part from 0, the part is [0, 8); without a match it keeps
    // its full size.
    for (size_t i = b + kPartCues; i-- > b;)
      if (endsSentence(cueText(cues[i]))) {
        end = i + 1;
        break;
      }
    out.push_back({b, end});
    b = end;
  }
  return out;
}

// Keeps the first of equal strings and the order given. Case counts, so "anna" and "Anna" both
// stay.
std::vector<std::string> SubtitleTextRules::trimmedUniqueStrings(const std::vector<std::string>& strings) {
  std::vector<std::string> out;
  for (const auto& s : strings) {
    std::string t = unicode::trimWhitespace(s);
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> SubtitleTextRules::words(std::string_view text) { return unicode::splitWhitespace(text); }

// Takes punctuation from the ends only: "it's," becomes "it's".
std::string SubtitleTextRules::bare(std::string_view word) { return unicode::trimIf(word, unicode::isPunctuation); }

// Drops a name whose text lies inside one already held, ignoring case. Order matters: "Anna" after
// "Anna Berg" is dropped, while "Anna Berg" after "Anna" is added beside it.
void SubtitleTextRules::addName(const std::string& name, std::vector<std::string>& names) {
  if (names.size() >= kMaxNames || unicode::graphemeCount(name) > kMaxNameLength) return;
  const std::string lower = unicode::lowercased(name);
  for (const auto& n : names)
    if (unicode::lowercased(n).find(lower) != std::string::npos) return;
  names.push_back(name);
}

std::vector<std::string> SubtitleTextRules::names(const std::vector<std::string>& vocabulary,
                                                  const std::vector<std::string>& texts, const std::string& language) {
  std::vector<std::string> out;
  // Vocabulary comes first and so has first claim on the limited room. It bypasses addName, so a
  // term contained in another is kept.
  for (const auto& v : trimmedUniqueStrings(vocabulary)) {
    if (unicode::graphemeCount(v) > kMaxNameLength) continue;
    if (out.size() < kMaxNames) out.push_back(v);
  }
  // German and Luxembourgish write every noun with a capital: capitals tell nothing there.
  if (language == "de" || language == "lb") return out;
  for (const auto& text : texts) {
    std::vector<std::string> run;
    // Ends the current run of capitalised words and offers it as one name; harmless when no run is
    // open.
    auto close = [&] {
      if (run.empty()) return;
      std::string joined;
      for (const auto& w : run) joined += (joined.empty() ? "" : " ") + w;
      addName(joined, out);
      run.clear();
    };
    bool startsSentence = true;
    for (const auto& word : words(text)) {
      const std::string b = bare(word);
      // A capital on the first word of a sentence opens no run. "Then Anna Berg, left" skips
      // "Then" and yields "Anna Berg". Single characters such as "I" are passed over.
      if (!b.empty() && unicode::isUpper(firstCodePoint(b)) && unicode::graphemeCount(b) >= 2 &&
          (!startsSentence || !run.empty())) {
        run.push_back(b);
      } else {
        close();
      }
      const char32_t last = lastCodePoint(word);
      // Punctuation after a word ends the name, so in "with Anna, Berg" the two stay separate.
      if (b != word && (last == U',' || last == U'.' || last == U';' || last == U':' || last == U'!' || last == U'?' ||
                        last == U'\u2026'))
        close();
      // Judged on the word with its punctuation, since `b` has lost the full stop.
      startsSentence = endsSentence(word);
      if (startsSentence) close();
    }
    // A run may reach the end of a text but does not go on into the next.
    close();
  }
  return out;
}

// Keeps the order of `names` and lists each entry once however many texts hold it. The search is
// by exact case and also finds a name inside a longer word.
std::vector<std::string> SubtitleTextRules::partNames(const std::vector<std::string>& texts,
                                                      const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names)
    for (const auto& t : texts)
      if (t.find(name) != std::string::npos) {
        out.push_back(name);
        break;
      }
  return out;
}

// Gives the text on either side of the part, cut to the characters nearest to it. A cut may fall
// inside a word; at the start or end of the film that side is empty.
std::pair<std::string, std::string> SubtitleTextRules::surroundings(const Part& part,
                                                                    const std::vector<SubtitleBuilder::Cue>& cues) {
  std::string before, after;
  for (size_t i = 0; i < part.first && i < cues.size(); ++i) before += (before.empty() ? "" : " ") + cueText(cues[i]);
  for (size_t i = part.second; i < cues.size(); ++i) after += (after.empty() ? "" : " ") + cueText(cues[i]);
  return {lastCharacters(before, kSurroundings), unicode::prefixCharacters(after, kSurroundings)};
}

// Allows for inflected names: one edit for 5 to 9 characters, two from 10, with the same first
// letter and lengths at most one apart. "Berlin" and "Berlins" match (6 / 5 = 1 edit). Shorter
// names never match here and need the exact word.
bool SubtitleTextRules::nearMatch(const std::string& nameWord, const std::string& translatedWord) {
  const std::string a = unicode::lowercased(nameWord);
  const std::string b = unicode::lowercased(translatedWord);
  const size_t la = unicode::graphemeCount(a);
  const size_t lb = unicode::graphemeCount(b);
  if (la < 5 || lb == 0 || (la > lb ? la - lb : lb - la) > 1) return false;
  if (firstCodePoint(a) != firstCodePoint(b)) return false;
  return text::editDistance(a, b) <= la / 5;
}

std::vector<std::string> SubtitleTextRules::missingNames(const std::string& source, const std::string& translation,
                                                         const std::vector<std::string>& names,
                                                         const std::set<std::string>& vocabulary) {
  std::vector<std::string> translated;
  for (const auto& w : words(translation)) translated.push_back(bare(w));
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (source.find(name) == std::string::npos) continue;
    const bool fromVocabulary = vocabulary.count(name) > 0;
    bool missing = false;
    for (const auto& part : splitSpaces(name)) {
      const bool exact = std::find(translated.begin(), translated.end(), part) != translated.end();
      // A vocabulary name must appear exactly as written; one found by its capitals may be
      // inflected.
      const bool near = !fromVocabulary && std::any_of(translated.begin(), translated.end(),
                                                       [&](const std::string& t) { return nearMatch(part, t); });
      // One absent piece makes the whole name missing, but the pieces may stand anywhere and in
      // any order in the translation.
      if (!exact && !near) missing = true;
    }
    if (missing) out.push_back(name);
  }
  return out;
}

std::vector<std::string> SubtitleTextRules::untranslatedWords(const std::string& source, const std::string& translation,
                                                              const std::vector<std::string>& names,
                                                              const SubtitleTranslation::Direction& direction,
                                                              const Lexicon& lexicon) {
  std::set<std::string> nameWords;
  for (const auto& name : names)
    for (const auto& w : splitSpaces(name)) nameWords.insert(unicode::lowercased(w));
  std::set<std::string> sourceWords;
  for (const auto& w : words(source)) sourceWords.insert(unicode::lowercased(bare(w)));
  std::vector<std::string> out;
  bool startsSentence = true;
  for (const auto& word : words(translation)) {
    const std::string b = bare(word);
    const std::string lower = unicode::lowercased(b);
    // A capital inside a sentence is taken for a name and passed over; at a sentence start it
    // tells nothing, so the word is still examined.
    const bool candidate = unicode::graphemeCount(b) >= 3 && allLetters(b) &&
                           (!unicode::isUpper(firstCodePoint(b)) || startsSentence) && !nameWords.count(lower);
    if (candidate && lexicon) {
      const auto inTarget = lexicon(lower, direction.target.code);
      // The lexicon may have no answer. Only a clear no for the target language goes on, and then
      // the source lexicon or the source text itself must know the word. Without a lexicon nothing
      // is reported, and a word that occurs twice is reported twice.
      if (inTarget && !*inTarget) {
        const auto inSource = lexicon(lower, direction.source);
        if ((inSource && *inSource) || sourceWords.count(lower)) out.push_back(b);
      }
    }
    startsSentence = endsSentence(word);
  }
  return out;
}

}  // namespace dorvu::subtitles
