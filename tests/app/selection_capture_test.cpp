/*
 * Drives SelectionCapture through two hand-drained queues, so a test decides when the reading and
 * its answer happen. The reading waits on background and the callback on main, so they must be
 * drained in that order for an answer to arrive. A stored optional takes the place of the
 * desktop's selection, and warnings are collected for the tests to compare. The notice shown for a
 * reading is checked separately, without queues.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/selection_capture.h"
#include "platform/serial_queue.h"

using namespace dorvu;
using namespace dorvu::app;

namespace {

// The lambdas hold this, so a rig must stay where it was made. capture comes last so that it is
// built after the members it uses and destroyed before them.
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
        return selected ? x11::SelectionRead{x11::SelectionRead::State::Selected, *selected} : x11::SelectionRead{};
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
    // Refused while the first is pending: the callback is dropped, not queued, and reads is still
    // 1 afterwards.
    EXPECT_FALSE(r.capture->capture([&](std::optional<std::string>) { ADD_FAILURE() << "a second capture ran"; }));
    r.background.drain();
    EXPECT_TRUE(got.empty()) << "not before the main thread runs";
    r.main.drain();
    // With nothing selected the callback still runs once, with no value, so a caller is not left
    // waiting.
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
  // The object goes while its reading is still queued, so that work must not reach back into it.
  // The rig itself has to live on, because the reader lambda uses it.
  r.capture.reset();
  r.settle();
  EXPECT_EQ(calls, 1);
}

// Rewrite Selection tells a password field and a field that did not answer apart from nothing
// selected, and records an instruction only for a selection with text.
TEST(SelectionCaptureTest, TheRewriteSaysWhatTheReadingFound) {
  using State = x11::SelectionRead::State;
  struct Case {
    const char* name;
    x11::SelectionRead read;
    std::optional<std::string> title;
    std::string message;
  };
  // A row without a title expects no notice. White space gets the same notice as nothing selected,
  // although its state is Selected, so the state alone does not decide.
  const std::vector<Case> cases{
      {"a selection", {State::Selected, "Entry words"}, std::nullopt, ""},
      {"white space only", {State::Selected, " \n"}, "No text selected", "the hint"},
      {"nothing selected", {State::NothingSelected, {}}, "No text selected", "the hint"},
      {"a password field",
       {State::Password, {}},
       "Password field",
       "Rewrite Selection doesn't change a password field."},
      {"no answer in time",
       {State::NotRead, {}},
       "Couldn't read the selection",
       "The program in front didn't answer in time. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto notice = rewriteNotice(c.read, "the hint");
    // Presence is compared first and ends the test on a mismatch, since reading *c.title from a
    // row without one would be undefined.
    ASSERT_EQ(notice.has_value(), c.title.has_value());
    if (!notice) continue;
    EXPECT_EQ(notice->title, *c.title);
    EXPECT_EQ(notice->message, c.message);
  }
}

// A read that found no text says so in the log, and tells a field that did not answer apart.
TEST(SelectionCaptureTest, AFieldThatDidNotAnswerIsLoggedAsSuch) {
  CaptureRig r;
  // The rig's own reader has no way to answer NotRead, so a second capture borrows its queues and
  // warnings with a reader that does.
  auto rig = std::make_unique<SelectionCapture>(
      r.main, r.background,
      [&r](LogLevel level, const std::string& line) {
        if (level == LogLevel::Warn) r.warnings.push_back(line);
      },
      [] {
        return x11::SelectionRead{x11::SelectionRead::State::NotRead, {}};
      });
  std::optional<x11::SelectionRead> got;
  // This callback takes the whole reading, since the text alone could not tell NotRead from
  // nothing selected.
  rig->capture([&](const x11::SelectionRead& read) { got = read; });
  r.settle();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->state, x11::SelectionRead::State::NotRead);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"captureSelectedText: the field in front did not answer in time"});
}
