/*
 * Gives recognised words their times, moves and regroups timed words, and cleans up text that a
 * recogniser invented or misheard. The functions keep no state between calls: each takes a word
 * list and returns a new list, a yes or no, or groups. Text edits join the words, rewrite the text
 * and realign it, while respelling works on the words in place and keeps their count and times.
 * Respelling reduces words to sounds-alike keys, rules out most windows by cheap tests, and only
 * then measures edit distance and asks the spell checker. Lengths are counted in graphemes, while
 * text is stored and walked as UTF-8 bytes.
 */
#include "storage/transcript_words.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "storage/dorvu_logger.h"
#include "platform/unicode_text.h"
#include "platform/spelling/spell_checker.h"
#include "storage/internal/sounds_alike.h"
#include "storage/internal/word_alignment.h"

namespace dorvu {

namespace {

// U+2019 is also the usual apostrophe, so a word ending in one has it trimmed before its last
// character is judged.
bool isClosing(char32_t c) { return c == U'"' || c == U'\u201D' || c == U'\u2019' || c == U')'; }
bool isSentenceEnd(char32_t c) { return c == U'.' || c == U'?' || c == U'!' || c == U'\u2026'; }
bool isClauseMark(char32_t c) { return c == U',' || c == U';' || c == U':'; }

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the byte that starts the last character.
// For the ellipsis, E2 80 A6, it moves from A6 past 80 to E2 and decodes from there. The empty
// check must come first, since size() - 1 would wrap round.
std::optional<char32_t> lastCodePoint(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return unicode::decode(s, start);
}

// Closing quotes and brackets are trimmed first, so a word such as done.") still ends a sentence.
// A word made only of them trims to nothing and gives false.
bool endsSentence(std::string_view word) {
  const std::string trimmed = unicode::trimIf(word, isClosing);
  const auto last = lastCodePoint(trimmed);
  return last && isSentenceEnd(*last);
}

bool endsWithClauseMark(std::string_view word) {
  // A word made only of closing characters ends nothing.
  if (unicode::trimIf(word, isClosing).empty()) return false;
  // The untrimmed word is read here, unlike in endsSentence: a comma after a closing quote counts,
  // a comma inside it does not.
  const auto last = lastCodePoint(word);
  return last && isClauseMark(*last);
}

}  // namespace

std::vector<std::string> TranscriptWords::splitWords(std::string_view text) { return unicode::splitWhitespace(text); }

// Walks a cursor from start and gives each word a share of the span equal to its weight over the
// total. Words of 2 and 5 characters over 0 to 7 seconds get 0–2 and 2–7. No confidence is set,
// because these times are estimates.
std::vector<TimedWord> TranscriptWords::spreadByLength(const std::vector<std::string>& words, double start,
                                                       double end) {
  std::vector<TimedWord> out;
  if (words.empty()) return out;
  std::vector<double> weights;
  double total = 0;
  for (const auto& w : words) {
    const size_t n = unicode::graphemeCount(w);
    // A weight of at least 1 keeps the total above zero for the division below.
    weights.push_back(n <= 1 ? 1.0 : static_cast<double>(n));
    total += weights.back();
  }
  // A reversed or empty range counts as no span, so every word then starts and ends at start.
  const double span = end - start > 0 ? end - start : 0;
  double cursor = start;
  for (size_t i = 0; i < words.size(); ++i) {
    const double next = cursor + span * weights[i] / total;
    out.push_back({words[i], cursor, next, std::nullopt});
    cursor = next;
  }
  return out;
}

// Pairs words and times by index when the counts agree. Otherwise it falls back to an even spread,
// which also drops the confidences, since neither list can then be matched to words.
std::vector<TimedWord> TranscriptWords::timedWords(std::string_view text, const std::vector<TimePair>& times,
                                                   const std::vector<std::optional<float>>& confidences) {
  const auto words = splitWords(text);
  if (words.empty()) return {};
  if (times.size() == words.size()) {
    std::vector<TimedWord> out;
    out.reserve(words.size());
    // An end before its start is raised to the start, and a confidence list that is too short
    // leaves the remaining words without one.
    for (size_t i = 0; i < words.size(); ++i)
      out.push_back({words[i], times[i].start, std::max(times[i].start, times[i].end),
                     i < confidences.size() ? confidences[i] : std::nullopt});
    return out;
  }
  DorvuLogger::shared().warn("TranscriptWords: " + std::to_string(words.size()) + " words but " +
                             std::to_string(times.size()) + " times — spreading by length");
  // With no times at all the words are still returned, all at zero, so the text is not lost.
  if (times.empty()) return spreadByLength(words, 0, 0);
  // Only the first start and the last end are used from the mismatched times, and the end is kept
  // from falling before the start.
  const double start = times.front().start;
  return spreadByLength(words, start, std::max(start, times.back().end));
}

std::vector<TimedWord> TranscriptWords::shifted(std::vector<TimedWord> words, double offset) {
  for (auto& w : words) {
    w.start += offset;
    w.end += offset;
  }
  return words;
}

// Goes forward through the list, so when word i is handled the start of word i + 1 is still the
// one passed in. The first word always counts as coming after a pause.
std::vector<TimedWord> TranscriptWords::tightenedStarts(std::vector<TimedWord> words, double minGap, double maxShift,
                                                        double minLength) {
  for (size_t i = 0; i < words.size(); ++i) {
    // The gap is measured to the previous word's end, which this pass never changes.
    const bool considered = i == 0 || words[i].start - words[i - 1].end >= minGap;
    if (!considered) continue;
    // The new start is the earliest of three bounds. For a word at 1.0–2.0 with minLength 0.3 and
    // maxShift 0.5 they give 1.7 and 1.5, so it starts at 1.5, or at 1.4 if the next word starts
    // there.
    double limit = std::min(words[i].end - minLength, words[i].start + maxShift);
    if (i + 1 < words.size()) limit = std::min(limit, words[i + 1].start);
    // A word already shorter than minLength has a bound before its own start and is left alone;
    // without this test it would move earlier.
    if (limit >= words[i].start) words[i].start = limit;
  }
  return words;
}

std::vector<TimedWord> TranscriptWords::realigned(const std::vector<TimedWord>& words, std::string_view text) {
  return internal::realignedWithin(words, text, internal::kRealignExactEdits);
}

// Joining with single blanks first lets a replacement match a phrase that spans several words. An
// empty function is treated as no rewrite.
std::vector<TimedWord> TranscriptWords::applyingReplacements(
    const std::vector<TimedWord>& words, const std::function<std::string(const std::string&)>& rewrite) {
  if (words.empty() || !rewrite) return words;
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i].text;
  }
  const std::string result = rewrite(joined);
  // Equal text skips the realignment, so the times and confidences come back exactly as given.
  if (result == joined) return words;
  return realigned(words, result);
}

