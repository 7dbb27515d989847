// The transcript text view on a 3-hour meeting of two speakers (about 30,000 words): opening it to
// its first picture, a scroll step and a hover step with their repaint (aims: 300 ms, and a
// frame of 16 ms per step); beside each, the same work done the plain way for a ratio: every
// line laid out before the first picture, and Qt's own QTextEdit given the same text. Run
// offscreen.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>
#include <benchmark/benchmark.h>

#include "transcript_fixture.h"
#include "ui/kit/theme.h"
#include "ui/transcript/transcript_document.h"
#include "ui/transcript/transcript_text_view.h"

namespace {

using namespace dorvu;
using namespace dorvu::ui;

QApplication& app() {
  static int argc = 1;
  static char name[] = "transcript_view_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    Theme::shared().loadFonts();
    return a;
  }();
  return *instance;
}

const std::shared_ptr<const Transcript>& threeHours() {
  static const auto t = std::make_shared<const Transcript>(test::longMeeting(3));
  return t;
}

TranscriptTextView::Input input() {
  TranscriptTextView::Input in;
  in.transcript = threeHours();
  in.canPlay = true;
  in.canEdit = true;
  in.speakerColor = [](const Transcript::Paragraph& p) {
    return Tint::of(p.speaker == Transcript::Speaker::You ? Swatch::highlight : Swatch::clay);
  };
  in.actions.play = [](double) {};
  in.actions.hover = [](std::optional<Uuid>) {};
  return in;
}

void paint(QWidget& w, QImage& image) {
  QPainter painter(&image);
  w.render(&painter);
}

// From the stored record to the first picture of the view: the text built, the visible lines
// laid out and drawn.
void OpenThreeHoursToFirstPaint(benchmark::State& state) {
  app();
  QImage image(900, 760, QImage::Format_ARGB32_Premultiplied);
  size_t words = 0;
  for (const auto& p : threeHours()->paragraphs) words += p.words->size();
  for (auto _ : state) {
    TranscriptTextView view;
    view.resize(900, 760);
    view.apply(input());
    paint(view, image);
    benchmark::DoNotOptimize(image.bits());
    state.PauseTiming();
    state.counters["laidOut"] = double(view.laidOutCount());
    state.ResumeTiming();
  }
  state.counters["words"] = double(words);
  state.counters["lines"] = double(threeHours()->paragraphs.size());
}
BENCHMARK(OpenThreeHoursToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same with every line laid out first, as a text view that lays out all of its text does.
void OpenThreeHoursLayingOutEverything(benchmark::State& state) {
  app();
  QImage image(900, 760, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    TranscriptTextView view;
    view.resize(900, 760);
    view.apply(input());
    view.layoutAll();
    paint(view, image);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(OpenThreeHoursLayingOutEverything)->Unit(benchmark::kMillisecond)->Iterations(5);

// Qt's rich text view given the same text (no styles, links or marks) to its first picture.
void OpenThreeHoursInQTextEdit(benchmark::State& state) {
  app();
  QImage image(900, 760, QImage::Format_ARGB32_Premultiplied);
  const auto doc = TranscriptDocument::build(*threeHours());
  const QString text = QString::fromStdU16String(doc.string);
  for (auto _ : state) {
    QTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(900, 760);
    edit.setPlainText(text);
    paint(edit, image);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(OpenThreeHoursInQTextEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

// One page down and its repaint, in the middle of the meeting, before the idle layout has run.
void ScrollStepAndRepaint(benchmark::State& state) {
  app();
  QImage image(900, 760, QImage::Format_ARGB32_Premultiplied);
  TranscriptTextView view;
  view.resize(900, 760);
  view.apply(input());
  paint(view, image);
  QScrollBar* bar = view.verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  for (auto _ : state) {
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    if (bar->value() >= bar->maximum()) bar->setValue(bar->maximum() / 3);
    paint(view, image);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(ScrollStepAndRepaint)->Unit(benchmark::kMillisecond);

// The same step in QTextEdit, fully laid out, for the ratio.
void ScrollStepInQTextEdit(benchmark::State& state) {
  app();
  QImage image(900, 760, QImage::Format_ARGB32_Premultiplied);
  const auto doc = TranscriptDocument::build(*threeHours());
  QTextEdit edit;
  edit.setReadOnly(true);
  edit.resize(900, 760);
  edit.setPlainText(QString::fromStdU16String(doc.string));
  paint(edit, image);
  QScrollBar* bar = edit.verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  for (auto _ : state) {
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    if (bar->value() >= bar->maximum()) bar->setValue(bar->maximum() / 3);
    paint(edit, image);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(ScrollStepInQTextEdit)->Unit(benchmark::kMillisecond);

// The pointer moving from one paragraph to the next: the hover found, reported and the view
// repainted with the new time tint and play mark.
void HoverStepAndRepaint(benchmark::State& state) {
  app();
  QImage image(900, 760, QImage::Format_ARGB32_Premultiplied);
  TranscriptTextView view;
  view.resize(900, 760);
  view.apply(input());
  QScrollBar* bar = view.verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  paint(view, image);
  const int top = bar->value();
  double y = top + 40;
  for (auto _ : state) {
    y += 23;
    if (y > top + 700) y = top + 40;
    view.hover(QPointF(300, y));
    paint(view, image);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(HoverStepAndRepaint)->Unit(benchmark::kMillisecond);

}  // namespace
