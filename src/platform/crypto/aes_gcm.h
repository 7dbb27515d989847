#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace dorvu::crypto {

enum class CryptoError { IncorrectParameterSize, AuthenticationFailure, RandomFailed, Internal };

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kNonceBytes = 12;
inline constexpr size_t kTagBytes = 16;

using SymmetricKey = std::array<uint8_t, kKeyBytes>;

// Bytes from the system's cryptographic random source.
Result<void> randomBytes(std::span<uint8_t> out);
Result<SymmetricKey> makeRandomKey();

// One AES-GCM sealed box in its combined form: nonce, ciphertext, tag.
struct SealedBox {
  std::array<uint8_t, kNonceBytes> nonce{};
  std::vector<uint8_t> ciphertext;
  std::array<uint8_t, kTagBytes> tag{};

  std::vector<uint8_t> combined() const;
  // Checks the tag; AuthenticationFailure for a wrong key or damaged bytes.
  Result<std::vector<uint8_t>> open(const SymmetricKey& key) const;
};

// Splits combined bytes into a box without checking the tag. Fewer than 28 bytes is
// IncorrectParameterSize.
Result<SealedBox> makeSealedBox(std::span<const uint8_t> combined);

// Opens a box in combined form where it lies: the plaintext overwrites the ciphertext and the
// result points at it. Saves the copy of a large document. Fails as SealedBox::open does, and for
// fewer than 28 bytes; the bytes are then left in an unspecified state.
Result<std::span<uint8_t>> openCombinedInPlace(std::span<uint8_t> combined, const SymmetricKey& key);

// AES-256-GCM with a fresh random 96-bit nonce and no additional authenticated data.
Result<SealedBox> seal(std::span<const uint8_t> plaintext, const SymmetricKey& key);
// The same, written straight into the combined form (saves a copy of large documents).
Result<std::vector<uint8_t>> sealCombined(std::span<const uint8_t> plaintext, const SymmetricKey& key);

}  // namespace dorvu::crypto
