/*
 * Pins the numbers and texts of the sliding-window settings: how the three lengths become a sample
 * count, which settings validate() turns down and in what words, what the presets hold, and how
 * applying() derives a changed copy. Most checks are tables run through one loop, with the
 * settings prepared first and the exact result compared. The last test covers the small value
 * types around them: error texts, source names, update tokens and decimal formatting. No audio or
 * model takes part, so a failure points to arithmetic or wording.
 */
#include "speech/streaming/sliding_window_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvexa::streaming {
namespace {

TEST(SlidingWindowConfigTest, WindowSamplesAndValidation) {
  struct Case {
    std::string name;
    SlidingWindowAsrConfig config;
    std::int64_t samples;
    std::string refusal;  // empty: valid
  };
  // The chunk and the right context keep their defaults, so the window is 0 + 176000 (11 s) +
  // 32000 (2 s) = 208000 samples.
  SlidingWindowAsrConfig tiny = SlidingWindowAsrConfig::defaultConfig();
  tiny.leftContextSeconds = 0.00005;  // 0.8 samples: truncated to 0, not rounded
  SlidingWindowAsrConfig twelve = SlidingWindowAsrConfig::defaultConfig();
  twelve.chunkSeconds = 12;
  SlidingWindowAsrConfig notANumber = SlidingWindowAsrConfig::defaultConfig();
  // A term that is not a number adds 0 samples: 32000 + 176000 + 0 = 208000. Reporting it is left
  // to validate().
  notANumber.rightContextSeconds = std::nan("");
  SlidingWindowAsrConfig negative = SlidingWindowAsrConfig::defaultConfig();
  // A negative term is still counted, here as -16000 samples: 176000 + 32000 - 16000 = 192000.
  negative.leftContextSeconds = -1;
  SlidingWindowAsrConfig huge = SlidingWindowAsrConfig::defaultConfig();
  // Finite and non-negative, yet far more samples than std::int64_t can hold, and converting such
  // a double is undefined in C++. The term has to count as 0, which leaves the two contexts, 64000
  // samples, and the refusal has the same wording as for a NaN.
  huge.chunkSeconds = 1e300;
  // The limit is inclusive: the default window is exactly the maximum of 240000 samples and
  // passes.
  const std::vector<Case> cases{
      {"default", SlidingWindowAsrConfig::defaultConfig(), 240000, ""},
      {"streaming", SlidingWindowAsrConfig::streaming(), 240000, ""},
      {"per-term truncation", tiny, 208000, ""},
      {"custom 11.5", SlidingWindowAsrConfig::custom(11.5, 0.9), 248000,
       "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 samples) "
       "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
      {"chunk 12", twelve, 256000,
       "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 samples) "
       "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
      {"not a number", notANumber, 208000,
       "Invalid configuration: rightContextSeconds must be a finite, non-negative number of seconds"},
      {"negative", negative, 192000,
       "Invalid configuration: leftContextSeconds must be a finite, non-negative number of seconds"},
      {"too large", huge, 64000,
       "Invalid configuration: chunkSeconds must be a finite, non-negative number of seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked for refused settings too: the count must be well defined before anyone has called
    // validate().
    EXPECT_EQ(c.config.windowSamples(), c.samples);
    auto r = c.config.validate();
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      // Leaves the test at once if the settings were accepted, so error() is not read from a
      // success.
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(SlidingWindowAsrError::InvalidConfiguration));
      EXPECT_EQ(r.error().message, c.refusal);
    }
  }
}

TEST(SlidingWindowConfigTest, PresetsAndCopies) {
  const auto d = SlidingWindowAsrConfig::defaultConfig();
  EXPECT_EQ(d.chunkSeconds, 11.0);
  EXPECT_EQ(d.confirmationThreshold, 0.85);
  EXPECT_EQ(SlidingWindowAsrConfig::streaming().confirmationThreshold, 0.80);
  EXPECT_EQ(SlidingWindowAsrConfig::streaming().hypothesisChunkSeconds, 1.0);
  // The hypothesis step is half the chunk, held at 1 s: 1.5 / 2 = 0.75, while 4.0 / 2 = 2.0
  // becomes 1.0. A NaN duration ends at the 1 s ceiling and does not spread into the step.
  EXPECT_EQ(SlidingWindowAsrConfig::custom(1.5, 0.7).hypothesisChunkSeconds, 0.75);
  EXPECT_EQ(SlidingWindowAsrConfig::custom(4.0, 0.7).hypothesisChunkSeconds, 1.0);
  EXPECT_EQ(SlidingWindowAsrConfig::custom(std::nan(""), 0.7).hypothesisChunkSeconds, 1.0);
  // The threshold-first form is the custom preset, its two arguments the other way round.
  for (const auto& [threshold, duration] : {std::pair{0.6, 8.0}, std::pair{0.9, 11.5}, std::pair{0.7, 1.5}}) {
    // The pair with 11.5 s makes a window that validate() refuses; building a preset does not
    // check it.
    const auto made = SlidingWindowAsrConfig::make(threshold, duration);
    EXPECT_EQ(made, SlidingWindowAsrConfig::custom(duration, threshold));
    EXPECT_EQ(made.confirmationThreshold, threshold);
    EXPECT_EQ(made.chunkSeconds, duration);
  }

  // A language hint survives a decoder change and is cleared only on request.
  const auto withHint = d.applying(std::optional<Language>(Language::English));
  asr::TdtConfig tdt;
  tdt.maxSymbolsPerStep = 3;
  const auto withTdt = withHint.applying(tdt);
  EXPECT_EQ(withTdt.language, Language::English);
  EXPECT_EQ(withTdt.tdtConfig->maxSymbolsPerStep, 3);
  // An empty optional means "clear the hint", not "leave it alone", and the decoder settings
  // applied earlier must survive it.
  EXPECT_FALSE(withTdt.applying(std::optional<Language>()).language);
  EXPECT_EQ(withTdt.applying(std::optional<Language>()).tdtConfig, withTdt.tdtConfig);
}

TEST(SlidingWindowConfigTest, ErrorTextsAndUpdateTokens) {
  struct Case {
    SlidingWindowAsrError code;
    std::string payload, message, recoveryForm;
  };
  const std::vector<Case> cases{
      {SlidingWindowAsrError::StreamAlreadyExists, "system", "A stream already exists for source: system",
       "streamAlreadyExists(system)"},
      {SlidingWindowAsrError::AudioBufferProcessingFailed, "bad", "Audio buffer processing failed: bad",
       "audioBufferProcessingFailed(bad)"},
      {SlidingWindowAsrError::AudioConversionFailed, "x", "Audio conversion failed: x", "audioConversionFailed(x)"},
      {SlidingWindowAsrError::ModelProcessingFailed, "y", "Model processing failed: y", "modelProcessingFailed(y)"},
      {SlidingWindowAsrError::InvalidConfiguration, "z", "Invalid configuration: z", "invalidConfiguration(z)"},
      {SlidingWindowAsrError::ModelsNotLoaded, "", "ASR models have not been loaded", "modelsNotLoaded"},
      {SlidingWindowAsrError::BufferOverflow, "", "Audio buffer overflow occurred", "bufferOverflow"},
  };
  for (const Case& c : cases) {
    const Error e = slidingWindowError(c.code, c.payload);
    EXPECT_TRUE(e.is(c.code));
    EXPECT_EQ(e.message, c.message);
    // An error has two texts: the message for people, and the name of the code with its payload in
    // parentheses. The codes without a payload show the bare name.
    EXPECT_EQ(defaultDescription(e), c.recoveryForm);
  }
  EXPECT_EQ(sourceName(AudioSource::Microphone), "microphone");

  SlidingWindowTranscriptionUpdate u;
  u.tokenIds = {1, 2, 3};
  // tokens() is built from the timings, not from the ids: three ids without timings give an empty
  // list.
  EXPECT_TRUE(u.tokens().empty());
  u.tokenTimings = {{"\xE2\x96\x81hi", 1, 0, 0.08, 0.9f}, {"there", 2, 0.08, 0.16, 0.9f}};
  EXPECT_EQ(u.tokens(), (std::vector<std::string>{"\xE2\x96\x81hi", "there"}));

  // A whole number keeps one decimal; otherwise the fewest digits that read back as the same
  // double are used. 0.1 + 0.2 is not the double nearest to 0.3, so it takes all seventeen digits.
  EXPECT_EQ(shortestDecimal(16.0), "16.0");
  EXPECT_EQ(shortestDecimal(12.5), "12.5");
  EXPECT_EQ(shortestDecimal(0.1 + 0.2), "0.30000000000000004");
}

}  // namespace
}  // namespace sonvexa::streaming
