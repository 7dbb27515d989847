// The detail screen of a finished 1-hour meeting of two speakers (about 10,000 words): from the
// stored record to the screen's first picture (aim: 300 ms), on the pane the screen opens on and
// on the Transcript pane. Beside them, for a ratio, the transcript text view alone given the same
// meeting to its first picture: the part of the work any screen that shows this text must do, so
// the ratio is what the header, the panes, the playback bar and the model add. Run offscreen.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include "detail/detail_fixture.h"
#include "ui/detail/transcript_detail_view.h"
#include "ui/kit/theme.h"
#include "ui/transcript/transcript_text_view.h"

namespace {

using namespace dorvu;
using namespace dorvu::ui;
using namespace dorvu::ui::detail;

constexpr int kWidth = 1000, kHeight = 820;

QApplication& app() {
  static int argc = 1;
  static char name[] = "detail_screen_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    Theme::shared().loadFonts();
    return a;
  }();
  return *instance;
}

Transcript hourMeeting() {
  Transcript t = dorvu::ui::test::longMeeting(1);
  Transcript::UserNote note;
  note.time = 600;
  note.text = "Ask about the order of work";
  t.notes = {note};
  return t;
}

// A screen over a real store holding the meeting; the stored record is written once.
struct Opened {
  dorvu::ui::detail::test::Screen screen;
  Opened() {
    screen.shown = hourMeeting();
    screen.store.save(screen.shown);
    screen.settle();
  }

  std::unique_ptr<TranscriptDetailView> open(std::optional<Pane> pane) {
    TranscriptDetail::Inputs inputs;
    inputs.transcript = screen.shown.id;
    inputs.previewPane = pane;
    auto detail = std::make_unique<TranscriptDetail>(screen.services(), std::move(inputs),
                                                     std::make_unique<media::FakeMediaPlayer>());
    auto view = std::make_unique<TranscriptDetailView>(std::move(detail));
    view->resize(kWidth, kHeight);
    view->show();
    return view;
  }
};

void paint(QWidget& w, QImage& image) {
  QPainter painter(&image);
  w.render(&painter);
}

void openToFirstPaint(benchmark::State& state, std::optional<Pane> pane) {
  app();
  Opened opened;
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    auto view = opened.open(pane);
    paint(*view, image);
    benchmark::DoNotOptimize(image.bits());
    state.PauseTiming();
    view.reset();
    opened.screen.settle();
    state.ResumeTiming();
  }
  state.counters["paragraphs"] = double(opened.screen.shown.paragraphs.size());
}

void OpenHourMeetingToFirstPaint(benchmark::State& state) { openToFirstPaint(state, std::nullopt); }
BENCHMARK(OpenHourMeetingToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10);

void OpenHourMeetingOnTranscriptToFirstPaint(benchmark::State& state) { openToFirstPaint(state, Pane::Transcript); }
BENCHMARK(OpenHourMeetingOnTranscriptToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10);

// The text view alone on the same meeting, sized as the screen's pane.
void OpenHourMeetingTextViewAlone(benchmark::State& state) {
  app();
  const auto t = std::make_shared<const Transcript>(hourMeeting());
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    TranscriptTextView view;
    view.resize(kWidth, kHeight);
    TranscriptTextView::Input in;
    in.transcript = t;
    in.canPlay = true;
    in.speakerColor = [](const Transcript::Paragraph& p) {
      return Tint::of(p.speaker == Transcript::Speaker::You ? Swatch::highlight : Swatch::clay);
    };
    view.apply(in);
    paint(view, image);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(OpenHourMeetingTextViewAlone)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
