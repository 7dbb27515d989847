#include "speech/foundation/ml/runtime/gemm.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "speech/foundation/avx2_transpose.h"
#include "speech/foundation/ml/runtime/cpu_features.h"
#include "speech/foundation/ml/runtime/internal/fetch_hint.h"
#include "speech/foundation/ml/runtime/tensor.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime {
namespace {

#define SONVEXA_AVX2 __attribute__((target("avx2,fma,f16c")))
#define SONVEXA_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma,f16c")))

// The micro-kernel computes a 6x16 tile of y: twelve ymm accumulators, two loads of the weight
// panel and six broadcasts of x per step of k, which leaves three registers spare on AVX2.
constexpr int64_t kMr = 6, kNr = 16;
static_assert(kNr == PackedRows::kPanelRows, "fp16 weights stored as panels are read as the micro-kernel's panels");
// Depth of one block: a kc x 16 weight panel (16 KB) stays in L1 while x's rows stream past.
// fp16 panels stay 16-bit (widened in the micro-kernel), so the same bytes hold twice the depth.
constexpr int64_t kKcMax = 256;
constexpr int64_t kKcMaxHalf = 512;
// Columns of one block: the kc x nc packed weights (128 KB), the kc-deep slice of kMc rows of x
// (up to 144 KB) and the y block being summed share a 512 KB L2.
constexpr int64_t kNc = 128;
constexpr int64_t kMc = 144;
// Below this many multiply-adds the product runs on the calling thread alone.
constexpr int64_t kParallelWork = int64_t{1} << 20;
// Split among threads, a piece of a product is at most about this many multiply-adds (0.1 ms
// on one core), and a thread's share at least kPiecesPerShare pieces, but a piece is at least
// one strip of weight panels by a tile of rows (see linearGemm).
constexpr int64_t kPieceWork = int64_t{4} << 20;
constexpr int64_t kPiecesPerShare = 16;

// The AVX-512 micro-kernel computes a 12x32 tile: two 16-row panels side by side (one zmm each),
// 24 accumulators, two weight vectors and a broadcast of x, of 32 registers. Twelve rows of x per
// pair of panels halve the times each weight is read (and widened) against AVX2's six.
constexpr int64_t kMrWide = 12;
// Depth of one block on the wide path: a pair of fp32 weight panels (32 KB at 256 deep) and
// twelve rows of x (12 KB) share a 48 KB L1. fp16 panels go 1024 deep, past L1 (64 KB a pair):
// a tile's sums are then stored once for a 1024-deep product, and weights stored as panels are
// read in runs twice as long; at 8 threads the encoder's products took 5% less time than at
// 512, and at fewer threads no more.
constexpr int64_t kKcMaxWide = 256;
constexpr int64_t kKcMaxHalfWide = 1024;

// Asked on first use, not at static initialisation: a benchmark's or test's own static
// initialisers may force a choice before this file's have run.
bool haveAvx2() {
  static const bool yes = cpuHasAvx2Kernels();
  return yes;
}
bool haveAvx512() {
  static const bool yes = cpuHasAvx512Kernels();
  return yes;
}
constinit std::atomic<GemmKernels> gForced{GemmKernels::Best};

bool useWide() {
  switch (gForced.load(std::memory_order_relaxed)) {
    case GemmKernels::Avx2: return false;
    case GemmKernels::Avx512: return true;
    case GemmKernels::Best: break;
  }
  return haveAvx512();
}

// 64-byte aligned scratch that grows and is kept per thread: products come in a few sizes, so
// after the first prediction nothing is allocated.
class Scratch {
 public:
  float* get(int64_t count) {
    if (count > m_size) {
      m_data.reset(static_cast<float*>(std::aligned_alloc(64, static_cast<size_t>((count * 4 + 63) / 64 * 64))));
      if (!m_data) std::abort();  // the runtime treats allocation failure as fatal everywhere
      m_size = count;
    }
    return m_data.get();
  }

 private:
  struct Free {
    void operator()(float* p) const { std::free(p); }
  };
  std::unique_ptr<float, Free> m_data;
  int64_t m_size = 0;
};

// The depth of a block: k split into equal blocks of at most kKcMax, rounded up to whole
// vectors so that every block but the last starts on a byte of packed indices.
int64_t depthBlock(int64_t k, int64_t kcMax) {
  const int64_t blocks = (k + kcMax - 1) / kcMax;
  const int64_t kc = ((k + blocks - 1) / blocks + 7) / 8 * 8;
  return std::min(kc, k);
}

// x's rows [MR·p, MR·p + MR) for every p in [p0, p1) as panels [k][MR], rows past m as zeros.
// Eight rows and eight columns at a time are transposed in registers; each column's part of a
// panel is stored whole (masked to the rows of the group), so no store reaches the next panel,
// packed perhaps by another thread. Panels of six rows store each column as eight values
// instead, in order, each store's last two overwritten by the next: a masked store cost several
// times a plain one, and packing took about 2% of an fp32 encoder's time on one thread. Only a
// panel's last column, where nothing follows within it, is masked.
template <int64_t MR>
SONVEXA_AVX2 void packX(const float* x, int64_t m, int64_t k, int64_t p0, int64_t p1, float* out) {
  for (int64_t p = p0; p < p1; ++p) {
    float* o = out + p * MR * k;
    const int64_t valid = std::min(MR, m - p * MR);
    const float* rows = x + p * MR * k;
    for (int64_t g = 0; g < MR; g += 8) {
      const int64_t count = std::min<int64_t>(8, MR - g);
      const __m256i mask =
          _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
      int64_t kk = 0;
      for (; kk + 8 <= k; kk += 8) {
        __m256 v[8];
        for (int64_t r = 0; r < 8; ++r)
          v[r] = g + r < valid ? _mm256_loadu_ps(rows + (g + r) * k + kk) : _mm256_setzero_ps();
        internal::transpose8x8(v);
        if constexpr (MR == 6) {
          for (int64_t t = 0; t < 7; ++t) _mm256_storeu_ps(o + (kk + t) * MR, v[t]);
          if (kk + 8 < k) _mm256_storeu_ps(o + (kk + 7) * MR, v[7]);
          else _mm256_maskstore_ps(o + (kk + 7) * MR, mask, v[7]);
        } else {
          for (int64_t t = 0; t < 8; ++t) _mm256_maskstore_ps(o + (kk + t) * MR + g, mask, v[t]);
        }
      }
      for (; kk < k; ++kk)
        for (int64_t r = g; r < g + count; ++r) o[kk * MR + r] = r < valid ? rows[r * k + kk] : 0.0f;
    }
  }
}

// Readers of weight rows in their stored form: eight values of row r from column c widened to
// fp32, and single values for the tail of a block.
struct DenseRows {
  const float* w;
  int64_t ld;
  SONVEXA_AVX2 __m256 load8(int64_t r, int64_t c) const { return _mm256_loadu_ps(w + r * ld + c); }
  float at(int64_t r, int64_t c) const { return w[r * ld + c]; }
};

struct HalfRows {
  const uint16_t* w;
  int64_t ld;
};

struct Int8Rows {
  const int8_t* q;
  const float* scale;
  const float* zero;
  int64_t ld;
  SONVEXA_AVX2 __m256 load8(int64_t r, int64_t c) const {
    const __m256 v =
        _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + r * ld + c))));
    return _mm256_mul_ps(_mm256_set1_ps(scale[r]), _mm256_sub_ps(v, _mm256_set1_ps(zero[r])));
  }
  float at(int64_t r, int64_t c) const { return scale[r] * (static_cast<float>(q[r * ld + c]) - zero[r]); }
};

