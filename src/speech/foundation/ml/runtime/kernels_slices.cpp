// Slices copied as long runs.

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "speech/foundation/ml/runtime/cpu_features.h"
#include "speech/foundation/ml/runtime/gemm.h"
#include "speech/foundation/ml/runtime/gemm_int8.h"
#include "speech/foundation/ml/runtime/internal/optimised_kernels.h"
#include "speech/foundation/ml/runtime/tensor.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime::optimised {

namespace {

// The box with dims of one index dropped and each dim merged into the one outside it where
// the two walk x as a single stride, so most slices become a few long runs.
struct Runs {
  int64_t offset = 0;
  std::vector<int64_t> count, stride;  // per merged dim, outermost first; strides in elements
};

Runs mergeSlice(const SliceGeometry& g) {
  Runs r;
  int64_t xs = 1;
  std::vector<int64_t> counts, strides;
  for (size_t d = g.extent.size(); d-- > 0;) {
    r.offset += g.begin[d] * xs;
    if (g.count[d] != 1) {
      const int64_t st = g.step[d] * xs;
      if (!counts.empty() && strides.back() * counts.back() == st) {
        counts.back() *= g.count[d];
      } else {
        counts.push_back(g.count[d]);
        strides.push_back(st);
      }
    }
    xs *= g.extent[d];
  }
  r.count.assign(counts.rbegin(), counts.rend());
  r.stride.assign(strides.rbegin(), strides.rend());
  return r;
}

template <class T>
void gatherRun(const T* x, int64_t stride, int64_t n, T* y) {
  for (int64_t i = 0; i < n; ++i) y[i] = x[i * stride];
}

// Element-wise work per piece: big enough that handing it out costs little.
constexpr int64_t kCopyPiece = 1 << 16;

}  // namespace

void optSliceCopy(const SliceGeometry& g, size_t elementBytes, const void* x, void* y, int threads) {
  for (int64_t c : g.count)
    if (c == 0) return;
  const Runs r = mergeSlice(g);
  const auto* src = static_cast<const unsigned char*>(x) + r.offset * static_cast<int64_t>(elementBytes);
  auto* dst = static_cast<unsigned char*>(y);
  if (r.count.empty()) {
    std::memcpy(dst, src, elementBytes);
    return;
  }
  const size_t dims = r.count.size();
  const int64_t run = r.count.back(), runStride = r.stride.back();
  int64_t rows = 1;
  for (size_t d = 0; d + 1 < dims; ++d) rows *= r.count[d];
  const int64_t es = static_cast<int64_t>(elementBytes);
  auto copyRows = [&](int64_t row0, int64_t row1) {
    // Index of row0 in the outer dims, then stepped like an odometer.
    std::vector<int64_t> idx(dims > 1 ? dims - 1 : 0);
    int64_t at = 0;
    for (size_t d = dims - 1, rem = static_cast<size_t>(row0); d-- > 0;) {
      idx[d] = static_cast<int64_t>(rem) % r.count[d];
      rem /= static_cast<size_t>(r.count[d]);
      at += idx[d] * r.stride[d];
    }
    for (int64_t row = row0; row < row1; ++row) {
      const unsigned char* s = src + at * es;
      unsigned char* o = dst + row * run * es;
      if (runStride == 1) std::memcpy(o, s, static_cast<size_t>(run * es));
      else if (elementBytes == 4)
        gatherRun(reinterpret_cast<const uint32_t*>(s), runStride, run, reinterpret_cast<uint32_t*>(o));
      else gatherRun(s, runStride, run, o);
      for (size_t d = dims - 1; d-- > 0;) {
        at += r.stride[d];
        if (++idx[d] < r.count[d]) break;
        at -= r.stride[d] * r.count[d];
        idx[d] = 0;
      }
    }
  };
  const int64_t total = rows * run;
  const int t = total >= 4 * kCopyPiece ? threads : 1;
  parallelFor(rows, pieceSize(rows, t, std::max<int64_t>(1, kCopyPiece / run)), t, copyRows);
}

}  // namespace sonvexa::runtime::optimised
