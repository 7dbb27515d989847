/*
 * Drives the audio stream through its public calls and checks which samples come out, in what
 * order and with what start times. Samples go in through write, and each finished chunk goes
 * either to a bound handler during that write or stays buffered until it is pulled. The streams
 * from makeStream work at 16000 samples per second with 16000-sample chunks, an 8000-sample skip
 * and a 24000-sample buffer, and the expected numbers rest on those sizes. Samples are mostly
 * ramps, so a value seen in a chunk tells its position in the stream. The tests share no stream,
 * so each can be changed alone.
 */
#include "speech/foundation/audio_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

namespace sonvexa {
namespace {

using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

// Counts up by one from the given start, so consecutive calls such as ramp(0, 16000) and
// ramp(16000, 8000) join without a seam. The values used here stay far below 2^24, where a float
// still holds whole numbers exactly, so exact comparison works.
std::vector<float> ramp(int from, int count) {
  std::vector<float> v(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(from + i);
  return v;
}

// The skip of half a chunk makes neighbouring chunks overlap by 8000 samples. A start time other
// than 0 shows whether chunk times are counted from the stream's start: sample n belongs to time
// start + n / 16000.
std::shared_ptr<AudioStream> makeStream(Startup startup, Chunking chunking = Chunking::UseFixedSkip,
                                        double start = 10.0) {
  AudioStream::Config c;
  c.chunkDuration = 1.0;
  c.chunkSkip = 0.5;
  c.streamStartTime = start;
  c.startupStrategy = startup;
  c.chunkingStrategy = chunking;
  auto s = AudioStream::make(c);
  // A fatal gtest assertion cannot be used in a function that returns a value, hence the non-fatal
  // form.
  EXPECT_TRUE(s);
  return *s;
}

// Collects delivered chunks.
struct Sink {
  std::vector<AudioChunk> chunks;
  AudioStream::Handler handler() {
    // The lambda holds a pointer to this Sink, so the Sink must stay alive and in place for as
    // long as the stream may still deliver. The samples are copied out of the span, which keeps
    // them readable after the handler has returned.
    return [this](std::span<const float> c, double t) -> Result<void> {
      chunks.push_back({std::vector<float>(c.begin(), c.end()), t});
      return {};
    };
  }
};

// With no skip given, the skip equals the chunk length, so nothing overlaps. With no capacity
// given, the buffer holds one chunk plus one skip: 16000 + 16000 = 32000 samples.
TEST(AudioStreamTest, Sizes_FromDurationsAndRate) {
  AudioStream::Config c;
  c.chunkDuration = 1.0;
  auto s = AudioStream::make(c);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->chunkSize(), 16000);
  EXPECT_EQ((*s)->skipSize(), 16000);
  EXPECT_EQ((*s)->chunkOverlap(), 0.0);
  EXPECT_EQ((*s)->capacity(), 32000);
  EXPECT_EQ((*s)->overlapSize(), 0);
}

// Each row breaks one setting, except the row with several bad values, which pins the order of the
// checks: the duration is reported ahead of the skip and the capacity. Sizes are judged in samples
// after rounding, so 0.00003 s at 16000 gives 0.48, which rounds to 0 and is refused. A capacity
// that is far too large gives the same error as one that is too small.
TEST(AudioStreamTest, Creation_RefusesBadSettingsInOrder) {
  struct Case {
    const char* what;
    double duration;
    std::optional<double> skip;
    std::optional<double> capacity;
    double rate;
    double start;
    AudioStreamError error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"duration rounds to 0", 0.00003, std::nullopt, std::nullopt, 16000, 0, AudioStreamError::InvalidChunkDuration},
      {"skip 0", 1.0, 0.0, std::nullopt, 16000, 0, AudioStreamError::InvalidChunkSkip},
      {"skip longer than chunk", 1.0, 1.5, std::nullopt, 16000, 0, AudioStreamError::InvalidChunkSkip},
      {"capacity below chunk", 1.0, std::nullopt, 0.5, 16000, 0, AudioStreamError::BufferTooSmall},
      {"duration and skip both bad", 0.0, 0.0, 0.1, 16000, 0, AudioStreamError::InvalidChunkDuration},
      {"infinite duration", inf, std::nullopt, std::nullopt, 16000, 0, AudioStreamError::InvalidChunkDuration},
      {"zero rate", 1.0, std::nullopt, std::nullopt, 0, 0, AudioStreamError::InvalidSampleRate},
      {"NaN rate", 1.0, std::nullopt, std::nullopt, std::nan(""), 0, AudioStreamError::InvalidSampleRate},
      {"huge capacity", 1.0, std::nullopt, 1e12, 16000, 0, AudioStreamError::BufferTooSmall},
      {"infinite start", 1.0, std::nullopt, std::nullopt, 16000, inf, AudioStreamError::InvalidTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioStream::Config config;
    config.chunkDuration = c.duration;
    config.chunkSkip = c.skip;
    config.bufferCapacitySeconds = c.capacity;
    config.sampleRate = c.rate;
    config.streamStartTime = c.start;
    auto s = AudioStream::make(config);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(c.error)) << s.error().message;
  }
}

TEST(AudioStreamTest, StartupStrategies_FirstChunksAndTimes) {
  {
    // The stream acts as if 8000 silent samples came before the first write. Those zeros fill half
    // of the first chunk, so it is complete after 8000 real samples and starts half a second
    // early, at 10.0 - 0.5 = 9.5.
    auto s = makeStream(Startup::StartSilent);
    ASSERT_TRUE(s->write(ramp(1, 7999)));
    EXPECT_FALSE(s->hasNewChunk());
    ASSERT_TRUE(s->write(ramp(8000, 1)));
    auto c = s->readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->chunkStartTime, 9.5);
    ASSERT_EQ(c->chunk.size(), 16000u);
    EXPECT_EQ(c->chunk[7999], 0.0f);
    EXPECT_EQ(c->chunk[8000], 1.0f);
    EXPECT_EQ(c->chunk[15999], 8000.0f);
    // Only 8000 samples remain after the skip, half of what the next chunk needs.
    EXPECT_FALSE(s->readChunkIfAvailable());
  }
  {
    // The first chunk is cut after one skip's worth of samples and the second grows to full size
    // from the same start, so 10.0 appears twice. After that the window moves by 8000 samples, or
    // 0.5 s, for each block.
    auto s = makeStream(Startup::RampUpChunkSize);
    Sink sink;
    s->bind(sink.handler());
    for (int block = 0; block < 5; ++block) ASSERT_TRUE(s->write(ramp(block * 8000, 8000)));
    ASSERT_EQ(sink.chunks.size(), 5u);
    const double starts[] = {10.0, 10.0, 10.5, 11.0, 11.5};
    const std::size_t sizes[] = {8000, 16000, 16000, 16000, 16000};
    const float first[] = {0, 0, 8000, 16000, 24000};
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_DOUBLE_EQ(sink.chunks[static_cast<std::size_t>(i)].chunkStartTime, starts[i]);
      EXPECT_EQ(sink.chunks[static_cast<std::size_t>(i)].chunk.size(), sizes[i]);
      EXPECT_EQ(sink.chunks[static_cast<std::size_t>(i)].chunk.front(), first[i]);
    }
  }
  {
    // One sample short of a full chunk yields nothing, and the 16000th completes it. The next
    // chunk then needs only one skip more, 8000 samples, because it reuses the second half of the
    // first.
    auto s = makeStream(Startup::WaitForFullChunk);
    ASSERT_TRUE(s->write(ramp(0, 15999)));
    EXPECT_FALSE(s->hasNewChunk());
    ASSERT_TRUE(s->write(ramp(15999, 1)));
    auto c = s->readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->chunkStartTime, 10.0);
    ASSERT_TRUE(s->write(ramp(16000, 8000)));
    auto next = s->readChunkIfAvailable();
    ASSERT_TRUE(next);
    EXPECT_DOUBLE_EQ(next->chunkStartTime, 10.5);
    EXPECT_EQ(next->chunk.front(), 8000.0f);
    EXPECT_EQ(next->chunk.back(), 23999.0f);
  }
}

