/*
 * Serialises float samples into a complete in-memory WAV image. The input passes a range check,
 * then a peak scan, then conversion to 16-bit values in a separate buffer, whose size goes into
 * the header written ahead of it. Little-endian helpers do the byte writing, so the host's byte
 * order doesn't matter.
 */
#include "speech/foundation/audio_wav.h"

#include <cmath>
#include <string>

namespace sonvexa {
namespace {

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putTag(std::vector<std::uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// At the limit the data takes 4294967258 bytes, and adding 36 gives 4294967294, one below the
// 32-bit maximum.
constexpr std::uint64_t kMaxSamples = 2147483629;  // keeps data size + 36 within 32 bits

}  // namespace

Result<std::vector<std::uint8_t>> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
  // The negated range test also rejects a NaN rate, since its comparisons are false.
  if (!(sampleRate >= 0 && sampleRate < 2147483648.0) || samples.size() > kMaxSamples) {
    return fail(AudioWAVError::OutOfRange, "The audio cannot be written as a WAV file.",
                "rate " + std::to_string(sampleRate) + ", " + std::to_string(samples.size()) + " samples");
  }
  float peak = samples.empty() ? 1.0f : 0.0f;
  // fmax returns the other operand when one is NaN, so a NaN sample can't become the peak.
  for (float s : samples) peak = std::fmax(peak, std::fabs(s));
  const bool scale = normalize && peak > 0;

  std::vector<std::uint8_t> pcm;
  pcm.reserve(samples.size() * 2);
  for (float s : samples) {
    const float x = scale ? s / peak : s;
    // A comparison with NaN is false, so NaN takes the full-scale branch.
    const auto v = x < 1.0f ? static_cast<std::int16_t>(std::fmax(x, -1.0f) * 32767.0f) : std::int16_t{32767};
    put16(pcm, static_cast<std::uint16_t>(v));
  }
  const auto dataSize = static_cast<std::uint32_t>(pcm.size());
  const auto rate = static_cast<std::uint32_t>(sampleRate);
  // Doubled before truncation, so a rate of 11025.5 stores 11025 but a byte rate of 22051.
  const auto byteRate = static_cast<std::uint32_t>(sampleRate * 2.0);

  std::vector<std::uint8_t> out;
  out.reserve(44 + pcm.size());
  putTag(out, "RIFF");
  put32(out, dataSize + 36);
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, rate);
  put32(out, byteRate);
  put16(out, 2);
  put16(out, 16);
  putTag(out, "data");
  put32(out, dataSize);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

}  // namespace sonvexa
