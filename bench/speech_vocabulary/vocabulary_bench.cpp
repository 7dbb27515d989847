// Phrase boosting inside a decoding loop, and rescoring of a long transcript.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "speech/asr/token_filters.h"
#include "speech/asr/vocabulary/phrase_boost.h"
#include "speech/asr/vocabulary/vocabulary_rescorer.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::vocabulary;

// Times phrase boosting in a greedy token decoder and vocabulary rescoring of an hour-long
// transcript, both on generated data. For decoding, random phrases are turned into a script of
// tokens, the script into candidate lists, and decode walks those lists with a scoring callback;
// running it with a zero callback and with the phrase tree shows what the boost adds. Building the
// tree is timed separately. For rescoring, hour() creates the transcript, timings, log
// probabilities and terms once, and the benchmark reads them without changing them.
constexpr int kVocabSize = 8192;
// One past the last token id; the random tokens lie in 0 to 8191 and so can never be mistaken for
// a blank.
constexpr int kBlank = 8192;
constexpr int kTopK = 64;
// A 15 s dictation: 188 encoder frames of 80 ms, about 60 emitted tokens.
constexpr int kFrames = 188;
constexpr int kEmitted = 60;

// One to five tokens each, so about 3,000 tokens in the thousand phrases. Tokens are drawn
// independently, and repeats are possible.
std::vector<std::vector<std::int64_t>> dictionaryPhrases(std::mt19937& rng) {
  std::uniform_int_distribution<int> len(1, 5), tok(0, kVocabSize - 1);
  std::vector<std::vector<std::int64_t>> phrases(1000);
  for (auto& p : phrases) {
    p.resize(static_cast<std::size_t>(len(rng)));
    for (auto& t : p) t = tok(rng);
  }
  return phrases;
}

// Each decision offers the top-K candidates; the script decides which one the acoustics favour,
// and the emitted tokens spell some of the dictionary's phrases.
struct Decisions {
  // Parallel to logits: entry i of both describes decision i, with kTopK candidates in the same
  // order.
  std::vector<std::vector<int>> ids;
  std::vector<std::vector<float>> logits;
};

// Joins randomly picked phrases into a script of kEmitted tokens, then lays it out over the
// frames. The two steps share rng with the phrase generation, so the order of draws decides the
// data.
Decisions decisions(std::mt19937& rng, const std::vector<std::vector<std::int64_t>>& phrases) {
  std::vector<int> script;
  std::uniform_int_distribution<std::size_t> pick(0, phrases.size() - 1);
  while (static_cast<int>(script.size()) < kEmitted) {
    for (auto t : phrases[pick(rng)]) script.push_back(static_cast<int>(t));
  }
  // The last phrase picked may run past the limit and is cut, so the script can end inside a
  // phrase.
  script.resize(kEmitted);
  Decisions d;
  std::uniform_int_distribution<int> tok(0, kVocabSize - 1);
  std::normal_distribution<float> noise(-8.0f, 2.0f);
  std::size_t next = 0;
  for (int f = 0; f < kFrames; ++f) {
    // Every third frame emits a token while the script lasts and then needs a second decision, a
    // blank, to move on. Sixty tokens use frames 0 to 177, which makes 188 + 60 = 248 decisions in
    // total.
    const int perFrame = (next < script.size() && f % 3 == 0) ? 2 : 1;
    for (int k = 0; k < perFrame; ++k) {
      const bool emit = k == 0 && next < script.size() && f % 3 == 0;
      std::vector<int> ids(kTopK);
      std::vector<float> logits(kTopK);
      // Slot 0 is the favoured candidate at −0.5. The others centre on −8 with a deviation of 2,
      // so one must land 3.75 deviations high to win without a boost.
      ids[0] = emit ? script[next++] : kBlank;
      logits[0] = -0.5f;
      for (int i = 1; i < kTopK; ++i) {
        ids[static_cast<std::size_t>(i)] = tok(rng);
        logits[static_cast<std::size_t>(i)] = noise(rng);
      }
      d.ids.push_back(std::move(ids));
      d.logits.push_back(std::move(logits));
    }
  }
  return d;
}