TEST(AudioStreamTest, OverfullWrite_FixedSkipDropsOldestMostRecentKeepsNewest) {
  {
    auto s = makeStream(Startup::WaitForFullChunk, Chunking::UseFixedSkip);
    Sink sink;
    s->bind(sink.handler());
    // 40000 samples do not fit into 24000, so the oldest 16000 are lost, which is one second. The
    // first chunk therefore starts at 10.0 + 1.0 = 11.0, and the second one skip later with sample
    // 24000.
    ASSERT_TRUE(s->write(ramp(0, 40000)));
    ASSERT_EQ(sink.chunks.size(), 2u);
    EXPECT_DOUBLE_EQ(sink.chunks[0].chunkStartTime, 11.0);
    EXPECT_EQ(sink.chunks[0].chunk.front(), 16000.0f);
    EXPECT_DOUBLE_EQ(sink.chunks[1].chunkStartTime, 11.5);
    EXPECT_EQ(sink.chunks[1].chunk.front(), 24000.0f);
    EXPECT_EQ(sink.chunks[1].chunk.back(), 39999.0f);
  }
  {
    // The same write now yields a single chunk made of the last 16000 samples, 24000 to 39999. Its
    // time is 10.0 + 24000 / 16000 = 11.5.
    auto s = makeStream(Startup::WaitForFullChunk, Chunking::UseMostRecent);
    Sink sink;
    s->bind(sink.handler());
    ASSERT_TRUE(s->write(ramp(0, 40000)));
    ASSERT_EQ(sink.chunks.size(), 1u);
    EXPECT_DOUBLE_EQ(sink.chunks[0].chunkStartTime, 11.5);
    EXPECT_EQ(sink.chunks[0].chunk.front(), 24000.0f);
    EXPECT_EQ(sink.chunks[0].chunk.back(), 39999.0f);
    // 8000 samples stay: the next chunk comes after 8000 more.
    s->unbind();
    ASSERT_TRUE(s->write(ramp(40000, 7999)));
    EXPECT_FALSE(s->hasNewChunk());
    ASSERT_TRUE(s->write(ramp(47999, 1)));
    auto c = s->readChunkIfAvailable();
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->chunkStartTime, 12.0);
    // Sample 32000 opens the chunk, so it still overlaps the delivered one by 8000 samples, just
    // as with a fixed skip.
    EXPECT_EQ(c->chunk.front(), 32000.0f);
  }
}

