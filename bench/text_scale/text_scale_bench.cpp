// A dictation's and a transcript's text steps on inputs of growing size: spoken commands,
// vocabulary respelling, a correction on timed words, realigning words to a rewritten text, and
// transcript search with its hit ranges. After the runs it prints, per step, how much the time
// grows each time the input doubles.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "growth_reporter.h"
#include "storage/internal/word_alignment.h"
#include "storage/transcript.h"
#include "storage/transcript_correction.h"
#include "storage/transcript_search.h"
#include "storage/transcript_words.h"
#include "text/dictation_commands.h"

namespace dorvu {
namespace {

const std::vector<std::string>& commonWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out = {
        "the",       "meeting", "we",      "should",   "look",   "at",         "budget",   "next",    "week",
        "and",       "then",    "decide",  "about",    "hiring", "people",     "for",      "project", "team",
        "said",      "that",    "release", "moves",    "to",     "Friday",     "because",  "testing", "took",
        "longer",    "than",    "planned", "customer", "asked",  "new",        "report",   "numbers", "are",
        "good",      "but",     "costs",   "went",     "up",     "in",         "spring",   "Anna",    "Per",
        "Stockholm", "Oslo",    "office",  "cloud",    "server", "deployment", "pipeline", "design",  "review"};
    // Rarer words, as names and terms in a long meeting.
    for (int k = 0; k < 400; ++k) out.push_back("term" + std::to_string(k));
    return out;
  }();
  return words;
}

// Words of everyday English, common ones often and the rarer ones now and then.
std::vector<std::string> words(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  const auto& pool = commonWords();
  std::vector<std::string> out;
  size_t size = 0;
  while (size < bytes) {
    const size_t k = rng() % 4 == 0 ? rng() % pool.size() : rng() % 56;
    out.push_back(pool[k]);
    if (rng() % 12 == 0) out.back() += rng() % 3 == 0 ? "," : ".";
    size += out.back().size() + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& w : list) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::vector<TimedWord> timed(const std::vector<std::string>& list) {
  std::vector<TimedWord> out;
  double t = 0;
  for (const auto& w : list) {
    out.push_back({w, t, t + 0.3, 0.9f});
    t += 0.4;
  }
  return out;
}

size_t wordsForBytes(size_t bytes) { return words(bytes, 1).size(); }

// ---- Spoken commands ----

// English dictation with a bracket phrase in every other sentence (half of them closed), and
// now and then a new line or a deleted sentence.
std::string commandText(size_t bytes) {
  std::mt19937 rng(7);
  const auto& pool = commonWords();
  std::string text;
  while (text.size() < bytes) {
    std::string sentence;
    for (size_t k = 5 + rng() % 8; k > 0; --k) sentence += (sentence.empty() ? "" : " ") + pool[rng() % 56];
    if (rng() % 2 == 0) {
      sentence += " in brackets " + pool[rng() % 56] + " " + pool[rng() % 56];
      if (rng() % 2 == 0) sentence += " close bracket and " + pool[rng() % 56];
    }
    text += sentence + ". ";
    const auto roll = rng() % 10;
    if (roll == 0) text += "New line. ";
    if (roll == 1) text += "Scratch that. ";
  }
  return text;
}

void BM_DictationCommands(benchmark::State& state) {
  const std::string text = commandText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(text::DictationCommands::apply(text, "en"));
}

// ---- Vocabulary respelling ----

// Phrases of one to three words; a tenth of them are said in the text, misspelled.
std::vector<std::string> vocabulary(size_t count) {
  std::vector<std::string> out;
  for (size_t k = 0; k < count; ++k) {
    switch (k % 3) {
      case 0: out.push_back("Kubernetes" + std::to_string(k)); break;
      case 1: out.push_back("Lindqvist Consulting" + std::to_string(k)); break;
      default: out.push_back("Phthalo Blue Systems" + std::to_string(k)); break;
    }
  }
  return out;
}

std::vector<TimedWord> respellingWords(size_t count, size_t phrases) {
  std::vector<std::string> list = words(count * 7, 3);
  list.resize(count);
  std::mt19937 rng(9);
  for (size_t k = 0; k + 3 < list.size(); k += 40 + rng() % 40) {
    const size_t p = rng() % std::max<size_t>(1, phrases / 10) * 10;
    const std::string n = std::to_string(p);
    switch (p % 3) {
      case 0: list[k] = "Kubernetis" + n; break;
      case 1:
        list[k] = "Lindkvist";
        list[k + 1] = "Konsulting" + n;
        break;
      default:
        list[k] = "Ftalo";
        list[k + 1] = "Blu";
        list[k + 2] = "Sistems" + n + ".";
        break;
    }
  }
  return timed(list);
}

void BM_Respelled(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0)), phrases = static_cast<size_t>(state.range(1));
  const auto input = respellingWords(count, phrases);
  const auto list = vocabulary(phrases);
  for (auto _ : state) benchmark::DoNotOptimize(TranscriptWords::respelled(input, list, "en", nullptr));
}

