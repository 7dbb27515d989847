/*
 * Checks that audio of differing rates, channel counts, sample types and containers ends up as
 * mono float samples at the converter's target rate, 16 kHz unless another is chosen. Input enters
 * as a file, a plain array, a PcmBuffer or a CapturedSampleBuffer, and the tests expect the same
 * length rule from each. Generated tones serve as the reference, since a resampled sine can be
 * compared with one made directly at the target rate. The remaining tests cover the errors for
 * unusable input, the log lines of conversions, and one converter shared by threads.
 */
#include "speech/foundation/audio_converter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "audio_fixtures.h"
#include "speech/foundation/audio_file_error.h"
#include "speech/foundation/internal/mono_resampler.h"
#include "support/temp_dir.h"

namespace sonvexa {
namespace {

using dorvu::test::TempDir;
using test::WavSample;

// Puts the channels together frame by frame, as WAV data stores them: {1, 2} and {3, 4} become 1,
// 3, 2, 4. The first channel sets the length, so the list must not be empty and the other channels
// must be at least as long.
std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
  std::vector<float> out;
  for (std::size_t i = 0; i < channels[0].size(); ++i) {
    for (const auto& c : channels) out.push_back(c[i]);
  }
  return out;
}

// The odd frame counts make the length rule visible, because they do not divide evenly into the
// target rate. The 132317 frames at 44100 Hz, for example, correspond to 48006.2 output samples.
TEST(AudioConverterTest, WavFiles_RatesChannelsAndSampleTypes_GiveExactLengthAndTone) {
  struct Case {
    int rate, channels;
    WavSample kind;
    std::int64_t frames;
  };
  const Case cases[] = {
      {16000, 1, WavSample::Float32, 16000},   {44100, 2, WavSample::Int16, 44100 * 3 + 17},
      {22050, 1, WavSample::Int16, 22050 + 1}, {48000, 6, WavSample::Int32, 48000},
      {8000, 2, WavSample::Float32, 8001},     {11025, 1, WavSample::Int16, 7},
  };
  TempDir dir;
  AudioConverter converter;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
    // Same tone in every channel so the average is the tone itself.
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(c.channels), test::sine(440, c.rate, c.frames));
    const auto path = dir / ("in" + std::to_string(c.rate) + ".wav");
    test::writeWav(path, c.rate, c.channels, c.kind, interleave(channels));
    auto out = converter.resampleAudioFile(path);
    ASSERT_TRUE(out) << out.error().message;
    const std::int64_t expected = internal::MonoResampler::outputLength(c.frames, c.rate, 16000);
    EXPECT_EQ(static_cast<std::int64_t>(out->size()), expected);
    const auto reference = test::sine(440, 16000, expected);
    const std::size_t edge = 400;  // the filter's ramp at both ends of a cut-off tone
    // The comparison needs more than 400 samples at each end. The input of 7 frames yields about
    // ten samples, so only its length is checked.
    if (out->size() > 2 * edge) {
      // A 16-bit sample has a step of about 3e-5, so those files cannot meet the limit used for
      // 32-bit input.
      EXPECT_LT(test::maxAbsDiff(*out, reference, edge, out->size() - edge), c.kind == WavSample::Int16 ? 2e-4 : 1e-5);
    }
  }
}

// A header's rate decides how far every sample expands: a tiny claimed rate is refused with an
// error instead of allocating gigabytes.
TEST(AudioConverterTest, WavHeaderWithATinyRate_IsRefusedNotExpanded) {
  TempDir dir;
  for (int rate : {1, 8, 999}) {
    SCOPED_TRACE(rate);
    const auto path = dir / ("tiny" + std::to_string(rate) + ".wav");
    // At 1 Hz these 200000 frames would grow to 3.2 billion samples, or 12.8 GB of floats. The
    // file itself is small, so its size gives no warning of this.
    test::writeWav(path, rate, 1, WavSample::Int16, std::vector<float>(200000, 0.25f));
    auto out = AudioConverter().resampleAudioFile(path);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(AudioConverterError::ConversionFailed));
    EXPECT_NE(out.error().message.find("too low"), std::string::npos) << out.error().message;
  }
  // The lowest rate allowed still converts.
  test::writeWav(dir / "low.wav", 1000, 1, WavSample::Int16, std::vector<float>(100, 0.25f));
  auto low = AudioConverter().resampleAudioFile(dir / "low.wav");
  ASSERT_TRUE(low) << low.error().message;
  // 100 frames at 1000 Hz last a tenth of a second, which is 1600 samples at 16 kHz.
  EXPECT_EQ(static_cast<std::int64_t>(low->size()), internal::MonoResampler::outputLength(100, 1000, 16000));
}

