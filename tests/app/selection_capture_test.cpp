#include <gtest/gtest.h>

#include <memory>

#include "app/selection_capture.h"
#include "platform/serial_queue.h"

using namespace dorvu;
using namespace dorvu::app;

namespace {

struct CaptureRig {
  ManualQueue main, background;
  std::optional<std::string> selected = std::string("Kubernetes");
  int reads = 0;
  std::vector<std::string> warnings;
  std::unique_ptr<SelectionCapture> capture = std::make_unique<SelectionCapture>(
      main, background,
      [this](LogLevel level, const std::string& line) {
        if (level == LogLevel::Warn) warnings.push_back(line);
      },
      [this] {
        ++reads;
        return selected;
      });
  // The reading off the main thread, then its answer on it.
  void settle() {
    background.drain();
    main.drain();
  }
};

}  // namespace

TEST(SelectionCaptureTest, TheSelectionComesBackOnTheMainThreadAndOneCaptureRunsAtATime) {
  for (const std::optional<std::string>& selected :
       {std::optional<std::string>("Kubernetes"), std::optional<std::string>(""), std::optional<std::string>()}) {
    SCOPED_TRACE(selected.value_or("<nothing>"));
    CaptureRig r;
    r.selected = selected;
    std::vector<std::optional<std::string>> got;
    EXPECT_TRUE(r.capture->capture([&](std::optional<std::string> t) { got.push_back(t); }));
    EXPECT_TRUE(r.capture->isCapturing());
    EXPECT_FALSE(r.capture->capture([&](std::optional<std::string>) { ADD_FAILURE() << "a second capture ran"; }));
    r.background.drain();
    EXPECT_TRUE(got.empty()) << "not before the main thread runs";
    r.main.drain();
    EXPECT_EQ(got, std::vector<std::optional<std::string>>{selected});
    EXPECT_EQ(r.reads, 1);
    EXPECT_FALSE(r.capture->isCapturing());
    EXPECT_EQ(r.warnings.size(), selected ? 0u : 1u);
    // Free again for the next press.
    EXPECT_TRUE(r.capture->capture([&](std::optional<std::string> t) { got.push_back(t); }));
    r.settle();
    EXPECT_EQ(got.size(), 2u);
  }
}

TEST(SelectionCaptureTest, ACaptureOutlivedByItsAnswerStillCompletes) {
  CaptureRig r;
  int calls = 0;
  r.capture->capture([&](std::optional<std::string> t) {
    ++calls;
    EXPECT_EQ(t, "Kubernetes");
  });
  r.capture.reset();
  r.settle();
  EXPECT_EQ(calls, 1);
}
