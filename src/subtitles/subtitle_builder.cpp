/*
 * Turns the timed words of paragraphs into subtitle cues and edits those words in place. The words
 * of each paragraph are cut into phrase runs, runs the caller rejects are dropped, and groups with
 * too little time on screen are joined with a neighbour. Only then are times and line breaks set,
 * because each cue's times depend on the groups beside it. The position of every word travels
 * along, so a finished cue can be traced back to its paragraph. The edits work on one paragraph
 * found by id and keep its text, times and word list in step.
 */
#include "subtitles/subtitle_builder.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/unicode_text.h"
#include "storage/transcript_words.h"
#include "subtitles/subtitle_review.h"

namespace dorvu::subtitles {

namespace {

// Lengths are counted in graphemes, not bytes, so the limits apply to what a viewer sees: "på" is
// three bytes but counts as 2.
size_t length(std::string_view text) { return unicode::graphemeCount(text); }

// The last code point of a text, or 0 for an empty one.
char32_t lastCodePoint(std::string_view text) {
  if (text.empty()) return 0;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, since decoding has to
  // begin there.
  size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return unicode::decode(text, start);
}

bool isClosingMark(char32_t cp) { return cp == U'"' || cp == U'\u201D' || cp == U'\u2019' || cp == U')'; }

// A word as the word sets look it up.
std::string lookupForm(std::string_view word) {
  // "Och," is looked up as "och", so a capital or a comma doesn't hide a word from the sets.
  return unicode::trimIf(unicode::lowercased(word), [](char32_t cp) { return unicode::isPunctuation(cp); });
}

const std::set<std::string>& weakWords() {
  static const std::set<std::string> words{
      "i",   "på",  "av", "till", "med", "för", "om",  "från",  "vid", "under", "över", "efter", "en", "ett",
      "den", "det", "de", "och",  "men", "att", "som", "eller", "så",  "the",   "a",    "an",    "of", "to",
      "in",  "on",  "at", "for",  "and", "but", "or",  "with",  "et",  "ei",    "og",   "til",   "fra"};
  return words;
}

const std::set<std::string>& conjunctions() {
  // "eller" stands twice in the list this comes from; a set keeps it once.
  static const std::set<std::string> words{"och", "men", "att", "som",     "eller", "för",   "så",   "and",
                                           "but", "or",  "so",  "because", "og",    "eller", "fordi"};
  return words;
}

// Drops the times, for the length tests that need only the text.
std::vector<std::string> texts(const std::vector<TimedWord>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const auto& w : words) out.push_back(w.text);
  return out;
}

// Joins the half-open range [from, to) with single spaces, the same spacing joinedLength counts.
std::string joined(const std::vector<std::string>& pieces, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += pieces[i];
  }
  return out;
}

std::vector<TimedWord> paragraphWords(const Transcript::Paragraph& p) {
  // A word list that is present but empty is returned as it is, so such a paragraph gives no cues
  // even if it has text.
  if (p.words) return *p.words;
  return TranscriptWords::spreadByLength(unicode::splitWhitespace(p.text), p.start, p.end);
}

}  // namespace

bool SubtitleBuilder::endsSentence(std::string_view word) {
  // Closing quotes and brackets are taken off first, so `done."` still ends a sentence. A word
  // made of nothing else leaves an empty string and doesn't.
  const std::string stripped = unicode::trimIf(word, isClosingMark);
  if (stripped.empty()) return false;
  const char32_t last = lastCodePoint(stripped);
  return last == U'.' || last == U'?' || last == U'!' || last == U'\u2026';
}

bool SubtitleBuilder::isWeakWord(std::string_view word) { return weakWords().count(lookupForm(word)) != 0; }

bool SubtitleBuilder::isConjunction(std::string_view word) { return conjunctions().count(lookupForm(word)) != 0; }

size_t SubtitleBuilder::joinedLength(const std::vector<std::string>& texts) {
  if (texts.empty()) return 0;
  // One space between each pair of words: "ab" and "cde" give 1 + 2 + 3 = 6.
  size_t total = texts.size() - 1;
  for (const auto& t : texts) total += length(t);
  return total;
}

