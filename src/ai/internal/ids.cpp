/*
 * Builds a UUID from 16 random bytes, fixing its version and variant bits and adding the hyphens.
 */
#include "ai/internal/ids.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

namespace dorvu::ai::internal {

std::string randomUUID(bool upperCase) {
  // random_device reads the kernel's generator on Linux.
  std::random_device rd;
  std::array<uint8_t, 16> b{};
  for (auto& x : b) x = static_cast<uint8_t>(rd());
  // The high half becomes 4, the version, so the third group starts with 4: 0xAB turns into 0x4B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  const char* fmt = upperCase ? "%02X" : "%02x";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    char buf[3];
    std::snprintf(buf, sizeof buf, fmt, b[static_cast<std::size_t>(i)]);
    out += buf;
  }
  return out;
}

}  // namespace dorvu::ai::internal
