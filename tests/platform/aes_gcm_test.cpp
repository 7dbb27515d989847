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

TEST(AesGcmTest, OpeningInPlaceGivesThePlaintextWhereTheCiphertextWas) {
  auto key = makeRandomKey();
  auto other = makeRandomKey();
  for (const std::string& text : {std::string("in place"), std::string()}) {
    SCOPED_TRACE(text.size());
    auto combined = *sealCombined(bytes(text), *key);
    auto opened = openCombinedInPlace(combined, *key);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->data(), combined.data() + kNonceBytes);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), text);
  }

  const auto sealed = *sealCombined(bytes("secret text"), *key);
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
