// Loading and saving a dictation history of 10,000 entries: seal + atomic write, read + open +
// decode. The store caps itself at about 100, so this is the worst case of a history that
// grew through set-aside merges or an old uncapped file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "history_fixtures.h"
#include "platform/notification_center.h"
#include "platform/secrets/fake_secret_store.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_store.h"
#include "storage/keychain_helper.h"

namespace {

using namespace dorvu;

// Times writing and reading a 10,000-entry history through a real HistoryStore in a temporary
// folder, with a fake secret store behind the keychain. One Env, created by env() on first use,
// holds the store, its dependencies and the sample entries, and both benchmarks share it. Its
// constructor lets the store finish its start-up work before the entries are made.
struct Env {
  // Stays the first member: log, keychain and defaults are built from this path, and members are
  // initialised in declaration order.
  std::filesystem::path dir;
  DorvuLogger log;
  KeychainHelper keychain;
  ManualQueue main;
  NotificationCenter center;
  UserDefaults defaults;
  std::unique_ptr<HistoryStore> store;
  std::vector<HistoryEntry> entries;

  Env()
      : dir(makeDir()),
        log({dir / "Logs", true}),
        keychain(std::make_unique<FakeSecretStore>(), dir / "keyring-backend", log),
        defaults(dir / "settings.json", {}) {
    store = std::make_unique<HistoryStore>(HistoryStore::Deps{main, keychain, defaults, log, center, dir});
    // Background I/O is waited for first, then the main queue is drained, so that start-up work
    // does not spill into the timings.
    store->waitForIO();
    main.drain();
    for (int i = 0; i < 10000; ++i)
      entries.push_back(bench::sampleDictation("3F2504E0-4F89-11D3-9A0C-0305E82C" + std::to_string(1000 + i), i));
  }
  ~Env() {
    // The store must be gone before its folder is removed.
    store.reset();
    std::filesystem::remove_all(dir);
  }
  static std::filesystem::path makeDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvu-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
  }
};

Env& env() {
  static Env e;
  return e;
}

void BM_HistorySave10k(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) benchmark::DoNotOptimize(e.store->writeFile(e.entries));
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(e.store->fileURL()));
}
BENCHMARK(BM_HistorySave10k)->Unit(benchmark::kMillisecond);

void BM_HistoryLoad10k(benchmark::State& state) {
  auto& e = env();
  // Writes the file itself, so that loading does not depend on the save benchmark having run, as
  // under a filter.
  if (!e.store->writeFile(e.entries)) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto loaded = e.store->readFile();
    if (loaded.size() != e.entries.size()) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_HistoryLoad10k)->Unit(benchmark::kMillisecond);

}  // namespace