// Tries each break between words. The space at the break is not shown, so the longest text that
// can fit is 42 + 1 + 42 = 85 characters, and only if a break falls exactly in the middle.
bool SubtitleBuilder::fitsTwoLines(const std::vector<std::string>& texts) {
  const size_t total = joinedLength(texts);
  if (total <= kLineLength) return true;
  if (texts.size() < 2) return false;
  size_t first = 0;
  for (size_t k = 1; k < texts.size(); ++k) {
    first += length(texts[k - 1]) + (k > 1 ? 1 : 0);
    // The first line only grows with k, so no later break can fit either.
    if (first > kLineLength) return false;
    if (total - first - 1 <= kLineLength) return true;
  }
  return false;
}

// Answers how many words of a full run go into the closed phrase; the rest open the next one. The
// rules are tried in order and the first that gives a cut wins. For a run with words the answer
// lies between 1 and n, which phrases relies on to never store an empty run; n means no good cut
// inside.
size_t SubtitleBuilder::splitPoint(const std::vector<TimedWord>& run, const TimedWord&) {
  const size_t n = run.size();
  if (n == 0) return 0;
  // A sentence end inside the run.
  for (size_t i = n; i-- > 0;) {
    if (!endsSentence(run[i].text)) continue;
    // Only the last sentence end counts. If it is the run's final word there is nothing to cut
    // off, and the search stops and leaves the choice to the rules below.
    if (i + 1 < n) return i + 1;
    break;
  }
  // A clause mark inside the run, once the part before it is long enough.
  for (size_t i = n; i-- > 0;) {
    if (!TranscriptWords::endsClause(run[i].text)) continue;
    if (i + 1 < n) {
      std::vector<std::string> before;
      for (size_t j = 0; j <= i; ++j) before.push_back(run[j].text);
      if (joinedLength(before) > kClauseCut) return i + 1;
    }
    break;
  }
  // The widest pause inside the run.
  double widest = kCutPause;
  size_t at = 0;
  for (size_t i = 1; i < n; ++i) {
    // A pause has to exceed kCutPause, and the first of equal pauses wins. With pauses of 0.3 and
    // 0.5 seconds the cut falls at the second. Index 0 can stand for "none" because the loop
    // starts at 1.
    const double pause = run[i].start - run[i - 1].end;
    if (pause > widest) {
      widest = pause;
      at = i;
    }
  }
  if (at != 0) return at;
  // A conjunction opens the next run.
  for (size_t i = n; i-- > 1;)
    if (isConjunction(run[i].text)) return i;
  // Trailing weak words open the next run.
  if (isWeakWord(run[n - 1].text)) {
    // "went to the" is cut after "went", so "to the" opens the next run. A run of weak words alone
    // is kept whole.
    for (size_t i = n; i-- > 0;)
      if (!isWeakWord(run[i].text)) return i + 1;
    return n;
  }
  return n;
}