// fp16 weight rows [r0, r0 + nr) (nr <= 16), columns [c0, c0 + kc), as one 16-bit panel
// [kc][16] with the rows as lanes (lanes past nr are zeros, +0 in fp16). Eight rows at a time are
// transposed as 16-bit values; the micro-kernel widens them, which halves the panel's bytes.
SONVEXA_AVX2 void packHalfPanel(const HalfRows& src, int64_t r0, int64_t nr, int64_t c0, int64_t kc, uint16_t* out) {
  for (int64_t g = 0; g < 2; ++g) {
    const int64_t rows = std::clamp<int64_t>(nr - g * 8, 0, 8);
    uint16_t* o = out + g * 8;
    if (rows == 0) {
      for (int64_t kk = 0; kk < kc; ++kk)
        _mm_store_si128(reinterpret_cast<__m128i*>(o + kk * kNr), _mm_setzero_si128());
      continue;
    }
    const uint16_t* w = src.w + (r0 + g * 8) * src.ld + c0;
    const int64_t ld = src.ld;
    int64_t kk = 0;
    for (; kk + 8 <= kc; kk += 8) {
      __m128i r[8];
      for (int64_t t = 0; t < 8; ++t)
        r[t] = t < rows ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + t * ld + kk)) : _mm_setzero_si128();
      const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
      const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
      const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
      const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
      const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
      const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
      const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
      const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
      const __m128i cols[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4), _mm_unpacklo_epi64(b1, b5),
                               _mm_unpackhi_epi64(b1, b5), _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                               _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
      for (int64_t t = 0; t < 8; ++t) _mm_store_si128(reinterpret_cast<__m128i*>(o + (kk + t) * kNr), cols[t]);
    }
    for (; kk < kc; ++kk)
      for (int64_t t = 0; t < 8; ++t) o[kk * kNr + t] = t < rows ? w[t * ld + kk] : uint16_t{0};
  }
}

// Weight rows [r0, r0 + nr) (nr <= 16), columns [c0, c0 + kc), as one panel [kc][16] with the
// rows as lanes; lanes past nr are zeros. Eight rows at a time are widened and transposed in
// registers, so the stored form is read once and the panel written once. Stores are unaligned:
// packFloatPanels writes into its caller's buffer, which need not be aligned (no slower where
// it is).
template <class Rows>
SONVEXA_AVX2 void packPanel(const Rows& src, int64_t r0, int64_t nr, int64_t c0, int64_t kc, float* out) {
  for (int64_t g = 0; g < 2; ++g) {
    const int64_t rows = std::clamp<int64_t>(nr - g * 8, 0, 8);
    float* o = out + g * 8;
    if (rows == 0) {
      for (int64_t kk = 0; kk < kc; ++kk) _mm256_storeu_ps(o + kk * kNr, _mm256_setzero_ps());
      continue;
    }
    const int64_t rb = r0 + g * 8;
    int64_t kk = 0;
    for (; kk + 8 <= kc; kk += 8) {
      __m256 v[8];
      for (int64_t t = 0; t < 8; ++t) v[t] = t < rows ? src.load8(rb + t, c0 + kk) : _mm256_setzero_ps();
      internal::transpose8x8(v);
      for (int64_t t = 0; t < 8; ++t) _mm256_storeu_ps(o + (kk + t) * kNr, v[t]);
    }
    for (; kk < kc; ++kk)
      for (int64_t t = 0; t < 8; ++t) o[kk * kNr + t] = t < rows ? src.at(rb + t, c0 + kk) : 0.0f;
  }
}

// Palettised rows have no fixed-width element to load: row segments are looked up into a
// scratch block first (4- and 8-bit indices with one gather per eight values), then packed as
// dense rows. c0 is a multiple of 8, so each segment starts on a byte of indices.
SONVEXA_AVX2 void widenPalette(const PackedRows& w, int64_t r, int64_t c0, int64_t kc, float* out) {
  const uint8_t* ix = w.indices.data() + r * w.rowBytes() + c0 * w.bits / 8;
  const float* lut = w.palette(r);
  int64_t j = 0;
  if (w.bits == 8) {
    for (; j + 8 <= kc; j += 8) {
      const __m256i lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ix + j)));
      _mm256_storeu_ps(out + j, _mm256_i32gather_ps(lut, lanes, 4));
    }
  } else if (w.bits == 4) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    for (; j + 8 <= kc; j += 8) {
      int32_t four;
      std::memcpy(&four, ix + j / 2, 4);
      const __m128i b = _mm_cvtsi32_si128(four);
      const __m128i lo = _mm_and_si128(b, nibble), hi = _mm_and_si128(_mm_srli_epi16(b, 4), nibble);
      _mm256_storeu_ps(out + j, _mm256_i32gather_ps(lut, _mm256_cvtepu8_epi32(_mm_unpacklo_epi8(lo, hi)), 4));
    }
  }
  for (; j < kc; ++j) out[j] = lut[w.index(r, c0 + j)];
}

// Packs the weight columns [j0, j0 + nc) of y for depths [c0, c0 + kc) into ceil(nc / 16)
// consecutive panels: fp32, or 16-bit for fp16 weights.
// Stored weights come from memory in short runs (kc values of 16 rows per panel), too short for
// the hardware prefetcher to follow: the next panel's runs are requested while this one is
// transposed.
void prefetchPanel(const LinearWeights& w, int64_t n, int64_t k, int64_t r0, int64_t c0, int64_t kc) {
  const char* base = nullptr;
  int64_t elementBytes = 0;
  if (w.dense) {
    base = reinterpret_cast<const char*>(w.dense);
    elementBytes = 4;
  } else if (!w.packed->half.empty()) {
    base = reinterpret_cast<const char*>(w.packed->half.data());
    elementBytes = 2;
  } else if (!w.packed->palettised()) {
    base = reinterpret_cast<const char*>(w.packed->q.data());
    elementBytes = 1;
  } else {
    return;
  }
  for (int64_t r = r0; r < std::min(n, r0 + kNr); ++r) {
    const char* run = base + (r * k + c0) * elementBytes;
    for (int64_t b = 0; b < kc * elementBytes; b += 64) fetchToL1(run + b);
  }
}

void packWeights(const LinearWeights& w, int64_t n, int64_t k, int64_t j0, int64_t nc, int64_t c0, int64_t kc,
                 float* out, Scratch& rowsScratch) {
  for (int64_t q = 0; q * kNr < nc; ++q) {
    const int64_t r0 = j0 + q * kNr, nr = std::min(kNr, n - r0);
    if ((q + 1) * kNr < nc) prefetchPanel(w, n, k, r0 + kNr, c0, kc);
    float* panel = out + q * kc * kNr;
    if (w.dense) {
      packPanel(DenseRows{w.dense, k}, r0, nr, c0, kc, panel);
      continue;
    }
    const PackedRows& p = *w.packed;
    if (!p.half.empty()) {
      packHalfPanel(HalfRows{p.half.data(), k}, r0, nr, c0, kc, reinterpret_cast<uint16_t*>(out) + q * kc * kNr);
    } else if (!p.palettised()) {
      packPanel(Int8Rows{p.q.data(), p.scale.data(), p.zero.data(), k}, r0, nr, c0, kc, panel);
    } else {
      float* rows = rowsScratch.get(kNr * kc);
      for (int64_t t = 0; t < nr; ++t) widenPalette(p, r0 + t, c0, kc, rows + t * kc);
      packPanel(DenseRows{rows, kc}, 0, nr, 0, kc, panel);
    }
  }
}