// The longer a paragraph gets, the weaker the reason needed to end it. With pause 1, minimum 10
// and maximum 30, a group of 5 seconds breaks only at a pause, one of 20 also after a sentence,
// one of 32 also after a clause mark, and one of 37.5 at the next word whatever it is. Each word
// lands in exactly one group, in order, and no group is empty.
std::vector<std::vector<TimedWord>> TranscriptWords::paragraphGroups(const std::vector<TimedWord>& words, double pause,
                                                                     double minimum, double maximum) {
  std::vector<std::vector<TimedWord>> groups;
  if (words.empty()) return groups;
  // The hard limit, a quarter above maximum, leaves some room to find a clause mark before cutting
  // anywhere.
  const double cap = 1.25 * maximum;
  groups.push_back({words.front()});
  for (size_t k = 1; k < words.size(); ++k) {
    // Fetched anew for each word: adding a group can move the others in memory, so neither this
    // reference nor last may be used after the push below.
    auto& group = groups.back();
    const TimedWord& last = group.back();
    // Measured without word k, so a group may run past the limit by the word that was last added
    // to it.
    const double length = last.end - group.front().start;
    const double gap = words[k].start - last.end;
    bool breakHere;
    if (length < minimum) breakHere = gap >= pause;
    else if (length < maximum) breakHere = gap >= pause || endsSentence(last.text);
    else breakHere = endsSentence(last.text) || endsWithClauseMark(last.text) || gap >= pause || length >= cap;
    if (breakHere) groups.push_back({words[k]});
    else group.push_back(words[k]);
  }
  return groups;
}

bool TranscriptWords::endsClause(std::string_view word) {
  if (word.empty()) return false;
  return endsSentence(word) || endsWithClauseMark(word);
}

// MARK: spurious text

