#include "ui/pill/pill_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ui/pill/dot_waveform_model.h"

namespace dorvu::ui {
namespace {

// The green check mark is for toasts that confirm something done, never for a failure or a notice.
TEST(PillToasts, OnlyConfirmationsCarryTheCheckMark) {
  struct Case {
    const char* title;
    bool checked;
  };
  for (const Case& c : {Case{"Undone", true},
                        {"Added to session (3)", true},
                        {"Already imported", true},
                        {"Transcription failed. Try again", false},
                        {"No speech detected", false},
                        {"Couldn't paste", false},
                        {"Nothing left to paste", false},
                        {"Local Mode is on", false},
                        {"Speech model not downloaded yet", false},
                        {"No signal from Headset", false}}) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(toastConfirms(c.title), c.checked);
  }
}

TEST(PillModel, SizesOfEachFace) {
  EXPECT_EQ(floatingPillSize(PillState::Idle), (PillSize{44, 26}));
  EXPECT_EQ(floatingPillSize(PillState::Hover), (PillSize{320, 30}));
  EXPECT_EQ(floatingPillSize(PillState::Recording), (PillSize{190, 42}));
  EXPECT_EQ(floatingPillSize(PillState::Processing), (PillSize{130, 40}));
  EXPECT_EQ(floatingPillSize(PillState::Reading), (PillSize{186, 40}));
}

TEST(PillModel, StateNamesRoundTrip) {
  for (auto s : {PillState::Idle, PillState::Hover, PillState::Recording, PillState::Processing, PillState::Reading})
    EXPECT_EQ(pillStateFromName(pillStateName(s)), s);
  EXPECT_FALSE(pillStateFromName("Recording"));
}

TEST(PillModel, LevelsAndClock) {
  EXPECT_NEAR(shapedLevel(0.25), 0.7, 1e-12);
  EXPECT_DOUBLE_EQ(shapedLevel(0.6), 1);
  EXPECT_DOUBLE_EQ(shapedLevel(-1), 0);
  EXPECT_EQ(clockText(75), "1:15");
  EXPECT_EQ(clockText(3601), "60:01");
  EXPECT_EQ(clockText(59.99), "0:59");
  EXPECT_EQ(clockText(-3), "0:00");
}

TEST(PillModel, MicrophoneTooltipSaysWhenItIsNotTheChosenOne) {
  EXPECT_EQ(microphoneTooltip("USB Mic", false), "Recording via USB Mic.");
  EXPECT_EQ(microphoneTooltip("Built-in Audio", true),
            "Recording via Built-in Audio, not your selected microphone. Change it in Settings, Recording.");
}

TEST(PillModel, WhichMessagesBecomeToasts) {
  using P = PillPresentation;
  using S = PillState;
  auto t = flashToast("Copied — to the clipboard", std::nullopt, P::Floating, S::Idle);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, "Copied");
  EXPECT_EQ(t->message, "to the clipboard");
  EXPECT_FALSE(flashToast("Copied — to the clipboard", std::nullopt, P::Floating, S::Recording));
  EXPECT_FALSE(flashToast("✓ Done", std::nullopt, P::Notch, S::Idle));
  auto a = flashToast("A — b — c", std::nullopt, P::Notch, S::Processing);
  EXPECT_EQ(a->message, "b — c");
  auto d = flashToast("Title", std::string("Detail"), P::Floating, S::Recording);
  EXPECT_EQ(d->message, "Detail");
  // A long message on the working floating pill stays on its face; at the top centre it is a
  // toast in every state.
  EXPECT_FALSE(flashToast("Transcription failed. Try again", std::nullopt, P::Floating, S::Processing));
  auto top = flashToast("Transcription failed. Try again", std::nullopt, P::Notch, S::Recording);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->title, "Transcription failed. Try again");
  EXPECT_EQ(top->message, "");
  // One too long for the face is a toast whatever the pill is doing: never shown cut.
  auto cut = flashToast("Transcription failed. Try again", std::nullopt, P::Floating, S::Processing, false);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->title, "Transcription failed. Try again");
}

