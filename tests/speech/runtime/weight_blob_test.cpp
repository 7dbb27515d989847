/*
 * Builds small weight files in memory, opens them with WeightBlob::fromBytes and compares what
 * comes back with values known in advance. Errors are expected at two stages: a bad header fails
 * the open itself, while a bad record still opens and fails when its blob is asked for by offset,
 * type and element count. The damage tests therefore patch bytes at fixed places in a file that
 * was good to begin with. Two further tests check unpackBits and the fp16 conversions directly,
 * against plain arithmetic written out in the test.
 */
#include "speech/foundation/ml/runtime/weight_blob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bundle_writer.h"

namespace sonvexa::runtime {
namespace {

using test::BundleWriter;

TEST(WeightBlobTest, ReadsEveryStoredType) {
  BundleWriter w;
  // 65504 is the largest finite fp16 value and 0.099975586 is the fp16 neighbour of 0.1, so each
  // value here survives storage exactly.
  w.addWeight(DType::Fp16, {5}, {1.0f, -2.5f, 0.099975586f, 65504.0f, -0.0f});
  w.addWeight(DType::Fp32, {3}, {1.25f, -3.0e-20f, 7.0f});
  w.addIntegers(DType::Int8, {4}, {-128, -1, 0, 127});
  w.addIntegers(DType::Int4, {5}, {-8, -1, 0, 7, 3});
  w.addIntegers(DType::UInt3, {6}, {7, 0, 5, 2, 6, 1});  // fields straddle byte edges
  w.addIntegers(DType::UInt6, {3}, {63, 1, 42});
  const auto bytes = w.weightFileBytes();
  auto blob = WeightBlob::fromBytes(bytes);
  ASSERT_TRUE(blob) << blob.error().message;
  EXPECT_EQ((*blob)->blobCount(), 6u);

  // The offsets are written out by hand, so adding or resizing a blob above moves each one after
  // it. Here every blob has under 64 bytes of data, so records sit 128 bytes apart: 64 for the
  // record and 64 for the padded data. The uint3 blob is added as {6} and read as {2, 3}, which is
  // accepted because the element count agrees.
  struct Case {
    uint64_t offset;
    DType dtype;
    Shape shape;
    std::vector<double> expected;
  };
  // Blob offsets follow the 64-byte layout: each record, then its data, then alignment.
  const Case cases[] = {
      {64, DType::Fp16, {5}, {1.0, -2.5, 0.099975586, 65504.0, 0.0}},
      {192, DType::Fp32, {3}, {1.25, static_cast<double>(-3.0e-20f), 7.0}},
      {320, DType::Int8, {4}, {-128, -1, 0, 127}},
      {448, DType::Int4, {5}, {-8, -1, 0, 7, 3}},
      {576, DType::UInt3, {2, 3}, {7, 0, 5, 2, 6, 1}},
      {704, DType::UInt6, {3}, {63, 1, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(dtypeName(c.dtype)));
    auto t = (*blob)->tensor(c.offset, c.dtype, c.shape);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ(t->numel(), static_cast<int64_t>(c.expected.size()));
    // Zeros of either sign compare equal here, so the stored -0.0 matches 0.0; HalfFloatTest is
    // what checks the sign bit.
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(t->at(static_cast<int64_t>(i)), c.expected[i]) << i;
  }
}

// Neither helper checks bounds: the caller must keep the whole field inside the buffer.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

TEST(WeightBlobTest, MalformedFiles_AreRefusedBeforeAnyRead) {
  BundleWriter w;
  w.addWeight(DType::Fp32, {16}, std::vector<float>(16, 1.0f));
  const auto good = w.weightFileBytes();
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    uint64_t offset;
    DType dtype;
    int64_t numel;
    const char* message;
  };
  // The single record starts at 64, with its size field at 72 and its data offset at 80; the
  // sixteen floats fill bytes 128 to 192. Offset 96 is a multiple of 32 but not of 64, hence
  // misaligned. The huge size is 2^64 - 4, still a multiple of four, and adding it to an offset
  // would wrap around.
  const Case cases[] = {
      {"bad sentinel", [](auto& b) { put32(b, 64, 0xDEADBEEE); }, 64, DType::Fp32, 16, "sentinel"},
      {"stored type differs", [](auto&) {}, 64, DType::Fp16, 16, "differs from the declared"},
      {"size does not hold the elements", [](auto& b) { put64(b, 72, 60); }, 64, DType::Fp32, 16, "does not hold"},
      {"wrong element count", [](auto&) {}, 64, DType::Fp32, 17, "does not hold"},
      {"data past the end", [](auto& b) { b.resize(b.size() - 4); }, 64, DType::Fp32, 16, "past the end"},
      {"offset past the end", [](auto&) {}, 4096, DType::Fp32, 16, "past the end"},
      {"misaligned record", [](auto&) {}, 96, DType::Fp32, 16, "misplaced"},
      {"record inside the header", [](auto&) {}, 0, DType::Fp32, 16, "misplaced"},
      {"data offset before its record", [](auto& b) { put64(b, 80, 64); }, 64, DType::Fp32, 16, "misplaced data"},
      {"huge size", [](auto& b) { put64(b, 72, ~uint64_t{0} - 3); }, 64, DType::Fp32, 16, "does not hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one case's damage out of the next.
    auto bytes = good;
    c.damage(bytes);
    auto blob = WeightBlob::fromBytes(bytes);
    // Opening has to succeed even for the damaged bytes, since the error under test belongs to the
    // record lookup.
    ASSERT_TRUE(blob) << blob.error().message;
    auto data = (*blob)->data(c.offset, c.dtype, c.numel);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().code, RuntimeErrorCode::MalformedWeights);
    EXPECT_NE(data.error().message.find(c.message), std::string::npos) << data.error().message;
  }
}

// Converters leave uninitialised memory in the header's and records' reserved fields and in the
// padding field of whole-byte records; only the fields the format defines for a type are read.
TEST(WeightBlobTest, LeftoverBytesInUndefinedFields_AreIgnored) {
  BundleWriter w;
  w.addWeight(DType::Fp16, {3}, {1.0f, -2.0f, 0.5f});
  w.addWeight(DType::Fp32, {2}, {3.0f, 4.0f});
  w.addIntegers(DType::Int8, {2}, {-5, 6});
  w.addIntegers(DType::Int4, {3}, {-8, 7, 1});
  auto bytes = w.weightFileBytes();
  const uint64_t records[] = {64, 192, 320, 448};
  // Starts at 8 because the first eight bytes of the header are left intact; the version is among
  // them, at byte 4.
  for (size_t at = 8; at < 64; ++at) bytes[at] = static_cast<uint8_t>(0xA5 ^ at);
  for (uint64_t r : records) {
    // The int4 record at 448 keeps its padding field, which has a meaning for sub-byte types.
    if (r != 448) put64(bytes, r + 24, 0x00007F3A91C2E010ull);  // a stale heap pointer
    for (size_t at = 32; at < 64; ++at) bytes[r + at] = static_cast<uint8_t>(0x5A + at);
  }
  auto blob = WeightBlob::fromBytes(bytes);
  ASSERT_TRUE(blob) << blob.error().message;
  struct Case {
    uint64_t offset;
    DType dtype;
    std::vector<double> expected;
  };
  for (const Case& c : {Case{64, DType::Fp16, {1.0, -2.0, 0.5}}, Case{192, DType::Fp32, {3.0, 4.0}},
                        Case{320, DType::Int8, {-5, 6}}, Case{448, DType::Int4, {-8, 7, 1}}}) {
    SCOPED_TRACE(std::string(dtypeName(c.dtype)));
    auto t = (*blob)->tensor(c.offset, c.dtype, {static_cast<int64_t>(c.expected.size())});
    ASSERT_TRUE(t) << t.error().message;
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(t->at(static_cast<int64_t>(i)), c.expected[i]);
  }
  // The padding of a sub-byte record is defined, so a wrong one is still refused.
  put64(bytes, 448 + 24, 5);
  auto damaged = WeightBlob::fromBytes(bytes);
  ASSERT_TRUE(damaged);
  // Three int4 values use 12 of the 16 bits in two bytes, so the padding has to be 4 and the 5
  // written above contradicts it.
  EXPECT_FALSE((*damaged)->data(448, DType::Int4, 3));
}

TEST(WeightBlobTest, HeaderProblems_AreRefusedOnOpen) {
  BundleWriter w;
  w.addWeight(DType::Fp32, {16}, std::vector<float>(16, 1.0f));
  auto oldVersion = w.weightFileBytes();
  // The version is the 32-bit field at byte 4.
  put32(oldVersion, 4, 1);
  auto r = WeightBlob::fromBytes(oldVersion);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("version 1"), std::string::npos);
  // Ten bytes cannot hold the 64-byte header.
  std::vector<uint8_t> tiny(10, 0);
  r = WeightBlob::fromBytes(tiny);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("shorter"), std::string::npos);
}

