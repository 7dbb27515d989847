// The pill's state change with its repaint, and the command palette's search over 5,000 items:
// each should take well under a frame (16 ms). Run offscreen.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include "ui/kit/palette_items.h"
#include "ui/kit/theme.h"
#include "ui/pill/pill_window.h"

namespace {

using namespace dorvu::ui;

QApplication& app() {
  static int argc = 1;
  static char name[] = "ui_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *instance;
}

// Alternates between recording and processing, drawing the pill after each change as the
// screen would.
void PillStateChangeAndRepaint(benchmark::State& state) {
  app();
  PillWindow pill;
  pill.present();
  QImage image(400, 100, QImage::Format_ARGB32_Premultiplied);
  bool recording = false;
  for (auto _ : state) {
    recording = !recording;
    pill.setState(recording ? PillState::Recording : PillState::Processing);
    pill.stepAnimation();
    QPainter painter(&image);
    pill.render(&painter);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(PillStateChangeAndRepaint)->Unit(benchmark::kMicrosecond);

// One animation frame of the recording face alone, to compare the state change against.
void PillRecordingFrame(benchmark::State& state) {
  app();
  PillWindow pill;
  pill.present();
  pill.setState(PillState::Recording);
  QImage image(400, 100, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    pill.setLevel(0.4);
    pill.stepAnimation();
    QPainter painter(&image);
    pill.render(&painter);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(PillRecordingFrame)->Unit(benchmark::kMicrosecond);

std::vector<PaletteItem> fiveThousandItems() {
  PaletteSources sources;
  for (int i = 0; i < 4950; ++i) {
    sources.dictionary.push_back({"d" + std::to_string(i), "Term number " + std::to_string(i) + " Östermalm",
                                  i % 3 ? std::optional<std::string>("replacement " + std::to_string(i)) : std::nullopt,
                                  true});
  }
  for (int i = 0; i < 20; ++i)
    sources.voiceActions.push_back({"v" + std::to_string(i), "open app " + std::to_string(i), {"Opens App"}, "app"});
  auto items = buildPaletteItems(sources);
  return items;
}

void PaletteSearch(benchmark::State& state) {
  auto items = fiveThousandItems();
  const char* queries[] = {"o", "op", "ope", "open", "term 4", "östermalm", "replacement 49", "zzz"};
  size_t q = 0, matched = 0;
  for (auto _ : state) {
    auto hits = filterPaletteIndices(items, queries[q++ % 8]);
    matched += hits.size();
    benchmark::DoNotOptimize(hits.data());
  }
  state.counters["items"] = static_cast<double>(items.size());
  benchmark::DoNotOptimize(matched);
}
BENCHMARK(PaletteSearch)->Unit(benchmark::kMicrosecond);

// Building the list once, the work done at each opening, for comparison.
void PaletteBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto items = fiveThousandItems();
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK(PaletteBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
