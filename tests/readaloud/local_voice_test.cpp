// The voices on this computer: the WAV stream reader that eSpeak NG's output goes through, and
// eSpeak NG itself speaking each of the four languages.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>

#include "readaloud/local_voice.h"

namespace dorvu::readaloud {
namespace {

std::string header(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // The size fields hold placeholders, as a stream that does not know its length writes them.
  return "RIFF" + u32(0x7ffff024) + "WAVE" + "fmt " + u32(16) + u16(format) + u16(channels) + u32(rate) +
         u32(rate * channels * 2) + u16(uint16_t(channels * 2)) + u16(bits) + "data" + u32(0x7ffff000);
}

TEST(WavStreamReaderTest, ReadsSamplesAcrossFeedsAndKeepsAPartialSample) {
  const std::string wav = header(1, 1, 22050, 16) + std::string("\x00\x80\xff\x7f\x00\x40", 6);
  WavStreamReader r;
  std::vector<float> out;
  r.feed(wav.substr(0, 20), out);  // the header is not complete yet
  EXPECT_FALSE(r.headerDone);
  r.feed(wav.substr(20, 25), out);  // header and one byte of the first sample
  EXPECT_TRUE(r.headerDone);
  EXPECT_EQ(r.sampleRateHz, 22050);
  EXPECT_TRUE(out.empty());
  r.feed(wav.substr(45), out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.5f}));
}

TEST(WavStreamReaderTest, StereoIsMixedAndOtherFormatsAreRefused) {
  WavStreamReader stereo;
  std::vector<float> out;
  stereo.feed(header(1, 2, 16000, 16) + std::string("\x00\x40\x00\xc0\x00\x40\x00\x40", 8), out);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f}));
  WavStreamReader floats;
  floats.feed(header(3, 1, 16000, 32), out);
  EXPECT_TRUE(floats.invalid);
  WavStreamReader noise;
  noise.feed("not a wave file at all", out);
  EXPECT_TRUE(noise.invalid);
}

// A Japanese or Mandarin text read aloud is what fetches those Kokoro voices: no other setting
// names the two languages. The codes are those the language recogniser gives.
TEST(KokoroOnReadingTest, JapaneseAndMandarinTextsFetchTheirVoice) {
  struct Case {
    const char* language;
    const char* localVoice;
    std::optional<std::string> fetched;
  };
  for (const Case& c : {
           Case{"ja", "kokoro", "ja"},
           {"ja-JP", "kokoro", "ja"},
           {"zh", "kokoro", "zh"},
           {"zh-Hant", "kokoro", "zh"},
           {"cmn", "kokoro", "zh"},
           // eSpeak NG chosen: nothing is fetched.
           {"ja", "system", std::nullopt},
           {"zh", "system", std::nullopt},
           // The page offers the voices of these languages itself.
           {"en", "kokoro", std::nullopt},
           {"es", "kokoro", std::nullopt},
           {"fr", "kokoro", std::nullopt},
           {"sv", "kokoro", std::nullopt},
           {"", "kokoro", std::nullopt},
       }) {
    SCOPED_TRACE(std::string(c.language) + " / " + c.localVoice);
    EXPECT_EQ(kokoroFetchedOnReading(c.language, c.localVoice), c.fetched);
  }
}

TEST(SystemVoiceTest, VoiceNames_OfTheFourLanguages) {
  EXPECT_EQ(systemVoiceName("sv"), "sv");
  EXPECT_EQ(systemVoiceName("no"), "nb");
  EXPECT_EQ(systemVoiceName("da"), "da");
  EXPECT_EQ(systemVoiceName("en"), "en-us");
  EXPECT_EQ(systemVoiceName("fi"), "en-us");
}

TEST(SystemVoiceTest, SpeaksEachLanguageAsAudibleSound) {
  auto voice = makeSystemVoice();
  for (const char* language : {"sv", "no", "da", "en"}) {
    SCOPED_TRACE(language);
    std::vector<float> all;
    int rate = 0;
    // A text that begins with a dash stays text: it is never an option of the program.
    auto r = voice->speak("-v this starts with a dash, 42.", language, {}, [&](SpokenAudio a) {
      rate = a.sampleRateHz;
      all.insert(all.end(), a.samples.begin(), a.samples.end());
      return true;
    });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(rate, 22050);
    ASSERT_GT(all.size(), size_t(rate));  // more than a second
    double sum = 0;
    for (float v : all) sum += double(v) * v;
    EXPECT_GT(std::sqrt(sum / double(all.size())), 0.01);
  }
}

TEST(SystemVoiceTest, StopTokenEndsTheChildAndAMissingProgramSaysSo) {
  auto voice = makeSystemVoice();
  std::stop_source stop;
  stop.request_stop();
  auto r = voice->speak("This is never heard.", "en", stop.get_token(), [](SpokenAudio) { return true; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(LocalVoiceError::cancelled));
  auto missing = makeSystemVoice("no-such-espeak-program")->speak("Hello", "en", {}, [](SpokenAudio) { return true; });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(LocalVoiceError::notInstalled));
}

}  // namespace
}  // namespace dorvu::readaloud
