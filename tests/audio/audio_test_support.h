/*
 * Makes test tones, measures their level and takes apart the bytes of a recorded file, whose
 * integers are read low byte first whatever the host's byte order.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace dorvu::test {

inline std::vector<float> sine(double frequency, double seconds, double rate = 16000, double amplitude = 0.5,
                               double phase = 0) {
  std::vector<float> out(size_t(seconds * rate));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = float(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate + phase));
  return out;
}

inline double rms(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX) {
  // The default end is cut back to the size; an empty range gives 0 instead of dividing by zero.
  to = std::min(to, s.size());
  if (to <= from) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from));
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // Unchecked: b must hold at least at + 4 bytes.
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline std::vector<int16_t> pcm16(const std::vector<uint8_t>& b) {
  std::vector<int16_t> out;
  // Starts after the first 44 bytes; an odd last byte is dropped.
  for (size_t i = 44; i + 1 < b.size(); i += 2) out.push_back(int16_t(b[i] | b[i + 1] << 8));
  return out;
}

}  // namespace dorvu::test
