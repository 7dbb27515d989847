// The interface's catalogue (a compiled gettext .mo file), read whole once at launch and then
// looked up for every text shown:
//   BM_Read/<file>             MessageCatalogue::read: the file read, every offset and length
//                              checked, the entries sorted; heap_MB is the most it held at once
//   BM_Find/<file>/<lookup>    one lookup in it: a text with a context, a miss (a context of the
//                              same shape that is not there), the form of a counted text for 5
//   BM_ReadHostile/<file>      read of a damaged file, refused or read, with its heap
// Files: catalogues msgfmt compiles at set-up from a made-up .po of about 4 KB, about 1 MB and the
// largest the reader takes (MessageCatalogue::kMaxBytes), and the build's Swedish catalogue
// (po/sv.po). Damaged files: a header claiming 2^32-1 texts, a hash table claiming 2^32-1 slots, a
// plural rule in 10,000 parentheses, a plural rule of 1 MB, and entries that all point at one long
// text (of 64 KB, 1 MB and the largest file).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "heap_peak.h"
#include "platform/internal/message_catalogue.h"

namespace dorvu::internal {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMagic = 0x950412de;
const char* kPoHeader =
    "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";

// Entry i of the made-up catalogue. Like ours, most texts have a context, and one in fifty is
// counted.
bool counted(size_t i) { return i % 50 == 0; }
bool hasContext(size_t i) { return i % 5 != 0; }
std::string poEntry(size_t i) {
  char entry[512];
  if (counted(i))
    std::snprintf(entry, sizeof entry,
                  "msgctxt \"List count %07zu\"\nmsgid \"%%1 item in list %07zu\"\n"
                  "msgid_plural \"%%1 items in list %07zu\"\nmsgstr[0] \"%%1 sak i lista %07zu\"\n"
                  "msgstr[1] \"%%1 saker i lista %07zu\"\n\n",
                  i, i, i, i, i);
  else if (hasContext(i))
    std::snprintf(entry, sizeof entry,
                  "msgctxt \"Settings row %07zu\"\nmsgid \"Show the window of entry %07zu when the program "
                  "starts\"\nmsgstr \"Visa fönstret för post %07zu när programmet startar\"\n\n",
                  i, i, i);
  else std::snprintf(entry, sizeof entry, "msgid \"Entry %07zu was saved\"\nmsgstr \"Post %07zu sparades\"\n\n", i, i);
  return entry;
}
std::string contextKey(size_t i) {
  char key[128];
  std::snprintf(key, sizeof key, "Settings row %07zu\x04Show the window of entry %07zu when the program starts", i, i);
  return key;
}
std::string countedKey(size_t i) {
  char key[96];
  std::snprintf(key, sizeof key, "List count %07zu\x04%%1 item in list %07zu", i, i);
  return key;
}

void putWord(std::string& bytes, size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

// A catalogue laid out as msgfmt lays one out (revision 0, this machine's byte order, the
// originals sorted, then the originals' strings and the translations'), without a hash table.
std::string moFile(std::vector<std::pair<std::string, std::string>> texts) {
  std::sort(texts.begin(), texts.end());
  const auto n = std::uint32_t(texts.size());
  std::string out(28 + 16 * size_t(n), '\0');
  putWord(out, 0, kMagic);
  putWord(out, 8, n);
  putWord(out, 12, 28);
  putWord(out, 16, 28 + 8 * n);
  for (int table = 0; table < 2; ++table)
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::string& s = table == 0 ? texts[i].first : texts[i].second;
      putWord(out, 28 + 8 * (size_t(table) * n + i), std::uint32_t(s.size()));
      putWord(out, 28 + 8 * (size_t(table) * n + i) + 4, std::uint32_t(out.size()));
      out += s;
      out += '\0';
    }
  return out;
}

// `bytes` in all: one table that serves as the originals' and the translations', each of its
// entries pointing at the same text of about half the file.
std::string sharedTextFile(size_t bytes) {
  const size_t n = bytes / 16;
  const size_t text = 28 + 8 * n;
  std::string out(text, '\0');
  putWord(out, 0, kMagic);
  putWord(out, 8, std::uint32_t(n));
  putWord(out, 12, 28);
  putWord(out, 16, 28);
  const size_t length = bytes - text - 1;
  for (size_t i = 0; i < n; ++i) {
    putWord(out, 28 + 8 * i, std::uint32_t(length));
    putWord(out, 28 + 8 * i + 4, std::uint32_t(text));
  }
  out.append(length, 'x');
  out += '\0';
  return out;
}

// A catalogue whose header gives `rule` as its plural rule, with a hundred texts beside it.
std::string ruleFile(const std::string& rule) {
  std::vector<std::pair<std::string, std::string>> texts{
      {"", "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=2; plural=" + rule + ";\n"}};
  for (size_t i = 1; i <= 100; ++i) texts.emplace_back("Entry " + std::to_string(i), "Post " + std::to_string(i));
  return moFile(std::move(texts));
}

// "n != 1 && n != 1 && …", about 1 MB of it: a rule that reads, but no header's.
std::string longRule() {
  std::string rule = "n != 1";
  while (rule.size() < (1u << 20)) rule += " && n != 1";
  return rule;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Sample {
  std::string name;
  fs::path file;
  // For the lookups: a text with a context, one that is not there, a counted text.
  std::string hit, miss, plural;
};

enum SampleIndex { Small, Megabyte, Largest, Swedish, kSamples };
enum HostileIndex { CountMax, HashMax, RuleDeep, RuleLong, Shared64K, Shared1M, SharedLargest, kHostiles };

class Files {
 public:
  Files() {
    std::string pattern = (fs::temp_directory_path() / "dorvu-catalogue-bench-XXXXXX").string();
    m_folder = ::mkdtemp(pattern.data());
    m_samples.resize(kSamples);
    m_samples[Small] = made("4KB", 4 << 10);
    m_samples[Megabyte] = made("1MB", 1 << 20);
    m_samples[Largest] = made("largest", size_t(MessageCatalogue::kMaxBytes));
    m_samples[Swedish] = {"sv", fs::path(DORVU_CATALOGUE_FOLDER) / "sv" / "LC_MESSAGES" / "dorvu.mo",
                          "QPlatformTheme\x04"
                          "Cancel",
                          "QPlatformTheme\x04Not a text of ours",
                          "Session file: first line\x04"
                          "Dorvu session: %1 dictation \xc2\xb7 %2"};

    const std::string small = contents(m_samples[Small].file);
    std::string count = small, hash = small;
    putWord(count, 8, 0xffffffff);
    putWord(hash, 20, 0xffffffff);
    const std::pair<const char*, std::string> hostiles[kHostiles] = {
        {"count_2^32-1", count},
        {"hash_size_2^32-1", hash},
        {"rule_10000_parentheses", ruleFile(std::string(10000, '(') + "n != 1" + std::string(10000, ')'))},
        {"rule_1MB", ruleFile(longRule())},
        {"shared_text_64KB", sharedTextFile(64 << 10)},
        {"shared_text_1MB", sharedTextFile(1 << 20)},
        {"shared_text_largest", sharedTextFile(size_t(MessageCatalogue::kMaxBytes))},
    };
    for (const auto& [name, bytes] : hostiles) {
      m_hostiles.push_back({name, m_folder / (std::string(name) + ".mo")});
      std::ofstream(m_hostiles.back().file, std::ios::binary) << bytes;
    }
  }
  ~Files() { fs::remove_all(m_folder); }

  const Sample& sample(int64_t i) const { return m_samples.at(size_t(i)); }
  const Sample& hostile(int64_t i) const { return m_hostiles.at(size_t(i)); }

 private:
  // Compiles the first `texts` entries; the file's size.
  std::uintmax_t compile(const fs::path& mo, size_t texts) const {
    const fs::path po = m_folder / "made.po";
    {
      std::ofstream out(po);
      out << kPoHeader;
      for (size_t i = 0; i < texts; ++i) out << poEntry(i);
    }
    const std::string command = std::string(DORVU_MSGFMT) + " -o '" + mo.string() + "' '" + po.string() + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "%s failed\n", command.c_str());
      std::exit(1);
    }
    return fs::file_size(mo);
  }
  // The catalogue of the most texts that stays within `bytes`.
  Sample made(const std::string& name, size_t bytes) const {
    const fs::path mo = m_folder / (name + ".mo");
    // Each text costs the same on average, so two sizes give the count, which a step or two mend.
    const double perText = double(compile(mo, 2000) - compile(mo, 1000)) / 1000;
    const double base = double(compile(mo, 1000)) - 1000 * perText;
    auto texts = size_t(std::max(1.0, (double(bytes) - base) / perText));
    for (std::uintmax_t size; (size = compile(mo, texts)) > bytes;)
      texts -= std::min(texts - 1, size_t(double(size - bytes) / perText) + 1);
    size_t middle = texts / 2;
    while (counted(middle) || !hasContext(middle)) ++middle;
    return {name, mo, contextKey(middle), contextKey(9999999), countedKey(texts / 2 / 50 * 50)};
  }

