/*
 * Checks the animated mark: the function that turns an input into a frame of dots, its colour
 * helpers, the short-lived store of voice levels and the envelope that smooths them. Times are
 * passed in as plain seconds and results compared as plain values, so no clock or display takes
 * part. The tests reach the dots through fixed indices, so a change in their number or order
 * breaks most checks here.
 */
#include "ui/pill/mark.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dorvu::ui {
namespace {

TEST(MarkFrame, RestLookAtTheStartInBothThemes) {
  MarkInput in;
  auto light = markFrame(in);
  ASSERT_EQ(light.dots.size(), 192u);
  const MarkDot& inner = light.dots[0];
  const MarkDot& middle = light.dots[48];
  // The rings lie one after another: 48 inner dots, 64 middle ones and the remaining 80 outer
  // ones, which start at 48 + 64 = 112.
  const MarkDot& outer = light.dots[48 + 64];
  EXPECT_NEAR(inner.x, 0.5, 1e-9);
  EXPECT_NEAR(inner.y, 0.2264, 1e-4);
  EXPECT_NEAR(inner.w, 0.011, 1e-12);
  EXPECT_NEAR(inner.h, 0.011, 1e-12);
  EXPECT_NEAR(inner.opacity, 0.5, 1e-12);
  EXPECT_NEAR(middle.y, 0.13898, 1e-5);
  EXPECT_NEAR(middle.w, 0.0099, 1e-12);
  EXPECT_NEAR(outer.y, 0.04997, 1e-5);
  EXPECT_NEAR(outer.w, 0.0088, 1e-12);
  EXPECT_NEAR(middle.opacity, 0.38, 1e-12);
  EXPECT_NEAR(outer.opacity, 0.26, 1e-12);
  EXPECT_EQ(inner.color, "#8C8379");
  EXPECT_EQ(light.tile, (MarkTile{0.3, 1, 1}));
  in.theme = MarkTheme::Dark;
  auto dark = markFrame(in);
  // The dark theme raises the light opacities by 1.35: 0.5 becomes 0.675, 0.38 becomes 0.513 and
  // 0.26 becomes 0.351.
  EXPECT_NEAR(dark.dots[0].opacity, 0.675, 1e-12);
  EXPECT_NEAR(dark.dots[48].opacity, 0.513, 1e-12);
  EXPECT_NEAR(dark.dots[112].opacity, 0.351, 1e-12);
  EXPECT_EQ(dark.dots[0].color, "#A39A90");
}

TEST(MarkFrame, DictationAndMeetingLooks) {
  MarkInput in;
  in.state = MarkState::Dictation;
  in.t = 1;
  in.you = 1;
  auto frame = markFrame(in);
  EXPECT_NEAR(frame.dots[0].opacity, 1, 1e-12);
  EXPECT_NEAR(frame.dots[48].opacity, 1, 1e-12);
  EXPECT_NEAR(frame.dots[112].opacity, 0.889, 1e-3);
  for (const auto& d : frame.dots) EXPECT_LE(d.w, 0.035 + 1e-12);
  EXPECT_NEAR(frame.tile.scale, 1.05, 1e-12);
  EXPECT_EQ(frame.dots[0].color, "#5B7B94");  // no accent: the cool colour
  in.theme = MarkTheme::Dark;
  EXPECT_NEAR(markFrame(in).dots[112].opacity, 1, 1e-12);

  MarkInput meeting;
  meeting.state = MarkState::Meeting;
  meeting.you = 0.3;
  meeting.others = 0.6;
  auto m = markFrame(meeting);
  EXPECT_EQ(m.dots[0].color, "#5B7B94");
  EXPECT_EQ(m.dots[48].color, "#A65D45");
  EXPECT_EQ(m.dots[112].color, "#a65d45");  // the blend writes lower-case digits
  EXPECT_NEAR(m.tile.scale, 1.03, 1e-12);
  // With both voices at 0.3 the outer ring is wholly the first colour; at twice your level, 0.6,
  // it was wholly the second.
  meeting.others = 0.3;
  EXPECT_EQ(markFrame(meeting).dots[112].color, "#5b7b94");

  MarkInput clamped;
  clamped.state = MarkState::Dictation;
  clamped.you = 7;
  clamped.others = 5;  // ignored outside the meeting look
  clamped.t = 1;
  MarkInput one = clamped;
  one.you = 1;
  one.others = 0;
  EXPECT_EQ(markFrame(clamped).dots, markFrame(one).dots);
}

TEST(MarkFrame, HexComponentsAndBlend) {
  EXPECT_EQ(hexComponents("#A65D45"), (std::array<int, 3>{0xA6, 0x5D, 0x45}));
  EXPECT_EQ(hexComponents("#A6"), (std::array<int, 3>{0xA6, 0, 0}));
  EXPECT_EQ(hexComponents("#zz0011"), (std::array<int, 3>{0, 0, 0x11}));
  // Half of 255 is 127.5, which rounds up to 128, hex 80.
  EXPECT_EQ(blendMarkColor("#000000", "#FFFFFF", 0.5), "#808080");
}

TEST(MarkLevels, FreshForAQuarterSecond) {
  MarkLevels levels;
  EXPECT_EQ(levels.voices(100), (MarkVoices{0, 0}));
  levels.setYou(0.7f, 100);
  EXPECT_NEAR(levels.voices(100.25).you, 0.7, 1e-6);
  // An age of exactly 0.25 s still counts; 0.26 s reads as silence.
  EXPECT_EQ(levels.voices(100.26).you, 0);
}

TEST(MarkEnvelope, RisesFastFallsSlowlyAndCapsPauses) {
  MarkEnvelope env;
  EXPECT_EQ(env.step({1, 0}, 10), (MarkVoices{0, 0}));  // the first step has no elapsed time
  EXPECT_NEAR(env.step({1, 0}, 10 + 1.0 / 30).you, 0.6, 1e-9);
  MarkEnvelope fall;
  fall.voices = {1, 0};
  fall.last = 5;
  // The fall multiplies by 0.86 per thirtieth of a second, whatever the quieter input is.
  EXPECT_NEAR(fall.step({0.5, 0}, 5 + 1.0 / 30).you, 0.86, 1e-9);
  MarkEnvelope paused;
  paused.advanceClock(0);
  EXPECT_DOUBLE_EQ(paused.advanceClock(60), 0.25);  // a minute hidden moves the clock 0.25 s
  paused.last = 0;
  paused.voices = {1, 0};
  // Sixty seconds count as 0.25 s, which is 7.5 thirtieths, leaving about 0.32.
  EXPECT_NEAR(paused.step({0, 0}, 60).you, std::pow(0.86, 7.5), 1e-9);
}

}  // namespace
}  // namespace dorvu::ui