// Greedy choice with a two-phase callback: called with false it only scores a candidate, and
// called with true it tells the callback which token won. A blank winner is neither committed nor
// counted. Ties keep the earlier candidate, because the comparison is strict.
template <class Step>
int decode(const Decisions& d, Step&& boosted) {
  int emitted = 0;
  for (std::size_t i = 0; i < d.ids.size(); ++i) {
    int best = 0;
    float bestScore = -1e30f;
    for (int c = 0; c < kTopK; ++c) {
      const float s = d.logits[i][static_cast<std::size_t>(c)] + boosted(d.ids[i][static_cast<std::size_t>(c)], false);
      if (s > bestScore) {
        bestScore = s;
        best = c;
      }
    }
    const int token = d.ids[i][static_cast<std::size_t>(best)];
    if (token != kBlank) {
      boosted(token, true);
      ++emitted;
    }
  }
  return emitted;
}

void BM_DecodeDictation_NoBoost(benchmark::State& state) {
  std::mt19937 rng(7);
  // The phrases are generated before the body of decisions runs, so rng advances in the same order
  // as in the boosted benchmark and both decode identical data.
  const auto d = decisions(rng, dictionaryPhrases(rng));
  for (auto _ : state) benchmark::DoNotOptimize(decode(d, [](int, bool) { return 0.0f; }));
}
BENCHMARK(BM_DecodeDictation_NoBoost)->Unit(benchmark::kMicrosecond);

void BM_DecodeDictation_Boost1000Phrases(benchmark::State& state) {
  std::mt19937 rng(7);
  const auto phrases = dictionaryPhrases(rng);
  const auto d = decisions(rng, phrases);
  const PhraseBoost boost(PhraseBoostTree(phrases, 1.0, 2.0), 0.5f);
  for (auto _ : state) {
    // Each pass starts at the root again, so an iteration does not depend on where the previous
    // one ended.
    std::int64_t node = PhraseBoostTree::rootState;
    benchmark::DoNotOptimize(decode(d, [&](int token, bool commit) {
      // A blank earns no bonus and leaves the node alone, so a partly matched phrase survives the
      // blank frames between its tokens.
      if (token == kBlank) return 0.0f;
      const auto s = boost.tree.step(node, token);
      // Scoring tries up to 64 candidates from the same node; only the winner may move it, or the
      // later candidates would be scored from the wrong place.
      if (commit) node = s.next;
      return boost.alpha * s.bonus;
    }));
  }
  state.counters["nodes"] = static_cast<double>(boost.tree.nodeCount());
}
BENCHMARK(BM_DecodeDictation_Boost1000Phrases)->Unit(benchmark::kMicrosecond);

void BM_BuildPhraseTree1000(benchmark::State& state) {
  std::mt19937 rng(7);
  const auto phrases = dictionaryPhrases(rng);
  // Reading nodeCount gives the loop a result to keep, so the construction cannot be optimised
  // away.
  for (auto _ : state) benchmark::DoNotOptimize(PhraseBoostTree(phrases, 1.0, 2.0).nodeCount());
}
BENCHMARK(BM_BuildPhraseTree1000)->Unit(benchmark::kMicrosecond);

// ---- rescoring ----

std::string pseudoWord(std::mt19937& rng, int minLen, int maxLen) {
  static const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  std::uniform_int_distribution<int> len(minLen, maxLen), ch(0, 25);
  std::string w;
  // The length is drawn once, in the loop's initialiser; after that each step draws one letter.
  for (int i = len(rng); i > 0; --i) w.push_back(letters[static_cast<std::size_t>(ch(rng))]);
  return w;
}

struct HourOfSpeech {
  std::filesystem::path tokenizerDir;
  std::string transcript;
  std::vector<asr::TokenTiming> timings;
  LogProbMatrix frames;
  CustomVocabularyContext vocabulary;
};

