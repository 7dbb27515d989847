/*
 * Builds repeatable made-up meetings for the storage benchmarks. One fixed vocabulary is made on
 * first use and shared; each meeting then draws from it with a generator of its own seed, so its
 * text does not depend on which meetings were made before it.
 */
#include "transcript_fixtures.h"

#include <random>
#include <string>

namespace dorvu::bench {

namespace {

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    const char* syllables[] = {"ka", "lo", "mä", "ri", "sö", "ta", "vå", "ne", "bu", "fi", "gö", "hy", "jo", "pe"};
    std::mt19937 rng(7);
    std::vector<std::string> out = {"budget", "forecast", "meeting", "och", "att", "det", "the", "and"};
    while (out.size() < 3000) {
      std::string w;
      const int n = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) w += syllables[rng() % 14];
      out.push_back(w);
    }
    return out;
  }();
  return words;
}

}  // namespace

Transcript makeMeeting(unsigned seed, int minutes, bool withWordTimes) {
  std::mt19937 rng(seed);
  // Zipf-like: most words come from the first few hundred of the vocabulary.
  std::discrete_distribution<size_t> pick = [] {
    std::vector<double> weights;
    // The weight falls with the position: 1 for "budget", 1/2 for "forecast", 1/3000 for the last
    // word. The weights add up to about 8.6, so "budget" is nearly 12% of all words.
    for (size_t i = 0; i < vocabulary().size(); ++i) weights.push_back(1.0 / double(i + 1));
    return std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }();
  Transcript t;
  t.title = "Meeting " + std::to_string(seed);
  t.createdAt = Date{700000000.0 + seed * 3600.0};
  t.status = TranscriptStatus{TranscriptStatus::Kind::Done, 0, 0, {}};
  t.duration = minutes * 60.0;
  // 150 words spaced 0.4 seconds apart fill exactly 60 seconds, which keeps the word times in step
  // with the duration.
  const int totalWords = minutes * 150;
  double clock = 0;
  for (int done = 0; done < totalWords;) {
    std::vector<TimedWord> words;
    for (int k = 0; k < 40 && done < totalWords; ++k, ++done) {
      std::string text = vocabulary()[pick(rng)];
      if (k == 39) text += ".";
      words.push_back({text, clock, clock + 0.3, 0.9f});
      clock += 0.4;
    }
    // The count already includes this paragraph, so speakers alternate starting with Others: 40
    // gives Others, 80 gives You.
    auto p = TranscriptParagraph::fromWords(std::move(words),
                                            done % 80 == 0 ? TranscriptSpeaker::You : TranscriptSpeaker::Others);
    // Dropped only now, because the paragraph is built from the timed words.
    if (!withWordTimes) p.words.reset();
    t.paragraphs.push_back(std::move(p));
  }
  return t;
}

std::vector<Transcript> makeMeetings(int count, int minutes, bool withWordTimes) {
  std::vector<Transcript> out;
  for (int i = 0; i < count; ++i) out.push_back(makeMeeting(static_cast<unsigned>(i + 1), minutes, withWordTimes));
  return out;
}

}  // namespace dorvu::bench
