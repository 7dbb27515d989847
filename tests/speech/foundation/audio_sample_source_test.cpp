/*
 * Checks that an audio source held in memory and one backed by a temporary raw file hand out the
 * same samples under the same copy rules. The tests write WAV files, let AudioSourceFactory
 * convert them into its temporary directory, and read the result back through copySamples. They
 * also cover reads from several threads, the life of the backing file, the log lines and the error
 * messages.
 */
#include "speech/foundation/audio_sample_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "audio_fixtures.h"
#include "speech/foundation/audio_converter.h"
#include "support/temp_dir.h"

namespace sonvexa {
namespace {

using dorvu::test::TempDir;

// Collects log records for as long as it lives, so it has to be declared before the calls whose
// messages a test looks for. The mutex lets records arrive on one thread while another searches
// them.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::pair<AppLogger::Level, std::string>> lines;
  LogCapture() {
    AppLogger::installSink([this](const AppLogger::Record& r) {
      std::lock_guard lock(mutex);
      lines.emplace_back(r.level, std::string(r.message));
    });
  }
  // The sink holds a pointer to this object, so it is replaced before the mutex and the vector are
  // destroyed.
  ~LogCapture() { AppLogger::installSink({}); }
  bool has(AppLogger::Level level, const std::string& text) {
    std::lock_guard lock(mutex);
    for (const auto& [l, m] : lines) {
      if (l == level && m.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Each sample equals its own index, so a copied value shows where it was read from. Such values go
// far beyond ±1 and therefore need a Float32 file, since writeWav would clamp them for integers.
std::vector<float> ramp(int n) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i);
  return v;
}

TEST(AudioSampleSourceTest, CopyRules_ForArrayAndDiskSources) {
  TempDir dir;
  test::writeWav(dir / "ramp.wav", 16000, 1, test::WavSample::Float32, ramp(100));
  AudioSourceFactory factory;
  factory.setTemporaryDirectory(dir.path());
  auto made = factory.makeDiskBackedSource(dir / "ramp.wav", 16000);
  ASSERT_TRUE(made) << made.error().message;
  ArrayAudioSampleSource array(ramp(100));
  struct Case {
    std::int64_t offset, count;
    int firstCopied, copied;  // destination slots 0 … copied−1 hold firstCopied, firstCopied+1, …
  };
  // A negative offset is moved to 0 and the count is kept: {-5, 10} fills slots 0 to 9 with
  // samples 0 to 9, not slots 5 to 9. Reading past the end is cut short: {95, 10} copies only
  // samples 95 to 99. A zero or negative count copies nothing.
  const Case cases[] = {{0, 10, 0, 10}, {-5, 10, 0, 10}, {95, 10, 95, 5}, {100, 10, 0, 0},
                        {500, 3, 0, 0}, {10, 0, 0, 0},   {10, -4, 0, 0},  {0, 1000, 0, 100}};
  const AudioSampleSource* sources[] = {&array, &made->source};
  for (const AudioSampleSource* source : sources) {
    ASSERT_EQ(source->sampleCount(), 100);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
      // The ramp holds no −1, so a slot that still has it was not written. The slots after the
      // copied ones must keep it, which shows that the rest is neither zeroed nor overwritten.
      std::vector<float> dst(110, -1.0f);
      source->copySamples(dst.data(), c.offset, c.count);
      for (int i = 0; i < 110; ++i) {
        const float want = i < c.copied ? static_cast<float>(c.firstCopied + i) : -1.0f;
        ASSERT_EQ(dst[static_cast<std::size_t>(i)], want) << i;
      }
    }
  }
  ASSERT_TRUE(made->source.removeBackingFile());
}

TEST(AudioSampleSourceTest, DiskSource_MatchesTheConverterBlockForBlock) {
  TempDir dir;
  // The extra 123 frames keep the length from converting to a whole number of output samples, so
  // the rounding of the count is tested too.
  const int frames = 44100 * 3 + 123;
  std::vector<float> stereo;
  const auto l = test::sine(440, 44100, frames), r = test::sine(660, 44100, frames);
  for (int i = 0; i < frames; ++i) {
    stereo.push_back(l[static_cast<std::size_t>(i)]);
    stereo.push_back(r[static_cast<std::size_t>(i)]);
  }
  test::writeWav(dir / "in.wav", 44100, 2, test::WavSample::Int16, stereo);
  LogCapture log;
  AudioSourceFactory factory;
  factory.setTemporaryDirectory(dir.path());
  auto made = factory.makeDiskBackedSource(dir / "in.wav", 16000);
  ASSERT_TRUE(made) << made.error().message;
  const auto& source = made->source;
  auto expected = AudioConverter().resampleAudioFile(dir / "in.wav");
  ASSERT_TRUE(expected);
  ASSERT_EQ(source.sampleCount(), static_cast<std::int64_t>(expected->size()));
  // The count is rounded up: 132423 frames at 44100 Hz give about 48044.6 samples at 16000 Hz,
  // hence 48045.
  EXPECT_EQ(source.sampleCount(), (static_cast<std::int64_t>(frames) * 16000 + 44099) / 44100);
  std::vector<float> all(expected->size());
  source.copySamples(all.data(), 0, source.sampleCount());
  // Exact equality, with no tolerance: streaming to disk must give the same floats as converting
  // the file in one call.
  EXPECT_EQ(all, *expected);
  EXPECT_GE(made->loadDuration, 0.0);
  // The backing file holds bare four-byte floats with no header, so its size is exactly the sample
  // count times 4.
  EXPECT_EQ(std::filesystem::file_size(source.fileURL()), expected->size() * 4);
  const std::string name = source.fileURL().filename().string();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(name.rfind("sonvexa-streaming-", 0), 0u);
  EXPECT_EQ(name.size(), std::string("sonvexa-streaming-").size() + 36 + 4);
  EXPECT_EQ(name.substr(name.size() - 4), ".raw");
  EXPECT_TRUE(log.has(AppLogger::Level::Debug, "Streaming conversion 44100.0Hz\u00d72ch \u2192 16000.0Hz\u00d71ch"));
  EXPECT_TRUE(log.has(AppLogger::Level::Debug, "Streaming audio total samples=" + std::to_string(expected->size())));
  EXPECT_FALSE(log.has(AppLogger::Level::Warning, "mismatch"));
  ASSERT_TRUE(source.removeBackingFile());
}

TEST(AudioSampleSourceTest, ReadsFromSeveralThreads_AllSeeTheSameSamples) {
  TempDir dir;
  const auto samples = test::sine(300, 16000, 16000 * 4, 0.7);
  test::writeWav(dir / "a.wav", 16000, 1, test::WavSample::Float32, samples);
  AudioSourceFactory factory;
  factory.setTemporaryDirectory(dir.path());
  auto made = factory.makeDiskBackedSource(dir / "a.wav", 16000);
  ASSERT_TRUE(made);
  const DiskBackedAudioSampleSource copy = made->source;  // copies share the mapping
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  // Odd threads read through the copy and even ones through the original, so both objects are in
  // use at the same time. Seeding with the thread number gives each thread its own repeatable
  // sequence.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      // The range reaches below 0 and up to the very end, so some windows are cut at an edge.
      std::uniform_int_distribution<std::int64_t> pick(-100, 16000 * 4);
      std::vector<float> window(4000);
      for (int i = 0; i < 200; ++i) {
        const std::int64_t offset = pick(rng);
        (t % 2 ? copy : made->source).copySamples(window.data(), offset, 4000);
        const std::int64_t from = std::max<std::int64_t>(offset, 0);
        // Only the samples that exist are compared: offset 62000 leaves 2000 of the 4000, and
        // offset 64000 leaves none. A negative offset starts at 0 and still fills the whole
        // window.
        const std::int64_t n = std::min<std::int64_t>(4000, 16000 * 4 - from);
        for (std::int64_t k = 0; k < n; ++k) {
          if (window[static_cast<std::size_t>(k)] != samples[static_cast<std::size_t>(from + k)]) {
            // The threads only count bad windows, at most one per read, and the check follows
            // after all of them have joined.
            ++mismatches;
            break;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  ASSERT_TRUE(made->source.removeBackingFile());
  // The mapping outlives the file.
  float first = -1;
  copy.copySamples(&first, 0, 1);
  EXPECT_EQ(first, samples[0]);
  // The file is already gone, so a second removal reports RemoveFailed instead of passing
  // silently.
  auto again = made->source.removeBackingFile();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(AudioSourceError::RemoveFailed));
}

TEST(AudioSampleSourceTest, EmptyFile_GivesEmptySourceAndTwoCallsTwoFiles) {
  TempDir dir;
  // A WAV with a header and no frames is valid input: the result is a source of zero samples, not
  // an error.
  test::writeWav(dir / "empty.wav", 44100, 2, test::WavSample::Int16, {});
  LogCapture log;
  AudioSourceFactory factory;
  factory.setTemporaryDirectory(dir.path());
  auto a = factory.makeDiskBackedSource(dir / "empty.wav", 16000);
  auto b = factory.makeDiskBackedSource(dir / "empty.wav", 16000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->source.sampleCount(), 0);
  EXPECT_EQ(std::filesystem::file_size(a->source.fileURL()), 0u);
  // Both calls convert the same input into the same directory, so the names must differ or one
  // source would overwrite the other's file.
  EXPECT_NE(a->source.fileURL(), b->source.fileURL());
  float untouched = 5;
  a->source.copySamples(&untouched, 0, 1);
  EXPECT_EQ(untouched, 5.0f);
  EXPECT_FALSE(log.has(AppLogger::Level::Warning, "mismatch"));
}

TEST(AudioSampleSourceTest, Failures_AreProcessingFailedAndLeaveNoFile) {
  TempDir dir;
  { std::ofstream(dir / "text.wav") << "this is not audio at all, just some words in a file"; }
  test::writeWav(dir / "ok.wav", 16000, 1, test::WavSample::Int16, test::sine(440, 16000, 160));
  LogCapture log;
  AudioSourceFactory factory;
  // The factory gets a folder of its own, apart from the input files, so that the emptiness check
  // below sees nothing but what the factory left behind.
  const auto tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  factory.setTemporaryDirectory(tmp);
  struct Case {
    std::string file;
    std::int64_t rate;
    std::string messageStart;
    bool logged;
  };
  // The bad rates are paired with a readable file, so only the rate can be the cause. Those two
  // cases skip the log and path checks, which apply to failures while opening or converting a
  // file.
  const Case cases[] = {
      {"text.wav", 16000, "Processing failed: Streaming audio source creation failed: ", true},
      {"missing.wav", 16000, "Processing failed: Streaming audio source creation failed: ", true},
      {"ok.wav", 0, "Processing failed: Invalid target sample rate", false},
      {"ok.wav", -16000, "Processing failed: Invalid target sample rate", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " at " + std::to_string(c.rate));
    auto made = factory.makeDiskBackedSource(dir / c.file, c.rate);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().is(AudioSourceError::ProcessingFailed));
    EXPECT_EQ(made.error().message.rfind(c.messageStart, 0), 0u) << made.error().message;
    if (c.logged) {
      EXPECT_TRUE(log.has(AppLogger::Level::Error, made.error().detail));
      EXPECT_NE(made.error().message.find((dir / c.file).string()), std::string::npos);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp));

  // Here the input and the rate are both good, and just the output folder is absent. The message
  // must name the path where the buffer could not be created.
  factory.setTemporaryDirectory(dir / "no-such-folder");
  auto made = factory.makeDiskBackedSource(dir / "ok.wav", 16000);
  ASSERT_FALSE(made);
  EXPECT_EQ(
      made.error().message.rfind(
          "Processing failed: Failed to create temporary audio buffer at " + (dir / "no-such-folder").string(), 0),
      0u)
      << made.error().message;
}

}  // namespace
}  // namespace sonvexa