// ---- A correction on timed words ----

TranscriptParagraph correctionParagraph(size_t count) {
  std::vector<std::string> list = words(count * 7, 5);
  list.resize(count);
  for (size_t k = 50; k + 1 < list.size(); k += 300) {
    list[k] = "kuber";
    list[k + 1] = "netties";
  }
  TranscriptParagraph p;
  p.text = joined(list);
  p.words = timed(list);
  return p;
}

void BM_Correction(benchmark::State& state) {
  const std::vector<TranscriptParagraph> paragraphs{correctionParagraph(static_cast<size_t>(state.range(0)))};
  const TranscriptCorrection c{"kuber netties", "Kubernetes"};
  for (auto _ : state) benchmark::DoNotOptimize(c.applied(paragraphs));
}

// ---- Realigning ----

// A rewrite of the words: of every thousand, `replaced` replaced, and `dropped` dropped and as
// many added. A dictionary or correction pass changes about one word in a hundred (10, 5); the
// heavy rewrite (20, 10) six in a hundred.
void realignedWith(benchmark::State& state, unsigned replaced, unsigned dropped) {
  std::vector<std::string> list = words(static_cast<size_t>(state.range(0)) * 7, 11);
  list.resize(static_cast<size_t>(state.range(0)));
  const auto old = timed(list);
  std::mt19937 rng(13);
  std::vector<std::string> fresh;
  for (const auto& w : list) {
    const auto roll = rng() % 1000;
    if (roll < replaced) fresh.push_back("rewritten" + std::to_string(rng() % 100));
    else if (roll < replaced + dropped) continue;
    else if (roll < replaced + 2 * dropped) fresh.push_back(w), fresh.push_back("added");
    else fresh.push_back(w);
  }
  const std::string text = joined(fresh);
  for (auto _ : state) benchmark::DoNotOptimize(TranscriptWords::realigned(old, text));
}

void BM_Realigned(benchmark::State& state) { realignedWith(state, 10, 5); }
void BM_RealignedHeavy(benchmark::State& state) { realignedWith(state, 20, 10); }

// Transcripts of a few words said over and over, where no word is found once in both lists:
// "kept" counts the old words whose times the rewrite keeps.
void realignedFew(benchmark::State& state, const std::vector<std::string>& before,
                  const std::vector<std::string>& after) {
  const auto old = timed(before);
  const std::string text = joined(after);
  for (auto _ : state) benchmark::DoNotOptimize(TranscriptWords::realigned(old, text));
  std::vector<uint32_t> a, b;
  for (const auto& w : before) a.push_back(w == "yes" ? 0 : 1);
  for (const auto& w : after) b.push_back(w == "yes" ? 0 : 1);
  state.counters["kept"] = static_cast<double>(internal::keptWords(a, b, internal::kRealignExactEdits).size());
}