TEST(WeightBlobTest, SubBytePadding_MustMatchTheElementCount) {
  BundleWriter w;
  // Two bytes less 4 bits of padding leave 12 bits, which is three values; asking for four would
  // need a padding of 0.
  const uint64_t off = w.addRawBlob(8 /* int4 */, {0x21, 0x43}, 4);  // claims 3 values in 2 bytes
  auto blob = WeightBlob::fromBytes(w.weightFileBytes());
  ASSERT_TRUE(blob);
  EXPECT_TRUE((*blob)->data(off, DType::Int4, 3));
  EXPECT_FALSE((*blob)->data(off, DType::Int4, 4));
  BundleWriter w2;
  // One byte with 8 bits of padding leaves no values, so the count of 0 asked for below agrees
  // with the arithmetic. It is still refused, because padding may not take up a whole byte.
  const uint64_t off2 = w2.addRawBlob(8, {0x21}, 8);
  auto blob2 = WeightBlob::fromBytes(w2.weightFileBytes());
  ASSERT_TRUE(blob2);
  auto d = (*blob2)->data(off2, DType::Int4, 0);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message.find("padding"), std::string::npos);
}

}  // namespace
}  // namespace sonvexa::runtime

namespace sonvexa::runtime {
namespace {

// Every fp16 bit pattern widens to the value the format defines (sign · 2^(e-15) · 1.m, or
// 2^-14 · 0.m for subnormals) and narrows back to itself.
// Every width of sub-byte field, signed and not, against the fields read bit by bit: lengths
// that end inside a byte and ones that fill it, and fields that straddle bytes (3 and 6 bits).
TEST(WeightBlobTest, SubByteFields_UnpackBitByBitLeastSignificantFirstForEveryWidth) {
  // Forty bytes are exactly what the largest case reads: 40 fields of 8 bits.
  std::vector<uint8_t> bytes(40);
  uint32_t x = 12345;
  // A fixed seed gives the same bytes on each run, and the unsigned arithmetic wraps by
  // definition.
  for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  for (int bits : {1, 2, 3, 4, 6, 8})
    for (bool isSigned : {false, true})
      for (int64_t count : {0, 1, 5, 7, 8, 9, 16, 17, 40}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, " << (isSigned ? "signed" : "unsigned") << ", " << count);
        // The extra last slot holds 99 as a guard, and gives the zero-length case something to
        // check.
        std::vector<int32_t> got(static_cast<size_t>(count) + 1, 99);
        unpackBits(bytes.data(), count, bits, isSigned, got.data());
        for (int64_t i = 0; i < count; ++i) {
          int32_t want = 0;
          for (int b = 0; b < bits; ++b) {
            // With 3-bit fields, element 2 covers bits 6, 7 and 8: the top two bits of byte 0,
            // then the lowest bit of byte 1.
            const int64_t at = i * bits + b;
            want |= ((bytes[static_cast<size_t>(at / 8)] >> (at % 8)) & 1) << b;
          }
          // Two's complement: a signed 3-bit field holding 5 is at least 4, so it becomes 5 - 8 =
          // -3.
          if (isSigned && want >= 1 << (bits - 1)) want -= 1 << bits;
          ASSERT_EQ(got[static_cast<size_t>(i)], want) << "element " << i;
        }
        EXPECT_EQ(got[static_cast<size_t>(count)], 99);  // nothing past the end
      }
}

TEST(HalfFloatTest, EveryPattern_WidensExactlyAndRoundTrips) {
  for (uint32_t h = 0; h < 0x10000u; ++h) {
    const uint32_t e = (h >> 10) & 0x1Fu, m = h & 0x3FFu;
    const double sign = (h & 0x8000u) ? -1.0 : 1.0;
    const float got = halfToFloat(static_cast<uint16_t>(h));
    if (e == 31) {
      // A nonzero mantissa means NaN, otherwise infinity with its sign kept. The loop then moves
      // on, so these patterns are not held to the round trip.
      EXPECT_TRUE(m ? std::isnan(got) : std::isinf(got) && std::signbit(got) == (sign < 0)) << std::hex << h;
      continue;
    }
    // The mantissa is taken as an integer, which moves the exponent down by 10: 0x3C00 has e = 15
    // and m = 0, giving 1024 · 2^-10 = 1. Both forms are exact in double, so equality can be
    // strict.
    const double want = e == 0 ? sign * std::ldexp(m, -24) : sign * std::ldexp(1024 + m, static_cast<int>(e) - 25);
    ASSERT_EQ(static_cast<double>(got), want) << std::hex << h;
    // Needed besides the value check, since -0.0 == 0.0 would let a lost sign through.
    ASSERT_EQ(std::signbit(got), sign < 0) << std::hex << h;
    ASSERT_EQ(floatToHalf(got), h) << std::hex << h;
  }
}

}  // namespace
}  // namespace sonvexa::runtime