// Lines of weights a tile asks for while it runs (see StoredAhead): row `row` of the panel at
// `panel`, then the rows after it, on into the next panel (`stride` bytes on) after row kc − 1.
struct LineFeed {
  const char* panel = nullptr;
  int64_t row = 0, kc = 0, stride = 0, left = 0;
  void next() {
    fetchToL2(panel + row * 64);
    if (++row == kc) row = 0, panel += stride;
    --left;
  }
};
// A tile asks for one line every kFeedEvery steps, between its multiply-adds.
constexpr int64_t kFeedEvery = 16;

// y tile [mr, nr] (<= 6 x 16) from kc values of six rows of x and a weight panel [kc][16] (fp32
// or fp16). Row r's value p is x[r·ldx + p·kStep]: a packed x panel [kc][6] (ldx 1, kStep 6), or
// x's rows where they lie (ldx apart, kStep 1), each value broadcast straight from them; rows
// past mr repeat the last one (their sums are dropped). The first depth block stores (with the
// bias when there is one), later ones add to what is there.
template <class Elem, int64_t kStep>
SONVEXA_AVX2 void microKernel(int64_t kc, const float* __restrict x, int64_t ldx, const Elem* __restrict b, float* c,
                              int64_t ldc, bool first, const float* bias, int64_t mr, int64_t nr, LineFeed feed = {}) {
  const float* x0 = x;
  const float* x1 = x + std::min<int64_t>(1, mr - 1) * ldx;
  const float* x2 = x + std::min<int64_t>(2, mr - 1) * ldx;
  const float* x3 = x + std::min<int64_t>(3, mr - 1) * ldx;
  const float* x4 = x + std::min<int64_t>(4, mr - 1) * ldx;
  const float* x5 = x + std::min<int64_t>(5, mr - 1) * ldx;
  __m256 c00 = _mm256_setzero_ps(), c01 = _mm256_setzero_ps(), c10 = _mm256_setzero_ps(), c11 = _mm256_setzero_ps();
  __m256 c20 = _mm256_setzero_ps(), c21 = _mm256_setzero_ps(), c30 = _mm256_setzero_ps(), c31 = _mm256_setzero_ps();
  __m256 c40 = _mm256_setzero_ps(), c41 = _mm256_setzero_ps(), c50 = _mm256_setzero_ps(), c51 = _mm256_setzero_ps();
  for (int64_t p = 0; p < kc;) {
    if (feed.left > 0) feed.next();
#pragma GCC unroll 4
    for (const int64_t end = std::min(kc, p + kFeedEvery); p < end; ++p) {
      __m256 b0, b1;
      if constexpr (std::is_same_v<Elem, uint16_t>) {
        // Stored panels are only as aligned as their vector's allocation.
        b0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        b1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8)));
      } else {
        b0 = _mm256_load_ps(b);
        b1 = _mm256_load_ps(b + 8);
      }
      __m256 av = _mm256_broadcast_ss(x0 + p * kStep);
      c00 = _mm256_fmadd_ps(av, b0, c00);
      c01 = _mm256_fmadd_ps(av, b1, c01);
      av = _mm256_broadcast_ss(x1 + p * kStep);
      c10 = _mm256_fmadd_ps(av, b0, c10);
      c11 = _mm256_fmadd_ps(av, b1, c11);
      av = _mm256_broadcast_ss(x2 + p * kStep);
      c20 = _mm256_fmadd_ps(av, b0, c20);
      c21 = _mm256_fmadd_ps(av, b1, c21);
      av = _mm256_broadcast_ss(x3 + p * kStep);
      c30 = _mm256_fmadd_ps(av, b0, c30);
      c31 = _mm256_fmadd_ps(av, b1, c31);
      av = _mm256_broadcast_ss(x4 + p * kStep);
      c40 = _mm256_fmadd_ps(av, b0, c40);
      c41 = _mm256_fmadd_ps(av, b1, c41);
      av = _mm256_broadcast_ss(x5 + p * kStep);
      c50 = _mm256_fmadd_ps(av, b0, c50);
      c51 = _mm256_fmadd_ps(av, b1, c51);
      b += kNr;
    }
  }
  while (feed.left > 0) feed.next();
  const __m256 acc[kMr][2] = {{c00, c01}, {c10, c11}, {c20, c21}, {c30, c31}, {c40, c41}, {c50, c51}};
  if (mr == kMr && nr == kNr) {
    const __m256 bias0 = bias ? _mm256_loadu_ps(bias) : _mm256_setzero_ps();
    const __m256 bias1 = bias ? _mm256_loadu_ps(bias + 8) : _mm256_setzero_ps();
    for (int64_t r = 0; r < kMr; ++r) {
      float* row = c + r * ldc;
      if (first) {
        _mm256_storeu_ps(row, _mm256_add_ps(acc[r][0], bias0));
        _mm256_storeu_ps(row + 8, _mm256_add_ps(acc[r][1], bias1));
      } else {
        _mm256_storeu_ps(row, _mm256_add_ps(acc[r][0], _mm256_loadu_ps(row)));
        _mm256_storeu_ps(row + 8, _mm256_add_ps(acc[r][1], _mm256_loadu_ps(row + 8)));
      }
    }
    return;
  }
  alignas(32) float tile[kMr][kNr];
  for (int64_t r = 0; r < kMr; ++r) {
    _mm256_store_ps(tile[r], acc[r][0]);
    _mm256_store_ps(tile[r] + 8, acc[r][1]);
  }
  for (int64_t r = 0; r < mr; ++r)
    for (int64_t j = 0; j < nr; ++j)
      c[r * ldc + j] = first ? tile[r][j] + (bias ? bias[j] : 0.0f) : c[r * ldc + j] + tile[r][j];
}

// Sixteen fp16 values widened. Written with an all-lanes mask: GCC 12's plain form starts from an
// undefined vector that its uninitialised-use warning flags; the instruction is the same.
SONVEXA_AVX512 inline __m512 widen16(const uint16_t* h) {
  return _mm512_mask_cvtph_ps(_mm512_setzero_ps(), __mmask16{0xFFFF},
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h)));
}

// The AVX-512 tile: y [mr, nr] (mr <= kRows <= 12, nr <= 16·kPanels) from kc values of kRows rows
// of x (read as in microKernel: packed [kc][12] with kStep 12, or in place) and kPanels weight
// panels [kc][16] panelStride elements apart. Rows past mr repeat the last one; only mr rows and
// nr columns are written (masked stores), the first depth block with the bias, later ones added.
template <class Elem, int64_t kStep, int kRows, int kPanels>
SONVEXA_AVX512 void microKernelWide(int64_t kc, const float* __restrict x, int64_t ldx, const Elem* __restrict b,
                                    int64_t panelStride, float* c, int64_t ldc, bool first, const float* bias,
                                    int64_t mr, int64_t nr) {
  const float* xr[kRows];
#pragma GCC unroll 12
  for (int r = 0; r < kRows; ++r) xr[r] = x + std::min<int64_t>(r, mr - 1) * ldx;
  __m512 acc[kRows][kPanels];
#pragma GCC unroll 12
  for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 2
    for (int j = 0; j < kPanels; ++j) acc[r][j] = _mm512_setzero_ps();
  const Elem* b1 = b + panelStride;
#pragma GCC unroll 2
  for (int64_t p = 0; p < kc; ++p) {
    __m512 w[kPanels];
    if constexpr (std::is_same_v<Elem, uint16_t>) {
      w[0] = widen16(b + p * kNr);
      if constexpr (kPanels == 2) w[1] = widen16(b1 + p * kNr);
    } else {
      w[0] = _mm512_loadu_ps(b + p * kNr);
      if constexpr (kPanels == 2) w[1] = _mm512_loadu_ps(b1 + p * kNr);
    }
#pragma GCC unroll 12
    for (int r = 0; r < kRows; ++r) {
      const __m512 xv = _mm512_set1_ps(xr[r][p * kStep]);
#pragma GCC unroll 2
      for (int j = 0; j < kPanels; ++j) acc[r][j] = _mm512_fmadd_ps(xv, w[j], acc[r][j]);
    }
  }
  __mmask16 mask[kPanels];
  __m512 add[kPanels];
#pragma GCC unroll 2
  for (int j = 0; j < kPanels; ++j) {
    const int64_t lanes = std::clamp<int64_t>(nr - j * kNr, 0, kNr);
    mask[j] = static_cast<__mmask16>((1u << lanes) - 1);
    add[j] = first && bias ? _mm512_maskz_loadu_ps(mask[j], bias + j * kNr) : _mm512_setzero_ps();
  }
#pragma GCC unroll 12
  for (int r = 0; r < kRows; ++r) {
    if (r >= mr) break;
    float* row = c + r * ldc;
#pragma GCC unroll 2
    for (int j = 0; j < kPanels; ++j) {
      const __m512 base = first ? add[j] : _mm512_maskz_loadu_ps(mask[j], row + j * kNr);
      _mm512_mask_storeu_ps(row + j * kNr, mask[j], _mm512_add_ps(acc[r][j], base));
    }
  }
}

