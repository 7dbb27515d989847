// Loading the dictation history and the notes from files of about 4 KB, 1 MB and 60 MB (a
// history grown through merges of set-aside copies, a notes list of years), and from an empty
// file, which holds nothing and is left for the next save. Each load reads, opens and decodes
// the whole file on the store's queue.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "history_fixtures.h"
#include "platform/notification_center.h"
#include "platform/secrets/fake_secret_store.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_store.h"
#include "storage/keychain_helper.h"
#include "storage/notes_store.h"

namespace {

using namespace dorvu;

// The pattern must be a modifiable string: mkdtemp writes the chosen name over the X's, and the
// path is made from the result.
std::filesystem::path makeDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dorvu-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// The folder is declared first because the log and the keychain take paths inside it, and the log
// comes before the keychain that is given it.
struct Keys {
  std::filesystem::path dir = makeDir();
  DorvuLogger log{{dir / "Logs", true}};
  KeychainHelper keychain{std::make_unique<FakeSecretStore>(), dir / "keyring-backend", log};
  ManualQueue main;
  ~Keys() { std::filesystem::remove_all(dir); }
};

void BM_HistoryLoad(benchmark::State& state) {
  Keys k;
  NotificationCenter center;
  UserDefaults defaults(k.dir / "settings.json", {});
  HistoryStore store(HistoryStore::Deps{k.main, k.keychain, defaults, k.log, center, k.dir});
  // Lets the work begun by the constructor finish, on the queue and then on the main side, before
  // the file to be measured is put in place.
  store.waitForIO();
  k.main.drain();
  const auto count = size_t(state.range(0));
  std::vector<HistoryEntry> entries;
  // Adding the index to a twelve-digit base keeps the id's last group at twelve digits, up to
  // 100000169999 for the largest run.
  for (size_t i = 0; i < count; ++i)
    entries.push_back(bench::sampleDictation("3F2504E0-4F89-11D3-9A0C-" + std::to_string(100000000000 + i), int(i)));
  // Zero entries means a file of no bytes, not an encoded empty list. Opening the stream also
  // creates the file, so its size can be read at the end.
  if (count == 0) std::ofstream(store.fileURL(), std::ios::trunc).flush();
  else if (!store.writeFile(entries)) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto loaded = store.readFile();
    // A load that came back short would look fast, so a differing count is reported as an error.
    if (loaded.size() != count) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["bytes"] = double(std::filesystem::file_size(store.fileURL()));
}
BENCHMARK(BM_HistoryLoad)->ArgName("entries")->Arg(0)->Arg(10)->Arg(2600)->Arg(170000)->Unit(benchmark::kMillisecond);

void BM_NotesLoad(benchmark::State& state) {
  Keys k;
  const auto file = k.dir / "notes.json";
  const NotesStore::Deps deps{k.main, [&k] { return k.keychain.historyKey(); }, k.log, file};
  const auto count = size_t(state.range(0));
  if (count == 0) {
    std::ofstream(file, std::ios::trunc).flush();
  } else {
    std::vector<DorvuNote> notes;
    for (size_t i = 0; i < count; ++i) {
      DorvuNote n;
      n.id = Uuid::random();
      n.text = "Call the dentist about moving Thursday's appointment to the week after, note " + std::to_string(i);
      n.createdAt = std::chrono::system_clock::now() - std::chrono::minutes(i);
      notes.push_back(std::move(n));
    }
    NotesStore writer(deps);
    // The constructor starts a load, so it is completed before the notes are restored. The second
    // wait and drain let the save finish before the timed stores open the file.
    writer.waitForIO();
    k.main.drain();
    writer.restore(notes);
    writer.waitForIO();
    k.main.drain();
  }
  for (auto _ : state) {
    // A new store per pass, since loading is part of its construction. The list can be checked
    // only after the queue has finished and the main side has been drained.
    NotesStore store(deps);
    store.waitForIO();
    k.main.drain();
    if (store.notes().size() != count) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(store.notes());
  }
  state.counters["bytes"] = double(std::filesystem::file_size(file));
}
// At roughly 200 bytes a note, 20, 5,000 and 320,000 notes give the three file sizes named at the
// top.
BENCHMARK(BM_NotesLoad)->ArgName("notes")->Arg(0)->Arg(20)->Arg(5000)->Arg(320000)->Unit(benchmark::kMillisecond);

}  // namespace
