/*
 * Checks the signal code on made-up input: resampling to 16 kHz, the watchdog's per-second
 * verdicts, the limit on rebuilds, and the cutting of speech into windows. Time is passed in as
 * plain numbers, so minutes of behaviour run without waiting. The objects keep state between
 * calls, so the order of calls within a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_test_support.h"
#include "audio/mono_resampler.h"
#include "audio/speech_windows.h"
#include "audio/tap_watchdog.h"

using namespace dorvu::audio;
using dorvu::test::rms;
using dorvu::test::sine;

namespace {
// Amplitude of `frequency` in `s` at 16 kHz, by projection on sine and cosine.
double toneAmplitude(const std::vector<float>& s, double frequency, size_t from, size_t to) {
  // A tone of amplitude A over n samples gives a vector (c, q) of length A·n/2, whatever its
  // phase, so a delay in the resampler does not matter. This is exact over whole periods: 440 Hz
  // over 14000 samples is 385 of them.
  double c = 0, q = 0;
  for (size_t i = from; i < to; ++i) {
    double w = 2 * M_PI * frequency * double(i) / 16000;
    c += s[i] * std::cos(w);
    q += s[i] * std::sin(w);
  }
  return 2 * std::sqrt(c * c + q * q) / double(to - from);
}
}  // namespace

TEST(MonoResamplerTest, OtherRates_KeepToneAndDuration) {
  for (double rate : {48000.0, 44100.0, 8000.0}) {
    SCOPED_TRACE(rate);
    MonoResampler r;
    auto tone = sine(440, 1.0, rate, 0.5);
    std::vector<float> out;
    // Blocks of 480 do not divide every tone: at 44100 the last one has 420 samples, so a short
    // block is covered too.
    for (size_t i = 0; i < tone.size(); i += 480) {
      std::vector<float> block(tone.begin() + long(i), tone.begin() + long(std::min(tone.size(), i + 480)));
      auto part = r.process(block, rate);
      out.insert(out.end(), part.begin(), part.end());
    }
    auto tail = r.process(std::vector<float>(10, 0.0f), 16000);  // flushes the converter
    // The ten zeros that forced the flush come after the tail and are not part of the tone.
    out.insert(out.end(), tail.begin(), tail.end() - 10);
    EXPECT_NEAR(double(out.size()), 16000, 2);
    // Leaves out 1000 samples at each end, where the tone starts and stops abruptly.
    EXPECT_NEAR(toneAmplitude(out, 440, 1000, 15000), 0.5, 0.01);
  }
}

TEST(MonoResamplerTest, ToneAboveTheNewNyquist_IsRemoved) {
  MonoResampler r;
  // 16 kHz can carry tones up to 8 kHz; unfiltered, 12 kHz would fold down to 4 kHz at full
  // strength.
  auto out = r.process(sine(12000, 0.5, 48000, 0.5), 48000);
  // Without enough output the range below could be empty, for which rms gives 0 and the test would
  // pass on nothing.
  ASSERT_GT(out.size(), 4000u);
  EXPECT_LT(rms(out, 1000, out.size() - 1000), 0.01);
}

TEST(MonoResamplerTest, SwitchToSixteenKilohertz_ReturnsTailThenBlockUnchanged) {
  MonoResampler r;
  auto first = r.process(sine(440, 0.1, 48000), 48000);
  EXPECT_GT(r.converterRate(), 0);
  auto block = sine(300, 0.01);
  auto out = r.process(block, 16000);
  EXPECT_EQ(r.converterRate(), 0);
  ASSERT_GE(out.size(), block.size());
  std::vector<float> end(out.end() - long(block.size()), out.end());
  // Exact equality: at 16 kHz the samples must pass through without any arithmetic.
  EXPECT_EQ(end, block);
  EXPECT_NEAR(double(first.size() + out.size() - block.size()), 1600, 2);
}

TEST(MonoResamplerTest, EmptyOrRatelessBlocks_GiveNothing) {
  MonoResampler r;
  EXPECT_TRUE(r.process({}, 48000).empty());
  EXPECT_TRUE(r.process({0.1f, 0.2f}, 0).empty());
  EXPECT_TRUE(r.process({0.1f, 0.2f}, -5).empty());
}

// ---- watchdog ----

namespace {
// A full second of samples, every one zero, arriving at the expected rate, so only the zero check
// has a reason to act.
TapWatchdog::Second zeros(bool playing) { return {48000, 48000, 100, playing, 48000}; }
}  // namespace

TEST(TapWatchdogTest, TenZeroSecondsWhileOthersPlay_AskForRebuildOnlyThen) {
  for (bool playing : {true, false}) {
    SCOPED_TRACE(playing);
    TapWatchdog w;
    std::optional<TapWatchdog::Action> last;
    for (int t = 0; t < 10; ++t) {
      last = w.check(zeros(playing), t);
      if (t < 9) {
        EXPECT_FALSE(last) << t;
      }
    }
    if (playing) {
      ASSERT_TRUE(last);
      EXPECT_EQ(last->reason, "watchdog-zero");
      // The request came at t = 9 and the zeros go on, but the next one is due only 30 s later, at
      // t = 39.
      for (int t = 10; t < 39; ++t) EXPECT_FALSE(w.check(zeros(true), t)) << t;
      auto again = w.check(zeros(true), 39);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->reason, "watchdog-zero");
    } else {
      EXPECT_FALSE(last);
      // The run is still counted while nothing plays; it just leads to no request.
      EXPECT_EQ(w.zeroRun, 10);
    }
  }
}

TEST(TapWatchdogTest, StallAndRate_Reasons) {
  TapWatchdog stall;
  EXPECT_FALSE(stall.check({0, 0, 0, true, 48000}, 0));
  EXPECT_FALSE(stall.check({0, 0, 0, true, 48000}, 1));
  auto s = stall.check({0, 0, 0, true, 48000}, 2);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->reason, "watchdog-stall");

  TapWatchdog quiet;
  // With nothing playing, a lack of samples is no stall and does not add to the run.
  for (int t = 0; t < 5; ++t) EXPECT_FALSE(quiet.check({0, 0, 0, false, 48000}, t));
  EXPECT_EQ(quiet.stallRun, 0);

  TapWatchdog rate;
  EXPECT_FALSE(rate.check({44100, 0, 100, false, 48000}, 0));
  EXPECT_FALSE(rate.check({44100, 0, 100, false, 48000}, 1));
  auto r = rate.check({44100, 0, 100, false, 48000}, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reason, "watchdog-rate 44100/s at 48000");
  TapWatchdog near;
  near.check({44100, 0, 100, false, 48000}, 0);
  near.check({44100, 0, 100, false, 48000}, 1);
  // 46000 is about 4% below 48000 and counts as near enough, while 44100, about 8% below, does
  // not. One near second clears the run of two.
  EXPECT_FALSE(near.check({46000, 0, 100, false, 48000}, 2));
  EXPECT_EQ(near.rateRun, 0);
}

TEST(TapWatchdogTest, NoAudioWarning_AfterARebuildOnlyOnce) {
  TapWatchdog w;
  // Sets the state as if a rebuild had just happened at 100. The tenth zero second, t = 110, is
  // then too soon for another rebuild, and the warning comes at 115, 15 s after it.
  w.rebuiltSinceStart = true;
  w.lastWatchdogRebuild = 100;
  for (int t = 101; t <= 115; ++t) {
    auto a = w.check(zeros(true), t);
    if (t < 115) {
      EXPECT_FALSE(a) << t;
    } else {
      ASSERT_TRUE(a);
      EXPECT_EQ(a->kind, TapWatchdog::Action::Kind::NoAudio);
    }
  }
  auto next = w.check(zeros(true), 116);
  // Other actions may still come; only a second warning is ruled out.
  EXPECT_FALSE(next && next->kind == TapWatchdog::Action::Kind::NoAudio);
  for (int t = 117; t < 200; ++t) {
    auto a = w.check(zeros(true), t);
    EXPECT_FALSE(a && a->kind == TapWatchdog::Action::Kind::NoAudio) << t;
  }
}

TEST(RebuildLimiterTest, SixPerMinute) {
  RebuildLimiter l;
  struct Case {
    double t;
    bool allowed;
  };
  // The minute slides. At 30 six calls are on record; at 60 the one from 0 has aged out, and the
  // refusal at 30 took no place, or 60 would be refused too. At 65 the one from 5 makes room.
  for (const Case& c : {Case{0, true},
                        {5, true},
                        {10, true},
                        {15, true},
                        {20, true},
                        {25, true},
                        {30, false},
                        {60, true},
                        {61, false},
                        {65, true}}) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(l.allow(c.t), c.allowed);
  }
}

// ---- speech windows ----

namespace {
std::vector<SpeechWindows::Window> feedAll(SpeechWindows& w, const std::vector<float>& s, double start,
                                           std::vector<double>* cutAt = nullptr) {
  std::vector<SpeechWindows::Window> out;
  // Feeds 0.1 s at a time; cutAt gets the start time of the chunk that closed a window, not its
  // end.
  for (size_t i = 0; i < s.size(); i += 1600) {
    std::vector<float> chunk(s.begin() + long(i), s.begin() + long(std::min(s.size(), i + 1600)));
    double t = start + double(i) / 16000;
    for (auto& win : w.feed(chunk, t)) {
      if (cutAt) cutAt->push_back(t);
      out.push_back(std::move(win));
    }
  }
  return out;
}

std::vector<float> speechThenSilence(double speech, double silence) {
  auto s = sine(200, speech, 16000, 0.3);
  s.resize(s.size() + size_t(silence * 16000), 0.0f);
  return s;
}
}  // namespace

TEST(SpeechWindowsTest, PauseAfterSpeech_ClosesTheWindow) {
  struct Case {
    double speech;
    double windowSeconds;
  };
  // 1.0 s of speech closes after 0.6 s of quiet, at 1.6 s. For 0.3 s that would be 0.9 s, but the
  // window stays open until 1.2 s.
  for (const Case& c : {Case{1.0, 1.6}, Case{0.3, 1.2}}) {
    SCOPED_TRACE(c.speech);
    SpeechWindows w;
    auto windows = feedAll(w, speechThenSilence(c.speech, 2.0), 3.0);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_DOUBLE_EQ(windows[0].start, 3.0);
    EXPECT_NEAR(double(windows[0].samples.size()) / 16000, c.windowSeconds, 1e-9);
  }
}

TEST(SpeechWindowsTest, LongSpeech_IsCutAtFifteenSeconds) {
  SpeechWindows w;
  std::vector<double> cutAt;
  // Syllables with short breaths: never 0.6 s of quiet, and the floor stays low.
  std::vector<float> talk;
  // 32 times 0.5 s is 16 s, so one cut falls due and the last second stays in an open window.
  for (int i = 0; i < 32; ++i) {
    auto syllable = sine(200, 0.4, 16000, 0.3);
    talk.insert(talk.end(), syllable.begin(), syllable.end());
    talk.resize(talk.size() + 1600, 0.0f);
  }
  auto windows = feedAll(w, talk, 0, &cutAt);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_NEAR(double(windows[0].samples.size()) / 16000, 15.0, 1e-9);
  ASSERT_EQ(cutAt.size(), 1u);
  // The chunk that starts at 14.9 brings the window to 15.0 s.
  EXPECT_NEAR(cutAt[0], 14.9, 1e-9);
  EXPECT_EQ(w.windowStart, 15.0) << "the next window starts with the following chunk";
}

TEST(SpeechWindowsTest, HoleInTheTrack_ClosesTheWindowAtOnce) {
  SpeechWindows w;
  feedAll(w, sine(200, 0.5, 16000, 0.3), 0);
  // The track so far ends at 0.5, so a chunk at 0.6 leaves a gap of 0.1 s. The new chunk opens the
  // next window instead of joining the old one.
  auto windows = w.feed(sine(200, 0.1, 16000, 0.3), 0.6);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_DOUBLE_EQ(windows[0].start, 0);
  EXPECT_EQ(w.windowStart, 0.6);
}

TEST(SpeechWindowsTest, TooLittleSpeech_IsDropped) {
  SpeechWindows w;
  // 0.2 s of tone is too little, where 0.3 s above was enough.
  auto windows = feedAll(w, speechThenSilence(0.2, 2.0), 0);
  EXPECT_TRUE(windows.empty());
}

TEST(SpeechWindowsTest, DigitalSilence_NeverSpeechNorLevel) {
  SpeechWindows w;
  auto windows = feedAll(w, std::vector<float>(16000 * 3, 0.0f), 0);
  EXPECT_TRUE(windows.empty());
  EXPECT_EQ(w.level, 0.0f);
  // The floor stops at this value and does not sink to zero with the input.
  EXPECT_EQ(w.noiseFloor(), 0.0005f);
}

TEST(SpeechWindowsTest, SteadyTone_BecomesTheFloor) {
  SpeechWindows w;
  double amplitude = 0.01 * std::sqrt(2.0);  // RMS 0.01
  feedAll(w, sine(200, 21, 16000, amplitude), 0);
  EXPECT_NEAR(w.noiseFloor(), 0.01, 0.0005);
  // Starts a new window, so that speechSamples counts only the frames analysed below.
  w.cut();
  w.analyse(sine(200, 0.02, 16000, amplitude), false);
  EXPECT_EQ(w.speechSamples, 0);
  // Five times the floor: all 320 samples of the 20 ms frame count as speech.
  w.analyse(sine(200, 0.02, 16000, 0.05 * std::sqrt(2.0)), false);
  EXPECT_EQ(w.speechSamples, 320);
}

TEST(SpeechWindowsTest, Meter_FallsBySevenPercentPerFrame) {
  SpeechWindows w;
  w.analyse(sine(1000, 0.02, 16000, 0.5), false);
  EXPECT_FLOAT_EQ(w.level, 1.0f);
  w.analyse(std::vector<float>(320, 0.0f), false);
  EXPECT_FLOAT_EQ(w.level, 0.93f);
  w.analyse(std::vector<float>(320, 0.0f), false);
  // Each fall is taken from the level before it: 0.93 · 0.93 = 0.8649, not 0.86.
  EXPECT_NEAR(w.level, 0.8649f, 1e-6);
}
