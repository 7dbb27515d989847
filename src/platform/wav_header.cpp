#include "platform/wav_header.h"

#include <cstring>

namespace dorvu::wav {

std::array<uint8_t, kHeaderBytes> header(const Format& format, uint32_t dataBytes) {
  std::array<uint8_t, kHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put32(&h[4], dataBytes + 36);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put32(&h[16], 16);
  put16(&h[20], format.tag);
  put16(&h[22], format.channels);
  put32(&h[24], format.rate);
  put32(&h[28], format.rate * format.blockAlign());
  put16(&h[32], format.blockAlign());
  put16(&h[34], format.bitsPerSample);
  std::memcpy(&h[36], "data", 4);
  put32(&h[40], dataBytes);
  return h;
}

std::optional<Header> parseHeader(const uint8_t* h) {
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 || std::memcmp(h + 12, "fmt ", 4) != 0 ||
      get32(h + 16) != 16 || std::memcmp(h + 36, "data", 4) != 0)
    return std::nullopt;
  Header out;
  out.format.tag = get16(h + 20);
  out.format.channels = get16(h + 22);
  out.format.rate = get32(h + 24);
  out.format.bitsPerSample = get16(h + 34);
  out.riffBytes = get32(h + 4);
  out.dataBytes = get32(h + 40);
  return out;
}

}  // namespace dorvu::wav
