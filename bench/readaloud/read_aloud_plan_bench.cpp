// The reading plan of a long selection, on the window's thread before the first word is spoken:
// cutting it into pieces and finding each piece's language with CLD2 and the system's Hunspell
// dictionaries. Selections of 4 KB, 1 MB and 4 MiB (the most the X11 selection gives), in
// Swedish, Norwegian, Danish and English prose, and in letters that are words of no language,
// which CLD2 cannot place, so that every piece goes to the dictionaries, and in nonsense strung
// from compounding parts, which each dictionary works hardest to rule out, short and long. The dictionaries are
// loaded before the clock starts.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/language/language_recognizer.h"
#include "readaloud/read_aloud_plan.h"

namespace {

using namespace dorvu;

const char* const kProse[] = {
    // sv
    "Vi gick ner till sjön tidigt på morgonen medan dimman ännu låg kvar över vattnet. Min bror "
    "hade tagit med sig fiskespöet, men han fick ingenting på hela förmiddagen. När solen till sist "
    "bröt igenom satte vi oss på bryggan och åt smörgåsar som mamma hade gjort i ordning kvällen "
    "innan. Det var den sista sommaren innan vi flyttade till staden, och jag minns att jag tänkte "
    "att allting skulle bli annorlunda efteråt. ",
    // no
    "Vi gikk ned til vannet tidlig om morgenen mens tåken fortsatt lå over fjorden. Broren min hadde "
    "tatt med seg fiskestanga, men han fikk ingenting hele formiddagen. Da sola endelig brøt gjennom, "
    "satte vi oss på brygga og spiste brødskiver som mamma hadde smurt kvelden før. Det var den siste "
    "sommeren før vi flyttet til byen, og jeg husker at jeg tenkte at alt skulle bli annerledes "
    "etterpå. ",
    // da
    "Vi gik ned til søen tidligt om morgenen, mens tågen stadig lå over vandet. Min bror havde taget "
    "fiskestangen med, men han fangede ingenting hele formiddagen. Da solen endelig brød igennem, "
    "satte vi os på broen og spiste de madder, som mor havde smurt aftenen før. Det var den sidste "
    "sommer, før vi flyttede til byen, og jeg husker, at jeg tænkte, at alting ville blive anderledes "
    "bagefter. ",
    // en
    "We walked down to the lake early in the morning while the mist still lay over the water. My "
    "brother had brought his fishing rod, but he caught nothing all morning. When the sun finally "
    "broke through we sat on the jetty and ate the sandwiches our mother had made the night before. "
    "It was the last summer before we moved to the city, and I remember thinking that everything "
    "would be different afterwards. ",
};

std::string prose(size_t language, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += kProse[language];
  out.resize(bytes);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

// Sentences of made-up words of 3 to 12 letters: no language CLD2 knows, in no dictionary.
std::string nonsense(size_t bytes) {
  std::mt19937 random(7);
  std::string out;
  int inSentence = 0;
  while (out.size() < bytes) {
    const int length = 3 + int(random() % 10);
    for (int i = 0; i < length; ++i) out += char('a' + random() % 26);
    out += ++inSentence % 12 == 0 ? ". " : " ";
  }
  out.resize(bytes);
  return out;
}

// Words strung from the Nordic dictionaries' compounding parts, 6 to 16 letters, none of them a
// word: each makes Hunspell try its compound rules, the dearest lookups it has.
std::string compounds(size_t bytes) {
  static const char* const kParts[] = {"hus", "styre", "bil", "under", "kommune", "mellom", "ene", "s",
                                       "e",   "a",     "er",  "en",    "et",      "ning",   "for", "skab"};
  std::mt19937 random(11);
  std::string out;
  int inSentence = 0;
  while (out.size() < bytes) {
    const size_t length = 6 + random() % 11;
    std::string word;
    while (word.size() < length) word += kParts[random() % 16];
    word.resize(length);
    out += word;
    out += ++inSentence % 12 == 0 ? ". " : " ";
  }
  out.resize(bytes);
  return out;
}

// Swedish compounds of 196 letters, "sjukhussjukhus...": the longer such a word, the longer the
// Swedish dictionary works on it, some tens of milliseconds each.
std::string longCompounds(size_t bytes) {
  std::string word;
  for (int i = 0; i < 28; ++i) word += "sjukhus";
  std::string out;
  for (int inSentence = 1; out.size() < bytes; ++inSentence) out += word + (inSentence % 5 == 0 ? ". " : " ");
  out.resize(bytes);
  return out;
}

void planOf(benchmark::State& state, const std::string& text) {
  static const platform::Cld2LanguageRecognizer recognizer;
  const readaloud::ReadAloudPlan plan(recognizer);
  // The dictionaries are loaded once for the process; load them before the clock starts.
  benchmark::DoNotOptimize(plan.chunks(prose(0, 2000) + prose(1, 2000) + prose(2, 2000) + nonsense(2000), "en"));
  size_t chunks = 0;
  for (auto _ : state) {
    auto out = plan.chunks(text, "en");
    chunks = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["chunks"] = double(chunks);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_PlanProse(benchmark::State& state) { planOf(state, prose(size_t(state.range(0)), size_t(state.range(1)))); }

void BM_PlanNonsense(benchmark::State& state) { planOf(state, nonsense(size_t(state.range(0)))); }

void BM_PlanCompounds(benchmark::State& state) { planOf(state, compounds(size_t(state.range(0)))); }

void BM_PlanLongCompounds(benchmark::State& state) { planOf(state, longCompounds(size_t(state.range(0)))); }

}  // namespace

BENCHMARK(BM_PlanProse)
    ->ArgNames({"language", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3}, {4096, 1 << 20, 4 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PlanNonsense)
    ->ArgNames({"bytes"})
    ->ArgsProduct({{4096, 1 << 20, 4 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PlanCompounds)
    ->ArgNames({"bytes"})
    ->ArgsProduct({{4096, 1 << 20, 4 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PlanLongCompounds)
    ->ArgNames({"bytes"})
    ->ArgsProduct({{4096, 1 << 20, 4 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
