#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "speech/foundation/ml/runtime/kernels.h"

namespace sonvexa::runtime {

// Products whose graph quantises the activations itself (quantize, then dequantize, then a
// product with an int8 weight): the result is Σ (qx − zx)(qw − zw) summed exactly in int32,
// times the two scales, plus the bias. Only the final fp32 rounding differs from the ops run
// one after another.

// How the graph quantises x and reads it back: q = clamp(round_half_even(x / scale) + zero,
// lo, hi) as the quantize op computes it (in double), then q − readZero.
struct ActivationQuantisation {
  float scale = 1.0f;
  int32_t zero = 0;
  int32_t lo = -128, hi = 127;
  int32_t readZero = 0;
};

// Weights [N, K] as the integer product's panels: ceil(N / 16) panels, each holding, step by
// step of the depth, 16 columns' values of that step side by side. Lanes past N and the depth
// past K are zero.
//   Quads: steps of four (64 bytes), multiplied as bytes (vpmaddubsw); needs no weight of -128.
//   Pairs: steps of two (32 bytes), widened to int16 (vpmaddwd); any weights.
//   Unsigned: the layout of quads, holding a part of the weights against which x goes into
//     vpmaddubsw as unsigned bytes (q − lo) with no fix-up of signs: no pair of that part can
//     saturate. The rest, a few values where two large weights of one sign meet, is added back
//     exactly from a list (packUnsignedInt8Panels). One vector operation fewer per 32
//     multiply-adds than quads, and any weights.
//   Dot: the layout of quads holding the weights as they are, for processors with 8-bit dot
//     products (AVX512-VNNI): vpdpbusd sums four products of unsigned x bytes and signed weight
//     bytes into int32 exactly, so nothing saturates and any weights go; one instruction per 64
//     multiply-adds, and a panel's step of depth is one 512-bit vector.
constexpr int64_t kInt8PanelCols = 16;
enum class Int8Layout { Pairs = 0, Quads = 1, Unsigned = 2, Dot = 3 };  // the numbers are the plan's
size_t int8PanelBytes(int64_t n, int64_t k, Int8Layout layout);
// rows: [N, K] int8 values, row-major.
void packInt8Panels(const int8_t* rows, int64_t n, int64_t k, Int8Layout layout, int8_t* out);
// Quads unless some weight is -128.
Int8Layout int8LayoutFor(const int8_t* rows, size_t count);

// The Unsigned layout: writes the panels (int8PanelBytes(n, k, Unsigned) bytes) and returns the
// values they leave out, four by four for each output column: 16·ceil(n / 16) + 1 offsets
// (column c's quads are [offset c, offset c+1) of what follows them), then three int32 per quad:
// the depths k0 | k1 << 16 and k2 | k3 << 16, and the four values as int8, v0 | v1 << 8 |
// v2 << 16 | v3 << 24, with |v0| + |v1| and |v2| + |v3| at most 128 (values of 0 fill in where
// two would not fit, and at a column's end). `threads`: how many of the pool's threads share the
// work, as at a load; the result is the same on any number.
std::vector<int32_t> packUnsignedInt8Panels(const int8_t* rows, int64_t n, int64_t k, int8_t* out, int threads = 1);
// How many values packUnsignedInt8Panels would leave out: each costs a few scalar operations
// per row, so a matrix with many (weights mostly at the ends of their range) takes quads.
int64_t unsignedInt8LeftOut(const int8_t* rows, int64_t n, int64_t k, int threads = 1);
// The unsigned layout is worth it while at most one weight in this many is left out (a
// converter's export leaves out about one in 120 to 270).
constexpr int64_t kUnsignedLeftOutShare = 32;

// The deepest product whose sums cannot overflow int32: |qx − zx| and |qw − zw| are at most 255.
constexpr int64_t kInt8ProductMaxDepth = 33025;

// y[M, N] = act((Σ_k (q(x[m,k]) − readZero)·(w[n,k] − wZero[n]))·outScale[n] + bias[n]) (bias
// may be null), with w the panels of packInt8Panels. The sum is exact, so the plain loops and the
// AVX2 kernel give the same bits; act is the optimised set's element-wise activation
// (activateInPlace) on both. Needs k <= kInt8ProductMaxDepth and wZero in [-128, 127].
// x quantised once for several products that read it alike (the queries', keys' and values'
// products of one input): the bytes the quad layouts multiply (q − shift, rows `stride` apart
// and zero past k), each row's sum of them and, for the unsigned layout, the rows transposed
// (depth j of row r at j·ldt + r, zero past m). A view of the buffer quantiseInt8Rows fills.
struct Int8Rows {
  int64_t m = 0, k = 0, stride = 0, ldt = 0;
  bool unsignedX = false;  // q − lo as unsigned bytes (unsigned and dot layouts), else moved into int8's range (quads)
  int32_t shift = 0;
  const int8_t* x = nullptr;
  const int32_t* sums = nullptr;
  const uint8_t* transposed = nullptr;  // null unless asked for
};
// The rows' stride, and the bytes of a buffer for m rows of depth k.
int64_t int8RowsStride(int64_t k);
size_t int8RowsBytes(int64_t m, int64_t k, bool transposed);
// What a product of this layout takes off q: quads an int8 range's nothing and a uint8 one's 128;
// the unsigned and dot layouts lo.
bool int8RowsUnsigned(Int8Layout layout);
int32_t int8RowsShift(const ActivationQuantisation& q, bool unsignedX);
// x [m, k] quantised by q into `buffer` (int8RowsBytes, 64-byte aligned), on up to `threads`
// threads; the same bytes on any number, and from the plain loops.
Int8Rows quantiseInt8Rows(const float* x, int64_t m, int64_t k, const ActivationQuantisation& q, bool unsignedX,
                          bool transposed, void* buffer, int threads);
Int8Rows quantiseInt8RowsReference(const float* x, int64_t m, int64_t k, const ActivationQuantisation& q,
                                   bool unsignedX, bool transposed, void* buffer);

struct Int8Product {
  int64_t m = 0, n = 0, k = 0;
  const float* x = nullptr;
  // x already quantised (x is then not read): by `quant`, with the layout's unsignedX, m and k the
  // product's and, for the unsigned layout, the rows transposed. Quad layouts only.
  const Int8Rows* rows = nullptr;
  ActivationQuantisation quant;
  const int8_t* panels = nullptr;
  Int8Layout layout = Int8Layout::Pairs;
  const int32_t* leftOut = nullptr;  // Unsigned: what packUnsignedInt8Panels returned
  const int32_t* wZero = nullptr;    // n values
  const int32_t* wSums = nullptr;    // n values, Σ_k w[n,k] of the rows (quads and unsigned need them)
  const float* outScale = nullptr;   // n values: the read-back scale of x times the weight row's
  const float* bias = nullptr;
  float* y = nullptr;
  // Each row of x quantised on its own range instead of by `quant` (see rowQuantisation), for
  // products the graph leaves in floats: outScale then holds the weight rows' scales alone, and
  // each row's sums are multiplied by its own scale as well.
  bool rowwise = false;
  // Applied to each row's outputs as they are finished, while they are still in cache.
  Activation act = Activation::None;
};
void int8ProductReference(const Int8Product& p);

// A row's own uint8 quantisation: its range widened to take in 0 ([min(0, min x), max(0, max x)],
// NaNs passed over) split into 255 steps, the zero point where 0 falls, read back at that zero.
// An empty or infinite range quantises with a scale of 1 at zero 0.
ActivationQuantisation rowQuantisation(const float* x, int64_t k);

// Products by int8 weight rows whose graph dequantises the weights only (w = scale·(q − zero)
// per row): x stays fp32, as the graph means, and so do the products. The rows are moved into
// int8 panels a block at a time by the thread that multiplies them, widened to fp32 in the
// registers and multiplied there; each row's scale is applied once to its sums. y[M, N] =
// act(x·wᵀ + bias), bias may be null; zero may be null (all zero). Results are within fp32
// rounding of the dequantised product (the scale multiplies the sum, not each weight).
// Only where int8ProductAvx2Available().
void int8WeightsProduct(int64_t m, int64_t n, int64_t k, const float* x, const int8_t* q, const float* scale,
                        const float* zero, const float* bias, Activation act, float* y, int threads);
// The AVX2 kernel where the processor has it (else the plain loops), threaded over columns.
void int8Product(const Int8Product& p, int threads);
bool int8ProductAvx2Available();
// Whether the Dot layout's kernel runs here (else that layout runs as the plain loops).
bool int8DotAvailable();
// The kernels the integer products may use: the best this processor has, or AVX2 only, so that
// tests and benchmarks reach the AVX2 layouts on a processor with dot products too. Process-wide;
// not meant to change while products run.
enum class Int8Kernels { Best, Avx2 };
void forceInt8Kernels(Int8Kernels kernels);
Int8Kernels forcedInt8Kernels();
// The layout the planner gives int8 rows [n, k]: Dot where dot products run, else Unsigned
// unless too many values would be left out, else Quads, or Pairs where a weight is -128.
Int8Layout int8LayoutForProduct(const int8_t* rows, int64_t n, int64_t k, int threads = 1);

}  // namespace sonvexa::runtime
