/*
 * Packs samples into an in-memory WAV file: a header, then the samples' raw bits, lowest byte
 * first.
 */
#include "engines/wav_data.h"

#include <cstdint>
#include <cstring>

#include "platform/assert.h"
#include "platform/wav_header.h"

namespace dorvu::engines {

namespace {

// Shifts make the byte order independent of the machine: 1.0f, bits 0x3f800000, is written 00 00
// 80 3f.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string wavData(const std::vector<float>& samples, int sampleRate) {
  // The RIFF size field counts 36 header bytes besides the data.
  DORVU_ASSERT(samples.size() <= (0xffffffffULL - 36) / 4, "WAV data too long for its header");
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
  std::string out;
  out.reserve(wav::kHeaderBytes + dataBytes);
  const auto h = wav::header({wav::kIeeeFloat, 1, static_cast<std::uint32_t>(sampleRate), 32}, dataBytes);
  out.append(h.begin(), h.end());
  for (float s : samples) {
    std::uint32_t bits;
    std::memcpy(&bits, &s, 4);
    put32(out, bits);
  }
  return out;
}

}  // namespace dorvu::engines
