// The Transcribe page over 5,000 transcripts: building what its list area shows (days, folded
// short recordings, project dots, and the rows drawn first), and one keystroke of the search on
// the store's prepared texts, beside the same search folding every transcript afresh. The aims
// are 50 ms for the build and one frame (16 ms) per keystroke.
#include <benchmark/benchmark.h>

#include "transcribe/transcribe_fixture.h"

namespace {

using namespace dorvu;
using namespace dorvu::ui;

constexpr size_t kTranscripts = 5000;
constexpr int kRowsDrawnFirst = 40;

// A page over a library in memory: the store is given no key, so nothing is written to disk.
struct Library {
  dorvu::test::TempDir dir;
  ui::test::ManualExecutor main;
  DorvuLogger log{{dir / "logs", true}};
  TranscriptStore store{{main, dir / "transcripts", [] { return std::optional<crypto::SymmetricKey>(); }, log}, false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  ProjectLibrary projects{dir / "projects.json", [] { return std::optional<crypto::SymmetricKey>(); }};
  ui::test::ScriptedQueue queue{store};
  NavigationState nav{SidebarItem::Transcribe};
  ui::test::ManualTimers timers;
  std::unique_ptr<TranscribePane> pane;

  Library() {
    const auto list = ui::test::sampleLibrary(kTranscripts, ui::test::testNow());
    for (const auto& t : list) store.save(t);
    ui::test::fileSome(projects, list);
    TranscribePaneDeps d{store, queue, defaults, nav};
    d.projects = &projects;
    d.after = timers.port();
    d.now = [] { return ui::test::testNow(); };
    d.calendar = ui::test::testCalendar();
    pane = std::make_unique<TranscribePane>(d);
  }
  ~Library() { store.drained().wait(); }
};

Library& library() {
  static Library* shared = new Library;  // kept to the end: benchmarks share one library
  return *shared;
}

void BM_PageModelBuild(benchmark::State& state) {
  Library& lib = library();
  size_t items = 0;
  for (auto _ : state) {
    const auto area = lib.pane->listArea();
    int drawn = 0;
    for (const auto& item : area.items) {
      if (item.kind != TranscribePane::ListItem::Kind::Row) continue;
      benchmark::DoNotOptimize(lib.pane->row(item));
      if (++drawn == kRowsDrawnFirst) break;
    }
    items = area.items.size();
  }
  state.counters["items"] = double(items);
}
BENCHMARK(BM_PageModelBuild)->Unit(benchmark::kMillisecond);

// Each keystroke of "budget sync" runs the search it would after the pause (the store's prepared
// texts, made as the transcripts were saved and then kept up to date), here in place, and builds
// the hits the list shows.
void BM_SearchKeystroke(benchmark::State& state) {
  Library& lib = library();
  const std::string query = "budget sync";
  size_t hits = 0;
  for (auto _ : state) {
    for (size_t n = 1; n <= query.size(); ++n) {
      lib.pane->setSearch(query.substr(0, n));
      lib.timers.advance(TranscribePane::kSearchWait);
      hits = lib.pane->listArea().results.size();
    }
  }
  state.counters["keystrokes"] = double(query.size());
  state.counters["hits"] = double(hits);
  state.SetItemsProcessed(int64_t(state.iterations() * query.size()));
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// The search alone, like for like: each keystroke on the store's prepared texts, and the same
// keystrokes folding every transcript's text afresh, as without them.
void BM_StoreSearchPrepared(benchmark::State& state) {
  Library& lib = library();
  const std::string query = "budget sync";
  for (auto _ : state)
    for (size_t n = 1; n <= query.size(); ++n) {
      const std::string typed = query.substr(0, n);
      benchmark::DoNotOptimize(TranscriptSearch::results(TranscriptSearch::locate(lib.store.searchLibrary(), typed),
                                                         typed, lib.store.transcripts()));
    }
  state.SetItemsProcessed(int64_t(state.iterations() * query.size()));
}
BENCHMARK(BM_StoreSearchPrepared)->Unit(benchmark::kMillisecond);

void BM_StoreSearchWithoutIndex(benchmark::State& state) {
  Library& lib = library();
  const std::string query = "budget sync";
  for (auto _ : state)
    for (size_t n = 1; n <= query.size(); ++n)
      benchmark::DoNotOptimize(TranscriptSearch::search(lib.store.transcripts(), query.substr(0, n)));
  state.SetItemsProcessed(int64_t(state.iterations() * query.size()));
}
BENCHMARK(BM_StoreSearchWithoutIndex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
