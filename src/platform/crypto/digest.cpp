/*
 * Hashes a byte string with OpenSSL's SHA-256 and writes the digest out as hexadecimal text.
 */
#include "platform/crypto/digest.h"

#include <openssl/sha.h>

#include <array>
#include <cstdio>

namespace dorvu::crypto {

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    // The high half goes first: 0xA3 becomes "a3".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace dorvu::crypto
