// The Transcribe page's search over 2,000 one-hour meetings (about 100 MB of text): how long one
// keystroke holds the interface thread (the end of the typing pause, and the arrival of the hits
// when the search runs elsewhere), beside one search itself. The queries: one word no meeting
// holds (every meeting is read to its end) and two common words (the 100 hits are found early).
//
// The file builds against the page before its search left the interface thread too (the parts
// that page lacks are left out), so that one alternating run of both builds compares like for
// like: DORVU_BENCH_CORES pins each run to the same cores.
#include <benchmark/benchmark.h>

#include <thread>

#include "storage/transcript_fixtures.h"
#include "transcribe/transcribe_fixture.h"

namespace {

using namespace dorvu;
using namespace dorvu::ui;

constexpr int kMeetings = 2000;
constexpr int kMinutes = 60;

template <class Deps>
concept SearchesOffInterface = requires(Deps d) {
  d.offInterface;
};

// Hands searches to `lib`'s list where the page can run them elsewhere; the checks sit in a
// template so that a page without that part still builds.
template <class Deps, class Library>
void handSearchesTo(Deps& d, Library& lib) {
  if constexpr (SearchesOffInterface<Deps>)
    d.offInterface = [&lib](std::function<std::function<void()>()> work) { lib.handed.push_back(std::move(work)); };
}

// `Search` stands for TranscriptSearch so that the part the older page lacks is not looked at.
template <class Store, class Search = TranscriptSearch>
std::vector<TranscriptSearch::Result> searchAll(Store& store, const char* query) {
  if constexpr (requires { store.searchLibrary(); })
    return Search::results(Search::locate(store.searchLibrary(), query), query, store.transcripts());
  else return store.search(query);
}

// The library in memory (the store has no key, so nothing is written) and a page over it.
struct LongLibrary {
  dorvu::test::TempDir dir;
  ui::test::ManualExecutor main;
  DorvuLogger log{{dir / "logs", true}};
  TranscriptStore store{{main, dir / "transcripts", [] { return std::optional<crypto::SymmetricKey>(); }, log}, false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  ProjectLibrary projects{dir / "projects.json", [] { return std::optional<crypto::SymmetricKey>(); }};
  ui::test::ScriptedQueue queue{store};
  NavigationState nav{SidebarItem::Transcribe};
  ui::test::ManualTimers timers;
  // The searches handed elsewhere, waiting for the benchmark to run them.
  std::vector<std::function<std::function<void()>()>> handed;

  LongLibrary() {
    for (auto& t : bench::makeMeetings(kMeetings, kMinutes, false)) store.save(t);
  }
  ~LongLibrary() { store.drained().wait(); }

  TranscribePaneDeps deps(bool offInterface) {
    TranscribePaneDeps d{store, queue, defaults, nav};
    d.projects = &projects;
    d.after = timers.port();
    d.now = [] { return ui::test::testNow(); };
    d.calendar = ui::test::testCalendar();
    if (offInterface) handSearchesTo(d, *this);
    return d;
  }
};

LongLibrary& library() {
  static LongLibrary* shared = new LongLibrary;  // kept to the end: benchmarks share one library
  return *shared;
}

// One keystroke after the pause, as much of it as the interface thread does; with the search
// elsewhere, the search itself runs on another thread outside the timing, and its hits are then
// applied inside it. After each change the page redraws as it does: its header (asked twice) and
// its list area.
void keystroke(benchmark::State& state, bool offInterface, const char* query) {
  LongLibrary& lib = library();
  TranscribePane pane(lib.deps(offInterface));
  bool changed = false;
  pane.onChange = [&changed] { changed = true; };
  auto redraw = [&] {
    if (!changed) return;
    changed = false;
    benchmark::DoNotOptimize(pane.header());
    benchmark::DoNotOptimize(pane.header());
    benchmark::DoNotOptimize(pane.listArea());
  };
  pane.pageAppeared();
  const std::string words[] = {query, std::string(query) + " "};
  size_t hits = 0, n = 0;
  auto once = [&](bool timed) {
    pane.setSearch(words[n++ % 2]);
    redraw();
    lib.timers.advance(TranscribePane::kSearchWait);
    redraw();
    for (auto& work : lib.handed) {
      if (timed) state.PauseTiming();
      std::function<void()> answer;
      std::thread([&] { answer = work(); }).join();
      if (timed) state.ResumeTiming();
      if (answer) answer();
      redraw();
    }
    lib.handed.clear();
    hits = pane.results().size();
  };
  once(false);  // the first search prepares every meeting's text: not a keystroke's cost
  for (auto _ : state) once(true);
  state.counters["hits"] = double(hits);
}

void BM_KeystrokeOnInterfaceThread(benchmark::State& state, const char* query) { keystroke(state, false, query); }

void BM_KeystrokeWithSearchElsewhere(benchmark::State& state, const char* query) {
  if constexpr (!SearchesOffInterface<TranscribePaneDeps>) {
    state.SkipWithError("this build searches on the interface thread only");
    return;
  }
  keystroke(state, true, query);
}

// One search of the library, wherever it runs.
void BM_OneSearch(benchmark::State& state, const char* query) {
  LongLibrary& lib = library();
  size_t hits = 0;
  benchmark::DoNotOptimize(searchAll(lib.store, query));
  for (auto _ : state) hits = searchAll(lib.store, query).size();
  state.counters["hits"] = double(hits);
}

BENCHMARK_CAPTURE(BM_OneSearch, absent_word, "zzyzx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneSearch, two_common_words, "budget forecast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeystrokeOnInterfaceThread, absent_word, "zzyzx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeystrokeOnInterfaceThread, two_common_words, "budget forecast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeystrokeWithSearchElsewhere, absent_word, "zzyzx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeystrokeWithSearchElsewhere, two_common_words, "budget forecast")->Unit(benchmark::kMillisecond);

}  // namespace
