/*
 * Merges the timed words of two speakers into one list of paragraphs ordered by start time. Each
 * speaker's words are first grouped on their own, then a group is split where another group starts
 * inside it, so that an interjection lands between the halves. The split point is moved to a
 * nearby sentence end or pause where there is one.
 */
#include "meeting/meeting_turns.h"

#include <algorithm>

#include "storage/transcript_words.h"

namespace dorvu::meeting {

namespace {

// Only the last byte counts: "…" or a closing quote after the stop is no sentence end here.
bool endsSentence(const TimedWord& w) {
  if (w.text.empty()) return false;
  char c = w.text.back();
  return c == '.' || c == '?' || c == '!';
}

struct Piece {
  Transcript::Speaker speaker;
  std::vector<TimedWord> words;
};

}  // namespace

// Expects words in start order. With x = 10 and words "so" at 9.6, "yes." at 10.1 and "Then" at
// 10.8, the cut is 10.8 if that is within kSearchReach. Nothing means no cut.
std::optional<double> MeetingTurns::cutTime(const std::vector<TimedWord>& words, double x) {
  const size_t k = words.size();
  size_t i = 0;
  while (i < k && words[i].start < x) ++i;
  if (i == k) return std::nullopt;
  // Steps back one word, since the word under way at x may itself end the sentence.
  size_t j = i == 0 ? 0 : i - 1;
  std::optional<double> pause;
  for (;; ++j) {
    const TimedWord& prev = words[j];
    if (j + 1 == k) {
      if (endsSentence(prev)) return std::nullopt;
      return pause.value_or(x);
    }
    const TimedWord& next = words[j + 1];
    if (next.start - x > kSearchReach) return pause.value_or(x);
    if (endsSentence(prev)) return next.start;
    // Only the first pause is kept, and a later sentence end within reach still wins over it.
    if (!pause && next.start - prev.end >= kCutPause) pause = next.start;
  }
}

std::vector<Transcript::Paragraph> MeetingTurns::paragraphs(const std::vector<TimedWord>& you,
                                                            const std::vector<TimedWord>& others) {
  std::vector<Piece> groups;
  for (auto [speaker, words] :
       {std::pair{Transcript::Speaker::You, &you}, std::pair{Transcript::Speaker::Others, &others}})
    for (auto& g : TranscriptWords::paragraphGroups(*words, kPause, kSoftLength, kHardLength))
      groups.push_back({speaker, std::move(g)});

  std::vector<double> starts;
  for (const auto& g : groups) starts.push_back(g.words.front().start);
  std::sort(starts.begin(), starts.end());

  std::vector<Piece> pieces;
  for (auto& g : groups) {
    const auto& w = g.words;
    const double first = w.front().start, last = w.back().start;
    std::vector<double> cuts;
    for (double m : starts) {
      // The strict lower bound keeps a group from being cut at its own start.
      if (!(first < m && m <= last)) continue;
      if (auto t = cutTime(w, m)) cuts.push_back(*t);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    size_t c = 0;
    for (double t : cuts) {
      size_t d = c;
      while (d < w.size() && w[d].start < t) ++d;
      // Two cuts may fall between the same two words; the second would give an empty piece, and
      // the sort below reads front().
      if (d > c) {
        pieces.push_back({g.speaker, {w.begin() + long(c), w.begin() + long(d)}});
        c = d;
      }
    }
    if (c < w.size()) pieces.push_back({g.speaker, {w.begin() + long(c), w.end()}});
  }
  // On equal starts You comes first.
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    double sa = a.words.front().start, sb = b.words.front().start;
    if (sa != sb) return sa < sb;
    return a.speaker == Transcript::Speaker::You && b.speaker != Transcript::Speaker::You;
  });
  std::vector<Transcript::Paragraph> out;
  out.reserve(pieces.size());
  for (auto& p : pieces) out.push_back(Transcript::Paragraph::fromWords(std::move(p.words), p.speaker));
  return out;
}

}  // namespace dorvu::meeting