// Each working face and the hover face enter from a little smaller on a bouncy spring that has
// settled by its end; the resting face has none.
TEST(PillModel, FacesEnterOnASpringFromALittleSmaller) {
  EXPECT_EQ(pillEnterScale(PillState::Recording), 0.93);
  EXPECT_EQ(pillEnterScale(PillState::Reading), 0.93);
  EXPECT_EQ(pillEnterScale(PillState::Processing), 0.92);
  EXPECT_EQ(pillEnterScale(PillState::Hover), 0.96);
  EXPECT_EQ(pillEnterScale(PillState::Idle), std::nullopt);
  EXPECT_DOUBLE_EQ(pillEnterSpring(0), 0);
  EXPECT_DOUBLE_EQ(pillEnterSpring(1), 1);
  double peak = 0;
  for (int i = 1; i < 1000; ++i) peak = std::max(peak, pillEnterSpring(i / 1000.0));
  // Damping 16 on stiffness 300 and mass 0.6 is a fraction of about 0.6: it passes its end by
  // about a tenth of the way.
  EXPECT_GT(peak, 1.08);
  EXPECT_LT(peak, 1.11);
  EXPECT_NEAR(pillEnterSpring(0.999), 1, 0.001) << "settled by its end";
}

TEST(PillModel, HoverChipWidths) {
  EXPECT_DOUBLE_EQ(languageChipWidth(true, 40), 24);
  EXPECT_DOUBLE_EQ(languageChipWidth(false, 9.2), 24);
  EXPECT_DOUBLE_EQ(languageChipWidth(false, 14.1), 27);
  EXPECT_DOUBLE_EQ(modeChipWidth(10), 30);
  EXPECT_DOUBLE_EQ(modeChipWidth(60.5), 73);
}

TEST(PillModel, TransitionTiming) {
  EXPECT_EQ(pillTransition(PillState::Idle, PillState::Recording).durationMs, 420);
  EXPECT_EQ(pillTransition(PillState::Recording, PillState::Processing).durationMs, 300);
  EXPECT_EQ(pillTransition(PillState::Processing, PillState::Idle).durationMs, 380);
}

TEST(DotWaveform, LevelDecaysAndDotsStayAboveTheirFloors) {
  DotWaveformModel row(12);
  row.noise = [] { return 0.0; };
  row.targetLevel = 1;
  row.stepLevel();
  EXPECT_NEAR(row.targetLevel, 0.9, 1e-12);
  EXPECT_NEAR(row.currentLevel(), 0.18, 1e-12);
  for (int i = 0; i < 400; ++i) row.stepLevel();
  EXPECT_LT(row.currentLevel(), 0.01);
  for (double s : row.scales()) {
    EXPECT_GE(s, 0.09 - 0.02);
    EXPECT_LE(s, 0.3);
  }
}

TEST(DotWaveform, ThinkingSpotReachesTheLastDotAndComesBack) {
  DotWaveformModel row(12);
  row.mode = DotWaveformModel::Mode::Thinking;
  auto peak = [&] { return std::max_element(row.scales().begin(), row.scales().end()) - row.scales().begin(); };
  for (int i = 0; i < 48; ++i) row.step();
  EXPECT_GE(peak(), 9);  // the springs lag the spot a little
  for (int i = 0; i < 48; ++i) row.step();
  EXPECT_LE(peak(), 2);
  row.reset();
  for (double s : row.scales()) EXPECT_EQ(s, 0);
  EXPECT_EQ(row.phase(), 0);
}

TEST(DotWaveform, BarsLeaveOutFlatDotsAndHandleEdgeCounts) {
  DotWaveformModel empty(0);
  empty.stepLevel();
  EXPECT_TRUE(empty.bars(100, 16).empty());
  DotWaveformModel one(1);
  one.noise = [] { return 0.0; };
  one.stepLevel();
  EXPECT_TRUE(one.bars(10, 16).empty());  // one step from flat is still under half a point
  for (int i = 0; i < 30; ++i) one.stepLevel();
  ASSERT_EQ(one.bars(10, 16).size(), 1u);  // the floor of 0.16 has pulled it up
  EXPECT_NEAR(one.bars(10, 16)[0].height, 16 * 0.16, 16 * 0.2);
  DotWaveformModel flat(4);
  EXPECT_TRUE(flat.bars(40, 16).empty());
}

TEST(RecordingDot, EasesTowardsTheLevelAndBreathes) {
  RecordingDotModel dot;
  dot.level = 1;
  for (int i = 0; i < 5; ++i) dot.step();
  EXPECT_NEAR(dot.displayedLevel, 1 - std::pow(0.75, 5), 1e-12);
  dot.stop();
  EXPECT_DOUBLE_EQ(dot.diameter(10, 20), 7.2);  // the shorter side, at 72 %
  dot.phase = 0;
  EXPECT_NEAR(dot.opacity(), 0.7, 1e-12);
  dot.displayedLevel = 1;
  dot.phase = 1.5 / 4;
  EXPECT_DOUBLE_EQ(dot.opacity(), 1);  // capped
}

}  // namespace
}  // namespace dorvu::ui
