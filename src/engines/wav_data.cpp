#include "engines/wav_data.h"

#include <cstdint>
#include <cstring>

#include "platform/assert.h"

namespace dorvu::engines {

namespace {

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string wavData(const std::vector<float>& samples, int sampleRate) {
  DORVU_ASSERT(samples.size() <= (0xffffffffULL - 36) / 4, "WAV data too long for its header");
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  put32(out, 36 + dataBytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 3);  // IEEE float
  put16(out, 1);
  put32(out, static_cast<std::uint32_t>(sampleRate));
  put32(out, static_cast<std::uint32_t>(sampleRate) * 4);
  put16(out, 4);
  put16(out, 32);
  out += "data";
  put32(out, dataBytes);
  for (float s : samples) {
    std::uint32_t bits;
    std::memcpy(&bits, &s, 4);
    put32(out, bits);
  }
  return out;
}

}  // namespace dorvu::engines
