// The Transcribe page's search with its widgets, over 2,000 one-hour meetings: how long the
// interface thread is held when a common word is typed (the search itself runs elsewhere, outside
// the timing, as in the program) until its hits are shown, laid out and painted; and, with the
// hits on screen, the longest hold of a scroll through them to their end. The words alternate
// between "budget" and "forecast", both in every meeting, so each keystroke brings 100 other
// cards. The aim: no hold over 100 ms. Run offscreen.
//
// Only the page's public face is used, so that one alternating run of two builds compares like
// for like (DORVU_BENCH_CORES, or taskset, pins each run to the same cores).
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QScrollBar>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "storage/transcript_fixtures.h"
#include "transcribe/transcribe_fixture.h"
#include "ui/kit/theme.h"
#include "ui/transcribe/search_results_view.h"
#include "ui/transcribe/transcribe_page.h"

namespace {

using namespace dorvu;
using namespace dorvu::ui;
using Clock = std::chrono::steady_clock;

constexpr int kMeetings = 2000;
constexpr int kMinutes = 60;
constexpr int kWidth = 1180, kHeight = 760;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

QApplication& app() {
  static int argc = 1;
  static char name[] = "transcript_search_view_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    Theme::shared().loadFonts();
    return a;
  }();
  return *instance;
}

// The store's file work reports back through the event loop, as in the program.
class LoopExecutor final : public Executor {
 public:
  void post(std::function<void()> work) override { QTimer::singleShot(0, qApp, std::move(work)); }
  bool isCurrent() const override { return true; }
};

// The library in memory (the store has no key, so nothing is written) and the page over it.
struct SearchPage {
  dorvu::test::TempDir dir;
  LoopExecutor main;
  DorvuLogger log{{dir / "logs", true}};
  TranscriptStore store{{main, dir / "transcripts", [] { return std::optional<crypto::SymmetricKey>(); }, log}, false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  ProjectLibrary projects{dir / "projects.json", [] { return std::optional<crypto::SymmetricKey>(); }};
  ui::test::ScriptedQueue queue{store};
  NavigationState nav{SidebarItem::Transcribe};
  ui::test::ManualTimers timers;
  // The searches handed elsewhere, waiting for the benchmark to run them.
  std::vector<std::function<std::function<void()>()>> handed;
  std::unique_ptr<TranscribePage> page;
  QImage frame{kWidth, kHeight, QImage::Format_ARGB32_Premultiplied};

  SearchPage() {
    app();
    for (auto& t : bench::makeMeetings(kMeetings, kMinutes, false)) store.save(t);
    TranscribePaneDeps d{store, queue, defaults, nav};
    d.projects = &projects;
    d.after = timers.port();
    d.now = [] { return ui::test::testNow(); };
    d.calendar = ui::test::testCalendar();
    d.offInterface = [this](std::function<std::function<void()>()> work) { handed.push_back(std::move(work)); };
    page = std::make_unique<TranscribePage>(TranscribePageDeps{d, nullptr});
    page->resize(kWidth, kHeight);
    page->show();
    settle();
  }
  ~SearchPage() {
    page.reset();
    store.drained().wait();
  }

  void settle() {
    for (int i = 0; i < 4; ++i) {
      QApplication::processEvents();
      timers.advance(0);
    }
  }
  // What the screen shows next: laid out and painted.
  void paint() {
    QApplication::processEvents();
    // What the event loop deletes once it is back: the cards given up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QPainter painter(&frame);
    page->render(&painter);
  }
  // Runs the searches handed elsewhere on a thread of their own, outside the timing, and
  // answers how long that took.
  Clock::duration searchElsewhere() {
    const auto start = Clock::now();
    std::vector<std::function<void()>> answers;
    for (auto& work : handed) std::thread([&] { answers.push_back(work()); }).join();
    handed.clear();
    const auto spent = Clock::now() - start;
    for (auto& answer : answers)
      if (answer) answer();
    return spent;
  }
  // The interface thread's two holds of a keystroke: the field's change on screen, and, after
  // the pause and the search elsewhere, the hits on screen.
  struct Holds {
    Clock::duration keystroke, hits;
  };
  // One keystroke that makes the field read `text` (as typing does: an edit of the user's).
  Holds type(const std::string& text) {
    Holds h;
    auto start = Clock::now();
    page->searchField()->selectAll();
    page->searchField()->insert(QString::fromStdString(text));
    paint();
    h.keystroke = Clock::now() - start;
    start = Clock::now();
    timers.advance(TranscribePane::kSearchWait);
    const auto elsewhere = searchElsewhere();
    paint();
    h.hits = Clock::now() - start - elsewhere;
    return h;
  }
};

SearchPage& library() {
  static SearchPage* shared = new SearchPage;  // kept to the end: benchmarks share one library
  return *shared;
}

void BM_TypingACommonWord(benchmark::State& state) {
  SearchPage& p = library();
  const char* words[] = {"budget", "forecast"};
  size_t n = 0;
  p.type(words[n++ % 2]);  // the first search prepares every meeting's text: not a keystroke's cost
  double longest = 0;
  for (auto _ : state) {
    const auto held = p.type(words[n++ % 2]);
    longest = std::max({longest, ms(held.keystroke), ms(held.hits)});
    state.SetIterationTime(std::chrono::duration<double>(held.keystroke + held.hits).count());
  }
  state.counters["longest_hold_ms"] = longest;
  state.counters["hits"] = double(p.page->model().results().size());
  state.counters["cards_built"] =
      double(p.page->results()->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^result-"))).size());
}
BENCHMARK(BM_TypingACommonWord)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

// With a word's 100 hits on screen, a page down at a time to the end: the longest step.
void BM_ScrollingThroughTheHits(benchmark::State& state) {
  SearchPage& p = library();
  const char* words[] = {"budget", "forecast"};
  size_t n = 0;
  double longest = 0;
  int steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.type(words[n++ % 2]);
    state.ResumeTiming();
    QScrollBar* bar = p.page->results()->verticalScrollBar();
    Clock::duration all{};
    for (steps = 0; bar->value() < bar->maximum() && steps < 1000; ++steps) {
      const auto start = Clock::now();
      bar->setValue(bar->value() + bar->pageStep());
      p.paint();
      const auto step = Clock::now() - start;
      all += step;
      longest = std::max(longest, ms(step));
    }
    state.SetIterationTime(std::chrono::duration<double>(all).count());
  }
  state.counters["longest_step_ms"] = longest;
  state.counters["steps"] = steps;
}
BENCHMARK(BM_ScrollingThroughTheHits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
