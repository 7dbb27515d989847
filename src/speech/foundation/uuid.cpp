/*
 * Fills 16 bytes from four 32-bit draws of the random device, stamps the version and variant bits,
 * and prints them as hex.
 */
#include "speech/foundation/uuid.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace sonvexa::internal {

std::string makeUuidString() {
  std::random_device rd;
  std::uint8_t b[16];
  for (int i = 0; i < 16; i += 4) {
    const std::uint32_t v = rd();
    for (int j = 0; j < 4; ++j) b[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
  }
  // Only the marker bits change: a byte of 0xFF becomes 0x4F here and 0xBF on the next line.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace sonvexa::internal
