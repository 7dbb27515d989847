/*
 * Tests AES-256-GCM sealing both through a box object and through a single combined buffer holding
 * nonce, ciphertext and tag in that order. Known vectors check opening against fixed answers,
 * while round trips check sealing, whose nonces are fresh and so give no fixed output. The
 * remaining tests pin down the failures: input too short to hold a nonce and tag is refused for
 * its size, and a wrong key or changed byte fails authentication.
 */
#include "platform/crypto/aes_gcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace dorvu::crypto {
namespace {
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Reads two digits per byte, so a leftover odd digit is ignored. Comparing i + 1 with the size
// avoids subtracting from an unsigned size, which would wrap round for empty text.
std::vector<uint8_t> hex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}
}  // namespace

// The published AES-256-GCM vectors (96-bit nonce, no additional data): every sealed file is a
// promise that another implementation of the standard opens it, and this one opens theirs.
TEST(AesGcmTest, KnownAnswerVectorsOpenAndTamperedOnesDoNot) {
  struct Vector {
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
  };
  const Vector vectors[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.tag);
    // The copy below has no bounds check, so a key in the table must decode to no more bytes than
    // the key type holds; 64 digits make 32 bytes.
    SymmetricKey key{};
    const auto k = hex(v.key);
    std::copy(k.begin(), k.end(), key.begin());
    std::vector<uint8_t> combined = hex(v.nonce);
    for (auto part : {hex(v.ciphertext), hex(v.tag)}) combined.insert(combined.end(), part.begin(), part.end());
    auto box = makeSealedBox(combined);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->combined(), combined);
    auto opened = box->open(key);
    ASSERT_TRUE(opened) << opened.error().detail;
    EXPECT_EQ(*opened, hex(v.plaintext));
    // Works on a copy, because opening in place writes the plaintext over the buffer and the
    // original is still needed for the tampering check.
    auto inPlace = combined;
    auto span = openCombinedInPlace(inPlace, key);
    ASSERT_TRUE(span);
    EXPECT_EQ(std::vector<uint8_t>(span->begin(), span->end()), hex(v.plaintext));
    // The last byte belongs to the tag. The box is still built, since building it does not verify
    // the tag; the failure comes from open.
    combined.back() ^= 1;
    EXPECT_FALSE(makeSealedBox(combined)->open(key));
  }
}

TEST(AesGcmTest, SealOpenRoundTripWithFreshNonces) {
  auto key = makeRandomKey();
  ASSERT_TRUE(key);
  auto plain = bytes(R"({"version":1,"entries":[]})");
  auto a = seal(plain, *key);
  auto b = seal(plain, *key);
  ASSERT_TRUE(a && b);
  // The 28 extra bytes are a 12-byte nonce and a 16-byte tag. GCM adds no padding, so these 26
  // characters seal to 54 bytes.
  EXPECT_EQ(a->combined().size(), plain.size() + 28);
  // Same key and same text must still differ, because reusing a nonce under one key breaks GCM.
  EXPECT_NE(a->combined(), b->combined());
  auto box = makeSealedBox(a->combined());
  ASSERT_TRUE(box);
  auto opened = box->open(*key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
}

// Both sealing routes must produce the same layout, so the buffer from sealCombined is opened here
// through a box.
TEST(AesGcmTest, CombinedSealingOpensLikeABox) {
  auto key = makeRandomKey();
  auto plain = bytes("in one buffer");
  auto combined = sealCombined(plain, *key);
  ASSERT_TRUE(combined);
  ASSERT_EQ(combined->size(), plain.size() + 28);
  auto opened = makeSealedBox(*combined)->open(*key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
}

// With no ciphertext, only nonce and tag remain. This is the smallest input that is accepted, one
// byte more than the 27 refused in the next test.
TEST(AesGcmTest, EmptyPlaintextSealsToTwentyEightBytes) {
  auto key = makeRandomKey();
  auto box = seal({}, *key);
  ASSERT_TRUE(box);
  auto combined = box->combined();
  ASSERT_EQ(combined.size(), 28u);
  auto opened = makeSealedBox(combined)->open(*key);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(AesGcmTest, ShortWrongKeyAndFlippedBitsFailToOpen) {
  auto key = makeRandomKey();
  auto other = makeRandomKey();
  auto combined = seal(bytes("secret text"), *key)->combined();

  // Size is checked when the box is made, before any key is involved, and has its own error code.
  auto shortBox = makeSealedBox(std::span(combined).first(27));
  ASSERT_FALSE(shortBox);
  EXPECT_TRUE(shortBox.error().is(CryptoError::IncorrectParameterSize));

  auto wrongKey = makeSealedBox(combined)->open(*other);
  ASSERT_FALSE(wrongKey);
  EXPECT_TRUE(wrongKey.error().is(CryptoError::AuthenticationFailure));

  // Eleven characters of text give 39 bytes, and one flipped bit in any of them must be enough to
  // fail.
  for (size_t i = 0; i < combined.size(); ++i) {  // nonce, ciphertext and tag alike
    auto damaged = combined;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(makeSealedBox(damaged)->open(*key)) << "flipped byte " << i;
  }
}

TEST(AesGcmTest, OpeningInPlaceGivesThePlaintextWhereTheCiphertextWas) {
  auto key = makeRandomKey();
  auto other = makeRandomKey();
  for (const std::string& text : {std::string("in place"), std::string()}) {
    SCOPED_TRACE(text.size());
    auto combined = *sealCombined(bytes(text), *key);
    auto opened = openCombinedInPlace(combined, *key);
    ASSERT_TRUE(opened);
    // The returned span points into the caller's buffer just past the nonce, so it is valid only
    // as long as that buffer lives and is not resized. This holds for empty text too.
    EXPECT_EQ(opened->data(), combined.data() + kNonceBytes);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), text);
  }

  const auto sealed = *sealCombined(bytes("secret text"), *key);
  // The sealed bytes stay const and each attempt gets its own copy, so an earlier call that
  // changed its buffer cannot be the reason a later one fails.
  auto wrongKey = sealed;
  auto result = openCombinedInPlace(wrongKey, *other);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(CryptoError::AuthenticationFailure));
  auto shortBytes = std::vector<uint8_t>(sealed.begin(), sealed.begin() + 27);
  result = openCombinedInPlace(shortBytes, *key);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(CryptoError::IncorrectParameterSize));
  for (size_t i = 0; i < sealed.size(); ++i) {
    auto damaged = sealed;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(openCombinedInPlace(damaged, *key)) << "flipped byte " << i;
  }
}

}  // namespace dorvu::crypto
