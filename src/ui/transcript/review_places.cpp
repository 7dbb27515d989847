/*
 * Turns the confidence of each recognised word into a time-ordered list of places to review, and
 * applies the small edits that settle them. phraseRuns cuts a paragraph's words into runs, the
 * mean of a run decides whether it is a passage, and unsure words outside such passages are merged
 * into spans. A span holds positions in the paragraph's word list, so replacing words by a
 * different number of words shifts the positions after them and places computed earlier no longer
 * fit. The edits find their paragraph by id, and an unknown id changes nothing.
 */
#include "ui/transcript/review_places.h"

#include <algorithm>
#include <unordered_set>

#include "platform/unicode_text.h"
#include "storage/transcript_words.h"

namespace dorvu::ui {

namespace {

constexpr double kRunPause = 0.6;
constexpr double kRunSeconds = 7;
constexpr size_t kLineLength = 42;
constexpr size_t kSentenceRun = 28;
constexpr size_t kClauseCut = 20;
constexpr double kPauseCut = 0.25;
constexpr float kUncertainMean = 0.67f;
constexpr float kUnsureExact = 0.75f;
constexpr float kUnsureApproximate = 0.55f;

size_t characters(std::string_view text) { return unicode::graphemeCount(text); }

// Length in visible characters of the words in [from, to) joined by single spaces: "Hi" and
// "there" give 2 + 1 + 5 = 8. An empty range gives 0.
size_t joinedLength(const std::vector<TimedWord>& words, size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to; ++i) n += characters(words[i].text) + (i > from ? 1 : 0);
  return n;
}

// Closing quotes and parentheses come off before a sentence mark is looked for.
std::u32string strippedOfClosingMarks(std::string_view word) {
  std::u32string w = unicode::toUtf32(word);
  auto closing = [](char32_t c) { return c == U'"' || c == 0x201D || c == 0x2019 || c == U')'; };
  while (!w.empty() && closing(w.back())) w.pop_back();
  while (!w.empty() && closing(w.front())) w.erase(w.begin());
  return w;
}

bool endsSentence(std::string_view word) {
  const auto w = strippedOfClosingMarks(word);
  // A word made only of quotes or parentheses is empty by now, and back() on an empty string is
  // undefined.
  if (w.empty()) return false;
  const char32_t last = w.back();
  return last == U'.' || last == U'?' || last == U'!' || last == 0x2026;
}

bool endsClause(std::string_view word) {
  if (endsSentence(word)) return true;
  const auto w = unicode::toUtf32(word);
  return !w.empty() && (w.back() == U',' || w.back() == U';' || w.back() == U':');
}

// Lets "And," meet the entry "and" in the word sets below, whose entries are lowercase and bare.
std::string lookupForm(std::string_view word) {
  return unicode::lowercased(unicode::trimIf(word, [](char32_t c) { return unicode::isPunctuation(c); }));
}

// Words that should not be left hanging at the end of a run; splitPoint moves them on to the next
// one.
const std::unordered_set<std::string>& weakWords() {
  static const std::unordered_set<std::string> words = {
      "i",   "på",  "av",   "till", "med", "för", "om",  "från", "vid", "under", "över", "efter", "en", "ett",
      "den", "det", "de",   "och",  "men", "att", "som", "eller", "så", "the",   "a",    "an",    "of", "to",
      "in",  "on",  "at",   "for",  "and", "but", "or",  "with", "et",  "ei",    "og",   "til",   "fra"};
  return words;
}

// Words a run may be cut in front of, so that the conjunction opens the next run.
const std::unordered_set<std::string>& conjunctions() {
  static const std::unordered_set<std::string> words = {"och", "men", "att",     "som", "eller", "för", "så", "and",
                                                        "but", "or",  "so",      "because", "og", "fordi"};
  return words;
}

// Tries each break between words. With a total of 80 and a first line of 40, the second has 80 -
// 40 - 1 = 39 characters, as the space at the break is dropped; 85 is the largest total that can
// fit.
bool fitsTwoLines(const std::vector<TimedWord>& words, size_t from, size_t to) {
  const size_t total = joinedLength(words, from, to);
  if (total <= kLineLength) return true;
  if (to - from < 2) return false;
  for (size_t k = from + 1; k < to; ++k) {
    const size_t first = joinedLength(words, from, k);
    // The first line only grows with k, so once it is too long no later break can help.
    if (first > kLineLength) return false;
    if (total - first - 1 <= kLineLength) return true;
  }
  return false;
}

// How many words of the run are closed when `next` does not fit.
size_t splitPoint(const std::vector<TimedWord>& run) {
  // Needs a run with at least one word. The result lies between 1 and the run's size, so
  // phraseRuns always closes something. The rules go from the strongest cut to the weakest:
  // sentence, clause, pause, conjunction, then weak words at the end.
  const size_t n = run.size();
  for (size_t i = n; i-- > 0;)
    if (endsSentence(run[i].text)) {
      // A mark on the very last word gives no cut inside the run, so the search ends and the next
      // rules decide.
      if (i + 1 < n) return i + 1;
      break;
    }
  for (size_t i = n; i-- > 0;)
    if (endsClause(run[i].text)) {
      // Only the last clause mark is tried: if the part up to it is too short, the part up to an
      // earlier one is shorter still.
      if (i + 1 < n && joinedLength(run, 0, i + 1) > kClauseCut) return i + 1;
      break;
    }
  // Starting at the threshold means only longer pauses count. Pauses of 0.1, 0.3 and 0.4 s between
  // four words set `at` to 3, which closes the first three words.
  double widest = kPauseCut;
  size_t at = 0;
  for (size_t i = 1; i < n; ++i) {
    const double pause = run[i].start - run[i - 1].end;
    if (pause > widest) {
      widest = pause;
      at = i;
    }
  }
  if (at > 0) return at;
  // Stops at index 1, because a cut before the first word would close nothing.
  for (size_t i = n; i-- > 1;)
    if (conjunctions().count(lookupForm(run[i].text))) return i;
  // For "went to the" the search goes back to "went" and returns 1, leaving "to the" for the next
  // run. A run made only of weak words is closed whole.
  if (weakWords().count(lookupForm(run[n - 1].text))) {
    for (size_t i = n; i-- > 0;)
      if (!weakWords().count(lookupForm(run[i].text))) return i + 1;
    return n;
  }
  return n;
}

// Composes accents first so that both spellings of a letter compare equal, then keeps letters and
// numbers: "Re-do," becomes "redo". A word of punctuation alone becomes empty.
std::string normalisedWord(std::string_view text) {
  std::string out;
  const std::string lowered = unicode::lowercased(unicode::nfc(text));
  for (size_t i = 0; i < lowered.size();) {
    const char32_t c = decodeUtf8(lowered, i);
    if (unicode::isLetterOrNumber(c)) appendUtf8(out, c);
  }
  return out;
}

// The pointer goes into t.paragraphs and holds only while that vector is not resized. The first of
// equal ids is taken.
Transcript::Paragraph* find(Transcript& t, const Uuid& id) {
  for (auto& p : t.paragraphs)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace

// Each word lands in exactly one run and the order is kept, so the runs laid end to end are the
// input again. uncertainRanges counts on this to turn runs back into word positions.
std::vector<std::vector<TimedWord>> phraseRuns(const std::vector<TimedWord>& words) {
  std::vector<std::vector<TimedWord>> runs;
  std::vector<TimedWord> run;
  for (const auto& w : words) {
    if (!run.empty()) {
      // A long pause closes the run whatever its length, before any question of fit.
      if (w.start - run.back().end >= kRunPause) {
        runs.push_back(std::move(run));
        // A moved-from vector has an unspecified content; clear() makes it empty for certain.
        run.clear();
      } else {
        std::vector<TimedWord> candidate = run;
        candidate.push_back(w);
        const bool fits = candidate.back().end - candidate.front().start <= kRunSeconds &&
                          fitsTwoLines(candidate, 0, candidate.size());
        if (!fits) {
          const size_t k = splitPoint(run);
          // The head up to the cut is closed; the words after it stay and open the run that the
          // new word joins.
          runs.emplace_back(run.begin(), run.begin() + ptrdiff_t(k));
          run.erase(run.begin(), run.begin() + ptrdiff_t(k));
        }
      }
    }
    run.push_back(w);
    // Tested after the word is added. A short sentence such as "Yes." stays open, so the next one
    // can share its run.
    if (endsSentence(w.text) && joinedLength(run, 0, run.size()) >= kSentenceRun) {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

std::vector<TextRange> wordRanges(std::u16string_view text) {
  std::vector<TextRange> out;
  auto blank = [](char16_t c) { return c == 9 || c == 10 || c == 32 || c == 160 || c == 0x2028; };
  // -1 means no word is open. For "a  bc" the result is {0, 1} and {3, 2}.
  int start = -1;
  for (int i = 0; i < int(text.size()); ++i) {
    if (blank(text[size_t(i)])) {
      if (start >= 0) out.push_back({start, i - start});
      start = -1;
    } else if (start < 0) {
      start = i;
    }
  }
  if (start >= 0) out.push_back({start, int(text.size()) - start});
  return out;
}

bool ReviewPlace::isUncertainRun(const std::vector<TimedWord>& words) {
  if (words.empty()) return false;
  float sum = 0;
  for (const auto& w : words) {
    // One word without a confidence clears the whole run, so marking a single word right is enough
    // to settle its passage.
    if (!w.confidence) return false;
    sum += *w.confidence;
  }
  return sum / float(words.size()) < kUncertainMean;
}

bool ReviewPlace::hasUncertainPassage(const Transcript::Paragraph& p, TimingQuality timing) {
  if (timing != TimingQuality::Exact || !p.words) return false;
  for (const auto& run : phraseRuns(*p.words))
    if (isUncertainRun(run)) return true;
  return false;
}

std::set<size_t> ReviewPlace::vocabularyMatches(const std::vector<TimedWord>& words,
                                                const std::vector<std::string>& vocabulary) {
  std::set<size_t> matched;
  if (vocabulary.empty()) return matched;
  std::vector<std::string> normal;
  normal.reserve(words.size());
  // One entry for each word, empty ones included, so that an index here is also a position in
  // `words`.
  for (const auto& w : words) normal.push_back(normalisedWord(w.text));
  for (const auto& phrase : vocabulary) {
    std::vector<std::string> pieces;
    for (const auto& piece : unicode::splitWhitespace(phrase))
      if (auto n = normalisedWord(piece); !n.empty()) pieces.push_back(std::move(n));
    if (pieces.empty() || pieces.size() > normal.size()) continue;
    // Adding on the left avoids an unsigned subtraction. Matches may overlap, as the set keeps
    // each position once.
    for (size_t k = 0; k + pieces.size() <= normal.size(); ++k)
      if (std::equal(pieces.begin(), pieces.end(), normal.begin() + ptrdiff_t(k)))
        for (size_t i = k; i < k + pieces.size(); ++i) matched.insert(i);
  }
  return matched;
}

std::vector<WordSpan> ReviewPlace::uncertainRanges(const Transcript::Paragraph& p, TimingQuality timing,
                                                   const std::vector<std::string>& vocabulary) {
  std::vector<WordSpan> out;
  if (!p.words) return out;
  const auto& words = *p.words;
  const auto matched = vocabularyMatches(words, vocabulary);
  std::vector<bool> inPassage(words.size(), false);
  if (timing == TimingQuality::Exact) {
    // Position in `words` of the current run's first word.
    size_t at = 0;
    for (const auto& run : phraseRuns(words)) {
      if (isUncertainRun(run))
        for (size_t i = at; i < at + run.size(); ++i) inPassage[i] = true;
      at += run.size();
    }
  }
  const float threshold = timing == TimingQuality::Exact ? kUnsureExact : kUnsureApproximate;
  for (size_t i = 0; i < words.size(); ++i) {
    const auto& c = words[i].confidence;
    // A word without a confidence is never unsure, and one exactly at the threshold counts as
    // sure.
    if (inPassage[i] || !c || !(*c < threshold) || matched.count(i)) continue;
    // The last span ending at i means the word before was unsure too. Unsure words 3, 4 and 6 give
    // {3, 5} and {6, 7}.
    if (!out.empty() && out.back().upper == i) out.back().upper = i + 1;
    else out.push_back({i, i + 1});
  }
  return out;
}

std::vector<ReviewPlace> ReviewPlace::places(const Transcript& t) {
  std::vector<ReviewPlace> out;
  for (const auto& p : t.paragraphs) {
    // One place for each paragraph, at its start, however many of its runs are uncertain. A
    // subtitle choice removes the passage but not the unsure words outside it.
    if (!p.subtitles && hasUncertainPassage(p, t.timing)) out.push_back({p.start, Kind::Passage, p.id, {}});
    for (const auto& r : uncertainRanges(p, t.timing, t.vocabulary))
      out.push_back({(*p.words)[r.lower].start, Kind::Words, p.id, r});
  }
  // At equal times a paragraph's passage stays ahead of its words, because it was added first.
  std::stable_sort(out.begin(), out.end(), [](const ReviewPlace& a, const ReviewPlace& b) { return a.time < b.time; });
  return out;
}

std::optional<std::string> ReviewPlace::countText(size_t count) {
  if (count == 0) return std::nullopt;
  if (count == 1) return std::string("1 place to review");
  return std::to_string(count) + " places to review";
}

std::string ReviewPlace::label(const ReviewPlace& place, const Transcript& t) {
  if (place.kind == Kind::Passage) return "Uncertain passage";
  for (const auto& p : t.paragraphs) {
    if (p.id != place.paragraph) continue;
    // The place may be older than the transcript, so its range is checked against the present
    // words before use; one that no longer fits gets the general label.
    if (!p.words || place.range.upper > p.words->size() || place.range.lower >= place.range.upper) break;
    std::string words;
    for (size_t i = place.range.lower; i < place.range.upper; ++i) words += (i > place.range.lower ? " " : "") + (*p.words)[i].text;
    return "Unsure: \u201C" + words + "\u201D";
  }
  return "Unsure words";
}

std::optional<size_t> ReviewPlace::step(size_t count, std::optional<size_t> current, bool forward) {
  if (count == 0) return std::nullopt;
  // An index left over from a longer list counts as no current place.
  if (!current || *current >= count) return forward ? 0 : count - 1;
  // Adding count before taking 1 keeps the unsigned value from wrapping: from 0 of 3 backward, (0
  // + 3 - 1) % 3 = 2.
  return forward ? (*current + 1) % count : (*current + count - 1) % count;
}

// An empty choice makes the paragraph undecided again, so its passage can return to the list.
void setSubtitleChoice(Transcript& t, const Uuid& paragraph, std::optional<SubtitleChoice> choice) {
  if (auto* p = find(t, paragraph)) p->subtitles = choice;
}

void markWordsRight(Transcript& t, const Uuid& paragraph, WordSpan range) {
  auto* p = find(t, paragraph);
  if (!p || !p->words) return;
  std::vector<TimedWord> words = *p->words;
  // A range past the end is clipped here, whereas replaceWords refuses it.
  for (size_t i = range.lower; i < std::min(range.upper, words.size()); ++i) words[i].confidence.reset();
  p->words = std::move(words);
}

void replaceWords(Transcript& t, const Uuid& paragraph, WordSpan range, const std::string& text) {
  auto* p = find(t, paragraph);
  if (!p || !p->words || range.lower >= range.upper || range.upper > p->words->size()) return;
  std::vector<TimedWord> words = *p->words;
  // The times are read before the old words are erased; the new words share this stretch.
  const double start = words[range.lower].start;
  const double end = words[range.upper - 1].end;
  const auto fresh = TranscriptWords::spreadByLength(unicode::splitWhitespace(unicode::trimWhitespace(text)), start, end);
  words.erase(words.begin() + ptrdiff_t(range.lower), words.begin() + ptrdiff_t(range.upper));
  words.insert(words.begin() + ptrdiff_t(range.lower), fresh.begin(), fresh.end());
  // All work so far was on a copy, so returning here leaves the paragraph as it was.
  if (words.empty()) return;
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) joined += (i ? " " : "") + words[i].text;
  // Text and times are rebuilt from the words to keep the three in step; words are joined by
  // single spaces, whatever spacing the old text had.
  p->text = joined;
  p->start = words.front().start;
  p->end = words.back().end;
  p->words = std::move(words);
  t.edited = true;
}

}  // namespace dorvu::ui
