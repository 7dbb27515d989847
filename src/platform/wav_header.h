#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The plain 44-byte WAV header our recordings, tracks and engine requests use: "RIFF", "WAVE",
// a 16-byte "fmt " chunk, then "data". Little-endian, as the format is.
namespace dorvu::wav {

inline constexpr size_t kHeaderBytes = 44;
inline constexpr uint16_t kPcm = 1;
inline constexpr uint16_t kIeeeFloat = 3;

struct Format {
  uint16_t tag = kPcm;  // kPcm or kIeeeFloat
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bitsPerSample = 16;
  uint16_t blockAlign() const { return uint16_t(channels * (bitsPerSample / 8)); }
  bool operator==(const Format&) const = default;
};

// The header for `dataBytes` of samples in `format`.
std::array<uint8_t, kHeaderBytes> header(const Format& format, uint32_t dataBytes);

// What a 44-byte header says, or nothing when it is not this plain layout.
struct Header {
  Format format;
  uint32_t riffBytes = 0;  // the RIFF chunk's size field: dataBytes + 36 when consistent
  uint32_t dataBytes = 0;
};
std::optional<Header> parseHeader(const uint8_t* bytes);

inline void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace dorvu::wav