std::vector<std::vector<TimedWord>> SubtitleBuilder::phrases(const std::vector<TimedWord>& words) {
  std::vector<std::vector<TimedWord>> runs;
  std::vector<TimedWord> current;
  for (const auto& w : words) {
    if (!current.empty()) {
      // A silence this long always closes the run, however short it is.
      if (w.start - current.back().end >= kPause) {
        runs.push_back(std::move(current));
        // A moved-from vector has no guaranteed content, so it is cleared before it is used again.
        current.clear();
      } else {
        std::vector<TimedWord> candidate = current;
        candidate.push_back(w);
        // The last word of a sentence is not left on its own for time alone: when no cut inside
        // the run would give it company and the sentence still fits two lines, it stays.
        const bool inTime = candidate.back().end - candidate.front().start <= kLongestRun ||
                            (endsSentence(w.text) && splitPoint(current, w) == current.size());
        const bool fits = inTime && fitsTwoLines(texts(candidate));
        if (!fits) {
          // Words after the cut stay in `current` and are joined by `w`. If the cut is at the end,
          // the whole run is closed and `w` starts a new one.
          const size_t k = splitPoint(current, w);
          runs.emplace_back(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(k));
          current.erase(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
    }
    current.push_back(w);
    // A shorter sentence leaves the run open, so "Yes." can share a cue with what follows.
    if (endsSentence(w.text) && joinedLength(texts(current)) >= kSentenceRun) {
      runs.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) runs.push_back(std::move(current));
  return runs;
}

// Holds a joined group to the same two-line and seven-second limits; `second` must be the later
// one, as the span runs from the first word to the last.
bool SubtitleBuilder::canJoin(const std::vector<TimedWord>& first, const std::vector<TimedWord>& second) {
  if (first.empty() || second.empty()) return false;
  std::vector<std::string> all = texts(first);
  for (const auto& w : second) all.push_back(w.text);
  return fitsTwoLines(all) && second.back().end - first.front().start <= kLongestRun;
}

// Joins groups that can't stay up long enough to be read. Every group must have words. Each pass
// either shortens the list or moves on, so the loop ends.
std::vector<SubtitleBuilder::Group> SubtitleBuilder::mergeShort(std::vector<Group> groups) {
  auto sameVoice = [](const Group& a, const Group& b) { return a.speaker == b.speaker && a.who == b.who; };
  auto append = [](Group& into, const Group& from) {
    into.words.insert(into.words.end(), from.words.begin(), from.words.end());
    into.refs.insert(into.refs.end(), from.refs.begin(), from.refs.end());
  };
  size_t i = 0;
  while (i < groups.size()) {
    if (i + 1 == groups.size()) break;  // the last group is never short
    // The time from this cue's lead-in to the latest end before the next. 34 characters need 34 /
    // 17 = 2 seconds; with starts at 10.0 and 11.5 there are 11.34 - 9.92 = 1.42, so a join is
    // tried.
    const double available =
        (groups[i + 1].words.front().start - kBoundary) - (groups[i].words.front().start - kLeadIn);
    const double needed =
        std::max(static_cast<double>(joinedLength(texts(groups[i].words))) / kReadingSpeed, kShortestReading);
    if (available >= needed) {
      ++i;
      continue;
    }
    if (sameVoice(groups[i], groups[i + 1]) && canJoin(groups[i].words, groups[i + 1].words)) {
      append(groups[i], groups[i + 1]);
      groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      // The index stays, because the grown group has a new neighbour and must be measured again.
      continue;
    }
    // Joining backwards is the second choice, and only for a group below the shortest reading
    // time, not for one that is merely tight.
    if (i > 0 && available < kShortestReading && sameVoice(groups[i - 1], groups[i]) &&
        canJoin(groups[i - 1].words, groups[i].words)) {
      append(groups[i - 1], groups[i]);
      groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
      --i;
      continue;
    }
    ++i;
  }
  return groups;
}

// A first word timed far too long probably covers silence, so its start is estimated from its end.
// A 5-letter word from 10 to 14 is taken as 0.45 seconds long and starts at 13.55. The estimate is
// used only if it lies at least 1.5 seconds after the previous words, or after the film's start
// when there are none.
double SubtitleBuilder::firstWordStart(const std::vector<TimedWord>& words, std::optional<double> previousEnd) {
  if (words.empty()) return 0;
  const TimedWord& first = words.front();
  const double d = first.end - first.start;
  const bool stretched = d > 2 || (words.size() >= 2 && d > 1 && words[1].end - words[1].start < 0.02);
  if (!stretched) return first.start;
  const double spoken = std::min(std::max(0.09 * static_cast<double>(length(first.text)), 0.25), d);
  const double candidate = first.end - spoken;
  const double since = previousEnd ? candidate - *previousEnd : candidate;
  return since >= 1.5 ? candidate : first.start;
}

std::vector<std::string> SubtitleBuilder::lines(std::string_view text) {
  if (length(text) <= kLineLength) return {std::string(text)};
  std::vector<std::string> words;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t space = text.find(' ', from);
    const size_t to = space == std::string_view::npos ? text.size() : space;
    if (to > from) words.emplace_back(text.substr(from, to - from));
    if (space == std::string_view::npos) break;
    from = space + 1;
  }
  // A single long word can't be broken and stays one line over the limit.
  if (words.size() < 2) return {std::string(text)};
  size_t best = 1;
  long bestCost = 0;
  for (size_t k = 1; k < words.size(); ++k) {
    const size_t first = length(joined(words, 0, k));
    const size_t second = length(joined(words, k, words.size()));
    // The lowest cost wins, and the earlier break on a tie. For 52 characters, a 30/21 break after
    // a comma costs 30 - 6 + 1 = 25 and beats a plain 24/27 break at 27. The 1000 makes an
    // overlong line a last resort.
    long cost = static_cast<long>(std::max(first, second));
    if (first > kLineLength || second > kLineLength) cost += 1000;
    if (TranscriptWords::endsClause(words[k - 1])) cost -= 6;
    if (isWeakWord(words[k - 1])) cost += 12;
    if (second < first) cost += 1;
    if (k == 1 || cost < bestCost) {
      best = k;
      bestCost = cost;
    }
  }
  return {joined(words, 0, best), joined(words, best, words.size())};
}

// Gives one cue per group in the same order, which the caller needs to match cues with word
// positions. Each group must have words.
std::vector<SubtitleBuilder::Cue> SubtitleBuilder::timed(const std::vector<Group>& groups) {
  std::vector<Cue> cues;
  cues.reserve(groups.size());
  for (size_t m = 0; m < groups.size(); ++m) {
    const Group& g = groups[m];
    const TimedWord& first = g.words.front();
    const TimedWord& last = g.words.back();
    std::optional<double> next;
    // The next cue leads in 0.08 seconds before its first word, so ending 0.16 before that word
    // leaves a gap of 0.08.
    if (m + 1 < groups.size()) next = groups[m + 1].words.front().start - kBoundary;
    double s0 = first.start - kLeadIn;
    // Uses the previous cue's real end, which may have run over, so cues can't overlap.
    if (!cues.empty()) s0 = std::max(s0, cues.back().end + kLeadIn);
    s0 = std::max(s0, 0.0);
    const std::optional<double> previousEnd =
        m > 0 ? std::optional<double>(groups[m - 1].words.back().end) : std::nullopt;
    const double r = firstWordStart(g.words, previousEnd);
    double start = s0;
    if (r > first.start) {
      // A later start still leaves the shortest reading time before the next cue.
      const double moved = next ? std::min(r - kLeadIn, *next - kShortestReading) : r - kLeadIn;
      start = std::max(s0, moved);
    }
    const std::vector<std::string> words = texts(g.words);
    const double read = start + std::max(static_cast<double>(joinedLength(words)) / kReadingSpeed, kShortestReading);
    const double natural = std::max(last.end + kLinger, read);
    // Reading time and linger stop at seven seconds, but speech that lasts longer is still
    // covered.
    const double cap = std::max(last.end, start + kLongestRun);
    double e = std::min(natural, cap);
    // A cue may pass its limit by up to 0.5 seconds if reading needs it. With a start of 10, 34
    // characters and a limit of 11.34, it ends at 11.84 rather than 12, and the next cue starts no
    // earlier than 11.92.
    if (next) e = std::min(e, std::max(*next, std::min(*next + kOverrun, read)));
    e = std::max(e, std::min(start + kShortestCue, last.end));
    Cue cue;
    cue.start = start;
    // Applied last, so the end lies after the start however crowded the words are.
    cue.end = std::max(e, start + kAbsoluteShortest);
    cue.lines = lines(joined(words, 0, words.size()));
    cue.speaker = g.speaker;
    cue.who = g.who;
    cues.push_back(std::move(cue));
  }
  return cues;
}

std::vector<SubtitleBuilder::CueWords> SubtitleBuilder::groups(const std::vector<Transcript::Paragraph>& paragraphs,
                                                               const LeaveOut& leaveOut, const Names& names) {
  std::vector<Group> list;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const Transcript::Paragraph& p = paragraphs[i];
    const std::vector<TimedWord> words = paragraphWords(p);
    const std::optional<std::string> who = names ? names(p) : std::nullopt;
    size_t j = 0;
    for (auto& run : phrases(words)) {
      // Taken before the run is moved from, as `j` needs it below.
      const size_t count = run.size();
      if (!leaveOut || !leaveOut(p, run)) {
        Group g;
        for (size_t k = 0; k < count; ++k) g.refs.push_back({i, j + k});
        g.words = std::move(run);
        g.speaker = p.speaker;
        g.who = who;
        list.push_back(std::move(g));
      }
      // Left-out runs are counted too; otherwise the positions of later words in the paragraph
      // would shift.
      j += count;
    }
  }
  // Runs after the filter, so groups on either side of a left-out run, or from two paragraphs, can
  // be joined and one cue's positions may skip words.
  list = mergeShort(std::move(list));
  std::vector<Cue> cues = timed(list);
  std::vector<CueWords> out;
  out.reserve(cues.size());
  for (size_t m = 0; m < cues.size(); ++m) out.push_back({std::move(cues[m]), std::move(list[m].refs)});
  return out;
}

std::vector<SubtitleBuilder::Cue> SubtitleBuilder::cues(const Transcript& transcript, const Names& names) {
  auto leaveOut = [&transcript](const Transcript::Paragraph& p, const std::vector<TimedWord>& run) {
    return ReviewPlace::isUncertain(p, run, transcript);
  };
  std::vector<Cue> out;
  for (auto& g : groups(transcript.paragraphs, leaveOut, names)) out.push_back(std::move(g.cue));
  return out;
}

namespace {

// The pointer goes into the transcript's own list and holds only as long as that list isn't
// resized.
Transcript::Paragraph* findParagraph(Transcript& t, const Uuid& id) {
  for (auto& p : t.paragraphs)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace

void TranscriptEdits::replaceWords(Transcript& t, const Uuid& paragraph, WordRange range, std::string_view text) {
  Transcript::Paragraph* p = findParagraph(t, paragraph);
  if (!p || !p->words || p->words->empty() || range.empty() || range.upper > p->words->size()) return;
  // Works on a copy, so the early return further down leaves the paragraph untouched.
  std::vector<TimedWord> words = *p->words;
  const std::string trimmed = unicode::trimWhitespace(text);
  std::vector<TimedWord> fresh;
  // The span is read from the old words, so this has to come before they are erased.
  if (!trimmed.empty())
    fresh = TranscriptWords::spreadByLength(unicode::splitWhitespace(trimmed), words[range.lower].start,
                                            words[range.upper - 1].end);
  const auto begin = words.begin() + static_cast<std::ptrdiff_t>(range.lower);
  words.erase(begin, words.begin() + static_cast<std::ptrdiff_t>(range.upper));
  // The position is computed afresh because the erase made `begin` invalid. Replacing range 1 to 3
  // of five words with three new ones gives 5 - 2 + 3 = 6.
  words.insert(words.begin() + static_cast<std::ptrdiff_t>(range.lower), fresh.begin(), fresh.end());
  if (words.empty()) return;  // a paragraph is never left without words
  std::string joinedText;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) joinedText += ' ';
    joinedText += words[i].text;
  }
  p->text = std::move(joinedText);
  // The ends follow the words: removing the first word moves the paragraph's start to the next
  // one.
  p->start = words.front().start;
  p->end = words.back().end;
  p->words = std::move(words);
  t.edited = true;
}

void TranscriptEdits::acceptWords(Transcript& t, const Uuid& paragraph, WordRange range) {
  Transcript::Paragraph* p = findParagraph(t, paragraph);
  if (!p || !p->words || p->words->empty()) return;
  std::vector<TimedWord> words = *p->words;
  // An upper bound past the last word is cut off here, whereas replaceWords then does nothing.
  // `edited` stays as it was.
  for (size_t i = range.lower; i < range.upper && i < words.size(); ++i) words[i].confidence.reset();
  p->words = std::move(words);
}

void TranscriptEdits::setSubtitleChoice(Transcript& t, std::optional<SubtitleChoice> choice, const Uuid& paragraph) {
  // An empty choice clears the one stored before.
  if (Transcript::Paragraph* p = findParagraph(t, paragraph)) p->subtitles = choice;
}

}  // namespace dorvu::subtitles
