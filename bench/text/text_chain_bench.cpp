// Whole dictated-text chain (addresses, brand name, digits, commands) over typical dictations.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "text/brand_name.h"
#include "text/dictation_commands.h"
#include "text/fact_guard.h"
#include "text/spoken_addresses.h"
#include "text/spoken_digits.h"

namespace {

using namespace dorvu::text;

// The language code travels with the text because each step of the chain takes both.
struct Dictation {
  std::string text;
  std::string language;
};

// Ten thousand dictations built from everyday sentences, a quarter of them with something for a
// rule to do, so that the figure reflects both the quick exits and the work.
std::vector<Dictation> typicalDictations() {
  // Both pools must keep the same length: the length is part of the array type, and the choice
  // between them below binds one reference to either.
  const std::array<const char*, 10> swedish = {
      "Hej Anna, tack för mötet igår. Jag skickar underlaget senare i veckan.",
      "Kan du ringa noll sju noll ett två tre fyra fem sex sju när du har tid?",
      "Min mejl är anna punkt berg snabel-a firma punkt se, skriv gärna dit.",
      "Jag använder dörva varje dag på jobbet och det fungerar bra.",
      "Vi ses på måndag klockan tio. Ny rad. Ta med datorn.",
      "Inköpslista: punktlista. Mjölk. Nästa punkt. Bröd. Nästa punkt. Ost.",
      "Besök www punkt exempel punkt se för mer information om kursen.",
      "Det blev lite fel. Stryk sista meningen. Vi träffas på torsdag i stället.",
      "Ordernummer noll fyra fyra två sju, leverans nästa vecka.",
      "Jag tror att vi behöver fler personer i projektet innan sommaren.",
  };
  const std::array<const char*, 10> english = {
      "Thanks for the update, I will look at it tomorrow morning.",
      "Please call me on zero seven seven one two three four five six seven.",
      "My pin is one two three five, but please keep it to yourself.",
      "Send it to support at example dot com when you are ready.",
      "Dear team, new paragraph, the release moves to next week.",
      "The meeting is in brackets probably close bracket on Friday.",
      "Bullet list. Coffee. Next bullet. Milk. Next bullet. Sugar.",
      "I think we should scratch that and start over with a new plan.",
      "Visit example dot com slash pricing for the current offers.",
      "We had twenty three people at the workshop, which was great.",
  };
  std::vector<Dictation> out;
  out.reserve(10000);
  // The fixed seed gives the same ten thousand dictations in every run, so timings stay
  // comparable. Adding, removing or reordering draws in the loop changes the whole set.
  std::mt19937 rng(42);
  for (int i = 0; i < 10000; ++i) {
    const bool sv = (rng() % 2) == 0;
    const auto& pool = sv ? swedish : english;
    std::string text = pool[rng() % pool.size()];
    // About one dictation in three gets a second sentence. It comes from the same pool, so a text
    // never mixes languages, though the same sentence can be drawn twice.
    if (rng() % 3 == 0) text += std::string(" ") + pool[rng() % pool.size()];
    out.push_back({text, sv ? "sv" : "en"});
  }
  return out;
}

// Each step reads the text the previous one returned, so a later step's cost depends on what the
// earlier ones rewrote. The dictations are built before the loop and stay out of the timing.
void BM_DictationChain(benchmark::State& state) {
  const auto dictations = typicalDictations();
  const std::vector<DictionaryTerm> entries = {
      {"Dorvu", {"Dörva", "Derya"}, std::string("Dorvu"), true, std::nullopt, true, std::string("brand-name-v1")}};
  size_t written = 0;
  for (auto _ : state) {
    // One iteration is a pass over the whole set, so the reported time covers 10,000 dictations:
    // 50 ms there means 5 us for each.
    for (const auto& d : dictations) {
      auto addresses = SpokenAddresses::apply(d.text, d.language);
      auto brand = BrandName::apply(addresses.text, d.language, entries);
      auto digits = SpokenDigits::apply(brand.text, d.language);
      auto commands = DictationCommands::apply(digits.text, d.language);
      written += commands.text.size();
      benchmark::DoNotOptimize(commands);
    }
  }
  benchmark::DoNotOptimize(written);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * dictations.size()));
  // The rate flag divides the count by the elapsed time and the invert flag turns that into
  // seconds per dictation. With 10 iterations in 0.5 s, 100,000 dictations give 200,000 per
  // second, inverted to 0.000005, which the console shows with a "u" suffix.
  state.counters["us_per_dictation"] =
      benchmark::Counter(static_cast<double>(state.iterations() * dictations.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_DictationChain)->Unit(benchmark::kMillisecond);

// The answer keeps the phone number and the mail address but writes "tio" as "10", so the two
// texts are close without being equal.
void BM_FactGuardCheck(benchmark::State& state) {
  const std::string dictation =
      "Hej Anna, kan vi ses på måndag klockan tio? Ring mig på 070-123 45 67 om det inte passar, "
      "annars mejla anna.berg@firma.se.";
  const std::string answer =
      "Hej Anna! Kan vi ses på måndag klockan 10? Ring mig på 070-123 45 67 om det inte passar, "
      "annars mejla anna.berg@firma.se.";
  for (auto _ : state) benchmark::DoNotOptimize(FactGuard::check(dictation, answer, "sv"));
}
BENCHMARK(BM_FactGuardCheck)->Unit(benchmark::kMicrosecond);

void BM_LongText(benchmark::State& state) {
  // The size is counted in UTF-8 bytes, so å, ä, ö and the emoji weigh more than one each. Whole
  // units are appended, so the text ends slightly past 100,000.
  std::string text;
  while (text.size() < 100000) text += "dörva är snabb, ring noll sju noll ett två tre fyra fem sex. Ny rad. 🙂 ";
  for (auto _ : state) {
    auto a = SpokenAddresses::apply(text, "sv");
    // No dictionary entries are passed here, unlike in the chain benchmark above, so the two
    // figures differ in more than text length.
    auto b = BrandName::apply(a.text, "sv", {});
    auto c = SpokenDigits::apply(b.text, "sv");
    benchmark::DoNotOptimize(DictationCommands::apply(c.text, "sv"));
  }
}
BENCHMARK(BM_LongText)->Unit(benchmark::kMillisecond);

}  // namespace
