#include "speech/foundation/ml/runtime/internal/aligned_scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sonvexa::runtime {
namespace {

// Scratch asked for less and then for more again keeps its space as it was: no new allocation
// and no refill of what it regained (the products that share it take turns at two sizes).
TEST(AlignedScratchTest, OnlyGrowsAndLeavesItsContentsAlone) {
  std::vector<int32_t> v;
  for (size_t n : {size_t{1}, size_t{7}, size_t{1000}}) {
    int32_t* p = alignedScratch(v, n);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << n;
    EXPECT_LE(p + n, v.data() + v.size()) << n;
  }
  int32_t* big = alignedScratch(v, 1000);
  for (int32_t i = 0; i < 1000; ++i) big[i] = i + 1;
  const int32_t* small = alignedScratch(v, 10);
  EXPECT_EQ(small, big);
  int32_t* again = alignedScratch(v, 1000);
  ASSERT_EQ(again, big);
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(again[i], i + 1) << i;
}

}  // namespace
}  // namespace sonvexa::runtime