// Sixteen values (lanes past the mask as zeros) copied into a panel row.
SONVEXA_AVX512 inline void copyLanes(const float* from, __mmask16 mask, float* to) {
  _mm512_storeu_ps(to, _mm512_maskz_loadu_ps(mask, from));
}

// A wide tile of any height up to 12: the kernel of the next even row count.
template <class Elem, int64_t kStep, int kPanels>
SONVEXA_AVX512 void tileWide(int64_t kc, const float* x, int64_t ldx, const Elem* b, int64_t panelStride, float* c,
                             int64_t ldc, bool first, const float* bias, int64_t mr, int64_t nr) {
  switch ((mr + 1) / 2) {
    case 1: return microKernelWide<Elem, kStep, 2, kPanels>(kc, x, ldx, b, panelStride, c, ldc, first, bias, mr, nr);
    case 2: return microKernelWide<Elem, kStep, 4, kPanels>(kc, x, ldx, b, panelStride, c, ldc, first, bias, mr, nr);
    case 3: return microKernelWide<Elem, kStep, 6, kPanels>(kc, x, ldx, b, panelStride, c, ldc, first, bias, mr, nr);
    case 4: return microKernelWide<Elem, kStep, 8, kPanels>(kc, x, ldx, b, panelStride, c, ldc, first, bias, mr, nr);
    case 5: return microKernelWide<Elem, kStep, 10, kPanels>(kc, x, ldx, b, panelStride, c, ldc, first, bias, mr, nr);
    default: return microKernelWide<Elem, kStep, 12, kPanels>(kc, x, ldx, b, panelStride, c, ldc, first, bias, mr, nr);
  }
}

struct Product {
  int64_t m, n, k, kc;
  // x as given (rows k apart) or packed into panels [k][tile height] (xPacked).
  const float* x;
  bool xPacked;
  const LinearWeights* w;
  bool halfPanels;
  // Weights stored as panels (fp16, or fp32 in storedFloat): blocks are read where they lie
  // instead of packed.
  const uint16_t* stored;
  const float* storedFloat;
  const float* bias;
  Activation act;
  float* y;
  // AVX-512 tiles of 12x32 (x packed as [k][12]) instead of AVX2's 6x16.
  bool wide;
};

// Weights read as stored come from memory, not from a block this thread just packed: the next
// chunk's lines (`panels` panels of kc values, `stride` bytes apart) are asked for while this one
// runs, or the first tile of each would wait on every line in turn. They are asked for a share
// by each tile of rows rather than all at once: a whole 16 KB panel of requests is likely more
// misses than a core keeps in flight, and the tile behind them waited. Spread out, products
// whose weights come from memory (BM_LinearFloatPanels, 8 sets) took about a tenth less time at
// 1 and 8 threads in alternating runs, the encoder 4-6% less. The AVX2 tile spreads its share
// over its steps (LineFeed): asked for in a row before the tile, they stalled there, and the
// fp32 encoder took about 3% longer on one thread, 2% on two and under 1% on eight.
struct StoredAhead {
  const char* base = nullptr;
  int64_t kc = 0, panels = 0, stride = 0;        // stride in bytes
  int64_t lines() const { return kc * panels; }  // a panel row of 16 fp32 values is one line
  // Lines [l0, l1), for a tile to ask for as it runs. One division a call, not one a line: a
  // division per line took about a tenth of the products' samples at two threads.
  LineFeed feed(int64_t l0, int64_t l1) const {
    if (l0 >= l1) return {};
    return {base + (l0 / kc) * stride, l0 % kc, kc, stride, l1 - l0};
  }
};
static_assert(kNr * sizeof(float) == 64, "a panel row is one cache line");

// One weight panel past the AVX2 tiles of rows [ic, ie), x packed (kStep kMr) or read in place
// (kStep 1), with the next panel's lines asked for along the way. One function with the tile
// inlined, not a call per tile: on one thread the encoder's products took 1-2% less time.
template <class Elem, int64_t kStep>
SONVEXA_AVX2 __attribute__((flatten)) void panelPastTiles(const Product& p, int64_t kc, int64_t c0, const Elem* panel,
                                                          int64_t j, int64_t nr, const float* bias, int64_t ic,
                                                          int64_t ie, const StoredAhead& ahead) {
  const int64_t tiles = (ie - ic + kMr - 1) / kMr, asked = ahead.lines();
  const int64_t ldx = kStep == 1 ? p.k : 1;
  for (int64_t i = ic, t = 0; i < ie; i += kMr, ++t) {
    const LineFeed feed = asked ? ahead.feed(t * asked / tiles, (t + 1) * asked / tiles) : LineFeed{};
    microKernel<Elem, kStep>(kc, p.x + i * p.k + c0 * kStep, ldx, panel, p.y + i * p.n + j, p.n, c0 == 0, bias,
                             std::min(kMr, p.m - i), nr, feed);
  }
}

