/*
 * Checks the bytes of the WAV data made from float samples: a 44-byte header followed by 16-bit
 * mono samples. The helpers read numbers back from fixed offsets byte by byte, so the checks do
 * not depend on the byte order of the machine. Header fields, sample conversion and the limits of
 * the rate are tested apart from each other.
 */
#include "speech/foundation/audio_wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace sonvexa {
namespace {

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened to unsigned before the shift, because as a plain int a value of 0x80
  // or more would run into the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::int16_t sampleAt(const std::vector<std::uint8_t>& b, std::size_t i) {
  return static_cast<std::int16_t>(u16(b, 44 + 2 * i));
}

TEST(AudioWAVTest, Header_EveryField) {
  const float samples[] = {0.1f, -0.2f, 0.3f};
  auto wav = AudioWAV::data(samples, 16000, false);
  ASSERT_TRUE(wav);
  const auto& b = *wav;
  // Fatal on purpose, since the reads below index without a bounds check. The 50 bytes are 44 of
  // header plus three samples of two bytes.
  ASSERT_EQ(b.size(), 50u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out its own field and the tag before it: 50 - 8 = 42.
  EXPECT_EQ(u32(b, 4), 42u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(b, 16), 16u);
  EXPECT_EQ(u16(b, 20), 1);
  EXPECT_EQ(u16(b, 22), 1);
  EXPECT_EQ(u32(b, 24), 16000u);
  EXPECT_EQ(u32(b, 28), 32000u);
  EXPECT_EQ(u16(b, 32), 2);
  EXPECT_EQ(u16(b, 34), 16);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32(b, 40), 6u);
  // Samples are scaled by 32767 and cut toward zero: 0.1 gives 3276.7, stored as 3276, and -0.2
  // gives -6553.4, stored as -6553.
  EXPECT_EQ(sampleAt(b, 0), 3276);
  EXPECT_EQ(sampleAt(b, 1), -6553);
  EXPECT_EQ(sampleAt(b, 2), 9830);
}

TEST(AudioWAVTest, Rates_FieldTruncatedByteRateDoubledFirst) {
  struct Case {
    double rate;
    std::uint32_t field, byteRate;
  };
  // The byte rate is computed from the fractional rate: 22050.5 * 2 = 44101, whereas doubling the
  // truncated field would give 44100.
  for (const Case& c : {Case{24000, 24000, 48000}, Case{22050.5, 22050, 44101}, Case{0, 0, 0},
                        Case{2147483647.0, 2147483647u, 4294967294u}}) {
    SCOPED_TRACE(c.rate);
    auto wav = AudioWAV::data({}, c.rate, false);
    ASSERT_TRUE(wav);
    EXPECT_EQ(u32(*wav, 24), c.field);
    EXPECT_EQ(u32(*wav, 28), c.byteRate);
  }
}

TEST(AudioWAVTest, Samples_ClampTruncateAndNormalize) {
  struct Case {
    float in;
    bool normalize;
    std::int16_t out;
  };
  // -1 maps to -32767, so -32768 does not occur even for clamped input. NaN becomes full scale,
  // and normalizing pure silence must leave 0 although its peak is 0.
  const Case cases[] = {
      {0.5f, false, 16383},          {0.5f, true, 32767},    {-1.0f, false, -32767},
      {2.0f, false, 32767},          {-2.0f, false, -32767}, {0.0f, true, 0},
      {std::nanf(""), false, 32767}, {-0.00002f, false, 0},  // truncation toward zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + (c.normalize ? " normalized" : ""));
    auto wav = AudioWAV::data(std::span<const float>(&c.in, 1), 24000, c.normalize);
    ASSERT_TRUE(wav);
    EXPECT_EQ(sampleAt(*wav, 0), c.out);
  }
  // The peak is taken by magnitude, here 0.5 from the negative sample, so both samples are doubled
  // and keep their ratio.
  const float pair[] = {0.25f, -0.5f};
  auto normalized = AudioWAV::data(pair, 24000, true);
  ASSERT_TRUE(normalized);
  EXPECT_EQ(sampleAt(*normalized, 0), 16383);
  EXPECT_EQ(sampleAt(*normalized, 1), -32767);
  // Bytes are little-endian: 0.25 gives 8191, FF 1F.
  auto quarter = AudioWAV::data(std::span<const float>(pair, 1), 24000, false);
  ASSERT_TRUE(quarter);
  EXPECT_EQ((*quarter)[44], 0xFF);
  EXPECT_EQ((*quarter)[45], 0x1F);
}

TEST(AudioWAVTest, Empty_IsHeaderAlone) {
  auto wav = AudioWAV::data({}, 16000, true);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 44u);
  EXPECT_EQ(u32(*wav, 4), 36u);
  EXPECT_EQ(u32(*wav, 40), 0u);
}

TEST(AudioWAVTest, RatesOutsideTheHeader_AreRefused) {
  // 2147483648 is the first whole rate whose doubled byte rate, 4294967296, no longer fits 32
  // bits.
  for (double rate :
       {-1.0, 2147483648.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(rate);
    auto wav = AudioWAV::data({}, rate, false);
    ASSERT_FALSE(wav);
    EXPECT_TRUE(wav.error().is(AudioWAVError::OutOfRange));
  }
}

}  // namespace
}  // namespace sonvexa
