// The History page over 10,000 dictations: building its search index when the list changes, one
// keystroke of the search (the filter alone, and the filter with the rows in view made again),
// and the mirror's reload. The aim is one frame (16 ms) per keystroke. Run offscreen.
#include <QApplication>
#include <QLineEdit>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include <unistd.h>

#include "dictionary/dictionary_store.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "ui/home/history_bridge.h"
#include "ui/home/history_list.h"
#include "ui/home/history_list_model.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/theme.h"

namespace {

using namespace dorvu;
using namespace dorvu::ui;

// The application is made on the first call, kept in a static pointer and not deleted.
// QApplication holds on to argc and argv for its whole life, so both are static too. The platform
// variable has to be set before the constructor runs, because Qt picks its platform plugin there.
QApplication& app() {
  static int argc = 1;
  static char name[] = "history_page_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *instance;
}

// Ten thousand dictations of 10 to 40 words, a fifth of them Swedish (not ASCII), one a minute.
std::vector<HistoryEntry> dictations(size_t count) {
  static const char* kWords[] = {"the",      "budget",  "meeting", "tomorrow", "Kubernetes", "cluster", "deploy",
                                 "customer", "invoice", "please",  "send",     "report",     "Anna",    "mötet",
                                 "kommer",   "sent",    "på",      "fredag",   "GitHub",     "review",  "notes"};
  // The seed is fixed, so each run draws the same texts; only the timestamps move with the clock.
  std::mt19937 random(7);
  std::vector<HistoryEntry> out;
  // The clock is read once, which keeps entries exactly a minute apart, newest first: entry-0 is
  // now and entry-9999 is 9,999 minutes (just under seven days) earlier.
  const auto now = std::chrono::system_clock::now();
  for (size_t i = 0; i < count; ++i) {
    HistoryEntry e;
    e.id = "entry-" + std::to_string(i);
    e.timestamp = now - std::chrono::minutes(i);
    const size_t words = 10 + random() % 31;
    const bool swedish = random() % 5 == 0;
    for (size_t w = 0; w < words; ++w) {
      size_t k = random() % std::size(kWords);
      // Places 13 to 17 of kWords are the Swedish words, "mötet" to "fredag". An English entry
      // that draws one gets "the" instead, while a Swedish entry draws from the whole list and so
      // mixes both. Reordering kWords means changing this range.
      if (!swedish && (k >= 13 && k <= 17)) k = 0;
      e.rawText += (w ? " " : "") + std::string(kWords[k]);
    }
    e.cleanText = e.rawText + ".";
    // Only the first byte is raised, which is enough while each word in kWords starts with an
    // ASCII letter. With at least ten words, the text is not empty here.
    e.cleanText[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(e.cleanText[0])));
    out.push_back(std::move(e));
  }
  return out;
}

// The changing calls do nothing, so the list stays as the benchmark set it. entries() hands out a
// reference to that list, not a copy.
class MemoryHistory final : public HistorySource {
 public:
  std::vector<HistoryEntry> list;
  const std::vector<HistoryEntry>& entries() const override { return list; }
  void removeEntries(const std::string&) override {}
  void restore(const HistoryEntry&) override {}
  void clearAll() override {}
  std::filesystem::path supportFolder() const override { return "/tmp"; }
};

const std::vector<HistoryEntry>& tenThousand() {
  static const std::vector<HistoryEntry> list = dictations(10000);
  return list;
}

// The queries a person types, one keystroke at a time.
const std::vector<std::string> kKeystrokes = {"b", "bu", "bud", "budg", "budge", "budget",
                                              "k", "ku", "kub", "m",    "mö",    "möt"};

void HistorySearchIndex10k(benchmark::State& state) {
  for (auto _ : state) {
    // A new filter for each round makes the index start from nothing each time.
    HistoryFilter filter;
    filter.index(tenThousand());
    benchmark::DoNotOptimize(filter.size());
  }
}
BENCHMARK(HistorySearchIndex10k)->Unit(benchmark::kMillisecond);

// The index is built before the loop, so only the filtering is timed. The twelve queries are taken
// in turn and the thirteenth round starts again at "b", so the result is a mean over short and
// long queries.
void HistorySearchKeystroke10k(benchmark::State& state) {
  HistoryFilter filter;
  filter.index(tenThousand());
  size_t k = 0;
  for (auto _ : state) {
    auto visible = filter.visible(std::nullopt, kKeystrokes[k++ % kKeystrokes.size()]);
    benchmark::DoNotOptimize(visible.data());
  }
}
BENCHMARK(HistorySearchKeystroke10k)->Unit(benchmark::kMillisecond);

// The whole keystroke of the page: the filter, then the rows in view made and placed.
void HistoryPageKeystroke10k(benchmark::State& state) {
  app();
  const auto folder = std::filesystem::temp_directory_path() / ("dorvu-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    DorvuLogger log({folder / "Logs", false});
    UserDefaults defaults(folder / "settings.json", {});
    DictionaryStore dictionary({defaults, log, {}, {}});
    MemoryHistory history;
    history.list = tenThousand();
    NotificationCenter center;
    ManualQueue main;
    HistoryBridge bridge({history, dictionary, center, main, [] { return true; }});
    HistoryListActions actions(bridge, {});
    HistoryHalf::Services s;
    s.bridge = &bridge;
    s.actions = &actions;
    HistoryHalf half(std::move(s), std::nullopt);
    half.resize(1000, 760);
    half.show();
    // The first showing is worked off here, so that it does not count towards the first keystroke.
    QApplication::processEvents();
    size_t k = 0;
    for (auto _ : state) {
      // Neighbouring queries differ, also where "möt" wraps round to "b", so the text changes each
      // time; QLineEdit sends no change signal for equal text.
      half.searchField()->edit()->setText(QString::fromStdString(kKeystrokes[k++ % kKeystrokes.size()]));
      benchmark::DoNotOptimize(half.visible().size());
      state.PauseTiming();
      QApplication::processEvents();
      // processEvents leaves deferred deletions waiting, so they are sent by hand; otherwise
      // widgets given to deleteLater would pile up from round to round.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      state.ResumeTiming();
    }
  }
  // The inner scope has ended, so the objects given paths in this folder are gone before it is
  // removed.
  std::filesystem::remove_all(folder);
}
BENCHMARK(HistoryPageKeystroke10k)->Unit(benchmark::kMillisecond);

// Needs no QApplication, as no widget is made. The list stays the same between rounds, so each
// reload meets the same 10,000 entries.
void HistoryMirrorReload10k(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / ("dorvu-bench-mirror-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    DorvuLogger log({folder / "Logs", false});
    UserDefaults defaults(folder / "settings.json", {});
    DictionaryStore dictionary({defaults, log, {}, {}});
    MemoryHistory history;
    history.list = tenThousand();
    NotificationCenter center;
    ManualQueue main;
    HistoryBridge bridge({history, dictionary, center, main, [] { return true; }});
    for (auto _ : state) {
      bridge.reload();
      benchmark::DoNotOptimize(bridge.entries().data());
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(HistoryMirrorReload10k)->Unit(benchmark::kMillisecond);

}  // namespace