TEST(AudioConverterTest, SameRateMonoFloat_IsUnchanged) {
  TempDir dir;
  const auto samples = test::sine(1000, 16000, 5000, 0.9);
  test::writeWav(dir / "a.wav", 16000, 1, WavSample::Float32, samples);
  auto out = AudioConverter().resampleAudioFile(dir / "a.wav");
  ASSERT_TRUE(out);
  // Exact equality is intended: when rate, channel count and type already match, neither the
  // filter nor rounding may touch a sample.
  EXPECT_EQ(*out, samples);
}

TEST(AudioConverterTest, StereoChannels_AreAveraged) {
  TempDir dir;
  std::vector<float> left(1600, 0.5f), right(1600, -0.25f);
  test::writeWav(dir / "s.wav", 16000, 2, WavSample::Float32, interleave({left, right}));
  auto out = AudioConverter().resampleAudioFile(dir / "s.wav");
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1600u);
  // (0.5 - 0.25) / 2 = 0.125. Taking one channel or adding both without dividing would give
  // another value.
  for (float v : *out) ASSERT_FLOAT_EQ(v, 0.125f);
}

TEST(AudioConverterTest, CompressedAndVideoContainers_AreDecoded) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string args;
    double seconds;
  };
  // The video file carries a picture stream next to its sound, so the decoder has to find the
  // audio stream and not merely take the first one.
  const Case cases[] = {
      {"flac.flac", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2", 2.0},
      {"ogg.ogg", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:a libvorbis", 1.0},
      {"mp3.mp3", "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1", 1.0},
      {"video.mkv",
       "-f lavfi -i testsrc=size=32x32:rate=5:duration=1 -f lavfi -i "
       "sine=frequency=440:sample_rate=32000:duration=1 -c:v mpeg4 -c:a flac -shortest",
       1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    ASSERT_TRUE(test::runFfmpeg(c.args + " \"" + path.string() + "\""));
    auto out = AudioConverter().resampleAudioFile(path);
    ASSERT_TRUE(out) << out.error().message << ": " << out.error().detail;
    // Lossy codecs add encoder delay and padding; the length stays within 100 ms of the truth.
    EXPECT_NEAR(static_cast<double>(out->size()), c.seconds * 16000, 1600);
    double energy = 0;
    for (float v : *out) energy += v * v;
    // A sine of amplitude 1/8 has a mean square of 1/128, about 0.0078. The limit is roughly a
    // quarter of that, which leaves room for coding losses and padding but rejects silence.
    EXPECT_GT(energy / out->size(), 0.002);  // the tone (amplitude 1/8) came through
  }
}

// Each file is unusable in its own way, and the error must tell a missing file, an unreadable one
// and one without sound apart. A directory with a .wav name counts as unreadable, not as missing.
TEST(AudioConverterTest, BadFiles_FailWithTheirOwnErrorNamingTheFile) {
  TempDir dir;
  { std::ofstream(dir / "garbage.wav", std::ios::binary) << std::string(3000, '\x5a'); }
  test::writeWav(dir / "good.wav", 16000, 1, WavSample::Int16, test::sine(440, 16000, 16000));
  {
    std::ifstream in(dir / "good.wav", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Twenty bytes reach just past the size field of the format chunk, so the file starts like a
    // WAV but never states its rate or channels.
    std::ofstream(dir / "header-cut.wav", std::ios::binary) << bytes.substr(0, 20);
  }
  ASSERT_TRUE(test::runFfmpeg("-f lavfi -i testsrc=size=32x32:rate=5:duration=1 -c:v mpeg4 \"" +
                              (dir / "silent.mkv").string() + "\""));
  std::filesystem::create_directory(dir / "folder.wav");
  struct Case {
    std::string name;
    AudioFileError error;
  };
  const Case cases[] = {{"missing.wav", AudioFileError::NotFound},
                        {"garbage.wav", AudioFileError::Unreadable},
                        {"header-cut.wav", AudioFileError::Unreadable},
                        {"silent.mkv", AudioFileError::NoAudioStream},
                        {"folder.wav", AudioFileError::Unreadable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = AudioConverter().resampleAudioFile(dir / c.name);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(c.error)) << out.error().message << " / " << out.error().detail;
    EXPECT_NE(out.error().message.find((dir / c.name).string()), std::string::npos) << out.error().message;
  }
}

TEST(AudioConverterTest, TruncatedData_GivesWhatTheFileHolds) {
  TempDir dir;
  const auto samples = test::sine(440, 16000, 16000);
  test::writeWav(dir / "full.wav", 16000, 1, WavSample::Int16, samples);
  std::ifstream in(dir / "full.wav", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The header still announces one second; only half of the data is there.
  std::ofstream(dir / "half.wav", std::ios::binary) << bytes.substr(0, 44 + 16000);
  auto out = AudioConverter().resampleAudioFile(dir / "half.wav");
  ASSERT_TRUE(out);
  // The cut leaves 16000 bytes after the 44-byte header, and at 2 bytes a sample that is 8000
  // samples. The length follows the data present, not the length the header announces.
  EXPECT_EQ(out->size(), 8000u);

  test::writeWav(dir / "empty.wav", 44100, 2, WavSample::Int16, {});
  auto empty = AudioConverter().resampleAudioFile(dir / "empty.wav");
  ASSERT_TRUE(empty) << empty.error().message;
  // A valid file with no frames is a success with an empty result, unlike a file that cannot be
  // read.
  EXPECT_TRUE(empty->empty());
}

TEST(AudioConverterTest, PlainArrays_EmptySameRateAndExactLengths) {
  AudioConverter converter;
  auto empty = converter.resample({}, 44100);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const auto same = test::sine(300, 16000, 333);
  auto unchanged = converter.resample(same, 16000);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(*unchanged, same);
  struct Case {
    double rate;
    std::int64_t count, expected;
  };
  // Lengths are rounded up, so a partial last sample still counts: 22051 frames at 22050 Hz give
  // 16000.7 and thus 16001, 100 frames at 44100 Hz give 36.3 and thus 37, and a single frame at 48
  // kHz still gives 1.
  for (const Case& c : {Case{44100, 44100, 16000}, Case{22050, 22051, 16001}, Case{48000, 1, 1},
                        Case{8000, 8000, 16000}, Case{44100, 100, 37}}) {
    SCOPED_TRACE(c.rate);
    auto out = converter.resample(test::sine(440, c.rate, c.count), c.rate);
    ASSERT_TRUE(out);
    EXPECT_EQ(static_cast<std::int64_t>(out->size()), c.expected);
  }
  // A negative rate is refused as an invalid source format even though the samples themselves are
  // usable.
  auto bad = converter.resample(same, -5);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(AudioConverterError::FailedToCreateSourceFormat));
}

// Every input here lasts a tenth of a second at its own rate, so each path must give 2400 samples
// at 24 kHz. A path that fell back to 16 kHz would give 1600.
TEST(AudioConverterTest, OtherTargetRate_AppliesToEveryInputKind) {
  TempDir dir;
  auto converter = AudioConverter::withSampleRate(24000);
  test::writeWav(dir / "a.wav", 48000, 2, WavSample::Int16,
                 interleave({test::sine(440, 48000, 4800), test::sine(440, 48000, 4800)}));
  auto file = converter.resampleAudioFile(dir / "a.wav");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 2400u);
  auto array = converter.resample(test::sine(440, 16000, 1600), 16000);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->size(), 2400u);
  auto pcm = PcmBuffer::make(AudioFormat::monoFloat(12000), 1200);
  ASSERT_TRUE(pcm);
  pcm->setFrameLength(1200);
  auto buffer = converter.resampleBuffer(*pcm);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->size(), 2400u);
  // 800 mono frames of 16-bit samples need exactly 1600 bytes.
  CapturedSampleBuffer captured{AudioFormat{8000, 1, AudioFormat::CommonFormat::Int16, true}, 800,
                                std::vector<std::uint8_t>(1600, 0)};
  auto fromCapture = converter.resampleSampleBuffer(captured);
  ASSERT_TRUE(fromCapture);
  EXPECT_EQ(fromCapture->size(), 2400u);
}