// Output columns [j0, j1) (j0 a multiple of 16) of rows [i0, i1) (i0 a multiple of the tile's
// height): weights packed one block at a time into this thread's panels (or read where they are
// stored as panels), each panel (a pair on the wide path) then run past every tile of rows of x.
template <class Elem, bool kWide>
void runPieceOf(const Product& p, int64_t j0, int64_t j1, int64_t i0, int64_t i1) {
  constexpr int64_t mrMax = kWide ? kMrWide : kMr;
  constexpr int64_t step = kWide ? 2 : 1;
  thread_local Scratch panels, rows;
  const bool asStored = p.stored || p.storedFloat;
  float* wp = asStored ? nullptr : panels.get(p.kc * kNc * static_cast<int64_t>(sizeof(Elem)) / 4);
  const Elem* wpe = reinterpret_cast<const Elem*>(wp);
  for (int64_t jc = j0; jc < j1; jc += kNc) {
    const int64_t nc = std::min(kNc, j1 - jc);
    for (int64_t c0 = 0; c0 < p.k; c0 += p.kc) {
      const int64_t kc = std::min(p.kc, p.k - c0);
      if (!asStored) packWeights(*p.w, p.n, p.k, jc, nc, c0, kc, wp, rows);
      for (int64_t ic = i0; ic < i1; ic += kMc) {
        const int64_t ie = std::min(i1, ic + kMc);
        for (int64_t q = 0; q * kNr < nc; q += step) {
          const int64_t j = jc + q * kNr;
          const Elem* panel;
          int64_t panelStride = kc * kNr;
          if constexpr (std::is_same_v<Elem, uint16_t>) {
            panel = p.stored ? p.stored + j * p.k + c0 * kNr : wpe + q * kc * kNr;
            if (p.stored) panelStride = p.k * kNr;
          } else {
            panel = p.storedFloat ? p.storedFloat + j * p.k + c0 * kNr : wpe + q * kc * kNr;
            if (p.storedFloat) panelStride = p.k * kNr;
          }
          const int64_t nr = std::min({step * kNr, nc - q * kNr, p.n - j});
          const float* bias = p.bias ? p.bias + j : nullptr;
          StoredAhead ahead;
          if constexpr (std::is_same_v<Elem, float>) {
            if (p.storedFloat) {
              // The next panels of this depth block, else the first of the next depth block, else
              // the first of the next block of columns.
              const int64_t nq = q + step;
              const int64_t apart = p.k * kNr * 4;
              if (nq * kNr < nc)
                ahead = {reinterpret_cast<const char*>(p.storedFloat + (jc + nq * kNr) * p.k + c0 * kNr), kc,
                         std::min<int64_t>(step, (nc - nq * kNr + kNr - 1) / kNr), apart};
              else if (c0 + kc < p.k)
                ahead = {reinterpret_cast<const char*>(p.storedFloat + jc * p.k + (c0 + kc) * kNr),
                         std::min(p.kc, p.k - c0 - kc), std::min<int64_t>(step, (nc + kNr - 1) / kNr), apart};
              else if (ie >= i1 && jc + kNc < j1)
                ahead = {reinterpret_cast<const char*>(p.storedFloat + (jc + kNc) * p.k), std::min(p.kc, p.k),
                         std::min<int64_t>(step, (std::min(kNc, j1 - jc - kNc) + kNr - 1) / kNr), apart};
            }
          }
          if constexpr (!kWide) {
            if (p.xPacked) panelPastTiles<Elem, kMr>(p, kc, c0, panel, j, nr, bias, ic, ie, ahead);
            else panelPastTiles<Elem, 1>(p, kc, c0, panel, j, nr, bias, ic, ie, ahead);
            continue;
          }
          const int64_t tiles = (ie - ic + mrMax - 1) / mrMax, asked = ahead.lines();
          for (int64_t i = ic, t = 0; i < ie; i += mrMax, ++t) {
            if (asked)
              for (LineFeed feed = ahead.feed(t * asked / tiles, (t + 1) * asked / tiles); feed.left > 0;) feed.next();
            const int64_t mr = std::min(mrMax, p.m - i);
            float* c = p.y + i * p.n + j;
            if constexpr (kWide) {
              if (p.xPacked) {
                const float* x = p.x + i * p.k + c0 * kMrWide;
                if (nr > kNr) tileWide<Elem, kMrWide, 2>(kc, x, 1, panel, panelStride, c, p.n, c0 == 0, bias, mr, nr);
                else tileWide<Elem, kMrWide, 1>(kc, x, 1, panel, panelStride, c, p.n, c0 == 0, bias, mr, nr);
              } else {
                const float* x = p.x + i * p.k + c0;
                if (nr > kNr) tileWide<Elem, 1, 2>(kc, x, p.k, panel, panelStride, c, p.n, c0 == 0, bias, mr, nr);
                else tileWide<Elem, 1, 1>(kc, x, p.k, panel, panelStride, c, p.n, c0 == 0, bias, mr, nr);
              }
            }
          }
        }
      }
    }
    if (p.act != Activation::None)
      for (int64_t i = i0; i < i1; ++i) activateInPlace(p.act, p.y + i * p.n + jc, nc);
  }
}

void runPiece(const Product& p, int64_t j0, int64_t j1, int64_t i0, int64_t i1) {
  if (p.wide) {
    if (p.halfPanels) runPieceOf<uint16_t, true>(p, j0, j1, i0, i1);
    else runPieceOf<float, true>(p, j0, j1, i0, i1);
  } else if (p.halfPanels) {
    runPieceOf<uint16_t, false>(p, j0, j1, i0, i1);
  } else {
    runPieceOf<float, false>(p, j0, j1, i0, i1);
  }
}

// y[j] for the panels [q0, q1) of one row's product: each panel's sixteen outputs are summed as
// lanes while its weights stream past in order, with x[p] broadcast; two steps of depth at a
// time in separate sums hide the multiply-add latency. The panels are one stream, which the
// hardware fetches too few lines ahead of to keep one core busy when they come from memory:
// with kFetchAhead every cache line is asked for 8 KB (fp32) or 16 KB (fp16) before it is read.
// On one thread that took a joint's fp32 step from about 10% slower than rows to faster, and an
// fp16 one nearly twice as fast (alternating runs of BM_OneRow); 4 KB and 32 KB gained less.
SONVEXA_AVX2 inline __m256 load8(const uint16_t* h) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)));
}
SONVEXA_AVX2 inline __m256 load8(const float* f) { return _mm256_loadu_ps(f); }

template <class Elem, bool kFetchAhead>
SONVEXA_AVX2 void gemvPanels(const Elem* w, int64_t n, int64_t k, const float* x, int64_t q0, int64_t q1,
                             const float* bias, float* y) {
  constexpr int64_t kAhead = sizeof(Elem) == 4 ? 8192 : 16384;
  for (int64_t q = q0; q < q1; ++q) {
    const Elem* b = w + q * kNr * k;
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    int64_t p = 0;
    for (; p + 2 <= k; p += 2, b += 2 * kNr) {
      // Two steps are one line of fp16 or two of fp32. Past the last panel the hints fall on
      // whatever follows; a prefetch never faults.
      if constexpr (kFetchAhead) {
        _mm_prefetch(reinterpret_cast<const char*>(b) + kAhead, _MM_HINT_T0);
        if constexpr (sizeof(Elem) == 4) _mm_prefetch(reinterpret_cast<const char*>(b) + kAhead + 64, _MM_HINT_T0);
      }
      const __m256 x0 = _mm256_broadcast_ss(x + p), x1 = _mm256_broadcast_ss(x + p + 1);
      a0 = _mm256_fmadd_ps(x0, load8(b), a0);
      a1 = _mm256_fmadd_ps(x0, load8(b + 8), a1);
      a2 = _mm256_fmadd_ps(x1, load8(b + 16), a2);
      a3 = _mm256_fmadd_ps(x1, load8(b + 24), a3);
    }
    if (p < k) {
      const __m256 x0 = _mm256_broadcast_ss(x + p);
      a0 = _mm256_fmadd_ps(x0, load8(b), a0);
      a1 = _mm256_fmadd_ps(x0, load8(b + 8), a1);
    }
    alignas(32) float sums[kNr];
    _mm256_store_ps(sums, _mm256_add_ps(a0, a2));
    _mm256_store_ps(sums + 8, _mm256_add_ps(a1, a3));
    const int64_t j0 = q * kNr, nr = std::min(kNr, n - j0);
    for (int64_t j = 0; j < nr; ++j) y[j0 + j] = sums[j] + (bias ? bias[j0 + j] : 0.0f);
  }
}

// gemvPanels with a panel's sixteen outputs in one zmm: four steps of depth at a time in separate
// sums, and the outputs written with a mask, so a partial last panel needs no bounce buffer.
SONVEXA_AVX512 inline __m512 load16(const uint16_t* h) { return widen16(h); }
SONVEXA_AVX512 inline __m512 load16(const float* f) { return _mm512_loadu_ps(f); }

