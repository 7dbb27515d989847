#pragma once

#include <cstdint>

#include "speech/foundation/ml/runtime/kernels.h"

namespace sonvexa::runtime {

struct PackedRows;

// The weights of y = x·Wᵀ, W [N,K] row-major: plain fp32 rows or rows kept in their stored form.
// Exactly one of the two is set.
struct LinearWeights {
  const float* dense = nullptr;
  const PackedRows* packed = nullptr;
};

// Whether this processor runs linearGemm (AVX2, FMA and F16C).
bool linearGemmAvailable();

// The micro-kernels linearGemm and gemvStoredPanels run: the widest this processor has (AVX-512
// where there is AVX512F/BW/DQ/VL, else AVX2), or one forced by a test or benchmark so that each
// path can be checked and timed on a processor that has both. Forcing one the processor lacks
// is refused (returns false); the choice is process-wide and not meant to change while products run.
enum class GemmKernels { Best, Avx2, Avx512 };
bool gemmKernelsAvailable(GemmKernels kernels);
bool forceGemmKernels(GemmKernels kernels);

// y[M,N] = act(x[M,K]·Wᵀ + bias), bias may be null. A blocked product of our own: x is read
// where it lies, and each thread packs only the weight columns it multiplies, straight from
// their stored form into the micro-kernel's panels (fp16 stays 16-bit until the micro-kernel,
// other forms are widened to fp32 panels), so stored weights never exist as fp32 matrices and
// are read once per call. Weights already stored as panels (fp16 with PackedRows::halfPanels,
// or PackedRows::floatPanels) are read as they are, with no packing at all.
void linearGemm(int64_t m, int64_t n, int64_t k, const float* x, const LinearWeights& w, const float* bias,
                Activation act, float* y, int threads);

// y[N] = act(x[K]·Wᵀ + bias) for one row against weights stored as panels
// (PackedRows::halfPanels or floatPanels); only when linearGemmAvailable().
void gemvStoredPanels(int64_t n, int64_t k, const float* x, const PackedRows& w, const float* bias, Activation act,
                      float* y, int threads);

// Whether a one-row product is worth fetching ahead of its reads when each thread reads
// `shareBytes` of its weights, stored `elementBytes` to a weight. fp16 and int8 weights always
// are: widening them costs more than a hint per line, and a decoder step's other matrices may
// have pushed them out of the caches. fp32 weights only when the share is too large to have
// stayed in the caches since the last step: where it stayed, the hardware keeps up on its own and
// a hint per sixteen multiply-adds slows the product.
constexpr int64_t kFetchAheadShareBytes = int64_t{6} << 20;
bool fetchAheadForShare(int64_t shareBytes, int64_t elementBytes);

// fp32 rows [rows, cols] as the product's panels (PackedRows::floatPanels: ceil(rows / 16)
// panels of [cols][16], lanes past `rows` +0) into out, eight rows and columns at a time through
// registers; only when linearGemmAvailable(). PackedRows::fromFloatRows is the plain form.
void packFloatPanels(const float* values, int64_t rows, int64_t cols, float* out);
// fp16 rows [rows, cols] as the panels PackedRows::halfPanels holds (the same order, two bytes a
// value, lanes past `rows` +0) into out, which is 16-byte aligned, eight rows and columns at a
// time through registers; only when linearGemmAvailable(). PackedRows::arrangeHalfPanels is the
// plain form.
void packHalfPanels(const uint16_t* values, int64_t rows, int64_t cols, uint16_t* out);

// Whether denseGemm runs here: AVX2, FMA and F16C (its AVX-512 tile where the processor has
// one, else the linear layers' AVX2 tile).
bool denseGemmAvailable();
// c[M,N] (rows ldc apart) = a[M,K]·B, or c += a·B when accumulate, on the calling thread; a's
// rows lda apart, B given as [K,N] rows ldb apart or, with transB, as [N,K] rows ldb apart (as
// attention's keys are). For the many small products of attention heads and convolutions:
// B is packed one block at a time, a is read where it lies.
void denseGemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb, bool transB,
               float* c, int64_t ldc, bool accumulate);
// Whether denseGemmPanels runs here: denseGemm's AVX2 tile (not where denseGemm takes its
// AVX-512 one, whose depth blocks differ).
bool denseGemmPanelsAvailable();
// As denseGemm with B already packed as its panels: panel q (at panels + q·k·16) holds B's
// columns [16q, 16q + 16) as [K][16], lanes past N zero, 32-byte aligned. The same sums as
// denseGemm of the unpacked B, bit for bit; for a convolution whose unfolded input is packed
// straight into panels instead of rows that the product then copies again.
void denseGemmPanels(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* panels, float* c,
                     int64_t ldc, bool accumulate);
// c = (a + aBias)·B as denseGemm (when denseGemmPanelsAvailable()), aBias [K] added to each of
// a's rows (or null) and rounded as an add would; with band (m starts), row i only needs columns
// [band[i], band[i] + width), and only the 16-column panels that a tile of rows needs are
// computed: other columns are left unwritten or given their values. The same sums as denseGemm.
void denseGemmBand(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* aBias, const float* b,
                   int64_t ldb, bool transB, const int32_t* band, int64_t width, float* c, int64_t ldc);
// The optimised set's element-wise activation of n values in place (no-op for None).
void activateInPlace(Activation act, float* y, int64_t n);

}  // namespace sonvexa::runtime