TEST(AudioConverterTest, PcmBuffers_TargetFormatCopiedOthersConverted) {
  AppLogger::Sink previous;
  std::vector<std::string> lines;
  AppLogger::installSink([&](const AppLogger::Record& r) { lines.emplace_back(r.message); });
  AudioConverter converter(std::nullopt, true);

  auto target = PcmBuffer::make(AudioFormat::monoFloat(16000), 10);
  ASSERT_TRUE(target);
  // The buffer has room for 10 frames but holds 4, and the result follows the frame length, not
  // the capacity.
  target->setFrameLength(4);
  for (int i = 0; i < 4; ++i) target->floatChannelData(0)[i] = static_cast<float>(i);
  auto copied = converter.resampleBuffer(*target);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, (std::vector<float>{0, 1, 2, 3}));
  EXPECT_TRUE(lines.empty());  // a copy is not a conversion

  // Six channels at 48 kHz: averaged with weight 1/6 and linearly interpolated.
  AudioFormat six{48000, 6, AudioFormat::CommonFormat::Float32, false};
  auto surround = PcmBuffer::make(six, 300);
  ASSERT_TRUE(surround);
  surround->setFrameLength(300);
  for (int c = 0; c < 6; ++c) {
    for (int i = 0; i < 300; ++i) surround->floatChannelData(c)[i] = static_cast<float>(c + i);
  }
  auto mixed = converter.resampleBuffer(*surround);
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 100u);
  // Channel c holds c + i at frame i, so the six channels average to 2.5 + i. Going from 48 to 16
  // kHz, output sample k falls on input frame 3k, which gives 2.5 + 3k. On a straight ramp,
  // interpolation between frames adds no error of its own.
  for (int k = 0; k < 100; ++k) EXPECT_NEAR((*mixed)[k], 2.5 + 3 * k, 1e-4) << k;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Manual resampling: 6 channels \u2192 mono, 48000.0Hz \u2192 16000.0Hz");

  lines.clear();
  // With the rate already at the target, six channels are just averaged. Nothing is resampled, so
  // no line is logged.
  six.sampleRate = 16000;
  auto atTarget = PcmBuffer::make(six, 3);
  ASSERT_TRUE(atTarget);
  atTarget->setFrameLength(3);
  for (int c = 0; c < 6; ++c) atTarget->floatChannelData(c)[1] = 6.0f;
  auto plain = converter.resampleBuffer(*atTarget);
  ASSERT_TRUE(plain);
  // Frame 1 is 6 in all six channels and averages to 6; the frames that were not written read as
  // zero.
  EXPECT_EQ(*plain, (std::vector<float>{0, 6, 0}));
  EXPECT_TRUE(lines.empty());

  // Interleaved 16-bit stereo at 32 kHz goes through the filter with one debug line.
  auto stereo = PcmBuffer::make(AudioFormat{32000, 2, AudioFormat::CommonFormat::Int16, true}, 3200);
  ASSERT_TRUE(stereo);
  stereo->setFrameLength(3200);
  auto converted = converter.resampleBuffer(*stereo);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->size(), 1600u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Audio conversion: 3200 samples \u2192 1600 samples, ratio: 0.5");
  AppLogger::installSink({});
}

