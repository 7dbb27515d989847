/*
 * Computes matrix products, convolutions, normalisation, activations, LSTM steps and strided
 * copies one output value at a time, and hands the functions out through one table. Matrix and
 * convolution products are summed in double and rounded to float when stored, so rounding depends
 * little on loop order. The larger kernels are built from the smaller ones: linear layers go
 * through the general matrix product, the LSTM step through the two-input matrix-vector product,
 * the convolution stack through the plain convolution. Thread counts are accepted to fit the
 * shared signatures but at most passed along, so everything runs on the calling thread. Apart from
 * the constant table there is no shared state, and results go to buffers the caller has sized.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "speech/foundation/ml/runtime/kernels.h"
#include "speech/foundation/ml/runtime/tensor.h"

// Plain loops, written to be obviously right: the oracle for the optimised kernels.
namespace sonvexa::runtime {
namespace {

// Each output is a full dot product over k, so k = 0 yields zero, or the old c when accumulating.
// The leading dimensions are row strides in elements and may exceed the row length; padding
// between rows of c is left untouched.
void refGemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, bool transA, const float* b, int64_t ldb,
             bool transB, float* c, int64_t ldc, bool accumulate, int) {
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < n; ++j) {
      // Without accumulate the old c is never read, so the caller may pass an uninitialised
      // buffer.
      double s = accumulate ? c[i * ldc + j] : 0.0;
      for (int64_t p = 0; p < k; ++p) {
        // A transposed operand swaps the roles of its indices: with lda = 5, i = 1, p = 2, the
        // plain form reads element 7 and the transposed one element 11.
        const float av = transA ? a[p * lda + i] : a[i * lda + p];
        const float bv = transB ? b[j * ldb + p] : b[p * ldb + j];
        s += static_cast<double>(av) * bv;
      }
      c[i * ldc + j] = static_cast<float>(s);
    }
}

// Weights are stored as n rows of k, one row per output, hence the transposed second operand with
// stride k. Bias is added after the product has been rounded to float, whereas refGemv2 starts its
// double sum from the bias, so the two can differ in the last bit.
void refLinear(int64_t m, int64_t n, int64_t k, const float* x, const float* w, const float* bias, float* y,
               int threads) {
  refGemm(m, n, k, x, k, false, w, k, true, y, n, false, threads);
  if (bias)
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < n; ++j) y[i * n + j] += bias[j];
}

// Sums two matrix-vector products and a bias in one accumulator, rounding once per row. A null w2
// drops the second product and leaves x2 unread. y is written row by row while the inputs are
// still needed, so it must not overlap x1 or x2.
void refGemv2(int64_t n, const float* w1, const float* x1, int64_t k1, const float* w2, const float* x2, int64_t k2,
              const float* bias, float* y, int) {
  for (int64_t r = 0; r < n; ++r) {
    double s = bias ? bias[r] : 0.0;
    for (int64_t p = 0; p < k1; ++p) s += static_cast<double>(w1[r * k1 + p]) * x1[p];
    if (w2)
      for (int64_t p = 0; p < k2; ++p) s += static_cast<double>(w2[r * k2 + p]) * x2[p];
    y[r] = static_cast<float>(s);
  }
}

// Declared ahead because refGemv2h uses it before its definition further down.
float halfValue(uint16_t h);

void refGemv2h(int64_t n, const uint16_t* w1, const float* x1, int64_t k1, const uint16_t* w2, const float* x2,
               int64_t k2, const float* bias, float* y, int) {
  for (int64_t r = 0; r < n; ++r) {
    double s = bias ? bias[r] : 0.0;
    for (int64_t p = 0; p < k1; ++p) s += static_cast<double>(halfValue(w1[r * k1 + p])) * x1[p];
    if (w2)
      for (int64_t p = 0; p < k2; ++p) s += static_cast<double>(halfValue(w2[r * k2 + p])) * x2[p];
    y[r] = static_cast<float>(s);
  }
}

// Reads the whole row for the maximum and the sum before writing, and then writes each y[i] from
// x[i] alone, so y may be the same buffer as x.
void refSoftmax(const float* x, float* y, int64_t rows, int64_t n, int) {
  for (int64_t r = 0; r < rows; ++r) {
    const float* xr = x + r * n;
    float* yr = y + r * n;
    double mx = -INFINITY;
    // Subtracting the row maximum makes the largest exponent 0, so no term exceeds 1 and, for
    // finite input, the sum is at least 1. A row {1000, 1000} gives {0.5, 0.5}; exp(1000) taken
    // directly would overflow even in double.
    for (int64_t i = 0; i < n; ++i) mx = std::max<double>(mx, xr[i]);
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += std::exp(xr[i] - mx);
    for (int64_t i = 0; i < n; ++i) yr[i] = static_cast<float>(std::exp(xr[i] - mx) / sum);
  }
}

// Normalises each row by its own mean and variance, then applies the optional per-column gamma and
// beta. Both statistics are finished before the row is written, so y may equal x.
void refLayerNorm(const float* x, float* y, int64_t rows, int64_t n, const float* gamma, const float* beta,
                  float epsilon, int) {
  for (int64_t r = 0; r < rows; ++r) {
    const float* xr = x + r * n;
    double mean = 0, var = 0;
    for (int64_t i = 0; i < n; ++i) mean += xr[i];
    mean /= static_cast<double>(n);
    for (int64_t i = 0; i < n; ++i) var += (xr[i] - mean) * (xr[i] - mean);
    // Divides by n, not n - 1: {1, 3} has mean 2 and variance 1, giving about {-1, 1} for a tiny
    // epsilon.
    var /= static_cast<double>(n);
    // Epsilon sits inside the root, so with a positive value a constant row, whose variance is 0,
    // comes out as zeros instead of 0 times infinity.
    const double inv = 1.0 / std::sqrt(var + epsilon);
    for (int64_t i = 0; i < n; ++i) {
      double v = (xr[i] - mean) * inv;
      if (gamma) v *= gamma[i];
      if (beta) v += beta[i];
      y[r * n + i] = static_cast<float>(v);
    }
  }
}

void refActivation(Activation act, const float* x, float* y, int64_t n, int);

// Data is laid out batch, channel, height, width, and weights output channel, input channel within
// the group, kernel height, kernel width. x must not overlap y, since later outputs reread the
// same inputs.
void refConv(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act, float* y, int) {
  const int64_t cinG = g.cin / g.groups, coutG = g.cout / g.groups;
  for (int64_t nb = 0; nb < g.batch; ++nb)
    for (int64_t co = 0; co < g.cout; ++co) {
      // Output channels are split into consecutive groups that see only their own inputs. With cin
      // = 4, cout = 6 and groups = 2, output channel 4 falls in group 1 and reads input channels 2
      // and 3.
      const int64_t grp = co / coutG;
      for (int64_t oh = 0; oh < g.outH; ++oh)
        for (int64_t ow = 0; ow < g.outW; ++ow) {
          double s = bias ? bias[co] : 0.0;
          for (int64_t ci = 0; ci < cinG; ++ci)
            for (int64_t kh = 0; kh < g.kH; ++kh)
              for (int64_t kw = 0; kw < g.kW; ++kw) {
                const int64_t ih = oh * g.strideH + kh * g.dilH - g.padTop;
                const int64_t iw = ow * g.strideW + kw * g.dilW - g.padLeft;
                // Taps that land in the padding are skipped, which equals padding with zeros: for
                // oh = 0, kh = 0 and padTop = 1, ih is -1. Bottom and right padding need no fields
                // here, as they follow from outH and outW.
                if (ih < 0 || ih >= g.inH || iw < 0 || iw >= g.inW) continue;
                const float xv = x[((nb * g.cin + grp * cinG + ci) * g.inH + ih) * g.inW + iw];
                const float wv = w[((co * cinG + ci) * g.kH + kh) * g.kW + kw];
                s += static_cast<double>(xv) * wv;
              }
          y[((nb * g.cout + co) * g.outH + oh) * g.outW + ow] = static_cast<float>(s);
        }
    }
  // Runs in place on the values already rounded to float, unlike refDepthwiseRows, which activates
  // the double sum.
  refActivation(act, y, y, g.batch * g.cout * g.outH * g.outW, 1);
}

// Gathered per output, unlike the optimised scatter: an output takes tap (kh, kw) of input
// (ih, iw) when oh = ih·stride + kh·dil − pad, i.e. when oh + pad − kh·dil is a multiple of the
// stride inside the input.
void refConvTranspose(const ConvGeometry& g, const float* x, const float* w, const float* bias, float* y, int) {
  const int64_t cinG = g.cin / g.groups, coutG = g.cout / g.groups;
  // Returns the input position feeding output o through tap k, or -1 if there is none. With stride
  // 2, pad 1 and dilation 1, output 1 at tap 0 gives t = 2, so input 1; output 0 at tap 0 gives t
  // = 1, which is no multiple of 2. The sign test is needed because C++ division truncates towards
  // zero and -2 % 2 is 0.
  auto source = [](int64_t o, int64_t pad, int64_t k, int64_t dil, int64_t stride, int64_t in) -> int64_t {
    const int64_t t = o + pad - k * dil;
    if (t < 0 || t % stride != 0 || t / stride >= in) return -1;
    return t / stride;
  };
  for (int64_t nb = 0; nb < g.batch; ++nb)
    for (int64_t co = 0; co < g.cout; ++co) {
      const int64_t grp = co / coutG, col = co % coutG;
      for (int64_t oh = 0; oh < g.outH; ++oh)
        for (int64_t ow = 0; ow < g.outW; ++ow) {
          double s = bias ? bias[co] : 0.0;
          for (int64_t ci = grp * cinG; ci < (grp + 1) * cinG; ++ci)
            for (int64_t kh = 0; kh < g.kH; ++kh) {
              const int64_t ih = source(oh, g.padTop, kh, g.dilH, g.strideH, g.inH);
              if (ih < 0) continue;
              for (int64_t kw = 0; kw < g.kW; ++kw) {
                const int64_t iw = source(ow, g.padLeft, kw, g.dilW, g.strideW, g.inW);
                if (iw < 0) continue;
                const float xv = x[((nb * g.cin + ci) * g.inH + ih) * g.inW + iw];
                // Here the input channel is the outer weight index and the output channel within
                // the group the second, the reverse of refConv.
                const float wv = w[((ci * coutG + col) * g.kH + kh) * g.kW + kw];
                s += static_cast<double>(xv) * wv;
              }
            }
          y[((nb * g.cout + co) * g.outH + oh) * g.outW + ow] = static_cast<float>(s);
        }
    }
}

// One element at a time through the full index arithmetic.
void refSliceCopy(const SliceGeometry& g, size_t elementBytes, const void* x, void* y, int) {
  const size_t r = g.extent.size();
  int64_t n = 1;
  for (int64_t c : g.count) n *= c;
  // An empty slice leaves before either pointer is used. Rank 0 keeps n = 1 and copies a single
  // element.
  if (n == 0) return;
  std::vector<int64_t> idx(r, 0);
  const auto* src = static_cast<const unsigned char*>(x);
  auto* dst = static_cast<unsigned char*>(y);
  for (int64_t i = 0; i < n; ++i) {
    int64_t at = 0;
    // Folds the coordinates into a row-major offset, outermost dimension first. With extent {3,
    // 4}, begin {1, 3}, step {1, -2} and idx {0, 1}, at becomes 1, then 1 * 4 + 3 - 2 = 5. Steps
    // may be negative as long as every coordinate stays inside its extent.
    for (size_t d = 0; d < r; ++d) at = at * g.extent[d] + g.begin[d] + idx[d] * g.step[d];
    std::memcpy(dst + static_cast<size_t>(i) * elementBytes, src + static_cast<size_t>(at) * elementBytes,
                elementBytes);
    // Advances idx like an odometer, last dimension fastest, so the output is packed densely in
    // row-major order. Testing d-- > 0 lets the unsigned index stop after dimension 0.
    for (size_t d = r; d-- > 0;) {
      if (++idx[d] < g.count[d]) break;
      idx[d] = 0;
    }
  }
}

float halfValue(uint16_t h) { return halfToFloat(h); }

// Works in double so callers round only once. For very negative input exp(-v) becomes infinite and
// Sigmoid settles at 0.
double refActivate(Activation act, double v) {
  switch (act) {
    case Activation::None: return v;
    case Activation::Relu: return v > 0 ? v : 0.0;
    case Activation::Sigmoid: return 1.0 / (1.0 + std::exp(-v));
    case Activation::Silu: return v / (1.0 + std::exp(-v));
    case Activation::Tanh: return std::tanh(v);
    case Activation::Exp: return std::exp(v);
  }
  // Reached only for a value outside the listed enumerators, which then acts as None.
  return v;
}

// Each output depends on its own input alone, which is what lets refConv and refLinearAct pass the
// same buffer twice.
void refActivation(Activation act, const float* x, float* y, int64_t n, int) {
  for (int64_t i = 0; i < n; ++i) y[i] = static_cast<float>(refActivate(act, x[i]));
}

void refLinearAct(int64_t m, int64_t n, int64_t k, const float* x, const float* w, const float* bias, Activation act,
                  float* y, int threads) {
  refLinear(m, n, k, x, w, bias, y, threads);
  refActivation(act, y, y, m * n, threads);
}

// Advances one layer by one time step, updating a.c and a.h in place. The weights come from the
// first non-null choice of w1q, w1h and w1, and the matching second matrix may be null.
void refLstmStep(const LstmStepArgs& a, int threads) {
  const int64_t H = a.hidden;
  // Holds four blocks of H values, later read in the order i, f, o, z. It is complete before a.h
  // is written, so an input pointing at a.h still supplies the previous step's values.
  std::vector<float> g(static_cast<size_t>(4 * H));
  if (a.w1q) {
    // Widened to fp32 rows first, as the plain product of the stored values.
    auto widen = [&](const int8_t* q, const float* scale, const float* zero, int64_t k) {
      std::vector<float> w(static_cast<size_t>(4 * H * k));
      for (int64_t r = 0; r < 4 * H; ++r)
        for (int64_t j = 0; j < k; ++j)
          w[static_cast<size_t>(r * k + j)] = scale[r] * (static_cast<float>(q[r * k + j]) - zero[r]);
      return w;
    };
    const std::vector<float> w1 = widen(a.w1q, a.scale1, a.zero1, a.k1);
    const std::vector<float> w2 = a.w2q ? widen(a.w2q, a.scale2, a.zero2, a.k2) : std::vector<float>{};
    refGemv2(4 * H, w1.data(), a.x1, a.k1, a.w2q ? w2.data() : nullptr, a.x2, a.k2, a.bias, g.data(), threads);
  } else if (a.w1h) refGemv2h(4 * H, a.w1h, a.x1, a.k1, a.w2h, a.x2, a.k2, a.bias, g.data(), threads);
  else refGemv2(4 * H, a.w1, a.x1, a.k1, a.w2, a.x2, a.k2, a.bias, g.data(), threads);
  for (int64_t j = 0; j < H; ++j) {
    const double i = refActivate(Activation::Sigmoid, g[static_cast<size_t>(j)]);
    const double f = refActivate(Activation::Sigmoid, g[static_cast<size_t>(H + j)]);
    const double o = refActivate(Activation::Sigmoid, g[static_cast<size_t>(2 * H + j)]);
    const double z = std::tanh(static_cast<double>(g[static_cast<size_t>(3 * H + j)]));
    // Needs the old a.c[j], so it must precede the store below; the output then uses the new c in
    // double, before rounding.
    const double c = f * a.c[j] + i * z;
    a.c[j] = static_cast<float>(c);
    a.h[j] = static_cast<float>(o * std::tanh(c));
  }
}

void refLstmSteps(const LstmStepArgs* layers, int count, int threads) {
  // Strict order matters: a layer whose input points at an earlier layer's a.h sees that layer's
  // updated output.
  for (int l = 0; l < count; ++l) refLstmStep(layers[l], threads);
}

void refLinearPacked(int64_t m, int64_t n, int64_t k, const float* x, const PackedRows& w, const float* bias,
                     Activation act, float* y, int threads) {
  std::vector<float> dense(static_cast<size_t>(n * k));
  // The unpacked rows must come out as n consecutive rows of k floats, the layout refLinear reads.
  w.unpack(0, n, dense.data());
  refLinearAct(m, n, k, x, dense.data(), bias, act, y, threads);
}

// One-dimensional, with channels last: x is batch, width, channel, and w holds one row of kW taps
// per channel. The height fields, groups and cin are not consulted.
void refDepthwiseRows(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
                      float* y, int) {
  const int64_t C = g.cout;
  for (int64_t nb = 0; nb < g.batch; ++nb)
    for (int64_t ow = 0; ow < g.outW; ++ow)
      for (int64_t ch = 0; ch < C; ++ch) {
        double s = bias ? bias[ch] : 0.0;
        for (int64_t kw = 0; kw < g.kW; ++kw) {
          const int64_t iw = ow * g.strideW + kw * g.dilW - g.padLeft;
          if (iw >= 0 && iw < g.inW) s += static_cast<double>(w[ch * g.kW + kw]) * x[(nb * g.inW + iw) * C + ch];
        }
        y[(nb * g.outW + ow) * C + ch] = static_cast<float>(refActivate(act, s));
      }
}

// Each input row holds 2 * inner values, the first half scaled by the sigmoid of the second. With
// inner = 2, {4, 6, 0, 0} gives {2, 3}.
void refGlu(const float* x, float* y, int64_t outer, int64_t inner, int) {
  for (int64_t o = 0; o < outer; ++o)
    for (int64_t i = 0; i < inner; ++i) {
      const double a = x[o * 2 * inner + i], b = x[o * 2 * inner + inner + i];
      y[o * inner + i] = static_cast<float>(a / (1.0 + std::exp(-b)));
    }
}

// The scratch copy keeps a and b intact until the sum is complete, so sum or y may reuse either
// buffer. A null sum discards the intermediate result.
void refAddLayerNorm(const float* a, const float* b, float bScale, float* sum, float* y, int64_t rows, int64_t n,
                     const float* gamma, const float* beta, float epsilon, int threads) {
  std::vector<float> s(static_cast<size_t>(rows * n));
  for (size_t i = 0; i < s.size(); ++i) s[i] = a[i] + bScale * b[i];
  if (sum) std::copy(s.begin(), s.end(), sum);
  refLayerNorm(s.data(), y, rows, n, gamma, beta, epsilon, threads);
}

}  // namespace

void refConvThenDepthwise(const ConvGeometry& g1, const float* x, const float* w1, const float* b1, Activation act,
                          const ConvGeometry& g2, const float* w2, const float* b2, float* y, int) {
  // The first output is the second input, so g2's batch, cin, inH and inW must match g1's batch,
  // cout, outH and outW.
  std::vector<float> mid(static_cast<size_t>(g1.batch * g1.cout * g1.outH * g1.outW));
  refConv(g1, x, w1, b1, act, mid.data(), 1);
  refConv(g2, mid.data(), w2, b2, Activation::None, y, 1);
}

// The activation applies to the convolution alone, before the residual is added. residual is read
// after y has been filled, so it must not share y's buffer.
void refConvAdd(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
                const float* residual, float* y, int) {
  refConv(g, x, w, bias, act, y, 1);
  const int64_t n = g.batch * g.cout * g.outH * g.outW;
  for (int64_t i = 0; i < n; ++i) y[i] += residual[i];
}

// Layers run in array order, so one may take an earlier layer's y as its x or residual.
void refConvStack(const ConvLayer* layers, int count, int) {
  for (int l = 0; l < count; ++l) {
    const ConvLayer& c = layers[l];
    if (c.residual) refConvAdd(c.g, c.x, c.w, c.bias, c.act, c.residual, c.y, 1);
    else refConv(c.g, c.x, c.w, c.bias, c.act, c.y, 1);
  }
}

void refScaledSoftmax(const float* x, const float* add, const int32_t* addRows, float scale, float* y, int64_t rows,
                      int64_t n) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int64_t r = 0; r < rows; ++r) {
    // addRows[r] is used directly as an element offset into add and is not multiplied by n, so the
    // rows taken may overlap. Without it, row r starts at r * n.
    const float* a = !add ? nullptr : add + (addRows ? addRows[r] : r * n);
    for (int64_t i = 0; i < n; ++i) {
      const float sum = a ? x[r * n + i] + a[i] : x[r * n + i];
      // Scale covers the added term too: 2 plus 1 at scale 0.5 enters the softmax as 1.5.
      v[static_cast<size_t>(i)] = sum * scale;
    }
    refSoftmax(v.data(), y + r * n, 1, n, 1);
  }
}

// Computes only a window of columns per row when band is given. aBias is added to every row of a,
// in float, before widening.
void refGemmBand(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* aBias, const float* b,
                 int64_t ldb, bool transB, const int32_t* band, int64_t width, float* c, int64_t ldc) {
  for (int64_t i = 0; i < m; ++i) {
    // With band[i] = 3 and width = 2, row i fills columns 3 and 4 at their normal places in c and
    // leaves the others as they were. n is ignored in this case, so the caller must keep the
    // window within b and c.
    const int64_t j0 = band ? band[i] : 0, j1 = band ? band[i] + width : n;
    for (int64_t j = j0; j < j1; ++j) {
      double s = 0.0;
      for (int64_t p = 0; p < k; ++p) {
        const float av = aBias ? a[i * lda + p] + aBias[p] : a[i * lda + p];
        s += static_cast<double>(av) * (transB ? b[j * ldb + p] : b[p * ldb + j]);
      }
      c[i * ldc + j] = static_cast<float>(s);
    }
  }
}

const KernelSet& referenceKernels() {
  // Filled by position, so the entries must follow the member order of KernelSet. The table is
  // built on the first call and lives until the program ends, so callers may keep the reference.
  static const KernelSet k{refGemm,
                           refLinear,
                           refLinearAct,
                           refLinearPacked,
                           refActivation,
                           refLstmStep,
                           refLstmSteps,
                           refGemv2,
                           refGemv2h,
                           refSoftmax,
                           refLayerNorm,
                           refConv,
                           refConvTranspose,
                           refSliceCopy,
                           false,
                           refDepthwiseRows,
                           refGlu,
                           refAddLayerNorm,
                           refConvThenDepthwise,
                           refConvAdd,
                           refConvStack,
                           refScaledSoftmax,
                           refGemmBand};
  return k;
}

}  // namespace sonvexa::runtime
