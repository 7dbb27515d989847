/*
 * Checks the half-precision conversions first, then the strided array type. Arrays come either
 * from MultiArray::make, which allocates packed, zeroed storage, or from MultiArray::over, which
 * lays a shape and strides over storage that already exists. Several tests write through one
 * handle and read through another, which shows both the addressing and the sharing of one buffer.
 * The index given to value and setValue counts elements in row-major order of the shape, whatever
 * the strides are.
 */
#include "speech/foundation/ml/multi_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "speech/foundation/ml/float16.h"

namespace sonvexa {
namespace {

// Each pair is tested in both directions, so every value must equal a half exactly. As an example,
// 0.5 is 2^-1, whose biased exponent is 14, and 14 << 10 gives 0x3800. Float equality cannot tell
// -0.0 from 0.0, so the sign of zero rests on the bit comparison.
TEST(Float16Test, KnownValues_ConvertBothWays) {
  struct Case {
    float value;
    std::uint16_t bits;
  };
  const Case cases[] = {
      {0.0f, 0x0000},           {-0.0f, 0x8000},    {1.0f, 0x3C00},           {-2.0f, 0xC000},
      {0.5f, 0x3800},           {65504.0f, 0x7BFF}, {6.1035156e-05f, 0x0400},  // least normal
      {5.9604645e-08f, 0x0001},                                                // least subnormal
      {3.0517578e-05f, 0x0200},                                                // a subnormal
      {0.33325195f, 0x3555},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(floatToHalf(c.value), c.bits);
    EXPECT_EQ(halfToFloat(c.bits), c.value);
  }
}

// Halves just above 1.0 are 1/1024 apart, so adding 1/2048 lands midway between 0x3C00 and 0x3C01,
// and adding 3/2048 midway between 0x3C01 and 0x3C02.
TEST(Float16Test, Rounding_NearestEvenOverflowAndNaN) {
  EXPECT_EQ(floatToHalf(1.0f + 1.0f / 2048), 0x3C00);          // tie to even (down)
  EXPECT_EQ(floatToHalf(1.0f + 3.0f / 2048), 0x3C02);          // tie to even (up)
  EXPECT_EQ(floatToHalf(1.0f + 1.0f / 2048 + 1e-6f), 0x3C01);  // above the tie
  // 65520 is midway between 65504 and 65536, and the second needs an exponent that halves lack, so
  // the tie carries into infinity.
  EXPECT_EQ(floatToHalf(65520.0f), 0x7C00);                    // rounds past the largest
  EXPECT_EQ(floatToHalf(65519.0f), 0x7BFF);
  EXPECT_EQ(floatToHalf(std::numeric_limits<float>::infinity()), 0x7C00);
  EXPECT_EQ(floatToHalf(-std::numeric_limits<float>::infinity()), 0xFC00);
  EXPECT_EQ(floatToHalf(2.9802322e-08f), 0x0000);  // exactly half the least subnormal: to even
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
  // Every finite half survives a round trip through float.
  for (std::uint32_t b = 0; b < 0x10000; ++b) {
    // An exponent field of all ones marks infinity and NaN. Skipping those 2048 patterns leaves
    // 63488 to check, 0x8000 included, so negative zero must keep its sign through float.
    if ((b & 0x7C00) == 0x7C00) continue;
    ASSERT_EQ(floatToHalf(halfToFloat(static_cast<std::uint16_t>(b))), b) << b;
  }
}

// A packed stride is the product of the dimensions after it: 3 * 4 = 12, then 4, then 1. The span
// equals the count because no gaps lie between elements.
TEST(MultiArrayTest, Make_ContiguousZeroFilledAligned) {
  auto a = MultiArray::make({2, 3, 4}, DataType::Float32);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->strides(), (Shape{12, 4, 1}));
  EXPECT_EQ(a->count(), 24);
  EXPECT_EQ(a->span(), 24);
  EXPECT_TRUE(a->isContiguous());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->data()) % 64, 0u);
  EXPECT_EQ(a->storage()->size(), 128u);  // 96 bytes rounded up to 64
  for (std::int64_t i = 0; i < a->count(); ++i) ASSERT_EQ(a->value(i), 0.0);
}

TEST(MultiArrayTest, Make_RefusesNegativeOrOverflowingShapes) {
  // 2^40 times 2^40 is 2^80, which does not fit in 64 bits, so make has to notice the overflow and
  // not allocate from a wrapped product.
  for (const Shape& s : {Shape{-1, 3}, Shape{1LL << 40, 1LL << 40}}) {
    auto a = MultiArray::make(s, DataType::Float32);
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().is(MultiArrayError::InvalidShape));
  }
}

