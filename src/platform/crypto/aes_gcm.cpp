/*
 * Encrypts and decrypts byte blocks with AES-256-GCM through OpenSSL's EVP interface. Both ways of
 * sealing run through sealInto and both ways of opening through openBytes; they differ in where
 * the bytes lie, either in the separate fields of a SealedBox or in one buffer. That buffer holds
 * 12 bytes of nonce, then the ciphertext, then 16 bytes of tag, a layout that combined,
 * makeSealedBox, sealCombined and openCombinedInPlace must agree on. Failures come back as a
 * Result, and the cipher context is freed on every path.
 */
#include "platform/crypto/aes_gcm.h"

#include "platform/interface_text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace dorvu::crypto {
namespace {

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

Unexpected internal(const char* step) {
  return fail(CryptoError::Internal, i18n("Encryption failed."), std::string("AES-GCM ") + step);
}

}  // namespace

Result<void> randomBytes(std::span<uint8_t> out) {
  if (out.empty()) return {};
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    return fail(CryptoError::RandomFailed, i18n("No random bytes available."), "RAND_bytes failed");
  return {};
}

Result<SymmetricKey> makeRandomKey() {
  SymmetricKey key{};
  if (auto r = randomBytes(key); !r) return fail(r.error());
  return key;
}

std::vector<uint8_t> SealedBox::combined() const {
  std::vector<uint8_t> out;
  out.reserve(nonce.size() + ciphertext.size() + tag.size());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), ciphertext.begin(), ciphertext.end());
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

Result<SealedBox> makeSealedBox(std::span<const uint8_t> combined) {
  // 28 bytes exactly is valid: the box of an empty plaintext.
  if (combined.size() < kNonceBytes + kTagBytes)
    return fail(CryptoError::IncorrectParameterSize, i18n("The data is not a sealed box."),
                "sealed box of " + std::to_string(combined.size()) + " bytes, at least 28 needed");
  SealedBox box;
  std::copy_n(combined.begin(), kNonceBytes, box.nonce.begin());
  box.ciphertext.assign(combined.begin() + kNonceBytes, combined.end() - kTagBytes);
  std::copy(combined.end() - kTagBytes, combined.end(), box.tag.begin());
  return box;
}

namespace {

// Encrypts into `out`: nonce, ciphertext, tag.
Result<void> sealInto(std::span<const uint8_t> plaintext, const SymmetricKey& key, uint8_t* nonce, uint8_t* cipher,
                      uint8_t* tag) {
  // Drawn here and not taken from the caller, so that each seal gets its own nonce. In GCM a nonce
  // repeated under the same key gives away relations between the plaintexts and allows forged
  // tags.
  if (auto r = randomBytes(std::span<uint8_t>(nonce, kNonceBytes)); !r) return fail(r.error());
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return internal("context");
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded, as the nonce is read at the length set by then.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
    return internal("init");
  int len = 0;
  // EVP lengths are int; a store document never comes near 2 GiB, but split anyway.
  size_t done = 0;
  // A chunk is at most 1 GiB, which fits an int: 2.5 GiB goes in three calls of 1, 1 and 0.5 GiB.
  // The context carries on between them, so the result is the same as from one call. Empty input
  // skips the loop and still gets a tag.
  while (done < plaintext.size()) {
    int chunk = static_cast<int>(std::min<size_t>(plaintext.size() - done, 1u << 30));
    if (EVP_EncryptUpdate(ctx.get(), cipher + done, &len, plaintext.data() + done, chunk) != 1)
      return internal("update");
    done += static_cast<size_t>(len);
  }
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + done, &len) != 1) return internal("final");
  // The tag exists only after the final call.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1) return internal("tag");
  return {};
}

}  // namespace

Result<SealedBox> seal(std::span<const uint8_t> plaintext, const SymmetricKey& key) {
  SealedBox box;
  box.ciphertext.resize(plaintext.size());
  if (auto r = sealInto(plaintext, key, box.nonce.data(), box.ciphertext.data(), box.tag.data()); !r)
    return fail(r.error());
  return box;
}

Result<std::vector<uint8_t>> sealCombined(std::span<const uint8_t> plaintext, const SymmetricKey& key) {
  // For 100 bytes of plaintext the buffer is 128 long, with the ciphertext at 12 and the tag at
  // 112. GCM needs no padding, so ciphertext and plaintext have the same length.
  std::vector<uint8_t> out(kNonceBytes + plaintext.size() + kTagBytes);
  uint8_t* base = out.data();
  if (auto r = sealInto(plaintext, key, base, base + kNonceBytes, base + kNonceBytes + plaintext.size()); !r)
    return fail(r.error());
  return out;
}

namespace {

// Decrypts `n` bytes from `in` to `out` (which may be the same place) and checks the tag.
Result<void> openBytes(const uint8_t* nonce, const uint8_t* in, size_t n, const uint8_t* tag, uint8_t* out,
                       const SymmetricKey& key) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return internal("context");
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
    return internal("init");
  int len = 0;
  size_t done = 0;
  while (done < n) {
    int chunk = static_cast<int>(std::min<size_t>(n - done, 1u << 30));
    // Writes plaintext that hasn't been verified yet; the tag is checked only in the final call,
    // so callers must not use `out` unless this function succeeds.
    if (EVP_DecryptUpdate(ctx.get(), out + done, &len, in + done, chunk) != 1) return internal("update");
    done += static_cast<size_t>(len);
  }
  // OpenSSL takes the tag through a non-const pointer, hence the copy.
  std::array<uint8_t, kTagBytes> t;
  std::copy(tag, tag + kTagBytes, t.begin());
  // The expected tag must be set before the final call, which compares it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, t.data()) != 1) return internal("tag");
  if (EVP_DecryptFinal_ex(ctx.get(), out + done, &len) != 1)
    return fail(CryptoError::AuthenticationFailure, i18n("The data could not be opened."), "AES-GCM tag mismatch");
  return {};
}

}  // namespace

Result<std::vector<uint8_t>> SealedBox::open(const SymmetricKey& key) const {
  std::vector<uint8_t> plain(ciphertext.size());
  auto opened = openBytes(nonce.data(), ciphertext.data(), ciphertext.size(), tag.data(), plain.data(), key);
  // The unverified plaintext is dropped with the local vector, so the caller never sees it.
  if (!opened) return fail(opened.error());
  return plain;
}

Result<std::span<uint8_t>> openCombinedInPlace(std::span<uint8_t> combined, const SymmetricKey& key) {
  if (combined.size() < kNonceBytes + kTagBytes)
    return fail(CryptoError::IncorrectParameterSize, i18n("The data could not be opened."), "sealed box too short");
  const size_t n = combined.size() - kNonceBytes - kTagBytes;
  uint8_t* text = combined.data() + kNonceBytes;
  auto opened = openBytes(combined.data(), text, n, text + n, text, key);
  if (!opened) return fail(opened.error());
  // The span points into the caller's buffer and is valid only as long as that buffer is.
  return std::span<uint8_t>(text, n);
}

}  // namespace dorvu::crypto
