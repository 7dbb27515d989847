#include "platform/crypto/aes_gcm.h"

#include <gtest/gtest.h>

#include <string>

namespace dorvu::crypto {
namespace {
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(AesGcmTest, SealOpenRoundTripWithFreshNonces) {
  auto key = makeRandomKey();
  ASSERT_TRUE(key);
  auto plain = bytes(R"({"version":1,"entries":[]})");
  auto a = seal(plain, *key);
  auto b = seal(plain, *key);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->combined().size(), plain.size() + 28);
  EXPECT_NE(a->combined(), b->combined());
  auto box = makeSealedBox(a->combined());
  ASSERT_TRUE(box);
  auto opened = box->open(*key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
}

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

  auto shortBox = makeSealedBox(std::span(combined).first(27));
  ASSERT_FALSE(shortBox);
  EXPECT_TRUE(shortBox.error().is(CryptoError::IncorrectParameterSize));

  auto wrongKey = makeSealedBox(combined)->open(*other);
  ASSERT_FALSE(wrongKey);
  EXPECT_TRUE(wrongKey.error().is(CryptoError::AuthenticationFailure));

  for (size_t i = 0; i < combined.size(); ++i) {  // nonce, ciphertext and tag alike
    auto damaged = combined;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(makeSealedBox(damaged)->open(*key)) << "flipped byte " << i;
  }
}

}  // namespace dorvu::crypto
