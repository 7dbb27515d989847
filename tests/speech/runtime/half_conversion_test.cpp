#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "speech/foundation/ml/runtime/tensor.h"

namespace sonvexa::runtime {
namespace {

float bitsToFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// The bulk conversions agree with the element-by-element ones on every half and on a wide
// spread of floats: subnormals, rounding ties, overflow, infinities. Lengths that are not a
// multiple of the vector width exercise the tails.
TEST(HalfConversionTest, BulkMatchesTheReferenceOnEveryHalf) {
  std::vector<uint16_t> halves(65536 + 5);
  for (size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<uint16_t>(i);
  std::vector<float> bulk(halves.size());
  halfToFloat(halves.data(), bulk.data(), halves.size());
  for (size_t i = 0; i < halves.size(); ++i) {
    const float ref = halfToFloat(halves[i]);
    if (std::isnan(ref)) {
      ASSERT_TRUE(std::isnan(bulk[i])) << i;
    } else {
      uint32_t a, b;
      std::memcpy(&a, &ref, 4);
      std::memcpy(&b, &bulk[i], 4);
      ASSERT_EQ(a, b) << "half 0x" << std::hex << halves[i];
    }
  }
}

TEST(HalfConversionTest, BulkMatchesTheReferenceOnFloats) {
  std::vector<float> floats = {0.0f,
                               -0.0f,
                               65504.0f,
                               65520.0f,
                               -65520.0f,
                               65519.99f,
                               1e-8f,
                               -3e-8f,
                               5.9604645e-8f,
                               2.9802322e-8f,
                               8.940697e-8f,
                               1.0009766f,
                               1.0004883f,
                               1.0014648f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               1e30f,
                               -1e-30f};
  for (uint32_t b = 0; b < 0xFFFFF000u; b += 40961) floats.push_back(bitsToFloat(b));
  std::vector<uint16_t> bulk(floats.size());
  floatToHalf(floats.data(), bulk.data(), floats.size());
  for (size_t i = 0; i < floats.size(); ++i) {
    const uint16_t ref = floatToHalf(floats[i]);
    if (std::isnan(floats[i])) {
      ASSERT_EQ(bulk[i] & 0x7C00u, 0x7C00u);
      ASSERT_NE(bulk[i] & 0x03FFu, 0u);
    } else {
      ASSERT_EQ(bulk[i], ref) << floats[i];
    }
  }
  std::vector<float> rounded = floats;
  roundToHalf(rounded.data(), rounded.size());
  for (size_t i = 0; i < floats.size(); ++i) {
    const float ref = roundToHalf(floats[i]);
    if (std::isnan(ref)) {
      ASSERT_TRUE(std::isnan(rounded[i]));
    } else {
      ASSERT_EQ(rounded[i], ref) << floats[i];
    }
  }
  // Empty input writes nothing.
  uint16_t untouched = 0xABCD;
  floatToHalf(floats.data(), &untouched, 0);
  EXPECT_EQ(untouched, 0xABCD);
}

// Every half survives the exact conversion (each as a float, all at once); one value that is no
// half (a float between two halves, a NaN, a value past the largest half) anywhere in a row,
// in the vector body or in the tail, makes it fail.
TEST(HalfConversionTest, ExactConversion_TakesHalvesAndRefusesAnythingElse) {
  std::vector<float> values;
  for (uint32_t h = 0; h < 65536; ++h)
    if ((h & 0x7C00u) != 0x7C00u || (h & 0x03FFu) == 0) values.push_back(halfToFloat(static_cast<uint16_t>(h)));
  values.push_back(0.0f);  // a tail past the vector width
  std::vector<uint16_t> out(values.size());
  ASSERT_TRUE(floatToHalfExact(values.data(), out.data(), values.size()));
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(halfToFloat(out[i]), values[i]) << i;
  for (const float bad : {1.0001f, 3e-9f, 70000.0f, std::numeric_limits<float>::quiet_NaN()})
    for (const size_t at : {size_t{0}, size_t{5}, size_t{19}, size_t{20}}) {
      std::vector<float> row(21, 0.5f);
      row[at] = bad;
      std::vector<uint16_t> halves(row.size());
      EXPECT_FALSE(floatToHalfExact(row.data(), halves.data(), row.size())) << bad << " at " << at;
    }
}

}  // namespace
}  // namespace sonvexa::runtime
