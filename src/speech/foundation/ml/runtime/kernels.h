#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonvexa::runtime {

struct PackedRows;

// Element-wise functions the optimised set computes with vector approximations (about 2 ulp).
enum class Activation : uint8_t { None, Relu, Sigmoid, Silu, Tanh, Exp };

// One step of an LSTM over one sequence with the default activations (sigmoid gates, tanh cell
// and output): gates = W1·x1 + W2·x2 + bias with rows in blocks [input, forget, output, cell] of
// `hidden` rows each, then c = f·c + i·z and h = o·tanh(c).
struct LstmStepArgs {
  int64_t hidden = 0, k1 = 0, k2 = 0;
  const float* w1 = nullptr;      // [4H, k1]
  const float* w2 = nullptr;      // [4H, k2]; null when there is no second product
  const uint16_t* w1h = nullptr;  // fp16 copies of w1/w2; used instead of them when set
  const uint16_t* w2h = nullptr;
  // int8 rows of w1/w2 instead of both (w2q null when there is no second product): row r's
  // value is scale[r]·(q − zero[r]), one scale and zero per row of each.
  const int8_t* w1q = nullptr;
  const int8_t* w2q = nullptr;
  const float* scale1 = nullptr;
  const float* zero1 = nullptr;
  const float* scale2 = nullptr;
  const float* zero2 = nullptr;
  const float* x1 = nullptr;
  const float* x2 = nullptr;
  const float* bias = nullptr;  // [4H]; may be null
  float* c = nullptr;           // previous cell state in, new one out
  float* h = nullptr;           // new hidden state out; must not overlap x1 or x2
};

struct ConvGeometry {
  int64_t batch = 1, cin = 1, cout = 1, groups = 1;
  int64_t inH = 1, inW = 1, outH = 1, outW = 1;  // 1-D convolutions use H = 1
  int64_t kH = 1, kW = 1, strideH = 1, strideW = 1;
  int64_t dilH = 1, dilW = 1, padTop = 0, padLeft = 0;
};

// One convolution of a stack (see KernelSet::convStack): its geometry and operands as conv and
// convAdd take them; `residual` may be null.
struct ConvLayer {
  ConvGeometry g;
  const float* x = nullptr;
  const float* w = nullptr;
  const float* bias = nullptr;
  Activation act = Activation::None;
  const float* residual = nullptr;
  float* y = nullptr;
};

// A strided box of a row-major array: per dim of x its extent, the first index taken, the step
// (never 0; negative steps walk backwards) and how many indices are taken.
struct SliceGeometry {
  std::vector<int64_t> extent, begin, step, count;
};

