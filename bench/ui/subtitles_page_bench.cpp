// The Subtitles page over 100 and 1,000 subtitled films, on the window's thread: a refresh when
// nothing the page shows has changed (the list's key, made from every row as it would be drawn,
// and the chosen film looked up), and one after a film was renamed, which draws the list again.
// The chosen film is two hours long (18,000 timed words); the others are short.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "subtitles/flow_fakes.h"
#include "ui/kit/theme.h"
#include "ui/subtitles/subtitles_page.h"

namespace {

using namespace dorvu;
using dorvu::subtitles::SubtitleFlowModel;
using dorvu::subtitles::SubtitleSession;

QApplication& app() {
  static int argc = 1;
  static char name[] = "subtitles_page_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    ui::Theme::shared().loadFonts();
    return a;
  }();
  return *instance;
}

Transcript film(size_t index, size_t words) {
  Transcript t;
  t.title = "Film " + std::to_string(index);
  t.purposeRaw = "subtitles";
  t.createdAt = Date(1'700'000'000.0 + double(index) * 60);
  t.duration = double(words) * 0.4;
  t.status.kind = Transcript::Status::Kind::Done;
  std::vector<TimedWord> timed;
  for (size_t w = 0; w < words; ++w)
    timed.push_back({w % 9 ? "ord" : "Ord.", double(w) * 0.4, double(w) * 0.4 + 0.3, {}});
  t.paragraphs.push_back(Transcript::Paragraph::fromWords(std::move(timed), {}));
  return t;
}

struct Page {
  subtitles::test::Flow f;
  SubtitleSession session{
      {[this](const std::string& l) { return std::make_unique<SubtitleFlowModel>(f.services(), l); },
       [] { return std::string("sv"); },
       {}}};
  std::vector<Transcript> films;
  std::unique_ptr<ui::subtitles::SubtitlesPane> page;

  explicit Page(size_t count) {
    app();
    for (size_t i = 0; i < count; ++i) {
      films.push_back(film(i, i + 1 == count ? 18000 : 20));
      f.store.save(films.back());
    }
    settle();
    page = std::make_unique<ui::subtitles::SubtitlesPane>(
        ui::subtitles::SubtitlesPane::Services{f.store, session, &f.defaults, {}, {}});
    page->resize(1300, 760);
    page->show();
    settle();
  }
  ~Page() {
    page.reset();
    settle();
  }
  void settle() {
    for (int i = 0; i < 4; ++i) {
      f.settle();
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
};

void BM_RefreshUnchanged(benchmark::State& state) {
  Page p(size_t(state.range(0)));
  for (auto _ : state) p.page->refresh();
}

void BM_RefreshAfterRename(benchmark::State& state) {
  Page p(size_t(state.range(0)));
  size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Transcript renamed = p.films[0];
    renamed.title = "Renamed " + std::to_string(++round);
    p.f.store.save(renamed);
    p.f.settle();
    state.ResumeTiming();
    p.page->refresh();
    state.PauseTiming();
    p.settle();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_RefreshUnchanged)->ArgName("films")->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshAfterRename)->ArgName("films")->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