// 20,000 of "yes" and "no" at random, rewritten: of every ten words one dropped, one turned into
// the other and one followed by an added word.
void BM_RealignedTwoWords(benchmark::State& state) {
  std::mt19937 rng(23);
  std::vector<std::string> before, after;
  for (int64_t k = 0; k < state.range(0); ++k) before.push_back(rng() % 2 ? "yes" : "no");
  for (const auto& w : before) {
    const auto roll = rng() % 10;
    if (roll == 0) continue;
    after.push_back(roll == 1 ? (w == "yes" ? "no" : "yes") : w);
    if (roll == 2) after.push_back(rng() % 2 ? "yes" : "no");
  }
  realignedFew(state, before, after);
}

// "yes no yes no ..." rewritten as all its "yes" and then all its "no": 1,601 words kept at best.
void BM_RealignedMovedBlock(benchmark::State& state) {
  std::vector<std::string> before, after;
  for (int64_t k = 0; k < state.range(0); ++k) before.push_back(k % 2 ? "no" : "yes");
  for (int64_t k = 0; k < state.range(0); ++k) after.push_back(k < state.range(0) / 2 ? "yes" : "no");
  realignedFew(state, before, after);
}

// ---- Transcript search ----

Transcript searchTranscript(size_t bytes) {
  Transcript t;
  t.title = "Planning";
  const auto list = words(bytes, 17);
  TranscriptParagraph p;
  double at = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    p.text += (p.text.empty() ? "" : " ") + list[k];
    if (k % 60 == 59 || k + 1 == list.size()) {
      p.start = at;
      p.end = at + 20;
      at += 20;
      t.paragraphs.push_back(p);
      p = {};
    }
  }
  return t;
}

void BM_Search(benchmark::State& state) {
  const std::vector<Transcript> all{searchTranscript(static_cast<size_t>(state.range(0)))};
  for (auto _ : state) benchmark::DoNotOptimize(TranscriptSearch::search(all, "budget rel"));
}

// One long paragraph: the snippet and the ranges of its hits.
void BM_SearchSnippet(benchmark::State& state) {
  const std::string text = joined(words(static_cast<size_t>(state.range(0)), 19));
  const std::vector<std::string> terms{"budget", "rel"};
  for (auto _ : state)
    benchmark::DoNotOptimize(TranscriptSearch::makeSnippet(text, terms, {}, "p", std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace dorvu

int main(int argc, char** argv) {
  using namespace dorvu;
  const char* limit = std::getenv("DORVU_TEXT_SCALE_MAX_BYTES");
  const double maxBytes = limit ? std::strtod(limit, nullptr) : 1e12;
  const std::vector<int64_t> sizes = {4 << 10, 64 << 10, 128 << 10, 256 << 10, 1 << 20};
  auto add = [&](const char* name, void (*fn)(benchmark::State&), bool inWords, int64_t extra = -1) {
    for (int64_t bytes : sizes) {
      if (static_cast<double>(bytes) > maxBytes) continue;
      auto* b = benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->MinTime(0.2);
      const int64_t arg = inWords ? static_cast<int64_t>(wordsForBytes(static_cast<size_t>(bytes))) : bytes;
      if (extra >= 0) b->Args({arg, extra});
      else b->Arg(arg);
    }
  };
  add("BM_DictationCommands", BM_DictationCommands, false);
  add("BM_Respelled", BM_Respelled, true, 2000);
  add("BM_Correction", BM_Correction, true);
  add("BM_Realigned", BM_Realigned, true);
  add("BM_RealignedHeavy", BM_RealignedHeavy, true);
  add("BM_Search", BM_Search, false);
  add("BM_SearchSnippet", BM_SearchSnippet, false);
  // A two-hour meeting: 20,000 words (200 vocabulary phrases where they apply).
  benchmark::RegisterBenchmark("BM_MeetingRespelled", BM_Respelled)->Args({20000, 200})->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_MeetingCorrection", BM_Correction)->Arg(20000)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_MeetingRealigned", BM_Realigned)->Arg(20000)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_MeetingRealignedHeavy", BM_RealignedHeavy)
      ->Arg(20000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_RealignedTwoWords", BM_RealignedTwoWords)->Arg(20000)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_RealignedMovedBlock", BM_RealignedMovedBlock)
      ->Arg(3200)
      ->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  bench::GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printGrowth();
  benchmark::Shutdown();
  return 0;
}
