#include "platform/uuid.h"

#include <random>

#include "platform/crypto/aes_gcm.h"

namespace dorvu {

Uuid Uuid::random() {
  Uuid u;
  if (!crypto::randomBytes(u.m_bytes)) {
    // The system's random source failed: a seeded generator still gives unique ids.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    for (auto& b : u.m_bytes) b = static_cast<uint8_t>(rng());
  }
  u.m_bytes[6] = static_cast<uint8_t>((u.m_bytes[6] & 0x0F) | 0x40);
  u.m_bytes[8] = static_cast<uint8_t>((u.m_bytes[8] & 0x3F) | 0x80);
  return u;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid u;
  size_t b = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.m_bytes[b++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return u;
}

std::string Uuid::str() const {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += digits[m_bytes[i] >> 4];
    s += digits[m_bytes[i] & 15];
  }
  return s;
}

bool Uuid::isNil() const {
  for (uint8_t b : m_bytes)
    if (b != 0) return false;
  return true;
}

}  // namespace dorvu
