/*
 * Checks the array layout that lets buffers pass between steps without a copy: padded strides,
 * 64-byte alignment, copies between layouts and views that share storage. AlignedArrays supplies
 * the layout and copy functions, AlignedArrayPool keeps one array per key, and MLArrayCache keeps
 * idle arrays by shape and type. The provider tests then hand arrays on under new feature names by
 * handle. Values are set and read by logical element index, which skips padding, so arrays with
 * different strides can be compared directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "speech/foundation/diarizer_error.h"
#include "speech/foundation/ml/aligned_array_pool.h"
#include "speech/foundation/ml/aligned_arrays.h"
#include "speech/foundation/ml/ml_array_cache.h"
#include "speech/foundation/ml/zero_copy_feature_provider.h"

namespace sonvexa {
namespace {

// The innermost dimension is rounded up to a multiple of 16 elements, and the outer strides are
// products built on that padded row. For {2, 3, 4, 17} the row of 17 becomes 32, then 4 * 32 = 128
// and 3 * 128 = 384. A one-dimensional shape such as {7} has no row stride to pad, and a shape
// without dimensions gives no strides.
TEST(AlignedArraysTest, OptimalStrides_PadInnermostRowToSixteen) {
  struct Case {
    Shape shape, strides;
  };
  const Case cases[] = {
      {{1, 3, 20}, {96, 32, 1}}, {{2, 16}, {16, 1}}, {{7}, {1}}, {{}, {}}, {{2, 3, 4, 17}, {384, 128, 32, 1}}};
  for (const Case& c : cases) {
    EXPECT_EQ(AlignedArrays::calculateOptimalStrides(c.shape), c.strides) << describeShape(c.shape);
  }
}

// The reserved size is the span in elements, padding included, times the element size, rounded up
// to 64 bytes. {1, 3, 20} spans 3 * 32 = 96 floats, so 384 bytes; {2, 17} spans 64 half floats, so
// 128. An empty shape like {0, 5} still reserves one block of 64 bytes, so its data pointer can be
// checked for alignment too.
TEST(AlignedArraysTest, AlignedArray_ReservesSpanRoundedTo64Bytes) {
  struct Case {
    Shape shape;
    DataType type;
    std::size_t bytes;
  };
  const Case cases[] = {{{1, 3, 20}, DataType::Float32, 384}, {{1}, DataType::Float32, 64},
                        {{2, 17}, DataType::Float16, 128},    {{0, 5}, DataType::Float32, 64},
                        {{3}, DataType::Float64, 64},         {{1, 40}, DataType::Float64, 384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(describeShape(c.shape));
    auto a = AlignedArrays::createAlignedArray(c.shape, c.type, true);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->storage()->size(), c.bytes);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->data()) % 64, 0u);
    EXPECT_EQ(a->strides(), AlignedArrays::calculateOptimalStrides(c.shape));
    for (std::int64_t i = 0; i < a->count(); ++i) ASSERT_EQ(a->value(i), 0.0);
  }
  // The element count would be 2^80, which does not fit in 64 bits, so the size must be refused
  // before it wraps to a small number. A negative dimension is reported with the general array
  // error instead of the alignment one.
  auto tooBig = AlignedArrays::createAlignedArray({1LL << 40, 1LL << 40}, DataType::Float32, false);
  ASSERT_FALSE(tooBig);
  EXPECT_TRUE(tooBig.error().is(AlignedArrayError::AllocationFailed));
  auto negative = AlignedArrays::createAlignedArray({-2}, DataType::Float32, false);
  ASSERT_FALSE(negative);
  EXPECT_TRUE(negative.error().is(MultiArrayError::InvalidShape));
}

// The padded array has strides {48, 16, 1} and the dense one {15, 5, 1}, so the same element lies
// at different storage offsets. Element 29, at position (1, 2, 4), is at 48 + 32 + 4 = 84 in the
// first and at 29 in the second. A plain block copy would move padding into the dense rows.
TEST(AlignedArraysTest, StrideAwareCopy_BetweenLayoutsKeepsEveryValue) {
  auto padded = AlignedArrays::createAlignedArray({2, 3, 5}, DataType::Float32, true);
  auto dense = MultiArray::make({2, 3, 5}, DataType::Float32);
  ASSERT_TRUE(padded && dense);
  for (int i = 0; i < 30; ++i) padded->setValue(i, i * 0.5);
  ASSERT_TRUE(AlignedArrays::strideAwareCopy(*padded, *dense));
  for (int i = 0; i < 30; ++i) ASSERT_EQ(dense->value(i), i * 0.5) << i;

  auto back = AlignedArrays::createAlignedArray({2, 3, 5}, DataType::Float32, true);
  ASSERT_TRUE(back && AlignedArrays::strideAwareCopy(*dense, *back));
  for (int i = 0; i < 30; ++i) ASSERT_EQ(back->value(i), i * 0.5) << i;
  // Equal strides: a block copy.
  auto same = AlignedArrays::createAlignedArray({2, 3, 5}, DataType::Float32, true);
  ASSERT_TRUE(same && AlignedArrays::strideAwareCopy(*padded, *same));
  for (int i = 0; i < 30; ++i) ASSERT_EQ(same->value(i), i * 0.5) << i;
}

// Each destination starts as zeros while the source holds ones, so a copy that began before the
// checks were done would show up as a nonzero value.
TEST(AlignedArraysTest, StrideAwareCopy_RefusesMismatchesWithoutCopying) {
  auto a = MultiArray::make({2, 4}, DataType::Float32);
  ASSERT_TRUE(a);
  a->fill(1);
  struct Case {
    const char* what;
    Result<MultiArray> to;
  };
  auto strided = MultiArray::make({2, 8}, DataType::Float32);
  ASSERT_TRUE(strided);
  // The third case has the right shape and type but steps over every second element of a
  // 16-element storage. Its last element is at 8 + 3 * 2 = 14, so the view itself is valid and the
  // refusal comes from the innermost stride not being 1.
  Case cases[] = {
      {"other shape", MultiArray::make({4, 2}, DataType::Float32)},
      {"other type", MultiArray::make({2, 4}, DataType::Float16)},
      {"innermost stride 2", MultiArray::over(strided->storage(), 0, {2, 4}, {8, 2}, DataType::Float32)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.to);
    auto r = AlignedArrays::strideAwareCopy(*a, *c.to);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(AlignedArrayError::InvalidShape));
    for (std::int64_t i = 0; i < c.to->count(); ++i) ASSERT_EQ(c.to->value(i), 0.0);
  }
}

TEST(AlignedArraysTest, ZeroCopyView_AllowsExactSpanRefusesOneMore) {
  auto source = MultiArray::make({1, 64}, DataType::Float32);  // span 64
  ASSERT_TRUE(source);
  for (int i = 0; i < 64; ++i) source->setValue(i, i);
  // The view starts at element 32 and spans 2 * 16 = 32 elements, so it ends exactly at 64, the
  // end of the source. Starting at 33 would need 65 elements.
  auto exact = AlignedArrays::createZeroCopyView(*source, 32, {2, 16});
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->sharesStorageWith(*source));
  EXPECT_EQ(exact->value(0), 32.0);
  EXPECT_EQ(exact->value(31), 63.0);
  // A write through the view must appear in the source at the offset plus the index, here 32 + 0,
  // which shows that the view holds no copy.
  exact->setValue(0, -1);
  EXPECT_EQ(source->value(32), -1.0);

  auto past = AlignedArrays::createZeroCopyView(*source, 33, {2, 16});
  ASSERT_FALSE(past);
  EXPECT_TRUE(past.error().is(AlignedArrayError::InvalidShape));
  auto negative = AlignedArrays::createZeroCopyView(*source, -1, {4});
  ASSERT_FALSE(negative);

  // The pool's version takes the shape before the offset, the other way round from AlignedArrays.
  // It applies the same bounds but reports them as a DiarizerError with its own message.
  AlignedArrayPool optimizer;
  ASSERT_TRUE(optimizer.createZeroCopyView(*source, {2, 16}, 32));
  auto refused = optimizer.createZeroCopyView(*source, {2, 16}, 33);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(DiarizerError::InvalidArrayBounds));
  EXPECT_EQ(refused.error().message, "Array bounds exceeded for zero-copy view.");
}

// The view is assigned to a variable of the outer scope, and the source handle is destroyed before
// the read. Index 3 of the view is the last element of the source, 4 + 3 = 7.
TEST(AlignedArraysTest, ViewOutlivesItsSourceHandle) {
  MultiArray view;
  {
    auto source = MultiArray::make({8}, DataType::Float32);
    ASSERT_TRUE(source);
    source->fill(7);
    auto v = AlignedArrays::createZeroCopyView(*source, 4, {4});
    ASSERT_TRUE(v);
    view = *v;
  }
  EXPECT_EQ(view.value(3), 7.0);  // the storage stays alive with the view
}

// Rows of 5 are padded to 16, so a conversion that ran straight through the storage would read
// padding from the sixth value on. The inputs lie between -0.7 and 0.7, where neighbouring half
// floats are less than 0.0005 apart, so the tolerance of 0.001 allows for rounding and little
// else.
TEST(AlignedArraysTest, ConvertToFloat16_RoundsEveryElementOfPaddedRows) {
  auto input = AlignedArrays::createAlignedArray({3, 5}, DataType::Float32, true);
  ASSERT_TRUE(input);
  for (int i = 0; i < 15; ++i) input->setValue(i, 0.1 * i - 0.7);
  auto half = AlignedArrays::convertToFloat16(*input);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->dataType(), DataType::Float16);
  EXPECT_EQ(half->shape(), input->shape());
  for (int i = 0; i < 15; ++i) EXPECT_NEAR(half->value(i), 0.1 * i - 0.7, 1e-3) << i;

  auto ints = MultiArray::make({3}, DataType::Int32);
  ASSERT_TRUE(ints);
  // Integer arrays are refused with an error and are not converted through float.
  auto refused = AlignedArrays::convertToFloat16(*ints);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(AlignedArrayError::UnsupportedDataType));
}

// The copy has no result to test, so its behaviour is read from the destination. Filling that with
// -1 first tells elements left alone apart from elements padded with zero.
TEST(AlignedArrayPoolTest, OptimizedCopy_OffsetPadAndLimits) {
  AlignedArrayPool optimizer;
  std::vector<float> ten(10);
  for (int i = 0; i < 10; ++i) ten[i] = i + 1.0f;
  auto dst = MultiArray::make({16}, DataType::Float32);
  ASSERT_TRUE(dst);
  dst->fill(-1);
  optimizer.optimizedCopy(ten, *dst, 4, true);
  for (int i = 0; i < 16; ++i) {
    // With offset 4, elements 0 to 3 stay at -1, elements 4 to 13 receive 1 to 10 (element 13 gets
    // 13 - 3), and padding sets 14 and 15 to zero.
    const double want = i < 4 ? -1.0 : i < 14 ? i - 3.0 : 0.0;
    EXPECT_EQ(dst->value(i), want) << i;
  }
  // Without pad the tail keeps its values; a source longer than the room is cut.
  dst->fill(-1);
  std::vector<float> twenty(20, 2.0f);
  // From offset 10 there is room for 6 of the 20 values; the other 14 are dropped without an
  // error.
  optimizer.optimizedCopy(twenty, *dst, 10, false);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst->value(i), i < 10 ? -1.0 : 2.0) << i;
  // Not 32-bit float, or an offset past the end: nothing is written.
  auto half = MultiArray::make({16}, DataType::Float16);
  ASSERT_TRUE(half);
  optimizer.optimizedCopy(ten, *half, 0, true);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(half->value(i), 0.0);
  dst->fill(-1);
  optimizer.optimizedCopy(ten, *dst, 17, true);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst->value(i), -1.0);
  // Padded rows: values land on elements, not in the padding.
  auto padded = optimizer.createAlignedArray({2, 3}, DataType::Float32);
  ASSERT_TRUE(padded);
  // Five values go into six elements. The fourth value belongs to the start of row 1, which is at
  // storage offset 16 and not 3, and the sixth element is zeroed as padding.
  optimizer.optimizedCopy(std::span<const float>(ten.data(), 5), *padded, 0, true);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(padded->value(i), i < 5 ? i + 1.0 : 0.0) << i;
}

// The pool holds one array for a key at a time. Asking again with the same shape and type gives
// that array back uncleared, while another shape or type replaces it, so the count stays at 1.
// Handles obtained earlier keep their old storage alive, which is why they can still be compared
// with the new arrays here.
TEST(AlignedArrayPoolTest, PooledBuffers_ReuseByKeyShapeAndType) {
  AlignedArrayPool optimizer;
  auto a = optimizer.getPooledBuffer("seg", {1, 32}, DataType::Float32);
  ASSERT_TRUE(a);
  a->setValue(0, 5);
  auto again = optimizer.getPooledBuffer("seg", {1, 32}, DataType::Float32);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->isSameArray(*a));
  EXPECT_EQ(again->value(0), 5.0);  // contents as last left

  auto otherShape = optimizer.getPooledBuffer("seg", {1, 16}, DataType::Float32);
  ASSERT_TRUE(otherShape);
  EXPECT_FALSE(otherShape->sharesStorageWith(*a));
  auto otherType = optimizer.getPooledBuffer("seg", {1, 16}, DataType::Float16);
  ASSERT_TRUE(otherType);
  EXPECT_FALSE(otherType->sharesStorageWith(*otherShape));
  EXPECT_EQ(optimizer.pooledBufferCount(), 1u);

  // Unlike getPooledBuffer, initializing replaces the array even when the key, shape and type are
  // the same as before.
  ASSERT_TRUE(optimizer.initializePooledBuffer("seg", {1, 16}, DataType::Float16));
  auto fresh = optimizer.getPooledBuffer("seg", {1, 16}, DataType::Float16);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->sharesStorageWith(*otherType));

  auto failed = optimizer.getPooledBuffer("seg", {1LL << 40, 1LL << 40}, DataType::Float32);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(DiarizerError::MemoryAllocationFailed));
  auto kept = optimizer.getPooledBuffer("seg", {1, 16}, DataType::Float16);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->isSameArray(*fresh));  // the failure left the pool as it was

  optimizer.clearBufferPool();
  EXPECT_EQ(optimizer.pooledBufferCount(), 0u);
}

// Threads that ask for a new key at the same moment must all receive the same array, so looking up
// and creating have to be one step. Each thread writes its own element of got, which needs no
// lock, and the elements are compared after every thread has been joined.
TEST(AlignedArrayPoolTest, RacingCallers_GetOneArrayPerKey) {
  AlignedArrayPool optimizer;
  constexpr int kThreads = 8;
  std::vector<MultiArray> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto a = optimizer.getPooledBuffer("k", {4, 4}, DataType::Float32);
      if (a) got[t] = *a;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_TRUE(got[t].isSameArray(got[0])) << t;
}

// An idle array belongs to the cache and leaves the idle count when it is handed out. Contents
// survive the round trip, so a caller that needs zeros must clear the array itself. The type is
// part of the key: the same shape in Float16 gets different storage.
TEST(MLArrayCacheTest, GetReturn_RecyclesWithoutClearing) {
  MLArrayCache cache;
  auto a = cache.getArray({2, 3}, DataType::Float32);
  ASSERT_TRUE(a);
  a->setValue(0, 9);
  cache.returnArray(*a);
  EXPECT_EQ(cache.idleCount({2, 3}, DataType::Float32), 1u);
  auto b = cache.getArray({2, 3}, DataType::Float32);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->isSameArray(*a));
  EXPECT_EQ(b->value(0), 9.0);
  EXPECT_EQ(cache.idleCount({2, 3}, DataType::Float32), 0u);
  auto other = cache.getArray({2, 3}, DataType::Float16);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->sharesStorageWith(*a));
}

// One limit of 100 idle arrays is divided by the number of keys, giving 100, 50 and 20. One array
// of each shape is fetched and returned first so that the cache knows all keys before {1} is
// flooded. The 150 further returns exceed each share, and the surplus is not kept.
TEST(MLArrayCacheTest, ReturnArray_CapSharedBetweenKeys) {
  struct Case {
    int keys;
    std::size_t cap;
  };
  for (const Case& c : {Case{1, 100}, Case{2, 50}, Case{5, 20}}) {
    SCOPED_TRACE(c.keys);
    MLArrayCache cache;
    for (int k = 0; k < c.keys; ++k) {
      auto seed = cache.getArray({k + 1}, DataType::Float32);
      ASSERT_TRUE(seed);
      cache.returnArray(*seed);
    }
    for (int i = 0; i < 150; ++i) {
      auto a = MultiArray::make({1}, DataType::Float32);
      ASSERT_TRUE(a);
      cache.returnArray(*a);
    }
    EXPECT_EQ(cache.idleCount({1}, DataType::Float32), c.cap);
  }
}

// Each pair gets five arrays, or its share of 100 when that is smaller: 100 / 30 gives 3, and 100
// / 101 gives 0.
TEST(MLArrayCacheTest, Prewarm_MakesFiveOrShareOrNone) {
  struct Case {
    int pairs;
    std::size_t perKey;
  };
  for (const Case& c : {Case{1, 5}, Case{30, 3}, Case{101, 0}}) {
    SCOPED_TRACE(c.pairs);
    MLArrayCache cache;
    std::vector<std::pair<Shape, DataType>> shapes;
    for (int i = 0; i < c.pairs; ++i) shapes.push_back({{1, i + 1}, DataType::Float32});
    // This array has the shape of the last pair. If prewarming added to the idle arrays instead of
    // replacing them, the count for that pair would be one too high.
    auto extra = MultiArray::make({1, c.pairs}, DataType::Float32);
    ASSERT_TRUE(extra);
    cache.returnArray(*extra);  // replaced by prewarming
    cache.prewarm(shapes);
    for (int i = 0; i < c.pairs; ++i) {
      ASSERT_EQ(cache.idleCount({1, i + 1}, DataType::Float32), c.perKey) << i;
    }
  }
  MLArrayCache cache;
  cache.prewarm({{{1LL << 40, 1LL << 40}, DataType::Float32}, {{4}, DataType::Int32}});
  EXPECT_EQ(cache.idleCount({4}, DataType::Int32), 5u);  // a failed pair does not stop the rest
  EXPECT_EQ(cache.idleCount({1LL << 40, 1LL << 40}, DataType::Float32), 0u);
}

// Chaining picks one named output and offers it under the input name the next step expects. Other
// outputs, such as len here, are left behind, and a missing name gives an empty result.
TEST(ZeroCopyFeatureProviderTest, Chain_RenamesWithoutCopyingOrGivesNothing) {
  auto y = MultiArray::make({4}, DataType::Float32);
  ASSERT_TRUE(y);
  DictionaryFeatureProvider output({{"encoder_output", FeatureValue(*y)}, {"len", FeatureValue(std::int64_t{4})}});
  auto next = ZeroCopyFeatureProvider::chain(output, "encoder_output", "encoder");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->featureNames(), (std::vector<std::string>{"encoder"}));
  EXPECT_TRUE(next->multiArray("encoder")->isSameArray(*y));
  EXPECT_FALSE(ZeroCopyFeatureProvider::chain(output, "missing", "encoder"));

  auto mask = MultiArray::make({4}, DataType::Float32);
  ASSERT_TRUE(mask);
  // The extra map deliberately contains the chained input name with another value. The chained
  // array wins that conflict, while the unrelated mask is passed along.
  FeatureMap extra{{"mask", FeatureValue(*mask)}, {"encoder", FeatureValue(std::int64_t{0})}};
  auto diar = ZeroCopyDiarizerFeatureProvider::chain(output, "encoder_output", "encoder", extra);
  ASSERT_TRUE(diar);
  EXPECT_EQ(diar->featureNames(), (std::vector<std::string>{"encoder", "mask"}));
  EXPECT_TRUE(diar->multiArray("encoder")->isSameArray(*y));  // replaced the extra entry
  EXPECT_TRUE(diar->multiArray("mask")->isSameArray(*mask));
  EXPECT_FALSE(ZeroCopyDiarizerFeatureProvider::chain(output, "missing", "encoder", extra));
}

// Waveforms and masks are paired by position. With three waveforms and two masks the third
// waveform is dropped, and an empty list on one side gives no providers at all.
TEST(ZeroCopyFeatureProviderTest, BatchProvider_PairsUpToShorterList) {
  std::vector<MultiArray> waveforms, masks;
  for (int i = 0; i < 3; ++i) {
    auto w = MultiArray::make({1, 8}, DataType::Float32);
    ASSERT_TRUE(w);
    waveforms.push_back(*w);
    if (i < 2) {
      auto m = MultiArray::make({1, 8}, DataType::Float32);
      ASSERT_TRUE(m);
      masks.push_back(*m);
    }
  }
  auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
  ASSERT_EQ(batch.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(batch[i].featureNames(), (std::vector<std::string>{"mask", "waveform"}));
    EXPECT_TRUE(batch[i].multiArray("waveform")->isSameArray(waveforms[i]));
    EXPECT_TRUE(batch[i].multiArray("mask")->isSameArray(masks[i]));
  }
  EXPECT_TRUE(ZeroCopyDiarizerFeatureProvider::batchProvider({}, masks).empty());
}

}  // namespace
}  // namespace sonvexa
