/*
 * Checks that a buffer of fixed capacity returns samples in the order written, across its wrap and
 * after an overflow, and logs the range of each chunk read.
 */
#include "speech/asr/audio_buffer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace sonvexa::asr {
namespace {

// Each value equals its position in the stream, so a misplaced sample shows at once.
std::vector<float> ramp(int from, int n) {
  std::vector<float> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), static_cast<float>(from));
  return v;
}

TEST(AudioBufferTest, ReadsInOrderAcrossTheWrap) {
  AudioBuffer b(5);
  auto first = ramp(0, 4);
  b.write(first.data(), first.size());
  EXPECT_EQ(b.readChunk(3), ramp(0, 3));
  auto second = ramp(4, 3);  // wraps past the end of the storage
  b.write(second.data(), second.size());
  EXPECT_EQ(b.count(), 4u);
  // Too few samples: nothing is consumed.
  EXPECT_FALSE(b.readChunk(5));
  EXPECT_EQ(b.readChunk(4), ramp(3, 4));
  auto chunks = b.processedChunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].startSample, 3);
  // The end is exclusive: 3 + 4 = 7.
  EXPECT_EQ(chunks[1].endSample, 7);
}

TEST(AudioBufferTest, OverflowDropsTheOldest) {
  AudioBuffer b(4);
  auto samples = ramp(0, 6);
  b.write(samples.data(), samples.size());
  EXPECT_EQ(b.count(), 4u);
  EXPECT_EQ(b.readChunk(4), ramp(2, 4));
  // Dropped samples still count towards positions.
  EXPECT_EQ(b.processedChunks()[0].startSample, 2);
  b.clear();
  EXPECT_EQ(b.count(), 0u);
  EXPECT_TRUE(b.processedChunks().empty());
  EXPECT_FALSE(b.readChunk(1));
}

}  // namespace
}  // namespace sonvexa::asr