TEST(AudioConverterTest, CapturedBuffers_FormatAndCopyFailures) {
  // The buffer is made in the loop from its parts: GCC 12 at -O3 takes a table of vectors for
  // uninitialised reads.
  struct Case {
    const char* what;
    std::optional<AudioFormat> format;
    std::int64_t sampleCount;
    std::size_t bytes;
    AudioConverterError error;
    std::string message;
  };
  const AudioFormat stereo16{44100, 2, AudioFormat::CommonFormat::Int16, true};
  // The byte counts are chosen around what the format needs: 10 stereo 16-bit frames take 40
  // bytes, so 39 is one short. Three billion frames pass the frame limit and fail because 16 bytes
  // cannot hold them. With 2^33 frames the limit itself is exceeded, and that is reported ahead of
  // the missing bytes.
  const Case cases[] = {
      {"no format", std::nullopt, 10, 0, AudioConverterError::SampleBufferFormatMissing,
       "Sample buffer is missing a valid audio format description."},
      {"bad format", AudioFormat{0, 1}, 10, 0, AudioConverterError::FailedToCreateSourceFormat,
       "Failed to create a source audio format description for CMSampleBuffer."},
      {"negative count", stereo16, -1, 0, AudioConverterError::FailedToCreateBuffer,
       "Failed to create conversion buffer"},
      {"too few bytes", stereo16, 10, 39, AudioConverterError::SampleBufferCopyFailed,
       "Failed to copy samples from CMSampleBuffer (status: -12731)"},
      {"claims billions of frames", stereo16, 3'000'000'000LL, 16, AudioConverterError::SampleBufferCopyFailed,
       "Failed to copy samples from CMSampleBuffer (status: -12731)"},
      {"more frames than one conversion takes", stereo16, 1LL << 33, 0, AudioConverterError::FailedToCreateBuffer,
       "Failed to create conversion buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CapturedSampleBuffer buffer{c.format, c.sampleCount, std::vector<std::uint8_t>(c.bytes)};
    auto out = AudioConverter().resampleSampleBuffer(buffer);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(c.error));
    EXPECT_EQ(out.error().message, c.message);
  }
  // Zero frames with no data is valid input and gives an empty buffer, in contrast to the negative
  // count above.
  auto none = AudioConverter::extractPcmBuffer({stereo16, 0, {}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->frameLength(), 0);

  // Planar float: planes follow each other in the data.
  CapturedSampleBuffer planar{AudioFormat{16000, 2, AudioFormat::CommonFormat::Float32, false}, 2, {}};
  const float values[] = {1, 2, 3, 4};  // left 1 2, right 3 4
  planar.data.assign(reinterpret_cast<const std::uint8_t*>(values),
                     reinterpret_cast<const std::uint8_t*>(values) + sizeof values);
  auto extracted = AudioConverter::extractPcmBuffer(planar);
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->floatChannelData(1)[1], 4.0f);
  auto mono = AudioConverter().resampleSampleBuffer(planar);
  ASSERT_TRUE(mono);
  // Value by value: GCC 12 at -O3 takes a braced vector here for one it may read uninitialised.
  ASSERT_EQ(mono->size(), 2u);
  // Left and right average to (1 + 3) / 2 = 2 and (2 + 4) / 2 = 3. If the planes were read as
  // interleaved frames, the results would be 1.5 and 3.5.
  EXPECT_EQ((*mono)[0], 2.0f);
  EXPECT_EQ((*mono)[1], 3.0f);
}