TEST(AudioStreamTest, AtTime_FillsGapsAndOverwritesRepeats) {
  auto s = makeStream(Startup::WaitForFullChunk, Chunking::UseFixedSkip, 0.0);
  // The time passed to write is that of the block's end. 1600 samples ending at 1.0 s begin at 0.9
  // s, which is sample 14400, and the gap from the stream's start up to there is filled with
  // zeros.
  ASSERT_TRUE(s->write(std::vector<float>(1600, 1.0f), 1.0));
  auto c = s->readChunkIfAvailable();
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->chunkStartTime, 0.0);
  EXPECT_EQ(c->chunk[14399], 0.0f);
  EXPECT_EQ(c->chunk[14400], 1.0f);
  EXPECT_EQ(c->chunk[15999], 1.0f);

  // The same block time twice: the second block replaces the first.
  auto r = makeStream(Startup::WaitForFullChunk, Chunking::UseFixedSkip, 0.0);
  ASSERT_TRUE(r->write(std::vector<float>(8000, 1.0f), 0.5));
  ASSERT_TRUE(r->write(std::vector<float>(8000, 2.0f), 0.5));
  // The repeat adds no length: the buffer still holds 8000 samples, too few for a chunk.
  EXPECT_FALSE(r->hasNewChunk());
  ASSERT_TRUE(r->write(std::vector<float>(8000, 3.0f), 1.0));
  auto d = r->readChunkIfAvailable();
  ASSERT_TRUE(d);
  EXPECT_DOUBLE_EQ(d->chunkStartTime, 0.0);
  EXPECT_EQ(d->chunk[0], 2.0f);
  EXPECT_EQ(d->chunk[8000], 3.0f);

  // A block dated before the buffer's start moves the start back.
  auto e = makeStream(Startup::WaitForFullChunk, Chunking::UseFixedSkip, 5.0);
  // 16000 samples last one second, so a block ending at 5.5 began at 4.5, half a second before the
  // configured start.
  ASSERT_TRUE(e->write(std::vector<float>(16000, 4.0f), 5.5));
  auto f = e->readChunkIfAvailable();
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->chunkStartTime, 4.5);

  // A gap longer than the buffer keeps only what fits, with true times.
  auto g = makeStream(Startup::WaitForFullChunk, Chunking::UseFixedSkip, 0.0);
  ASSERT_TRUE(g->write(std::vector<float>(1600, 1.0f), 100.0));
  auto h = g->readChunkIfAvailable();
  ASSERT_TRUE(h);
  // The 24000 samples kept end at 100.0, so they begin at 98.5. The first chunk covers 98.5 to
  // 99.5 and is pure silence, since the ones only begin at 99.9.
  EXPECT_DOUBLE_EQ(h->chunkStartTime, 100.0 - 24000.0 / 16000);
  EXPECT_EQ(h->chunk.back(), 0.0f);

  // 1e300 is finite yet refused as well, so a check for infinity and NaN alone would not be
  // enough.
  for (double bad : {std::numeric_limits<double>::infinity(), std::nan(""), 1e300}) {
    SCOPED_TRACE(bad);
    auto w = g->write(std::vector<float>(10, 1.0f), bad);
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().is(AudioStreamError::InvalidTime));
  }
}

// The chunk is finished before a handler is bound. Neither binding nor a write without samples
// hands it over, and it stays available for pulling.
TEST(AudioStreamTest, EmptyWrite_DoesNotDeliverWaitingChunks) {
  auto s = makeStream(Startup::WaitForFullChunk);
  ASSERT_TRUE(s->write(ramp(0, 16000)));
  Sink sink;
  s->bind(sink.handler());
  ASSERT_TRUE(s->write(std::span<const float>{}));
  EXPECT_TRUE(sink.chunks.empty());
  EXPECT_TRUE(s->hasNewChunk());
}