namespace {

// Each of these also stands in kSpuriousPrefixes, so they matter only because looksSpurious tests
// them first.
const char* const kSignOffPhrases[] = {"tack för att ni tittade", "tack för att du tittade", "takk for at du så på",
                                       "takk for at dere så på",  "thanks for watching",     "thank you for watching"};

// Compared with the start of lower-cased text, so an entry must be in lower case. Whatever follows
// it, such as a name in a credit, does not matter.
const char* const kSpuriousPrefixes[] = {"textning av",
                                         "textning:",
                                         "svensk textning",
                                         "svensktextning",
                                         "undertexter av",
                                         "undertexter från",
                                         "undertextning av",
                                         "översättning av",
                                         "översatt av",
                                         "tack för att ni tittade",
                                         "tack för att du tittade",
                                         "glöm inte att prenumerera",
                                         "prenumerera på",
                                         "tack till alla som",
                                         "tack till elever och personal",
                                         "teksting av",
                                         "tekstet av",
                                         "norsk teksting",
                                         "undertekster av",
                                         "takk for at du så på",
                                         "takk for at dere så på",
                                         "abonner på",
                                         "subtitles by",
                                         "captions by",
                                         "transcribed by",
                                         "thanks for watching",
                                         "thank you for watching",
                                         "please subscribe"};

// These must equal the whole trimmed text, because as prefixes they would also catch ordinary
// sentences that begin with a thank-you. An entry needs lower case and no edge characters at its
// ends, or it could not match.
const std::unordered_set<std::string>& spuriousPhrases() {
  static const std::unordered_set<std::string> phrases = {
      "tack",       "tack så mycket", "tack för hjälpen", "hej då", "svtplay.se", "undertexter.se", "takk",
      "tusen takk", "takk for meg",   "ha det",           "you",    "thank you",  "thanks",         "bye"};
  return phrases;
}

bool isEdgeCharacter(char32_t c) {
  return c == U' ' || c == U'.' || c == U'!' || c == U'?' || c == U'\u2026' || c == U'-' || c == U'\u2013';
}

// substr stops at the end of s, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// Runs from the cheapest test to the word lists. Two forms of the text are used: t, with only
// white space trimmed, for brackets and repetition, and s, with edge punctuation gone too, for the
// phrase lists.
bool TranscriptWords::looksSpurious(std::string_view text, bool keepSignOffs) {
  const std::string t = unicode::trimWhitespace(text);
  if (t.empty()) return true;
  if ((t.front() == '[' && t.back() == ']') || (t.front() == '(' && t.back() == ')')) return true;
  // Lets "Thanks!" match the entry "thanks"; a text of only dots and dashes becomes empty and is
  // spurious.
  const std::string s = unicode::trimIf(t, isEdgeCharacter);
  if (s.empty()) return true;
  // Stands before the sign-off exception, so a sign-off repeated in a loop is dropped even when
  // sign-offs are kept.
  if (isRepetitive(t)) return true;
  const std::string l = unicode::lowercased(s);
  // The exception covers only texts that start with a listed sign-off; a bare "thank you" is still
  // judged spurious below.
  if (keepSignOffs)
    for (const char* phrase : kSignOffPhrases)
      if (startsWith(l, phrase)) return false;
  for (const char* prefix : kSpuriousPrefixes)
    if (startsWith(l, prefix)) return true;
  return spuriousPhrases().count(l) > 0;
}

// Cuts the lower-cased text into runs of letters and digits, then looks for two patterns: one
// token repeated in a row, or a long text built from very few different tokens.
bool TranscriptWords::isRepetitive(std::string_view text) {
  const std::string lower = unicode::lowercased(text);
  std::vector<std::string> tokens;
  std::string current;
  size_t i = 0;
  while (i < lower.size()) {
    // decode moves i past the character, so its first byte is remembered here to copy all its
    // bytes.
    const size_t at = i;
    const char32_t cp = unicode::decode(lower, i);
    if (unicode::isLetterOrDigit(cp)) {
      current.append(lower, at, i - at);
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      // A moved-from string has no promised content, so it is emptied before it is filled again.
      current.clear();
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  const size_t n = tokens.size();
  // Short texts repeat words naturally and are not judged, so "no no no no" alone passes.
  if (n < 6) return false;
  size_t run = 1, longest = 1;
  for (size_t k = 1; k < n; ++k) {
    run = tokens[k] == tokens[k - 1] ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  // Four equal tokens in a row are enough: "no no no no we go" has six tokens and a run of four.
  if (longest >= 4) return true;
  const std::unordered_set<std::string> distinct(tokens.begin(), tokens.end());
  // Catches loops of whole phrases, where no token follows itself. "so it goes" said four times
  // gives 12 tokens and 3 distinct ones, and 12 >= 4 * 3.
  return n >= 12 && n >= 4 * distinct.size();
}

// MARK: vocabulary respelling

namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

// Splits a word into its leading punctuation, its core and its trailing punctuation.
struct Framed {
  std::string lead, core, trail;
};

// For "(Anna)." the parts are "(", "Anna" and ").". Put together, the parts always give the word
// back, which lets respelled swap the core alone.
Framed frame(std::string_view word) {
  const std::string core = unicode::trimIf(word, unicode::isPunctuation);
  // A word of only punctuation goes whole into lead and has an empty core.
  if (core.empty()) return {std::string(word), "", ""};
  // The first match is the right one: everything before the core is punctuation, and the core does
  // not begin with any.
  const size_t at = std::string_view(word).find(core);
  return {std::string(word.substr(0, at)), core, std::string(word.substr(at + core.size()))};
}

}  // namespace

namespace {

// What respelling needs of a word, worked out once per word rather than once per phrase and place.
struct WordSound {
  Framed framed;
  std::string key;      // the sounds-alike key of the core
  size_t clusters = 0;  // characters in the key
  // Whether the key's first or last character could join a blank next to it into one character
  // (a combining mark first, a prefix mark last), which only non-ASCII ones can.
  bool edgesMayJoin = false;
  // Whether the core is printable ASCII: then its key is the same made alone or inside a
  // window (lower-casing and the rules act byte by byte and never across a blank), and each of
  // its bytes is one character.
  bool plain = false;
};

// The map goes from core text to key, so a word that recurs in the transcript has its key made
// once. respelled stores window texts in the same map, which fits because they are also keyed by
// the exact text.
WordSound wordSound(std::string_view text, std::unordered_map<std::string, std::string>& keys) {
  WordSound s;
  s.framed = frame(text);
  auto found = keys.find(s.framed.core);
  if (found == keys.end()) found = keys.emplace(s.framed.core, internal::soundsAlikeKey(s.framed.core)).first;
  s.key = found->second;
  s.clusters = unicode::graphemeCount(s.key);
  s.edgesMayJoin = !s.key.empty() && (static_cast<unsigned char>(s.key.front()) >= 0x80 ||
                                      static_cast<unsigned char>(s.key.back()) >= 0x80);
  s.plain = std::all_of(s.framed.core.begin(), s.framed.core.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  return s;
}

// The pieces are views into s, so its owner must outlive them and stay unchanged.
std::vector<std::string_view> clustersOf(std::string_view s) {
  std::vector<std::string_view> out;
  const auto bounds = unicode::graphemeBoundaries(s);
  for (size_t i = 0; i + 1 < bounds.size(); ++i) out.push_back(s.substr(bounds[i], bounds[i + 1] - bounds[i]));
  return out;
}

// Whether the edit distance of two character lists is at most `limit`: only the band of the
// table within `limit` of its diagonal can hold such a path.
bool withinDistance(const std::vector<std::string_view>& x, const std::vector<std::string_view>& y, size_t limit) {
  const size_t n = x.size(), m = y.size();
  // Each edit changes the length by at most one, so a larger difference in length already settles
  // it.
  if ((n > m ? n - m : m - n) > limit) return false;
  // Stands for any distance over the limit; capping cells at it loses nothing, since the exact
  // excess is not needed.
  const size_t far = limit + 1;
  std::vector<size_t> row(m + 1), next(m + 1);
  for (size_t j = 0; j <= m; ++j) row[j] = j <= limit ? j : far;
  for (size_t i = 1; i <= n; ++i) {
    // With limit 2, row 5 covers columns 3 to 7.
    const size_t from = i > limit ? i - limit : 1, to = std::min(m, i + limit);
    // After the swap this row holds old values, and the cells just outside the band are read as
    // neighbours, so they must say "too far".
    std::fill(next.begin(), next.end(), far);
    next[0] = i <= limit ? i : far;
    size_t best = next[0];
    for (size_t j = from; j <= to; ++j) {
      const size_t cost = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
      next[j] = std::min(cost, far);
      best = std::min(best, next[j]);
    }
    // The smallest value of a row never falls in later rows, so no path can come back within the
    // limit.
    if (best > limit) return false;
    std::swap(row, next);
  }
  return row[m] <= limit;
}

}  // namespace

// Slides a window as wide as the phrase over the words and replaces the cores where the sound is
// close enough. Phrases are taken in order, and a later one sees the words as earlier ones left
// them. sounds and briefs run parallel to words and must be refreshed with every changed word.
std::vector<TimedWord> TranscriptWords::respelled(std::vector<TimedWord> words,
                                                  const std::vector<std::string>& vocabulary,
                                                  const std::optional<std::string>& language,
                                                  platform::SpellChecker* spellChecker) {
  std::unordered_map<std::string, std::string> keys;
  std::vector<WordSound> sounds;
  sounds.reserve(words.size());
  for (const auto& w : words) sounds.push_back(wordSound(w.text, keys));
  std::string windowKey;
  std::vector<std::string_view> windowClusters;
  // The places of the words by the first byte of their key (a blank for an empty key).
  auto firstOf = [&](size_t place) {
    return static_cast<unsigned char>(sounds[place].key.empty() ? ' ' : sounds[place].key.front());
  };
  // Each list is in ascending order of place, which the early exit and the binary searches below
  // rely on.
  std::vector<std::vector<uint32_t>> byFirst(256);
  for (size_t place = 0; place < sounds.size(); ++place)
    byFirst[firstOf(place)].push_back(static_cast<uint32_t>(place));
  std::vector<std::pair<uint32_t, unsigned char>> changed;
  // What the first tests of a window read, apart and small, so that the visits of many phrases
  // stay within the processor's caches on long transcripts.
  struct Brief {
    uint32_t clusters;
    bool edgesMayJoin, plain, emptyKey;
  };
  auto briefOf = [](const WordSound& w) {
    return Brief{static_cast<uint32_t>(w.clusters), w.edgesMayJoin, w.plain, w.key.empty()};
  };
  std::vector<Brief> briefs;
  briefs.reserve(sounds.size());
  for (const auto& w : sounds) briefs.push_back(briefOf(w));
  for (const auto& phrase : vocabulary) {
    const auto phraseWords = splitWords(phrase);
    const size_t n = phraseWords.size();
    const std::string phraseKey = internal::cachedSoundsAlikeKey(joined(phraseWords));
    const auto phraseClusters = clustersOf(phraseKey);
    const size_t keyLength = phraseClusters.size();
    // Keys of five characters or fewer are skipped, because too many ordinary words would sound
    // close to them. The test also ensures that phraseKey has a first byte to read below.
    if (n == 0 || keyLength <= 5 || words.size() < n) continue;
    // One edit is allowed for each five characters: keys of 6 to 9 allow one, a key of 10 allows
    // two.
    const size_t threshold = keyLength / 5;
    // Only windows whose first word's key begins as the phrase's can match, so only those
    // places are visited; a place after a respelled window starts at its end.
    const auto& places = byFirst[static_cast<unsigned char>(phraseKey.front())];
    // Moves between the lists wait until the phrase is done, since editing places while looping
    // over it would invalidate the loop.
    changed.clear();
    size_t next = 0;
    for (const uint32_t at : places) {
      if (at < next) continue;
      // Places ascend, so once a window runs off the end all later ones do too.
      if (at + n > words.size()) break;
      // A window's key is its words' keys joined by blanks, so its first byte and its length
      // rule out most places before the key itself is made.
      // (The place's list already says that its key begins with the phrase's first byte.)
      if (n == 1 && briefs[at].emptyKey) continue;
      // Starts with the n - 1 blanks between the words; joins counts how many characters could
      // merge with those blanks.
      size_t clusters = n - 1, joins = 0;
      bool plain = true;
      for (size_t k = 0; k < n; ++k) {
        const Brief& b = briefs[at + k];
        clusters += b.clusters;
        if (b.edgesMayJoin) joins += 2;
        plain = plain && b.plain;
      }
      const size_t fewest = clusters > joins ? clusters - joins : 0;
      // With a phrase key of 10 and a threshold of 2, windows that must have more than 12
      // characters, or have fewer than 8, are dropped.
      if (fewest > keyLength + threshold || clusters + threshold < keyLength) continue;
      // A window of plain words has its words' keys for its key and a byte for each character;
      // any other has its key made from its words, remembered for this call only, so that the
      // cost of a window does not grow with the number of windows seen before.
      windowKey.clear();
      windowClusters.clear();
      if (plain) {
        for (size_t k = 0; k < n; ++k) {
          if (k > 0) windowKey += ' ';
          windowKey += sounds[at + k].key;
        }
        // The views are taken only once the key is complete, because appending could move its
        // bytes.
        for (size_t b = 0; b < windowKey.size(); ++b)
          windowClusters.push_back(std::string_view(windowKey).substr(b, 1));
      } else {
        std::string cores;
        for (size_t k = 0; k < n; ++k) cores += (k > 0 ? " " : "") + sounds[at + k].framed.core;
        auto found = keys.find(cores);
        if (found == keys.end()) found = keys.emplace(cores, internal::soundsAlikeKey(cores)).first;
        windowKey = found->second;
        windowClusters = clustersOf(windowKey);
      }
      // The comparison is exact, so a word that differs only in case still counts as different.
      bool sameWords = true;
      for (size_t k = 0; k < n && sameWords; ++k) sameWords = sounds[at + k].framed.core == phraseWords[k];
      // Called as the last part of the test below, so the spell checker is asked only about
      // windows that pass all the others.
      auto knownWords = [&] {
        std::vector<std::string> windowWords;
        windowWords.reserve(n);
        for (size_t k = 0; k < n; ++k) windowWords.push_back(sounds[at + k].framed.core);
        return differencesAreKnownWords(windowWords, phraseWords, language, spellChecker);
      };
      const bool leave = sameWords || windowKey.empty() || windowClusters.front() != phraseClusters.front() ||
                         !withinDistance(windowClusters, phraseClusters, threshold) || knownWords();
      if (leave) continue;
      for (size_t k = 0; k < n; ++k) {
        // f refers into sounds, which is overwritten two steps later, so the new text must be
        // built from it first.
        const Framed& f = sounds[at + k].framed;
        const unsigned char before = firstOf(at + k);
        words[at + k].text = f.lead + phraseWords[k] + f.trail;
        sounds[at + k] = wordSound(words[at + k].text, keys);
        briefs[at + k] = briefOf(sounds[at + k]);
        if (firstOf(at + k) != before) changed.push_back({static_cast<uint32_t>(at + k), before});
      }
      // Keeps the same phrase from matching again in a window that overlaps the words just
      // written.
      next = at + n;
    }
    // The places of the words whose key now begins otherwise move to their new list.
    for (const auto& [place, before] : changed) {
      auto& from = byFirst[before];
      // The place is known to be in this list, so the lower bound is the place itself; inserting
      // the same way keeps the new list sorted.
      from.erase(std::lower_bound(from.begin(), from.end(), place));
      auto& to = byFirst[firstOf(place)];
      to.insert(std::lower_bound(to.begin(), to.end(), place), place);
    }
  }
  return words;
}

// True means the window should be left as it is, because each word that would be replaced is
// itself a correct word of the language. Whenever that cannot be established the answer is false,
// and the respelling goes ahead.
bool TranscriptWords::differencesAreKnownWords(const std::vector<std::string>& windowWords,
                                               const std::vector<std::string>& phraseWords,
                                               const std::optional<std::string>& language,
                                               platform::SpellChecker* spellChecker) {
  if (!language) return false;
  std::vector<const std::string*> differing;
  // Words are compared by position, up to the shorter list. The pointers refer into windowWords,
  // which outlives them here.
  for (size_t k = 0; k < std::min(windowWords.size(), phraseWords.size()); ++k)
    if (windowWords[k] != phraseWords[k]) differing.push_back(&windowWords[k]);
  if (differing.empty()) return false;
  const std::string checkerLanguage = internal::spellCheckerLanguage(*language);
  if (!spellChecker) return false;
  const auto offered = spellChecker->availableLanguages();
  // A language the checker does not offer says nothing about the words, so it does not block the
  // respelling.
  if (std::find(offered.begin(), offered.end(), checkerLanguage) == offered.end()) return false;
  // One word not confirmed as correct is enough to allow the respelling of the whole window.
  for (const std::string* w : differing)
    if (spellChecker->isCorrect(*w, checkerLanguage) != true) return false;
  return true;
}

}  // namespace dorvu