  fs::path m_folder;
  std::vector<Sample> m_samples;
  std::vector<Sample> m_hostiles;
};

const Files& files() {
  static const Files kFiles;
  return kFiles;
}

// The first read's heap and what it read, then the read again and again.
void measureRead(benchmark::State& state, const Sample& sample, bool mayRefuse) {
  state.SetLabel(sample.name);
  const auto bytes = fs::file_size(sample.file);
  {
    const dorvu::bench::HeapPeak peak;
    const auto catalogue = MessageCatalogue::read(sample.file);
    state.counters["heap_MB"] = double(peak.bytes()) / 1e6;
    if (!catalogue && !mayRefuse) {
      state.SkipWithError(("refused: " + catalogue.error().detail).c_str());
      return;
    }
    state.counters["texts"] = catalogue ? double(catalogue->size()) : 0;
    if (mayRefuse) state.SetLabel(sample.name + (catalogue ? " read" : " refused: " + catalogue.error().detail));
  }
  state.counters["file_KB"] = double(bytes) / 1e3;
  for (auto _ : state) benchmark::DoNotOptimize(MessageCatalogue::read(sample.file));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_Read(benchmark::State& state) { measureRead(state, files().sample(state.range(0)), false); }
BENCHMARK(BM_Read)->DenseRange(0, kSamples - 1)->Unit(benchmark::kMicrosecond);

void BM_ReadHostile(benchmark::State& state) { measureRead(state, files().hostile(state.range(0)), true); }
BENCHMARK(BM_ReadHostile)->DenseRange(0, kHostiles - 1)->Unit(benchmark::kMicrosecond);

enum Lookup { HitWithContext, Miss, PluralForm };

void BM_Find(benchmark::State& state) {
  const Sample& sample = files().sample(state.range(0));
  const auto lookup = Lookup(state.range(1));
  const char* names[] = {"hit with a context", "miss", "plural form"};
  state.SetLabel(sample.name + " " + names[lookup]);
  const auto catalogue = MessageCatalogue::read(sample.file);
  if (!catalogue) {
    state.SkipWithError(("refused: " + catalogue.error().detail).c_str());
    return;
  }
  const std::string& key = lookup == HitWithContext ? sample.hit : lookup == Miss ? sample.miss : sample.plural;
  const bool found =
      lookup == PluralForm ? catalogue->findPlural(key, 5).has_value() : catalogue->find(key).has_value();
  if (found != (lookup != Miss)) {
    state.SkipWithError(found ? "the missing text was found" : "the text is not in the catalogue");
    return;
  }
  if (lookup == PluralForm)
    for (auto _ : state) benchmark::DoNotOptimize(catalogue->findPlural(key, 5));
  else
    for (auto _ : state) benchmark::DoNotOptimize(catalogue->find(key));
}
BENCHMARK(BM_Find)->ArgsProduct({{Largest, Swedish}, {HitWithContext, Miss, PluralForm}});

}  // namespace
}  // namespace dorvu::internal