// The offset is in bytes while strides count elements. The last element reached sits at the sum of
// (dimension - 1) * stride: for {4, 4} with {4, 1} that is 3 * 4 + 3 * 1 = 15, which just fits 16
// floats. Starting 4 bytes in shifts it to 16, whereas {3, 4} from there ends at 12.
TEST(MultiArrayTest, Over_ChecksEveryReachedElementLiesInStorage) {
  auto storage = ArrayStorage::allocate(64, true);  // 16 floats
  struct Case {
    size_t offset;
    Shape shape, strides;
    bool ok;
    MultiArrayError error;
  };
  // Strides {16, 1} reach 16 + 1 = 17 and fall outside. In the last row the products exceed 64
  // bits, which counts as a bad shape and not as out of bounds.
  const Case cases[] = {
      {0, {4, 4}, {4, 1}, true, {}},
      {4, {4, 4}, {4, 1}, false, MultiArrayError::OutOfBounds},  // one element too far
      {4, {3, 4}, {4, 1}, true, {}},
      {0, {2, 2}, {9, 1}, true, {}},  // last element at 10
      {0, {2, 2}, {16, 1}, false, MultiArrayError::OutOfBounds},
      {0, {2}, {1, 1}, false, MultiArrayError::InvalidShape},  // rank mismatch
      {0, {2, 2}, {-1, 1}, false, MultiArrayError::InvalidShape},
      {2, {1}, {1}, false, MultiArrayError::OutOfBounds},  // misaligned for fp32
      {0, {0, 100}, {100, 1}, true, {}},                   // empty reaches nothing
      {0, {1LL << 62, 2}, {1LL << 62, 1}, false, MultiArrayError::InvalidShape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describeShape(c.shape) + " strides " + describeShape(c.strides) + " at " + std::to_string(c.offset));
    auto a = MultiArray::over(storage, c.offset, c.shape, c.strides, DataType::Float32);
    // Fatal, because the error below may be read only when the result really holds one.
    ASSERT_EQ(static_cast<bool>(a), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(a.error().is(c.error)) << a.error().detail;
    }
  }
}

// Byte offset 12 skips three floats and stride 16 steps one row, so view element 1 is base element
// 3 + 16 = 19. A stride other than 1 makes even this one-dimensional view non-contiguous.
TEST(MultiArrayTest, StridedView_ReadsAndWritesThroughStrides) {
  auto a = MultiArray::make({2, 16}, DataType::Float32);
  ASSERT_TRUE(a);
  for (int i = 0; i < 32; ++i) a->setValue(i, i);
  // Column 3 of the 2×16 array as a 2-element view.
  auto view = MultiArray::over(a->storage(), 3 * 4, {2}, {16}, DataType::Float32);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->sharesStorageWith(*a));
  EXPECT_FALSE(view->isContiguous());
  EXPECT_EQ(view->value(0), 3.0);
  EXPECT_EQ(view->value(1), 19.0);
  view->setValue(1, -5);
  EXPECT_EQ(a->value(19), -5.0);
}

// Writing index 2 and finding index 1 still zero would expose a wrong element size. Int32 drops
// the fraction. Float16 steps by 2^-14 near 0.1: 0.1 * 16384 = 1638.4 rounds to 1638, and 1638 /
// 16384 is 0.0999755859375.
TEST(MultiArrayTest, ValueConversions_PerElementType) {
  struct Case {
    DataType type;
    double in, out;
  };
  const Case cases[] = {{DataType::Float32, 1.25, 1.25},
                        {DataType::Float64, 0.1, 0.1},
                        {DataType::Int32, -7.0, -7.0},
                        {DataType::Int32, 2.9, 2.0},
                        {DataType::Float16, 0.1, 0.0999755859375}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(dataTypeName(c.type)));
    auto a = MultiArray::make({3}, c.type);
    ASSERT_TRUE(a);
    a->setValue(2, c.in);
    EXPECT_EQ(a->value(2), c.out);
    EXPECT_EQ(a->value(1), 0.0);
  }
}