template <class Elem>
SONVEXA_AVX512 void gemvPanelsWide(const Elem* w, int64_t n, int64_t k, const float* x, int64_t q0, int64_t q1,
                                   const float* bias, float* y) {
  for (int64_t q = q0; q < q1; ++q) {
    const Elem* b = w + q * kNr * k;
    __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    int64_t p = 0;
    for (; p + 4 <= k; p += 4, b += 4 * kNr) {
      a0 = _mm512_fmadd_ps(_mm512_set1_ps(x[p]), load16(b), a0);
      a1 = _mm512_fmadd_ps(_mm512_set1_ps(x[p + 1]), load16(b + kNr), a1);
      a2 = _mm512_fmadd_ps(_mm512_set1_ps(x[p + 2]), load16(b + 2 * kNr), a2);
      a3 = _mm512_fmadd_ps(_mm512_set1_ps(x[p + 3]), load16(b + 3 * kNr), a3);
    }
    for (; p < k; ++p, b += kNr) a0 = _mm512_fmadd_ps(_mm512_set1_ps(x[p]), load16(b), a0);
    const int64_t j0 = q * kNr, nr = std::min(kNr, n - j0);
    const __mmask16 mask = static_cast<__mmask16>((1u << nr) - 1);
    __m512 sum = _mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3));
    if (bias) sum = _mm512_add_ps(sum, _mm512_maskz_loadu_ps(mask, bias + j0));
    _mm512_mask_storeu_ps(y + j0, mask, sum);
  }
}

}  // namespace

bool linearGemmAvailable() { return haveAvx2(); }

bool fetchAheadForShare(int64_t shareBytes, int64_t elementBytes) {
  return elementBytes < 4 || shareBytes > kFetchAheadShareBytes;
}

bool gemmKernelsAvailable(GemmKernels kernels) {
  switch (kernels) {
    case GemmKernels::Best:
    case GemmKernels::Avx2: return haveAvx2();
    case GemmKernels::Avx512: return haveAvx512();
  }
  return false;
}

bool forceGemmKernels(GemmKernels kernels) {
  if (kernels != GemmKernels::Best && !gemmKernelsAvailable(kernels)) return false;
  gForced.store(kernels, std::memory_order_relaxed);
  return true;
}

void gemvStoredPanels(int64_t n, int64_t k, const float* x, const PackedRows& w, const float* bias, Activation act,
                      float* y, int threads) {
  if (n <= 0) return;
  const int64_t panels = (n + kNr - 1) / kNr;
  const bool wide = useWide();
  const bool asFloat = !w.floatPanels.empty();
  // Memory-bound like any one-row product: split only when there is enough to read that handing
  // out pieces pays, and then in a few fixed ranges of panels per thread, so that every step a
  // thread reads the panels it read the step before (still in the caches near its core).
  const int64_t elementBytes = asFloat ? 4 : 2;
  const int64_t bytes = n * k * elementBytes;
  const int t = threads <= 1 || bytes < 64 * 1024 ? 1 : threads;
  // fp32 panels that stayed in the caches are read faster without the hints: at eight threads
  // (4.2 MB a thread) a joint's took a fifth less in alternating runs of BM_OneRow.
  const bool ahead = fetchAheadForShare(bytes / t, elementBytes);
  const auto run = [&](int64_t q0, int64_t q1) {
    if (wide && asFloat) gemvPanelsWide(w.floatPanels.data(), n, k, x, q0, q1, bias, y);
    else if (wide) gemvPanelsWide(w.half.data(), n, k, x, q0, q1, bias, y);
    else if (asFloat && ahead) gemvPanels<float, true>(w.floatPanels.data(), n, k, x, q0, q1, bias, y);
    else if (asFloat) gemvPanels<float, false>(w.floatPanels.data(), n, k, x, q0, q1, bias, y);
    else gemvPanels<uint16_t, true>(w.half.data(), n, k, x, q0, q1, bias, y);  // fp16: always hinted
    const int64_t j0 = q0 * kNr, j1 = std::min(n, q1 * kNr);
    activateInPlace(act, y + j0, j1 - j0);
  };
  if (t <= 1) {
    run(0, panels);
    return;
  }
  parallelOwnedRanges(panels, 1, t, 4, run);
}

void packFloatPanels(const float* values, int64_t rows, int64_t cols, float* out) {
  for (int64_t r0 = 0; r0 < rows; r0 += kNr)
    packPanel(DenseRows{values, cols}, r0, std::min(kNr, rows - r0), 0, cols, out + r0 * cols);
}

void packHalfPanels(const uint16_t* values, int64_t rows, int64_t cols, uint16_t* out) {
  for (int64_t r0 = 0; r0 < rows; r0 += kNr)
    packHalfPanel(HalfRows{values, cols}, r0, std::min(kNr, rows - r0), 0, cols, out + r0 * cols);
}

bool denseGemmAvailable() { return haveAvx2(); }

namespace {

// Row p of B's columns [j0, j0 + lanes) (lanes <= 16) as a panel row, lanes past them zeros;
// the masked loads read nothing past the row.
SONVEXA_AVX2 void copyLanesAvx2(const float* from, int64_t lanes, float* to) {
  if (lanes == kNr) {
    _mm256_store_ps(to, _mm256_loadu_ps(from));
    _mm256_store_ps(to + 8, _mm256_loadu_ps(from + 8));
    return;
  }
  const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i lo = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes)), index);
  const __m256i hi = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes) - 8), index);
  _mm256_store_ps(to, _mm256_maskload_ps(from, lo));
  _mm256_store_ps(to + 8, _mm256_maskload_ps(from + 8, hi));
}

}  // namespace

bool denseGemmPanelsAvailable() { return haveAvx2() && !useWide(); }

void denseGemmPanels(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* panels, float* c,
                     int64_t ldc, bool accumulate) {
  if (m <= 0 || n <= 0 || k <= 0) {
    if (m > 0 && n > 0 && !accumulate)
      for (int64_t i = 0; i < m; ++i) std::fill(c + i * ldc, c + i * ldc + n, 0.0f);
    return;
  }
  // denseGemm's depth blocks and tiles; its column blocks only bound its packing, so the whole
  // width is swept here.
  const int64_t kcMax = depthBlock(k, kKcMax);
  for (int64_t c0 = 0; c0 < k; c0 += kcMax) {
    const int64_t kc = std::min(kcMax, k - c0);
    const bool first = c0 == 0 && !accumulate;
    for (int64_t i = 0; i < m; i += kMr) {
      const int64_t mr = std::min(kMr, m - i);
      for (int64_t q = 0; q * kNr < n; ++q)
        microKernel<float, 1>(kc, a + i * lda + c0, lda, panels + (q * k + c0) * kNr, c + i * ldc + q * kNr, ldc, first,
                              nullptr, mr, std::min(kNr, n - q * kNr));
    }
  }
}

void denseGemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb, bool transB,
               float* c, int64_t ldc, bool accumulate) {
  if (m <= 0 || n <= 0) return;
  if (k == 0) {
    if (!accumulate)
      for (int64_t i = 0; i < m; ++i) std::fill(c + i * ldc, c + i * ldc + n, 0.0f);
    return;
  }
  // B is packed a block of kc x nc at a time (up to 512 KB, for L2), then each tile of a's rows
  // sweeps the block's panels: c is written row tile by row tile, along its rows. Pairs of
  // panels first and rows second wrote a wide c (a convolution's 20000 positions) a few
  // values per row at a time, 80 KB apart, and ran slower than the BLAS library.
  // AVX-512 runs 12x32 tiles; AVX2 the 6x16 tile of the linear layers, on panels packed the
  // same way. Each thread packs into its own scratch, so products of attention heads run side
  // by side with nothing shared: the BLAS library's single-threaded calls, made from eight
  // threads at once, each took three to four times as long as alone.
  const bool wide = useWide();
  const int64_t kcMax = depthBlock(k, wide ? kKcMaxWide : kKcMax);
  // B's block fills the L2 on the AVX-512 path; on AVX2 half of the 512 KB L2, since each row
  // tile reads every panel of the block from there (the whole L2 made a subsampler's pointwise
  // convolution slower than the BLAS library).
  const int64_t blockBytes = (wide ? 512 : 256) * 1024;
  const int64_t ncMax = std::max<int64_t>(2 * kNr, (blockBytes / 4 / kcMax) / (2 * kNr) * (2 * kNr));
  thread_local Scratch scratch;
  float* panels = scratch.get(kcMax * std::min(ncMax, (n + 2 * kNr - 1) / (2 * kNr) * (2 * kNr)));
  for (int64_t jc = 0; jc < n; jc += ncMax) {
    const int64_t nc = std::min(ncMax, n - jc);
    for (int64_t c0 = 0; c0 < k; c0 += kcMax) {
      const int64_t kc = std::min(kcMax, k - c0);
      const bool first = c0 == 0 && !accumulate;
      // Panels [kc][16] of B's columns jc…, lanes past n zero. Untransposed, a row of B at a
      // time across the panels: panel by panel, each of B's rows (a subsampler's 32 KB apart)
      // was a cache line fetched on its own, and the packing took an eighth of the product.
      if (!transB && !wide) {
        for (int64_t p = 0; p < kc; ++p)
          for (int64_t q = 0; q * kNr < nc; ++q) {
            const int64_t j0 = jc + q * kNr;
            copyLanesAvx2(b + (c0 + p) * ldb + j0, std::min(kNr, n - j0), panels + q * kc * kNr + p * kNr);
          }
      } else {
        for (int64_t q = 0; q * kNr < nc; ++q) {
          const int64_t j0 = jc + q * kNr, lanes = std::min(kNr, n - j0);
          float* out = panels + q * kc * kNr;
          if (transB) {
            packPanel(DenseRows{b, ldb}, j0, lanes, c0, kc, out);
          } else {
            const __mmask16 mask = static_cast<__mmask16>((1u << lanes) - 1);
            for (int64_t p = 0; p < kc; ++p) copyLanes(b + (c0 + p) * ldb + j0, mask, out + p * kNr);
          }
        }
      }
      if (!wide) {
        for (int64_t i = 0; i < m; i += kMr) {
          const int64_t mr = std::min(kMr, m - i);
          for (int64_t q = 0; q * kNr < nc; ++q)
            microKernel<float, 1>(kc, a + i * lda + c0, lda, panels + q * kc * kNr, c + i * ldc + jc + q * kNr, ldc,
                                  first, nullptr, mr, std::min(kNr, nc - q * kNr));
        }
        continue;
      }
      for (int64_t i = 0; i < m; i += kMrWide) {
        const int64_t mr = std::min(kMrWide, m - i);
        for (int64_t q = 0; q * kNr < nc; q += 2) {
          const int64_t nr = std::min(2 * kNr, nc - q * kNr);
          const float* panel = panels + q * kc * kNr;
          float* out = c + i * ldc + jc + q * kNr;
          if (nr > kNr)
            tileWide<float, 1, 2>(kc, a + i * lda + c0, lda, panel, kc * kNr, out, ldc, first, nullptr, mr, nr);
          else tileWide<float, 1, 1>(kc, a + i * lda + c0, lda, panel, kc * kNr, out, ldc, first, nullptr, mr, nr);
        }
      }
    }
  }
}

namespace {

// rows [m, k] of a (lda apart) plus bias into out (k apart), each sum rounded as the add rounds it.
SONVEXA_AVX2 void addRowBias(const float* a, int64_t lda, const float* bias, int64_t m, int64_t k, float* out) {
  for (int64_t i = 0; i < m; ++i) {
    const float* x = a + i * lda;
    float* o = out + i * k;
    int64_t j = 0;
    for (; j + 8 <= k; j += 8)
      _mm256_storeu_ps(o + j, _mm256_add_ps(_mm256_loadu_ps(x + j), _mm256_loadu_ps(bias + j)));
    for (; j < k; ++j) o[j] = x[j] + bias[j];
  }
}

}  // namespace

void denseGemmBand(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* aBias, const float* b,
                   int64_t ldb, bool transB, const int32_t* band, int64_t width, float* c, int64_t ldc) {
  if (m <= 0 || n <= 0) return;
  // Columns [lo, hi) that rows [i0, i1) need.
  const auto span = [&](int64_t i0, int64_t i1, int64_t& lo, int64_t& hi) {
    if (!band) {
      lo = 0;
      hi = n;
      return;
    }
    lo = n;
    hi = 0;
    for (int64_t i = i0; i < i1; ++i) {
      lo = std::min<int64_t>(lo, band[i]);
      hi = std::max<int64_t>(hi, band[i] + width);
    }
  };
  int64_t lo = 0, hi = 0;
  span(0, m, lo, hi);
  if (k == 0) {
    for (int64_t i = 0; i < m; ++i) {
      int64_t l = 0, h = 0;
      span(i, i + 1, l, h);
      std::fill(c + i * ldc + l, c + i * ldc + h, 0.0f);
    }
    return;
  }
  thread_local Scratch rowsScratch, scratch;
  if (aBias) {
    float* rows = rowsScratch.get(m * k);
    addRowBias(a, lda, aBias, m, k, rows);
    a = rows;
    lda = k;
  }
  // denseGemm's depth blocks, tiles and block of B, so each value gets the same sums. B is
  // packed once for all the rows, from the first panel any row needs, and each row tile sweeps
  // only the panels its own rows need: a relative-position band of 125 rows reads 249 columns
  // of B but a tile of 6 rows 130 of them.
  const int64_t kcMax = depthBlock(k, kKcMax);
  const int64_t ncMax = std::max<int64_t>(2 * kNr, (256 * 1024 / 4 / kcMax) / (2 * kNr) * (2 * kNr));
  const int64_t first0 = lo / kNr * kNr;
  float* panels = scratch.get(kcMax * std::min(ncMax, (hi - first0 + 2 * kNr - 1) / (2 * kNr) * (2 * kNr)));
  for (int64_t jc = first0; jc < hi; jc += ncMax) {
    const int64_t jend = std::min(hi, jc + ncMax);
    for (int64_t c0 = 0; c0 < k; c0 += kcMax) {
      const int64_t kc = std::min(kcMax, k - c0);
      const bool first = c0 == 0;
      if (transB) {
        // The next panel's rows are fetched while this one is transposed: a band's right-hand
        // operand (the positional projection, a constant of the model) comes from memory, and this
        // took its product from 14.0 to 13.2 ms a run of the encoder (PROFILE, one thread).
        for (int64_t j0 = jc; j0 < jend; j0 += kNr) {
          for (int64_t r = j0 + kNr; r < std::min(jend, j0 + 2 * kNr); ++r)
            for (int64_t e = 0; e < kc; e += 16) fetchToL1(b + r * ldb + c0 + e);
          packPanel(DenseRows{b, ldb}, j0, std::min(kNr, jend - j0), c0, kc, panels + (j0 - jc) * kc);
        }
      } else {
        for (int64_t p = 0; p < kc; ++p)
          for (int64_t j0 = jc; j0 < jend; j0 += kNr)
            copyLanesAvx2(b + (c0 + p) * ldb + j0, std::min(kNr, jend - j0), panels + (j0 - jc) * kc + p * kNr);
      }
      for (int64_t i = 0; i < m; i += kMr) {
        const int64_t mr = std::min(kMr, m - i);
        int64_t tlo = 0, thi = 0;
        span(i, i + mr, tlo, thi);
        tlo = std::max(tlo, jc) / kNr * kNr;
        thi = std::min(thi, jend);
        for (int64_t j0 = tlo; j0 < thi; j0 += kNr)
          microKernel<float, 1>(kc, a + i * lda + c0, lda, panels + (j0 - jc) * kc, c + i * ldc + j0, ldc, first,
                                nullptr, mr, std::min(kNr, jend - j0));
      }
    }
  }
}

