/*
 * Builds 44-byte WAV headers with header(), checks fields at their fixed offsets and reads them
 * back with parseHeader(). A second test overwrites one field at a time and expects parseHeader()
 * to refuse the result.
 */
#include "platform/wav_header.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dorvu::wav {
namespace {

TEST(WavHeaderTest, FieldsFollowTheFormatAndReadBack) {
  struct Case {
    Format format;
    uint32_t byteRate;
    uint16_t blockAlign;
  };
  // Block align is channels times bytes per sample, and byte rate is that times the sample rate: 2
  // * 2 = 4, then 4 * 48000 = 192000.
  for (const Case& c : {Case{{kPcm, 1, 16000, 16}, 32000, 2}, Case{{kIeeeFloat, 1, 16000, 32}, 64000, 4},
                        Case{{kPcm, 2, 48000, 16}, 192000, 4}}) {
    SCOPED_TRACE(std::to_string(c.format.channels) + " channels, " + std::to_string(c.format.bitsPerSample) + " bits");
    const auto h = header(c.format, 1000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()), 4), "RIFF");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()) + 8, 8), "WAVEfmt ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()) + 36, 4), "data");
    // The RIFF size leaves out the tag and the size field itself: 44 - 8 + 1000 = 1036.
    EXPECT_EQ(get32(&h[4]), 1036u);
    EXPECT_EQ(get32(&h[16]), 16u);
    EXPECT_EQ(get32(&h[28]), c.byteRate);
    EXPECT_EQ(get16(&h[32]), c.blockAlign);
    EXPECT_EQ(get32(&h[40]), 1000u);
    const auto back = parseHeader(h.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format, c.format);
    EXPECT_EQ(back->dataBytes, 1000u);
    EXPECT_EQ(back->riffBytes, 1036u);
  }
}

TEST(WavHeaderTest, OtherLayoutsAreNotRead) {
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
  };
  for (const Case& c :
       {Case{"not RIFF", 0, {'R', 'I', 'F', 'X'}}, Case{"not WAVE", 8, {'A', 'V', 'I', ' '}},
        Case{"no fmt chunk first", 12, {'L', 'I', 'S', 'T'}}, Case{"an extended fmt chunk", 16, {18, 0, 0, 0}},
        Case{"data not right after fmt", 36, {'f', 'a', 'c', 't'}}}) {
    SCOPED_TRACE(c.what);
    auto h = header({}, 10);
    // Only these bytes differ from what header() wrote; 18, 0, 0, 0 is a little-endian chunk size
    // of 18 instead of 16.
    std::memcpy(&h[c.at], c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(parseHeader(h.data()));
  }
}

}  // namespace
}  // namespace dorvu::wav