TEST(AudioStreamTest, Unbind_BuffersForPullInOrder) {
  auto s = makeStream(Startup::WaitForFullChunk);
  Sink sink;
  s->bind(sink.handler());
  s->unbind();
  ASSERT_TRUE(s->write(ramp(0, 16000)));
  ASSERT_TRUE(s->write(ramp(16000, 8000)));
  ASSERT_TRUE(s->write(ramp(24000, 8000)));
  EXPECT_TRUE(sink.chunks.empty());
  std::vector<double> times;
  // The callback returns the first sample and the time by value, so nothing taken from the span is
  // used after the call. The loop ends when no full chunk is left.
  while (auto c = s->withChunkIfAvailable(
             [](std::span<const float> chunk, double t) { return std::make_pair(chunk.front(), t); })) {
    times.push_back(c->second);
  }
  // Nobody read while 32000 samples came into a 24000-sample buffer: the oldest second-half
  // went, and the times say so.
  EXPECT_EQ(times, (std::vector<double>{10.5, 11.0}));
}

TEST(AudioStreamTest, FailingHandler_StopsDeliveryAndKeepsTheRest) {
  auto s = makeStream(Startup::WaitForFullChunk);
  int calls = 0;
  s->bind([&](std::span<const float>, double) -> Result<void> {
    ++calls;
    return fail(AudioStreamError::InvalidTime, "handler failed");
  });
  auto r = s->write(ramp(0, 24000));  // two chunks ready
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "handler failed");
  EXPECT_EQ(calls, 1);
  // Without unbinding, the second chunk would still belong to the failing handler's stream of
  // deliveries. Pulling it shows that the error stopped the loop after one call.
  s->unbind();
  auto c = s->readChunkIfAvailable();
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->chunkStartTime, 10.5);  // the failed one was consumed
}

TEST(AudioStreamTest, HandlerMayCallBackIntoTheStreamAndUnbind) {
  auto s = makeStream(Startup::WaitForFullChunk);
  int calls = 0;
  s->bind([&](std::span<const float>, double) -> Result<void> {
    ++calls;
    // The write makes two chunks ready, so while the first is being handled the second is still
    // waiting and this must be true.
    EXPECT_TRUE(s->hasNewChunk());  // no lock held while the handler runs
    s->unbind();
    return {};
  });
  ASSERT_TRUE(s->write(ramp(0, 24000)));
  // Unbinding from inside the handler takes effect within the running write: the second chunk is
  // not delivered but stays for the pull below.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(s->readChunkIfAvailable());
}

TEST(AudioStreamTest, AsyncHandler_RunsOnTheExecutor) {
  auto s = makeStream(Startup::WaitForFullChunk);
  std::deque<std::function<void()>> queue;
  std::vector<double> times;
  // The executor only stores the tasks, which lets the test decide when they run. Each task must
  // carry its own samples, because it runs after write has returned.
  s->bind([&](std::function<void()> task) { queue.push_back(std::move(task)); },
          [&](std::vector<float> chunk, double t) {
            EXPECT_EQ(chunk.size(), 16000u);
            times.push_back(t);
          });
  ASSERT_TRUE(s->write(ramp(0, 24000)));
  EXPECT_TRUE(times.empty());  // the writer did not wait
  ASSERT_EQ(queue.size(), 2u);
  while (!queue.empty()) {
    queue.front()();
    queue.pop_front();
  }
  EXPECT_EQ(times, (std::vector<double>{10.0, 10.5}));
}

TEST(AudioStreamTest, BufferForms_ConvertToTheStreamRate) {
  auto s = makeStream(Startup::WaitForFullChunk);
  auto pcm = PcmBuffer::make(AudioFormat{32000, 2, AudioFormat::CommonFormat::Float32, false}, 32000);
  ASSERT_TRUE(pcm);
  // One second of stereo at 32000 has to become one second of mono at 16000, exactly one chunk. If
  // the conversion came out even one sample short, no chunk would be ready.
  pcm->setFrameLength(32000);
  ASSERT_TRUE(s->write(*pcm));
  auto c = s->readChunkIfAvailable();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->chunk.size(), 16000u);
  CapturedSampleBuffer broken{std::nullopt, 100, {}};
  auto r = s->write(broken);
  ASSERT_FALSE(r);
  // The converter's own error reaches the caller of write instead of being replaced by a stream
  // error.
  EXPECT_TRUE(r.error().is(AudioConverterError::SampleBufferFormatMissing));
}

}  // namespace
}  // namespace sonvexa
