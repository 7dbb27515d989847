#pragma once
// An update feed of the tests' own: a signing key, the feed's signature over its exact bytes, and
// a feed item newer than any version the tests run.
#include <openssl/evp.h>

#include <string>

namespace dorvu::test {

inline std::string b64(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  out.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(n))));
  return out;
}

// A signing key of the test's own; the feed is signed over its exact bytes.
struct Signer {
  EVP_PKEY* key = nullptr;
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~Signer() { EVP_PKEY_free(key); }
  std::string publicKey() const {
    unsigned char raw[32];
    size_t n = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &n);
    return b64(raw, n);
  }
  std::string sign(const std::string& text) const {
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EVP_MD_CTX_free(ctx);
    return b64(sig, n);
  }
};

inline const std::string kFeed =
    R"({"version":"2.1.0","title":"Version 2.1.0","description":"<h1>x</h1><P class='a'>Faster &amp; <b>calmer</b>\n dictation.</p><p>More</p>","download":"https://example.invalid/dorvu-2.1.0.tar.gz"})";

}  // namespace dorvu::test
