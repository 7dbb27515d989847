/*
 * Builds the input audio for tests and measures how close two results are. A test makes samples
 * with sine, passes them interleaved to writeWav to get a real file on disk, and can turn that
 * into other formats through runFfmpeg. maxAbsDiff then compares decoded samples with the expected
 * ones.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sonvexa::test {

// The phase is in radians. Each sample is computed from its own index, so rounding does not build
// up over long signals. The count must not be negative, because it becomes the vector's size.
inline std::vector<float> sine(double frequencyHz, double rateHz, std::int64_t count, double amplitude = 0.5,
                               double phase = 0) {
  std::vector<float> s(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    s[static_cast<std::size_t>(i)] =
        static_cast<float>(amplitude * std::sin(2 * M_PI * frequencyHz * i / rateHz + phase));
  }
  return s;
}

enum class WavSample { Int16, Int32, Float32 };

// A plain RIFF/WAVE file of interleaved frames (format 1 for integers, 3 for floats).
inline void writeWav(const std::filesystem::path& path, int rate, int channels, WavSample kind,
                     const std::vector<float>& interleaved) {
  const int bytes = kind == WavSample::Int16 ? 2 : 4;
  std::vector<char> data;
  data.reserve(interleaved.size() * static_cast<std::size_t>(bytes));
  auto append = [&](const void* p, int n) {
    data.insert(data.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
  };
  for (float v : interleaved) {
    // Clamping comes before scaling so that the rounded value fits the integer type: 1.5 becomes
    // 1.0 and is stored as 32767, and −1.0 becomes −32767. Float32 writes the original value, so
    // samples beyond ±1 survive there.
    const double c = std::fmax(-1.0, std::fmin(1.0, v));
    if (kind == WavSample::Int16) {
      const auto s = static_cast<std::int16_t>(std::lround(c * 32767));
      append(&s, 2);
    } else if (kind == WavSample::Int32) {
      const auto s = static_cast<std::int32_t>(std::llround(c * 2147483647.0));
      append(&s, 4);
    } else {
      append(&v, 4);
    }
  }
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
  // for the data header make 36. For 100 mono floats the field holds 436 and the file has 444
  // bytes.
  u32(static_cast<std::uint32_t>(36 + data.size()));
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(kind == WavSample::Float32 ? 3 : 1);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * bytes));
  u16(static_cast<std::uint16_t>(channels * bytes));
  u16(static_cast<std::uint16_t>(bytes * 8));
  f.write("data", 4);
  u32(static_cast<std::uint32_t>(data.size()));
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs the ffmpeg tool quietly; true when it succeeded.
inline bool runFfmpeg(const std::string& args) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
  return std::system(cmd.c_str()) == 0;
}

// Looks at indices from up to but not including to, cut to the shorter vector. An empty range
// gives 0, so a caller has to check the lengths separately.
inline double maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to) {
  double m = 0;
  for (std::size_t i = from; i < to && i < a.size() && i < b.size(); ++i) {
    m = std::fmax(m, std::fabs(static_cast<double>(a[i]) - b[i]));
  }
  return m;
}

}  // namespace sonvexa::test