TEST(AudioConverterTest, OneConverter_ServesSeveralThreads) {
  TempDir dir;
  test::writeWav(dir / "a.wav", 44100, 2, WavSample::Int16,
                 interleave({test::sine(440, 44100, 44100), test::sine(440, 44100, 44100)}));
  AudioConverter converter;
  // Each thread fills its own slot, so the results need no lock. A conversion that fails leaves
  // its slot empty, which the size check or the comparison with slot 0 then catches.
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto r = converter.resampleAudioFile(dir / "a.wav");
      if (r) results[t] = std::move(*r);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(results[0].size(), 16000u);
  // Exact equality shows that no filter state passes from one conversion to another running at the
  // same time.
  for (int t = 1; t < 4; ++t) EXPECT_EQ(results[t], results[0]);
}

TEST(AudioConverterTest, ErrorDescriptions) {
  // A conversion failure without a detail text falls back to "Unknown error", so the message never
  // ends at the colon.
  EXPECT_EQ(describe(AudioConverterError::ConversionFailed), "Audio conversion failed: Unknown error");
  EXPECT_EQ(describe(AudioConverterError::ConversionFailed, "bad"), "Audio conversion failed: bad");
  EXPECT_EQ(describe(AudioConverterError::FailedToCreateConverter), "Failed to create audio converter");
}

}  // namespace
}  // namespace sonvexa
