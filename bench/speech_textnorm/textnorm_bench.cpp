// Text normalisation speed: English rule classes over news-like text, grammar normalisation per
// language, the first-use cost of the grammars, and the worst token group we can construct.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "speech/textnorm/dispatch.h"
#include "speech/textnorm/fst/driver.h"
#include "speech/textnorm/fst/grammar.h"

namespace {

namespace tn = sonvexa::textnorm;
namespace tf = sonvexa::textnorm::fst;

// News-like sentences with numbers, money, dates, times, measures and addresses among plain
// words, repeated with varying numbers up to about 100,000 characters.
std::vector<std::string> news_sentences() {
  // Every template is formatted with the same three ints, so a new one may hold at most three
  // integer conversions. Those with fewer, such as the Baker St sentence with one, ignore the
  // surplus arguments, which printf allows.
  const std::array<const char*, 8> templates = {
      "The company reported revenue of $%d.5 million on January %d, 2024, up %d%% from last year.",
      "Dr. Smith said the 3rd meeting starts at %d:30 PM at 221 Baker St in the city centre.",
      "Temperatures reached %d°C while %d km of road were closed for repairs on 12/%d/2023.",
      "Call (555) 123-45%02d or write to news@example.com before Friday, she added.",
      "About %d,000 people attended, and tickets cost between $%d and $%d each.",
      "The 1990s saw %d new stations open; in Chapter IV the author counts %d of them.",
      "Shares rose %d.25 points to 1,%03d.75 after the report at 9am-5pm trading hours.",
      "He ran %d miles in 2 hours and 1/%d of the runners finished before noon."};
  std::vector<std::string> out;
  size_t chars = 0;
  // The loop is bounded by the bytes collected, not by i, so the text ends with the first sentence
  // that reaches 100,000 and the sentence count follows from the template lengths.
  for (int i = 0; chars < 100000; ++i) {
    char buf[256];
    // The arguments run over 2 to 98, 1 to 28 and 3 to 15, which keeps the days in the date
    // templates valid. For i = 0 the first template gives "$2.5 million on January 1, 2024, up
    // 3%".
    std::snprintf(buf, sizeof(buf), templates[static_cast<size_t>(i) % templates.size()], 2 + i % 97, 1 + i % 28,
                  3 + i % 13);
    out.emplace_back(buf);
    chars += out.back().size();
  }
  return out;
}

void BM_EnglishRulesNewsText(benchmark::State& state) {
  const auto sentences = news_sentences();
  for (auto _ : state)
    for (const auto& s : sentences) benchmark::DoNotOptimize(tn::tn_normalize_sentence_with_max_span(s, 16));
  state.counters["sentences"] = static_cast<double>(sentences.size());
  // An iteration covers the whole list, so the rate is sentences per second and kInvert turns it
  // into seconds per sentence: 1,000 sentences in 50 ms would show as 50 us.
  state.counters["per_sentence"] =
      benchmark::Counter(static_cast<double>(sentences.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnglishRulesNewsText)->Unit(benchmark::kMillisecond);

std::vector<std::string> grammar_sentences(tf::Language lang) {
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    // Evaluated as 3 + ((i * 37) % 9000), so n lies between 3 and 9002; i = 250 gives 9250 % 9000
    // + 3 = 253. As 37 and 9000 share no factor, the 1000 amounts are all different.
    const int n = 3 + i * 37 % 9000;
    // Stopping at 28 keeps the day valid in any month.
    const int d = 1 + i % 28;
    char buf[256];
    // buf is filled only inside these cases, so a language added to the benchmark needs its own
    // case here.
    switch (lang) {
      case tf::Language::en:
        std::snprintf(buf, sizeof(buf), "On January %d, 2020 we paid $%d.50 for %d km at 3:%02d PM.", d, n, n % 90,
                      i % 60);
        break;
      case tf::Language::de:
        std::snprintf(buf, sizeof(buf), "Am %d. Mai 2020 kostete es %d,50 € für %d km um 15:%02d Uhr.", d, n, n % 90,
                      i % 60);
        break;
      case tf::Language::es:
        std::snprintf(buf, sizeof(buf), "El %d de mayo de 2020 pagamos %d € por %d km a las 15:%02d.", d, n, n % 90,
                      i % 60);
        break;
      case tf::Language::fr:
        std::snprintf(buf, sizeof(buf), "Le %d mai 2020 nous avons payé %d € pour %d km à 15h%02d.", d, n, n % 90,
                      i % 60);
        break;
      case tf::Language::hi:
        // The Hindi sentence has no time of day, hence no minute argument.
        std::snprintf(buf, sizeof(buf), "%d मई 2020 को हमने ₹%d दिए और %d km गए।", d, n, n % 90);
        break;
      case tf::Language::ja:
        std::snprintf(buf, sizeof(buf), "2020年5月%d日に%d円を払い、%d kmを15:%02dに走った。", d, n, n % 90, i % 60);
        break;
      case tf::Language::zh:
        // The time comes before the distance in this sentence, so i % 60 is passed ahead of n %
        // 90, unlike in the other languages.
        std::snprintf(buf, sizeof(buf), "2020年5月%d日我们花了¥%d，在15:%02d走了%d km。", d, n, i % 60, n % 90);
        break;
    }
    out.emplace_back(buf);
  }
  return out;
}

void BM_GrammarSentences(benchmark::State& state) {
  // The argument is cast straight to the enum, so the range registered below has to stay within
  // the values the switch above handles.
  const auto lang = static_cast<tf::Language>(state.range(0));
  const auto sentences = grammar_sentences(lang);
  tf::normalize(lang, "1");  // loading is measured on its own below
  for (auto _ : state)
    for (const auto& s : sentences) benchmark::DoNotOptimize(tf::normalize(lang, s));
  state.counters["per_sentence"] =
      benchmark::Counter(static_cast<double>(sentences.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GrammarSentences)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(1);

// First use of a language: decompressing and parsing its two or three members.
void BM_GrammarFirstUse(benchmark::State& state) {
  // The benchmark argument picks the row, independently of the Language enum: 0 is German, 1
  // English. Languages without a postprocess member are padded with nullptr, which the loop skips.
  // Each name must be a built-in member, because the lookup's result is dereferenced directly.
  const char* members[][3] = {{"de_classify.fst", "de_verbalize.fst", nullptr},
                              {"en_classify.fst", "en_verbalize.fst", "en_postprocess.fst"},
                              {"es_classify.fst", "es_verbalize.fst", nullptr},
                              {"fr_classify.fst", "fr_verbalize.fst", nullptr},
                              {"hi_classify.fst", "hi_verbalize.fst", "hi_postprocess.fst"},
                              {"ja_classify.fst", "ja_verbalize.fst", nullptr},
                              {"zh_classify.fst", "zh_verbalize.fst", nullptr}};
  const auto& set = members[state.range(0)];
  for (auto _ : state)
    for (const char* name : set)
      if (name) benchmark::DoNotOptimize(tf::load_grammar(tf::built_in_member(name)->bytes));
}
// The range must match the seven rows of the table.
BENCHMARK(BM_GrammarFirstUse)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// The worst group: many fields at two levels and a verbalizer that accepts none of them.
void BM_HostileTokenGroup(benchmark::State& state) {
  // The loop adds a plain field and a nested two-field group for each letter from a to l, so the
  // outer group holds 24 entries. The first pair reads a: "v" ax { y: "z" w: "q" }.
  std::string tagged = "tokens { a {";
  for (char c = 'a'; c <= 'l'; ++c) tagged += std::string(" ") + c + ": \"v\" " + c + "x { y: \"z\" w: \"q\" }";
  tagged += " } }";
  // The input is ignored, so the "x" given to the driver has no influence and every run gets the
  // same group.
  const tf::driver::Step classify = [&](std::string_view) -> tn::Opt { return tagged; };
  // Fetched before the timed loop to keep grammar loading out of the figure, and held here because
  // the lambda below uses it by reference.
  const auto verbalize_grammar = tf::grammars(tf::Language::en);
  const tf::driver::Step verbalize = [&](std::string_view s) {
    return tf::engine::apply(*verbalize_grammar->verbalize, s);
  };
  size_t passes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(tf::driver::run(classify, verbalize, {}, "x", " ", &passes));
  // kAvgIterations divides by the iteration count, so this is passes per run only as long as the
  // driver adds to the counter: 5,000 over 100 iterations shows as 50.
  state.counters["verbalize_passes"] =
      benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HostileTokenGroup)->Unit(benchmark::kMicrosecond);

}  // namespace