// The numeric building blocks the ops run on. Two sets exist: a plain reference written for
// clarity, which the tests compare against, and the optimised one the runtime uses.
struct KernelSet {
  // C[M,N] = op(A)·op(B) (+ C when accumulate); op transposes when the flag is set. Row-major,
  // leading dimensions as stored.
  void (*gemm)(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, bool transA, const float* b, int64_t ldb,
               bool transB, float* c, int64_t ldc, bool accumulate, int threads);
  // y[M,N] = x[M,K]·Wᵀ + bias with W stored [N,K] (the linear layout); bias may be null.
  void (*linear)(int64_t m, int64_t n, int64_t k, const float* x, const float* w, const float* bias, float* y,
                 int threads);
  // As linear followed by an activation of every output.
  void (*linearAct)(int64_t m, int64_t n, int64_t k, const float* x, const float* w, const float* bias, Activation act,
                    float* y, int threads);
  // As linearAct with W [N,K] kept packed (fp16, or int8 with per-row scales).
  void (*linearPacked)(int64_t m, int64_t n, int64_t k, const float* x, const PackedRows& w, const float* bias,
                       Activation act, float* y, int threads);
  // y[i] = act(x[i]) over n values.
  void (*activation)(Activation act, const float* x, float* y, int64_t n, int threads);
  void (*lstmStep)(const LstmStepArgs& args, int threads);
  // Stacked layers of one step, in order: layer l's x1 is layer l − 1's h (the caller points it
  // there), every other operand is its own. The same results as lstmStep layer after layer.
  void (*lstmSteps)(const LstmStepArgs* layers, int count, int threads);
  // y[N] = W1·x1 + W2·x2 + bias, W1 [N,K1], W2 [N,K2] (a recurrent step); W2/x2/bias may be null.
  void (*gemv2)(int64_t n, const float* w1, const float* x1, int64_t k1, const float* w2, const float* x2, int64_t k2,
                const float* bias, float* y, int threads);
  // As gemv2 with the weights given as fp16 values.
  void (*gemv2h)(int64_t n, const uint16_t* w1, const float* x1, int64_t k1, const uint16_t* w2, const float* x2,
                 int64_t k2, const float* bias, float* y, int threads);
  void (*softmax)(const float* x, float* y, int64_t rows, int64_t n, int threads);
  void (*layerNorm)(const float* x, float* y, int64_t rows, int64_t n, const float* gamma, const float* beta,
                    float epsilon, int threads);
  // y[N,Cout,outH,outW] = act(conv(x[N,Cin,inH,inW], w[Cout,Cin/groups,kH,kW]) + bias); bias may
  // be null. The activation is applied to each block of y while it is in cache.
  void (*conv)(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act, float* y,
               int threads);
  // Transposed convolution: y[N,Cout,outH,outW] from x[N,Cin,inH,inW], w[Cin,Cout/groups,kH,kW].
  // Input (ih, iw) adds w·x at (ih·strideH + kh·dilH − padTop, iw·strideW + kw·dilW − padLeft)
  // for every tap; taps falling outside the result are dropped. Every output is written (bias,
  // which may be null, or 0, plus the taps).
  void (*convTranspose)(const ConvGeometry& g, const float* x, const float* w, const float* bias, float* y,
                        int threads);
  // Copies the box g selects from x into y, densely in row-major order; elements are
  // `elementBytes` wide (1 or 4).
  void (*sliceCopy)(const SliceGeometry& g, size_t elementBytes, const void* x, void* y, int threads);
  // Whether a slice that is one contiguous run of x may be returned as a view of x's elements
  // instead of a copy (the reference set always copies, so tests compare the two).
  bool sliceViews;
  // Depthwise 1-D convolution on channels-last rows (one channel per group, g.cout == g.cin,
  // g.inH == g.kH == 1): y[N,outW,C] = act(Σ taps w[c,0,kw]·x[N,iw,C] + bias) with w [C,1,kW]
  // and iw = ow·strideW + kw·dilW − padLeft; taps outside the row read zeros. Bias may be null.
  void (*depthwiseRows)(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
                        float* y, int threads);
  // Gated linear unit over `outer` blocks of 2·inner values: y[o,i] = a·sigmoid(b) with a the
  // block's first half and b its second; y is [outer, inner].
  void (*glu)(const float* x, float* y, int64_t outer, int64_t inner, int threads);
  // As layerNorm of a + bScale·b (the product rounded before the sum), row by row; the sum is
  // also written to `sum` unless that is null.
  void (*addLayerNorm)(const float* a, const float* b, float bScale, float* sum, float* y, int64_t rows, int64_t n,
                       const float* gamma, const float* beta, float epsilon, int threads);
  // A convolution whose result only a depthwise one reads (a subsampler's first two layers):
  // y = conv(act(conv(x; g1, w1, b1)); g2, w2, b2), with g1.groups == 1 and the second one
  // channel per group (g2.cin == g2.cout == g2.groups == g1.cout, g2 on g1's output). Biases
  // may be null. Channel by channel the first result need not leave the cache.
  void (*convThenDepthwise)(const ConvGeometry& g1, const float* x, const float* w1, const float* b1, Activation act,
                            const ConvGeometry& g2, const float* w2, const float* b2, float* y, int threads);
  // As conv, then y += residual (y's shape; it may be x itself, never y) after the activation: a
  // residual block's sum made on each block of y while it is in cache. The same results as conv
  // followed by the sum.
  void (*convAdd)(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
                  const float* residual, float* y, int threads);
  // Convolutions in order, each as convAdd (conv where the residual is null): layer l reads
  // layer l − 1's result (as x, and maybe as its residual) and values made before the call,
  // nothing another layer writes. The same results as calling them one by one.
  void (*convStack)(const ConvLayer* layers, int count, int threads);
  // y = softmax((x + add)·scale) over `rows` rows of n, x's and y's rows n apart: the sum and the
  // product each rounded as the add and the mul round them; add null, or row r of it at add +
  // (addRows ? addRows[r] : r·n). On the calling thread; y may be x.
  void (*scaledSoftmax)(const float* x, const float* add, const int32_t* addRows, float scale, float* y, int64_t rows,
                        int64_t n);
  // c[M,N] = (a + aBias)·op(B) on the calling thread: a [M,K] rows lda apart, aBias [K] added
  // to each row (rounded as an add rounds it) or null, B [K,N] rows ldb apart or with transB
  // [N,K]. With band (M starts, width > 0), row i is only read in columns [band[i], band[i] +
  // width): those are computed, the others left unwritten or given their values.
  void (*gemmBand)(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* aBias, const float* b,
                   int64_t ldb, bool transB, const int32_t* band, int64_t width, float* c, int64_t ldc);
};

// Rows per block of a banded product where it is computed block by block (on several threads,
// or without the tiles that compute a tile's own columns): whole tiles of the 6- and 12-row
// products; at the slant of relative positions a block computes 35 columns more than the band.
constexpr int64_t kBandBlockRows = 36;

const KernelSet& referenceKernels();
const KernelSet& optimisedKernels();

// Whether the optimised set's row products (recurrent steps, single-row linear layers) may use
// 512-bit vectors where the processor has them (the default). Returns the setting before, and
// always false without AVX-512. Lets tests check the 256-bit path on such a processor too.
bool wideRowProducts(bool on);
// The same for the element-wise functions (activations, and the activation a product or a
// convolution applies to its results): 16 lanes or 8, bit for bit the same results.
bool wideElementFunctions(bool on);

}  // namespace sonvexa::runtime
