/*
 * Runs the recogniser, the chunk planner and the file reader over real speech recordings, and
 * skips when these are not installed. readWav turns one WAV file into floats and speech joins ten
 * of them into one long signal. The first two tests put that signal through AsrManager and
 * ChunkProcessor, and the third takes a single short file through both of AsrManager's file paths.
 * No transcript is compared with a known text: the checks are on ordering, coverage and agreement
 * between configurations.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <cstring>
#include <fstream>

#include "parakeet_test_models.h"
#include "speech/asr/chunk_processor.h"
#include "speech/asr/file_audio_reader.h"

namespace sonvexa::asr {
namespace {

namespace fs = std::filesystem;

const fs::path kRecordings = "/usr/share/pocketsphinx/test/data";

// 16-bit mono 16 kHz PCM from a WAV file (its "data" chunk) as floats; empty when unreadable.
std::vector<float> readWav(const fs::path& file) {
  // A file that cannot be opened yields no bytes, so the loop below does not run and the result is
  // empty.
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out;
  // The 12 bytes skipped are the RIFF header; after it each chunk has a 4-byte id and a 4-byte
  // size.
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::string id(bytes.data() + pos, 4);
    std::uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    pos += 8;
    if (id == "data") {
      // A chunk that claims more bytes than the file holds is cut to what is there, and the
      // division drops an odd last byte.
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - pos) / 2;
      for (std::size_t i = 0; i < n; ++i) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + pos + 2 * i, 2);
        // Full scale maps to -1 up to just under 1: -32768 becomes -1.0 and 16384 becomes 0.5.
        out.push_back(s / 32768.0f);
      }
      break;
    }
    // RIFF chunks are padded to an even length, so a 5-byte chunk moves the position by 6.
    pos += size + (size & 1);
  }
  return out;
}

// Files that cannot be read add nothing, so the result is empty only when none of the ten gave
// samples.
std::vector<float> speech() {
  std::vector<float> all;
  for (const char* name : {"cards/001.wav", "cards/002.wav", "cards/003.wav", "cards/004.wav", "cards/005.wav",
                           "librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
                           "librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
                           "librivox/sense_and_sensibility_01_austen_64kb-0890.wav",
                           "librivox/sense_and_sensibility_01_austen_64kb-0920.wav",
                           "librivox/sense_and_sensibility_01_austen_64kb-0930.wav"}) {
    std::vector<float> part = readWav(kRecordings / name);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

TEST(RealSpeechTest, LongRecordingDecodesInChunksConsistently) {
  std::vector<float> audio = speech();
  if (audio.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
  // 480000 samples are 30 s at 16 kHz.
  ASSERT_GT(audio.size(), 480000u);  // several windows

  // Holds the timings of the one-worker pass, which the four-worker pass must match.
  std::optional<std::vector<TokenTiming>> reference;
  for (int concurrency : {1, 4}) {
    SCOPED_TRACE(concurrency);
    AsrConfig config;
    config.parallelChunkConcurrency = concurrency;
    testing::TestModelSpec spec;
    spec.scale = 400;  // speech levels of a few hundredths become token ids
    AsrManager m(config, testing::makeTestAsrModels(spec));
    // A new state for each pass keeps the second decode from depending on the first.
    TdtDecoderState state = *TdtDecoderState::make(2);
    auto r = m.transcribe(audio, state);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_DOUBLE_EQ(r->duration, audio.size() / 16000.0);
    ASSERT_TRUE(r->tokenTimings);
    ASSERT_GT(r->tokenTimings->size(), 20u);
    double last = 0;
    for (const TokenTiming& t : *r->tokenTimings) {
      // Two tokens may share a start time, but none may start before its predecessor.
      EXPECT_GE(t.startTime, last);
      EXPECT_GT(t.endTime, t.startTime);
      // The slack of 0.16 s is two frames of 1280 samples at 16 kHz.
      EXPECT_LE(t.endTime, r->duration + 0.16);
      last = t.startTime;
    }
    // The same recording gives the same tokens whatever the number of workers.
    if (reference) {
      EXPECT_EQ(*r->tokenTimings, *reference);
    } else {
      reference = r->tokenTimings;
    }
  }
}

TEST(RealSpeechTest, ChunkPlanCoversTheRecording) {
  std::vector<float> audio = speech();
  if (audio.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
  ArrayAudioSampleSource source(audio);
  ChunkProcessor p(source);
  const auto g = p.windowGeometry(false, AsrModelVersion::V3);
  auto plan = p.quietChunkStarts(g.windowSamples, g.strideSamples, false);
  ASSERT_TRUE(plan);
  auto audible = p.audibleEndSample();
  ASSERT_TRUE(audible);
  // End of the audio read so far. Starting at 0 forces the first window to read from the very
  // beginning.
  std::int64_t covered = 0;
  for (std::size_t i = 0; i < plan->size(); ++i) {
    SCOPED_TRACE(i);
    const auto& d = (*plan)[i];
    auto l = p.layoutWindow(static_cast<int>(i), d.start, d.useWarmupPrefix, g, true, *audible);
    if (!l) break;
    // Starts must lie on the 1280-sample grid: 2560 passes, 2000 does not.
    EXPECT_EQ(d.start % 1280, 0);
    EXPECT_LE(l->readStart, covered);  // windows overlap or touch: no audio is skipped
    // The length is measured from readStart, so audio read ahead of the chunk start counts towards
    // the window limit too.
    EXPECT_LE(l->end - l->readStart, g.windowSamples);
    covered = l->end;
    if (l->isLast) break;
  }
  EXPECT_EQ(covered, std::min<std::int64_t>(*audible, source.sampleCount()));
}

TEST(RealSpeechTest, FilesInMemoryAndDiskBackedAgree) {
  const fs::path file = kRecordings / "cards/005.wav";
  if (!fs::exists(file)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
  ConvertingAudioFileReader reader;
  auto estimate = reader.estimatedSampleCount(file, 16000);
  ASSERT_TRUE(estimate) << estimate.error().message;
  EXPECT_EQ(*estimate, static_cast<std::int64_t>(readWav(file).size()));

  std::optional<std::string> inMemoryText;
  // The file and the models stay the same; only the threshold differs, so a difference in text
  // comes from the path taken.
  for (int threshold : {480000, 1000}) {  // the second sends the file to the disk-backed path
    SCOPED_TRACE(threshold);
    AsrConfig config;
    config.streamingThreshold = threshold;
    testing::TestModelSpec spec;
    spec.scale = 400;
    AsrManager m(config, testing::makeTestAsrModels(spec));
    TdtDecoderState state = *TdtDecoderState::make(2);
    auto r = m.transcribe(file, state, reader);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NEAR(r->duration, *estimate / 16000.0, 1e-9);
    EXPECT_FALSE(r->text.empty());
    // A file this short is one window either way, so both paths decode the same tokens.
    if (inMemoryText) {
      EXPECT_EQ(r->text, *inMemoryText);
    } else {
      inMemoryText = r->text;
    }
  }
  auto missing = reader.estimatedSampleCount(kRecordings / "no-such-file.wav", 16000);
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace sonvexa::asr