void linearGemm(int64_t m, int64_t n, int64_t k, const float* x, const LinearWeights& w, const float* bias,
                Activation act, float* y, int threads) {
  if (m <= 0 || n <= 0) return;
  if (k == 0) {
    for (int64_t i = 0; i < m; ++i) {
      if (bias) std::memcpy(y + i * n, bias, static_cast<size_t>(n) * 4);
      else std::fill(y + i * n, y + (i + 1) * n, 0.0f);
      activateInPlace(act, y + i * n, n);
    }
    return;
  }
  const bool wide = useWide();
  const int64_t mr = wide ? kMrWide : kMr;
  const int64_t xPanels = (m + mr - 1) / mr, wPanels = (n + kNr - 1) / kNr;
  const bool parallel = threads > 1 && m * n * k >= kParallelWork;
  const bool half = w.packed && !w.packed->half.empty();
  const uint16_t* stored = half && w.packed->halfPanels ? w.packed->half.data() : nullptr;
  const float* storedFloat = w.packed && !w.packed->floatPanels.empty() ? w.packed->floatPanels.data() : nullptr;
  const int64_t kcMax = wide ? (half ? kKcMaxHalfWide : kKcMaxWide) : (half ? kKcMaxHalf : kKcMax);
  const Product p{m, n, k, depthBlock(k, kcMax), x, false, &w, half, stored, storedFloat, bias, act, y, wide};
  if (!parallel) {
    // One thread packs x first: rows a power of two apart share L1 sets, and six of them
    // streaming past evict the weight panel (read in place, this measured 2-4% slower).
    thread_local Scratch xScratch;
    float* xp = xScratch.get(xPanels * mr * k);
    if (wide) packX<kMrWide>(x, m, k, 0, xPanels, xp);
    else packX<kMr>(x, m, k, 0, xPanels, xp);
    Product packed = p;
    packed.x = xp;
    packed.xPacked = true;
    runPiece(packed, 0, n, 0, m);
    return;
  }
  // Split among threads, x is read where it lies: packing it first took a job of its own (one
  // more round of handing out and waiting for pieces per product), which cost more than the
  // shared sets do.
  //
  // The work is cut into units of a strip of weight panels (a pair on the wide path) by a tile
  // of rows, the tiles of one strip next to each other, and each thread gets an equal run of
  // them: the encoder's products (125 rows, 1024 to 4096 columns) give every thread the same
  // whole strips of all the rows, so each weight is read from memory by one thread only. A
  // thread works through its run a few strips at a time, and one that runs out takes the back
  // half of what another has not started (parallelBalancedRanges), so a slow core or an absent
  // helper still costs little. Runs claimed in turn from one counter, long at first and shorter
  // as the work ran out, fell across the weights' blocks: two threads then read the same
  // weights for a few tiles each, and a thread's next run rarely began where its last ended;
  // at 8 threads the encoder's three product shapes (weights from memory, BM_LinearFloatPanels)
  // took 14-28% less time this way in alternating runs, on a machine busy with builds.
  const int64_t step = wide ? 2 : 1;
  const int64_t strips = (wPanels + step - 1) / step;
  const int64_t stripCols = step * kNr;
  const int64_t units = strips * xPanels;
  // A quarter of a thread's share at a time, at most one block of columns, and at most about
  // kPieceWork multiply-adds: pieces long enough that each slice of x read from another core
  // serves a panel or two, short enough to leave something to take over. A piece once started
  // cannot be shared, so the longest piece bounds how long threads that finished wait for one
  // that is slower (late to join, or set aside by the system): a quarter of the share alone
  // made eight-strip pieces (0.4 ms on a core) of the encoder's 4096-column products.
  const int64_t perThread = (strips + threads - 1) / threads;
  const int64_t byWork = kPieceWork / std::max<int64_t>(1, m * k * stripCols);
  int64_t stripsPerPiece = std::clamp<int64_t>(std::min(perThread / 4, byWork), 1, kNc / stripCols);
  // And at most a kPiecesPerShare-th of a thread's share, a strip's rows cut into equal parts if
  // need be: the 1024-column products gave each thread four pieces of two strips (0.1 ms each),
  // and the thread that began first, or was set aside a while, still ran its last piece when
  // the others had been waiting tens of microseconds. A part of a strip reads its weights again
  // from the L2 the piece before it left them in; at 8 threads, pieces of a third of a strip
  // took 1024x1024 products (weights from memory) 4-9% less time in alternating runs, and left
  // those 4096 deep as they were (4096-column ones keep their two-strip pieces).
  // Never below about kPieceWork / 8 multiply-adds, though: a product of a few rows is over in
  // microseconds whatever its pieces, and each piece's first weights come unrequested.
  const int64_t share = (units + threads - 1) / threads;
  const int64_t unitWork = std::max<int64_t>(1, std::min(m, mr) * stripCols * k);
  const int64_t want = std::max({int64_t{1}, share / kPiecesPerShare, kPieceWork / 8 / unitWork});
  int64_t parts = 1;  // parts of a strip's rows
  if (want < stripsPerPiece * xPanels) {
    stripsPerPiece = std::max<int64_t>(1, want / xPanels);
    if (want < xPanels) parts = (xPanels + want - 1) / want;
  }
  const int64_t chunk = stripsPerPiece * xPanels;
  // A piece ends at the next multiple of chunk, or at the next of a strip's part boundaries
  // (part i of the strip begins at row tile i·xPanels/parts).
  const auto cut = [&](int64_t u0, int64_t u1) {
    if (parts == 1) return std::min(u1, (u0 / chunk + 1) * chunk);
    const int64_t s = u0 / xPanels, r = u0 % xPanels;
    int64_t i = r * parts / xPanels + 1;
    while (i * xPanels / parts <= r) ++i;
    return std::min(u1, s * xPanels + i * xPanels / parts);
  };
  parallelBalancedRanges(units, threads, cut, [&](int64_t u0, int64_t u1) {
    // A run is a strip's last rows, whole strips, then a strip's first rows.
    while (u0 < u1) {
      const int64_t s0 = u0 / xPanels, r0 = u0 % xPanels;
      if (r0 != 0 || u1 - u0 < xPanels) {
        const int64_t r1 = std::min(xPanels, r0 + (u1 - u0));
        runPiece(p, s0 * stripCols, std::min(n, (s0 + 1) * stripCols), r0 * mr, std::min(m, r1 * mr));
        u0 += r1 - r0;
        continue;
      }
      const int64_t s1 = u1 / xPanels;
      runPiece(p, s0 * stripCols, std::min(n, s1 * stripCols), 0, m);
      u0 = s1 * xPanels;
    }
  });
}

}  // namespace sonvexa::runtime
