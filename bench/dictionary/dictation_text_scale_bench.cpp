// The text steps of one dictation against the length of the text: the dictionary (2,000 entries)
// with each of its correction steps and its phrase pass alone, the other per-dictation steps,
// and the whole chain with and without the dictation commands. Each path runs at 4 KB, 16 KB,
// 64 KB and 1 MB (DORVU_TEXT_SCALE_MAX_BYTES leaves out the larger texts;
// DORVU_SCALE_BENCH_DICTIONARY_SHARE sets the percentage of dictated words that are the
// dictionary's, 30 by default); after the runs it prints each path's processor time and its
// growth per doubling of the text, about 2 for linear time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "growth_reporter.h"
#include "dictation/dictation_spacing.h"
#include "dictation/text_preparation.h"
#include "dictionary/dictation_rules.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/replacement_engine.h"
#include "dictionary/spelling_corrections.h"
#include "platform/user_defaults.h"
#include "text/brand_name.h"
#include "text/dictation_commands.h"
#include "text/fact_guard.h"
#include "text/spoken_addresses.h"
#include "text/spoken_digits.h"
#include "transcripts/translation_text.h"

namespace {

using namespace dorvu;

constexpr size_t kEntries = 2000;
// The share of the dictated words, in percent, that are the dictionary's.
const unsigned kDictionaryShare = [] {
  const char* v = std::getenv("DORVU_SCALE_BENCH_DICTIONARY_SHARE");
  return v ? static_cast<unsigned>(std::atoi(v)) : 30u;
}();
const char* const kLanguage = "sv";

const std::vector<std::string>& everydayWords() {
  static const std::vector<std::string> words = {
      "och",       "att",        "det",      "som",       "en",       "på",     "är",     "av",       "för",
      "med",       "till",       "den",      "har",       "de",       "inte",   "om",     "ett",      "han",
      "men",       "var",        "jag",      "sig",       "från",     "vi",     "så",     "kan",      "man",
      "när",       "år",         "säger",    "hon",       "under",    "också",  "efter",  "eller",    "nu",
      "sin",       "där",        "vid",      "mot",       "ska",      "skulle", "kommer", "ut",       "får",
      "finns",     "vara",       "hade",     "alla",      "andra",    "mycket", "än",     "här",      "då",
      "sedan",     "över",       "bara",     "in",        "blir",     "upp",    "även",   "vad",      "mötet",
      "projektet", "veckan",     "kunden",   "rapporten", "systemet", "måndag", "gärna",  "tror",     "behöver",
      "skicka",    "underlaget", "fungerar", "bra",       "dag",      "jobbet", "tid",    "sommaren", "personer",
      "möjligt",   "ändå",       "kanske",   "större",    "snabbt",   "göra",   "ringa",
  };
  return words;
}

// Names and brands are made of these, so that many entries share their pieces.
const char* const kSyllables[] = {"ka",  "lo",  "mi",  "ren", "sto", "vik", "ber", "an",  "tu",  "gel", "dor", "sa",
                                  "nis", "qua", "pel", "ör",  "zen", "har", "bo",  "lin", "jax", "fry", "wen", "cu",
                                  "dy",  "ex",  "gor", "hil", "ix",  "jo",  "kyr", "lum", "mox", "nu",  "op",  "pra",
                                  "quo", "ry",  "sev", "thu", "ul",  "vra", "wy",  "xe",  "yl",  "zu",  "äng", "bry",
                                  "cle", "dri", "fjo", "gly", "hu",  "ik",  "ju",  "kno", "ly",  "mø",  "nyx", "oz"};

std::string syllableWord(std::mt19937& rng, int minSyllables, int maxSyllables) {
  std::string w;
  const int n = minSyllables + static_cast<int>(rng() % static_cast<unsigned>(maxSyllables - minSyllables + 1));
  for (int s = 0; s < n; ++s) w += kSyllables[rng() % std::size(kSyllables)];
  return w;
}

std::string capitalised(std::string w) {
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// The user's dictionary: spelling entries of one to three words (names, brands, inner capitals,
// an ampersand now and then), some with aliases, and a quarter with a replacement.
std::vector<DictionaryEntry> dictionary() {
  std::mt19937 rng(7);
  std::vector<DictionaryEntry> out;
  for (size_t i = 0; i < kEntries; ++i) {
    DictionaryEntry e;
    e.id = Uuid::random();
    // Every third entry spells the one before it otherwise with the same sound ("Karin" and
    // "Carin"): a sound shared by two spellings is left alone, but the words stand as written.
    if (i % 3 == 1) {
      e.term = out.back().term;
      for (auto& c : e.term)
        if (c == 'k' || c == 'K' || c == 'v' || c == 'V') {
          c = c == 'k' ? 'c' : c == 'K' ? 'C' : c == 'v' ? 'w' : 'W';
          break;
        }
      if (e.term != out.back().term) {
        out.push_back(std::move(e));
        continue;
      }
    }
    const int words = i % 10 < 6 ? 1 : i % 10 < 9 ? 2 : 3;
    for (int k = 0; k < words; ++k) {
      std::string w = syllableWord(rng, 2, 4);
      if (i % 3 == 0) w = capitalised(w);
      if (i % 17 == 0 && w.size() > 4) w[2] = static_cast<char>(w[2] - 'a' + 'A');
      e.term += (k ? " " : "") + w;
    }
    if (i % 41 == 0) e.term += " & " + capitalised(syllableWord(rng, 1, 2));
    if (i % 5 == 0) e.aliases.push_back(syllableWord(rng, 2, 3) + " " + syllableWord(rng, 1, 2));
    if (i % 4 == 0) {
      e.replacement = capitalised(e.term);
      e.purpose = DictionaryEntry::Purpose::Spelling;
    }
    out.push_back(std::move(e));
  }
  out.push_back(brandNameEntry());
  return out;
}

// Entries that all have a replacement, for the phrase pass alone.
std::vector<DictionaryEntry> replacementEntries() {
  auto out = dictionary();
  for (auto& e : out)
    if (!e.replacement) e.replacement = capitalised(e.term);
  return out;
}

// The recogniser's way of writing an entry: as written (most often), lower case, split in two,
// with one sound changed, or as its alias.
std::string misheard(const DictionaryEntry& e, std::mt19937& rng) {
  std::string t = e.term;
  const unsigned r = rng() % 10;
  if (r < 4) return t;
  switch (r - 4) {
    case 0: return t;
    case 1: {
      for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return t;
    }
    case 2: return t.size() > 5 ? t.substr(0, 3) + " " + t.substr(3) : t;
    case 3: {
      for (auto& c : t)
        if (c == 'a' || c == 'o' || c == 'e') {
          c = c == 'a' ? 'e' : c == 'o' ? 'a' : 'i';
          break;
        }
      return t;
    }
    case 4: return e.aliases.empty() ? t : e.aliases[0];
    default: {
      for (auto& c : t)
        if (c == 'k') c = 'c';
      return t;
    }
  }
}

// A dictated text of about `bytes` bytes, as in a meeting about the very things the dictionary
// holds: everyday sentences where every third word or so is one of the dictionary's, spoken
// numbers, an address now and then, hesitations, commands and Swedish letters.
std::string dictatedText(size_t bytes, const std::vector<DictionaryEntry>& entries, unsigned seed = 3) {
  std::mt19937 rng(seed);
  const auto& words = everydayWords();
  std::string out;
  bool sentenceStart = true;
  while (out.size() < bytes) {
    std::string w;
    const unsigned r = rng() % 100;
    if (r < kDictionaryShare) w = misheard(entries[rng() % kEntries], rng);
    else if (r < kDictionaryShare + 2) w = (rng() % 2) ? "tre fyra fem" : "noll sju noll ett två";
    else if (r < kDictionaryShare + 3) w = "anna punkt berg snabel-a firma punkt se";
    else if (r < kDictionaryShare + 4) w = (rng() % 2) ? "öh" : "eh";
    else if (r < kDictionaryShare + 5) w = (rng() % 2) ? "ny rad" : "dörva";
    else w = words[rng() % words.size()];
    if (sentenceStart) w = capitalised(w);
    out += w;
    sentenceStart = rng() % 12 == 0;
    out += sentenceStart ? ". " : (rng() % 15 == 0 ? ", " : " ");
  }
  return out;
}

struct Fixture {
  std::vector<DictionaryEntry> entries = dictionary();
  std::vector<DictionaryEntry> withReplacements = replacementEntries();
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "dorvu-text-scale-bench";
  UserDefaults defaults{folder / "settings.json", folder / "managed.json"};
  std::vector<DictionaryEntry> itTerms = bundledITTerms(kLanguage, defaults);
  std::unordered_set<std::string> known{everydayWords().begin(), everydayWords().end()};
  SpellingCorrections::Lexicon lexicon = [this](const std::string& w, const std::string&) {
    return std::optional<bool>(known.contains(w));
  };
  ReplacementEngine::Rules rules = dictationRules(lexicon);
  std::map<int64_t, std::string> texts;

  const std::string& text(int64_t bytes) {
    auto& t = texts[bytes];
    if (t.empty()) t = dictatedText(static_cast<size_t>(bytes), entries);
    return t;
  }
  std::string dictionaryPass(const std::string& t) const {
    return ReplacementEngine::apply(t, kLanguage, entries, itTerms, rules).text;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

template <typename Step>
void run(benchmark::State& state, Step&& step) {
  const std::string& t = fixture().text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(step(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DictionaryApply(benchmark::State& state) {
  run(state, [](const std::string& t) { return fixture().dictionaryPass(t); });
}
void BM_SoundAlikes(benchmark::State& state) {
  auto& f = fixture();
  run(state, [&](const std::string& t) {
    return SpellingCorrections::correctSoundAlikes(t, kLanguage, f.entries, f.lexicon);
  });
}
void BM_SpokenPhrases(benchmark::State& state) {
  auto& f = fixture();
  run(state, [&](const std::string& t) { return SpellingCorrections::correctSpokenPhrases(t, kLanguage, f.entries); });
}
void BM_CompactForms(benchmark::State& state) {
  auto& f = fixture();
  run(state,
      [&](const std::string& t) { return SpellingCorrections::joinCompactForms(t, kLanguage, f.entries, f.lexicon); });
}
void BM_ReplacePhrases(benchmark::State& state) {
  auto& f = fixture();
  run(state, [&](const std::string& t) { return ReplacementEngine::replacePhrases(t, f.withReplacements); });
}
void BM_BrandName(benchmark::State& state) {
  const std::vector<text::DictionaryTerm> terms = {
      {"Dorvu", {"Dörva", "Derya"}, std::string("Dorvu"), true, std::nullopt, true, std::string(kBrandNameSeedID)}};
  run(state, [&](const std::string& t) { return text::BrandName::apply(t, kLanguage, terms); });
}
void BM_SpokenAddresses(benchmark::State& state) {
  run(state, [](const std::string& t) { return text::SpokenAddresses::apply(t, kLanguage); });
}
void BM_SpokenDigits(benchmark::State& state) {
  run(state, [](const std::string& t) { return text::SpokenDigits::apply(t, kLanguage); });
}
void BM_Spacing(benchmark::State& state) {
  run(state, [](const std::string& t) {
    dictation::DictationSpacing::PasteInput in;
    in.text = t;
    return dictation::DictationSpacing::decideAtPaste(in);
  });
}
void BM_Fillers(benchmark::State& state) {
  run(state, [](const std::string& t) { return transcripts::TranslationText::withoutFillers(t, kLanguage); });
}
void BM_FactGuard(benchmark::State& state) {
  // The clean-up's answer: the dictation with its hesitations gone.
  const std::string answer = transcripts::TranslationText::withoutFillers(fixture().text(state.range(0)), kLanguage);
  run(state, [&](const std::string& t) { return text::FactGuard::check(t, answer, kLanguage); });
}
void BM_DictationCommands(benchmark::State& state) {
  run(state, [](const std::string& t) { return text::DictationCommands::apply(t, kLanguage); });
}
// Everything between the recogniser and the clean-up, then the spacing at the paste.
void chain(benchmark::State& state, bool commands) {
  auto& f = fixture();
  run(state, [&](const std::string& t) {
    auto prepared = dictation::prepareDictatedText(
        t, kLanguage, [&](const std::string& s) { return f.dictionaryPass(s); }, commands);
    dictation::DictationSpacing::PasteInput in;
    in.text = std::move(prepared.text);
    return dictation::DictationSpacing::decideAtPaste(in);
  });
}
void BM_ChainWithCommands(benchmark::State& state) { chain(state, true); }
void BM_ChainWithoutCommands(benchmark::State& state) { chain(state, false); }

int64_t maxBytes() {
  const char* v = std::getenv("DORVU_TEXT_SCALE_MAX_BYTES");
  return v ? std::atoll(v) : int64_t(1) << 20;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t kb : {4, 16, 64, 1024})
    if (kb * 1024 <= maxBytes()) b->Arg(kb * 1024);
  b->Unit(benchmark::kMillisecond)->MinTime(0.2);
}

BENCHMARK(BM_DictionaryApply)->Apply(sizes);
BENCHMARK(BM_SoundAlikes)->Apply(sizes);
BENCHMARK(BM_SpokenPhrases)->Apply(sizes);
BENCHMARK(BM_CompactForms)->Apply(sizes);
BENCHMARK(BM_ReplacePhrases)->Apply(sizes);
BENCHMARK(BM_BrandName)->Apply(sizes);
BENCHMARK(BM_SpokenAddresses)->Apply(sizes);
BENCHMARK(BM_SpokenDigits)->Apply(sizes);
BENCHMARK(BM_Spacing)->Apply(sizes);
BENCHMARK(BM_Fillers)->Apply(sizes);
BENCHMARK(BM_FactGuard)->Apply(sizes);
BENCHMARK(BM_DictationCommands)->Apply(sizes);
BENCHMARK(BM_ChainWithCommands)->Apply(sizes);
BENCHMARK(BM_ChainWithoutCommands)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printGrowth();
  benchmark::Shutdown();
  std::filesystem::remove_all(fixture().folder);
  return 0;
}