// One hour: 9,000 words at 0.4 s, 45,000 CTC frames of 80 ms over a 1,025-entry vocabulary,
// and 1,000 terms (one in ten of two words); about one word in a hundred is a near miss of a term.
const HourOfSpeech& hour() {
  // Built on the first call and kept for the life of the process, so later calls cost nothing.
  static const HourOfSpeech h = [] {
    HourOfSpeech out;
    std::mt19937 rng(11);
    out.tokenizerDir = std::filesystem::temp_directory_path() / "vocabulary-bench-tokenizer";
    std::filesystem::create_directories(out.tokenizerDir);
    // Space marker 0, letters 1 to 26, unknown 27. With an empty merge list, words are split into
    // single letters.
    nlohmann::json vocab = {{"\u2581", 0}, {"<unk>", 27}};
    for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = 1 + (c - 'a');
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the tokenizer reads it.
    std::ofstream(out.tokenizerDir / "tokenizer.json")
        << nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}}.dump();
    auto tok = CtcTokenizer::load(out.tokenizerDir);

    std::vector<std::string> termTexts;
    for (int i = 0; i < 1000; ++i) {
      std::string t = pseudoWord(rng, 5, 10);
      if (i % 10 == 0) t += " " + pseudoWord(rng, 3, 7);
      termTexts.push_back(t);
      out.vocabulary.terms.emplace_back(t, std::nullopt, std::nullopt, std::nullopt, tok->encode(t));
    }
    std::vector<std::string> pool;
    for (int i = 0; i < 3000; ++i) pool.push_back(pseudoWord(rng, 2, 9));
    std::uniform_int_distribution<std::size_t> pickWord(0, pool.size() - 1), pickTerm(0, termTexts.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int i = 0; i < 9000; ++i) {
      std::string w = pool[pickWord(rng)];
      if (percent(rng) == 0) {
        const std::string& term = termTexts[pickTerm(rng)];
        // Takes the term's first word and puts an x in its middle: an eight-letter word changes at
        // index 4. For a one-word term find returns npos and substr keeps the whole text.
        w = term.substr(0, term.find(' '));
        w[w.size() / 2] = 'x';
      }
      if (i) out.transcript += ' ';
      out.transcript += w;
      // Word starts are 0.4 s apart, so 9,000 words fill 3,600 s, the same span as 45,000 frames
      // of 0.08 s.
      out.timings.push_back(asr::TokenTiming{"\u2581" + w, 1, i * 0.4, i * 0.4 + 0.32, 1.0f});
    }
    std::normal_distribution<float> logit(0.0f, 3.0f);
    out.frames.assign(45000, std::vector<float>(1025));
    for (auto& row : out.frames) {
      for (auto& x : row) x = logit(rng);
    }
    // 1024 is the last column of a 1,025-wide row. The benchmark gives the spotter the same
    // number, and the two have to stay equal.
    out.frames = CtcKeywordSpotter::applyLogSoftmax(std::move(out.frames), 1024, 1.0f, 0.0f);
    return out;
  }();
  return h;
}

void BM_RescoreOneHourTranscript_1000Terms(benchmark::State& state) {
  const auto& h = hour();
  auto tok = CtcTokenizer::load(h.tokenizerDir);
  // The rescorer and the hour's data are prepared before the loop, so only ctcTokenRescore and the
  // handling of its result are timed.
  const VocabularyRescorer rescorer(CtcKeywordSpotter(CtcModels{}, 1024), h.vocabulary, *tok,
                                    VocabularyRescorer::Config{});
  std::size_t replaced = 0;
  for (auto _ : state) {
    auto out = rescorer.ctcTokenRescore(h.transcript, h.timings, h.frames, 0.08, 4.5f, 0.5, 0.6f);
    // Overwritten on each pass, so the counter shows the replacements of one pass and not a sum.
    replaced = out.replacements.size();
    benchmark::DoNotOptimize(out.text.data());
  }
  state.counters["replacements"] = static_cast<double>(replaced);
}
BENCHMARK(BM_RescoreOneHourTranscript_1000Terms)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