TEST(MultiArrayTest, FloatValues_EveryTypeAndLayoutInRowMajorOrderUpToTheLimit) {
  for (DataType type : {DataType::Float32, DataType::Float16, DataType::Float64, DataType::Int32}) {
    SCOPED_TRACE(std::string(dataTypeName(type)));
    auto a = MultiArray::make({2, 3}, type);
    ASSERT_TRUE(a);
    // The values -2 to 3 are exact in all four types, so one expected list serves each of them.
    for (int i = 0; i < 6; ++i) a->setValue(i, i - 2);
    EXPECT_EQ(floatValues(*a), (std::vector<float>{-2, -1, 0, 1, 2, 3}));
    EXPECT_EQ(floatValues(*a, 4), (std::vector<float>{-2, -1, 0, 1}));
    EXPECT_EQ(floatValues(*a, 9).size(), 6u) << "a limit past the end reads every element";
    EXPECT_TRUE(floatValues(*a, 0).empty());
  }
  // A strided view (column 1 of the 2×3 array) and a half value that rounds.
  auto a = MultiArray::make({2, 3}, DataType::Float32);
  ASSERT_TRUE(a);
  for (int i = 0; i < 6; ++i) a->setValue(i, 10 * i);
  // Offset 4 bytes with stride 3 picks base elements 1 and 4, which hold 10 and 40.
  auto column = MultiArray::over(a->storage(), 1 * 4, {2}, {3}, DataType::Float32);
  ASSERT_TRUE(column);
  EXPECT_EQ(floatValues(*column), (std::vector<float>{10, 40}));
  auto half = MultiArray::make({1}, DataType::Float16);
  ASSERT_TRUE(half);
  half->setValue(0, 0.1);
  EXPECT_EQ(floatValues(*half), std::vector<float>{0.0999755859375f});
  EXPECT_TRUE(floatValues(MultiArray()).empty());
}

TEST(MultiArrayTest, Fill_SetsEveryElementIncludingStridedAndHalf) {
  auto base = MultiArray::make({4, 8}, DataType::Float32);
  ASSERT_TRUE(base);
  base->fill(9);
  // The view covers columns 0 to 3 of each row. A fill that took it for one block of 16 elements
  // would clear the first two rows completely.
  auto view = MultiArray::over(base->storage(), 0, {4, 4}, {8, 1}, DataType::Float32);
  ASSERT_TRUE(view);
  view->fill(0);  // not contiguous: gaps must keep 9
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 8; ++c) EXPECT_EQ(base->value(r * 8 + c), c < 4 ? 0.0 : 9.0);
  }
  auto half = MultiArray::make({5}, DataType::Float16);
  ASSERT_TRUE(half);
  half->fill(1.5);
  // Raw bits are compared: 1.5 is 1 + 512/1024, hence 0x3C00 + 0x200.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(half->dataAs<std::uint16_t>()[i], 0x3E00);
  half->fill(0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(half->dataAs<std::uint16_t>()[i], 0);
  auto ints = MultiArray::make({3}, DataType::Int32);
  ASSERT_TRUE(ints);
  ints->fill(-4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ints->dataAs<std::int32_t>()[i], -4);
}

// Copying goes by element index, so a {6} half array accepts the six values of a {2, 3} float
// array and converts each. A source shorter than the destination is refused before the first
// write.
TEST(MultiArrayTest, CopyValues_SameLayoutOtherLayoutAndTooSmallSource) {
  auto src = MultiArray::make({2, 3}, DataType::Float32);
  ASSERT_TRUE(src);
  for (int i = 0; i < 6; ++i) src->setValue(i, i + 1);
  auto same = MultiArray::make({2, 3}, DataType::Float32);
  ASSERT_TRUE(same && same->copyValues(*src));
  auto half = MultiArray::make({6}, DataType::Float16);
  ASSERT_TRUE(half && half->copyValues(*src));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(same->value(i), i + 1);
    EXPECT_EQ(half->value(i), i + 1);
  }
  auto big = MultiArray::make({7}, DataType::Float32);
  ASSERT_TRUE(big);
  big->fill(3);
  auto r = big->copyValues(*src);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(MultiArrayError::TypeMismatch));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(big->value(i), 3.0);  // nothing copied
}

TEST(MultiArrayTest, Clone_CopiesElementsIntoNewStorage) {
  auto a = MultiArray::make({2, 2}, DataType::Int32);
  ASSERT_TRUE(a);
  a->setValue(3, 42);
  auto b = a->clone();
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->sharesStorageWith(*a));
  EXPECT_EQ(b->value(3), 42.0);
  b->setValue(3, 1);
  EXPECT_EQ(a->value(3), 42.0);
}

// The array holds its own handle on the storage, so resetting the local one releases nothing. The
// callback runs once, when the array dies at the end of the inner scope; the counter it captures
// by reference is declared outside so that it is still alive then.
TEST(MultiArrayTest, BorrowedStorage_RunsReleaseWhenLastHandleGoes) {
  static float backing[8] = {};
  int released = 0;
  {
    auto storage = ArrayStorage::borrow(backing, sizeof backing, [&] { ++released; });
    auto a = MultiArray::over(storage, 0, {8}, {1}, DataType::Float32);
    ASSERT_TRUE(a);
    storage.reset();
    a->setValue(7, 2.5);
    EXPECT_EQ(released, 0);
  }
  EXPECT_EQ(released, 1);
  EXPECT_EQ(backing[7], 2.5f);
}

}  // namespace
}  // namespace sonvexa
