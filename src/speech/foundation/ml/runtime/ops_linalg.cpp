#include <algorithm>
#include <cmath>
#include <cstring>

#include "speech/foundation/ml/runtime/executor.h"
#include "speech/foundation/ml/runtime/internal/op_kernel.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime::internal {
namespace {

Status requireFloat(const OpCall& c, std::initializer_list<const Tensor*> ts) {
  for (const Tensor* t : ts)
    if (t && t->storage() != Storage::F32) return c.fail("inputs must be float tensors");
  return Ok{};
}

Status op_linear(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* w = c.in("weight");
  const Tensor* b = c.in("bias");
  SONVEXA_TRY(requireFloat(c, {x, w, b}));
  SONVEXA_CHECK(c, x->rank() >= 1 && w->rank() == 2, "x needs rank 1 or more and weight rank 2");
  const int64_t K = x->dim(x->rank() - 1), N = w->dim(0);
  SONVEXA_CHECK(c, w->dim(1) == K, "weight is " + shapeText(w->shape()) + " for inputs of width " + std::to_string(K));
  if (b) SONVEXA_CHECK(c, b->numel() == N, "bias size differs from the weight's rows");
  Shape os = x->shape();
  os.back() = N;
  Tensor o = Tensor::uninitialised(x->dtype(), os);
  const int64_t rows = x->numel() / std::max<int64_t>(K, 1);
  const uint16_t* half = rows <= 2 ? w->halfCopy() : nullptr;
  if (!w->dense()) {
    c.kernels->linearPacked(rows, N, K, x->f32(), *w->packed(), b ? b->f32() : nullptr, c.activation, o.f32(),
                            c.threads);
  } else if (half) {
    for (int64_t r = 0; r < rows; ++r) {
      float* y = o.f32() + r * N;
      c.kernels->gemv2h(N, half, x->f32() + r * K, K, nullptr, nullptr, 0, b ? b->f32() : nullptr, y, c.threads);
      if (c.activation != Activation::None) c.kernels->activation(c.activation, y, y, N, c.threads);
    }
  } else {
    c.kernels->linearAct(rows, N, K, x->f32(), w->f32(), b ? b->f32() : nullptr, c.activation, o.f32(), c.threads);
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_matmul(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* y = c.in("y");
  SONVEXA_TRY(requireFloat(c, {x, y}));
  SONVEXA_ARG(tx, c.boolArg("transpose_x", false));
  SONVEXA_ARG(ty, c.boolArg("transpose_y", false));
  SONVEXA_CHECK(c, x->rank() >= 1 && y->rank() >= 1, "operands need rank 1 or more");
  SONVEXA_CHECK(c, !(x->rank() == 1 && tx) && !(y->rank() == 1 && ty), "cannot transpose a vector");
  Shape xs = x->shape(), ys = y->shape();
  const bool xVec = xs.size() == 1, yVec = ys.size() == 1;
  if (xVec) xs.insert(xs.begin(), 1);
  if (yVec) ys.push_back(1);
  const int64_t M = tx ? xs[xs.size() - 1] : xs[xs.size() - 2];
  const int64_t K = tx ? xs[xs.size() - 2] : xs[xs.size() - 1];
  const int64_t K2 = ty ? ys[ys.size() - 1] : ys[ys.size() - 2];
  const int64_t N = ty ? ys[ys.size() - 2] : ys[ys.size() - 1];
  SONVEXA_CHECK(c, K == K2, "inner sizes differ: " + shapeText(x->shape()) + " x " + shapeText(y->shape()));
  const Shape xb(xs.begin(), xs.end() - 2), yb(ys.begin(), ys.end() - 2);
  Shape ob;
  SONVEXA_CHECK(c, broadcastShapes(xb, yb, ob), "batch dims do not broadcast");
  Shape os = ob;
  if (!xVec) os.push_back(M);
  if (!yVec) os.push_back(N);
  Tensor o = Tensor::uninitialised(x->dtype(), os);
  const int64_t batches = shapeNumel(ob);
  const int64_t xMat = xs[xs.size() - 1] * xs[xs.size() - 2], yMat = ys[ys.size() - 1] * ys[ys.size() - 2];
  const int64_t lda = xs.back(), ldb = ys.back();
  // One right-hand matrix shared by every batch folds the batches into the rows.
  if (shapeNumel(yb) == 1 && !tx) {
    c.kernels->gemm(shapeNumel(xb) * M, N, K, x->f32(), lda, false, y->f32(), ldb, ty, o.f32(), N, false, c.threads);
    c.outputs.push_back(std::move(o));
    return Ok{};
  }
  const auto xbs = stridesOf(xb), ybs = stridesOf(yb), obs = stridesOf(ob);
  // Batches (attention heads) are shared among the threads, each product on one thread.
  const int threads = batches > 1 && M * N * K >= 16384 ? c.threads : 1;
  parallelFor(batches, 1, threads, [&](int64_t b0, int64_t b1) {
    for (int64_t bi = b0; bi < b1; ++bi) {
      int64_t xo = 0, yo = 0, rem = bi;
      for (size_t d = 0; d < ob.size(); ++d) {
        const int64_t id = rem / obs[d];
        rem %= obs[d];
        const size_t dx = d + xb.size() - ob.size(), dy = d + yb.size() - ob.size();
        if (d >= ob.size() - xb.size() && xb[dx] != 1) xo += id * xbs[dx];
        if (d >= ob.size() - yb.size() && yb[dy] != 1) yo += id * ybs[dy];
      }
      c.kernels->gemm(M, N, K, x->f32() + xo * xMat, lda, tx, y->f32() + yo * yMat, ldb, ty, o.f32() + bi * M * N, N,
                      false, threads > 1 ? 1 : c.threads);
    }
  });
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_sdpa(OpCall& c) {
  const Tensor* q = c.in("query");
  const Tensor* k = c.in("key");
  const Tensor* v = c.in("value");
  const Tensor* mask = c.in("attn_mask");
  SONVEXA_TRY(requireFloat(c, {q, k, v}));
  const int r = q->rank();
  SONVEXA_CHECK(c, r >= 3 && k->rank() == r && v->rank() == r, "query, key and value need one rank of 3 or more");
  for (int d = 0; d < r - 2; ++d)
    SONVEXA_CHECK(c, q->dim(d) == k->dim(d) && k->dim(d) == v->dim(d), "batch dims differ");
  const int64_t L = q->dim(r - 2), E = q->dim(r - 1), S = k->dim(r - 2), EV = v->dim(r - 1);
  SONVEXA_CHECK(c, k->dim(r - 1) == E && v->dim(r - 2) == S, "key/value sizes do not match the query");
  Shape scoreShape(q->shape().begin(), q->shape().end() - 2);
  scoreShape.push_back(L);
  scoreShape.push_back(S);
  Shape bshape;
  if (mask) {
    SONVEXA_CHECK(c, mask->storage() != Storage::Str && mask->storage() != Storage::I32, "mask must be bool or float");
    SONVEXA_CHECK(c, broadcastShapes(mask->shape(), scoreShape, bshape) && bshape == scoreShape,
                  "mask does not broadcast to the scores");
  }
  const int64_t batches = q->numel() / std::max<int64_t>(1, L * E);
  Shape os = q->shape();
  os.back() = EV;
  Tensor o = Tensor::uninitialised(q->dtype(), os);
  std::vector<float> scores(static_cast<size_t>(L * S));
  const float scale = 1.0f / std::sqrt(static_cast<float>(E));
  const auto ms = mask ? stridesOf(mask->shape()) : std::vector<int64_t>{};
  const auto ss = stridesOf(scoreShape);
  for (int64_t b = 0; b < batches; ++b) {
    c.kernels->gemm(L, S, E, q->f32() + b * L * E, E, false, k->f32() + b * S * E, E, true, scores.data(), S, false,
                    c.threads);
    for (int64_t i = 0; i < L; ++i) {
      float* row = scores.data() + i * S;
      for (int64_t j = 0; j < S; ++j) {
        row[j] *= scale;
        if (!mask) continue;
        // Position in the mask by broadcasting the score index.
        const int64_t flat = b * L * S + i * S + j;
        int64_t mi = 0, rem = flat;
        const size_t off = scoreShape.size() - mask->shape().size();
        for (size_t d = 0; d < scoreShape.size(); ++d) {
          const int64_t id = rem / ss[d];
          rem %= ss[d];
          if (d >= off && mask->shape()[d - off] != 1) mi += id * ms[d - off];
        }
        if (mask->storage() == Storage::Bool) {
          if (!mask->b8()[mi]) row[j] = -INFINITY;
        } else {
          row[j] += mask->f32()[mi];
        }
      }
      float mx = -INFINITY;
      for (int64_t j = 0; j < S; ++j) mx = std::max(mx, row[j]);
      if (mx == -INFINITY) {
        // A row with every position masked attends to nothing: zeros instead of NaN.
        std::fill(row, row + S, 0.0f);
        continue;
      }
      float sum = 0;
      for (int64_t j = 0; j < S; ++j) sum += (row[j] = std::exp(row[j] - mx));
      for (int64_t j = 0; j < S; ++j) row[j] /= sum;
    }
    c.kernels->gemm(L, EV, S, scores.data(), S, false, v->f32() + b * S * EV, EV, false, o.f32() + b * L * EV, EV,
                    false, c.threads);
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Padding of one spatial dim for the pad types conv and pooling share.
Status padding(const OpCall& c, const std::string& type, int64_t in, int64_t k, int64_t stride, int64_t dil,
               const std::vector<int64_t>& custom, size_t d, int64_t& begin, int64_t& end) {
  const int64_t keff = (k - 1) * dil + 1;
  if (type == "valid") {
    begin = end = 0;
  } else if (type == "custom") {
    if (custom.size() <= 2 * d + 1) return c.fail("pad needs two entries per spatial dim");
    begin = custom[2 * d];
    end = custom[2 * d + 1];
    if (begin < 0 || end < 0) return c.fail("negative pad");
  } else if (type == "same" || type == "same_lower") {
    if (type == "same_lower" && c.opset < 16) return c.fail("same_lower needs opset 16");
    const int64_t out = (in + stride - 1) / stride;
    const int64_t total = std::max<int64_t>(0, (out - 1) * stride + keff - in);
    begin = type == "same" ? total / 2 : (total + 1) / 2;
    end = total - begin;
  } else {
    return c.fail("unknown pad_type '" + type + "'");
  }
  return Ok{};
}

struct Spatial {
  std::vector<int64_t> strides, dils, kernel, begin, end, out;
};

// `prefix` picks another set of the arguments (a fused step's second convolution's).
Outcome<Spatial> spatialParams(OpCall& c, const Tensor& x, const std::vector<int64_t>& kernel, bool dilations,
                               std::string_view prefix = {}) {
  const auto name = [&](const char* n) { return std::string(prefix) + n; };
  const int s = x.rank() - 2;
  if (s < 1 || s > 2) return c.fail("only 1-D and 2-D spatial inputs are supported");
  if (static_cast<int>(kernel.size()) != s) return c.fail("kernel rank differs from the input");
  Spatial p;
  p.kernel = kernel;
  SONVEXA_ARG(strides, c.intsArg(name("strides")));
  SONVEXA_ARG(dils, c.intsArg(name("dilations")));
  SONVEXA_ARG(pads, c.intsArg(name("pad")));
  SONVEXA_ARG(type, c.stringArg(name("pad_type"), "valid"));
  p.strides = strides.empty() ? std::vector<int64_t>(static_cast<size_t>(s), 1) : strides;
  p.dils = (dils.empty() || !dilations) ? std::vector<int64_t>(static_cast<size_t>(s), 1) : dils;
  if (static_cast<int>(p.strides.size()) != s || static_cast<int>(p.dils.size()) != s)
    return c.fail("strides/dilations need one entry per spatial dim");
  for (int d = 0; d < s; ++d) {
    const size_t u = static_cast<size_t>(d);
    if (p.strides[u] < 1 || p.dils[u] < 1 || p.kernel[u] < 1)
      return c.fail("strides, dilations and kernel sizes must be positive");
    int64_t b = 0, e = 0;
    SONVEXA_TRY(padding(c, type, x.dim(2 + d), p.kernel[u], p.strides[u], p.dils[u], pads, u, b, e));
    p.begin.push_back(b);
    p.end.push_back(e);
    const int64_t keff = (p.kernel[u] - 1) * p.dils[u] + 1;
    const int64_t span = x.dim(2 + d) + b + e - keff;
    if (span < 0) return c.fail("kernel larger than the padded input");
    p.out.push_back(span / p.strides[u] + 1);
  }
  return p;
}

ConvGeometry geometry(const Tensor& x, const Spatial& p) {
  ConvGeometry g;
  g.batch = x.dim(0);
  g.cin = x.dim(1);
  const bool twoD = x.rank() == 4;
  g.inH = twoD ? x.dim(2) : 1;
  g.inW = x.dim(x.rank() - 1);
  g.outH = twoD ? p.out[0] : 1;
  g.outW = p.out.back();
  g.kH = twoD ? p.kernel[0] : 1;
  g.kW = p.kernel.back();
  g.strideH = twoD ? p.strides[0] : 1;
  g.strideW = p.strides.back();
  g.dilH = twoD ? p.dils[0] : 1;
  g.dilW = p.dils.back();
  g.padTop = twoD ? p.begin[0] : 0;
  g.padLeft = p.begin.back();
  return g;
}

// A convolution's weight as fp32 values: as given, or widened from its stored form into `dense`
// for this call. The rows are widened on the call's threads: a large decoder's kernels are
// tens of megabytes, and widening them on one thread was a tenth of its synthesis.
const float* denseWeight(const Tensor& w, Tensor& dense, int threads) {
  if (w.dense()) return w.f32();
  dense = Tensor::uninitialised(DType::Fp32, w.shape());
  const PackedRows& rows = *w.packed();
  float* out = dense.f32();
  const int64_t grain = std::max<int64_t>(1, (int64_t{1} << 16) / std::max<int64_t>(rows.cols, 1));
  parallelFor(rows.rows, grain, threads, [&](int64_t r0, int64_t r1) { rows.unpack(r0, r1, out + r0 * rows.cols); });
  return out;
}

// Whether a convolution runs as a linear layer on its packed weight (see packedPointwise): a
// pointwise one over few positions, where widening the weight would cost more than turning the
// input into rows.
bool usesPackedRows(const ConvGeometry& g, const Tensor& w) {
  const bool pointwise =
      g.groups == 1 && g.kH == 1 && g.kW == 1 && g.outH == g.inH && g.outW == g.inW && g.strideH == 1 && g.strideW == 1;
  return !w.dense() && pointwise && g.cout * g.cin > 4 * (g.cin + g.cout) * g.inH * g.inW;
}

// A pointwise convolution is a linear layer over the positions: its packed weight is used as
// stored, on the input turned to rows of channels.
Tensor packedPointwise(const OpCall& c, const ConvGeometry& g, const Tensor& x, const Tensor& w, const float* bias,
                       Activation act, const Tensor* residual, const Shape& os) {
  const int64_t hw = g.inH * g.inW;
  Tensor rows = permuteTensor(x.reshaped({g.batch, g.cin, hw}), {0, 2, 1}, c.threads);
  Tensor out = Tensor::uninitialised(x.dtype(), {g.batch, hw, g.cout});
  c.kernels->linearPacked(g.batch * hw, g.cout, g.cin, rows.f32(), *w.packed(), bias, act, out.f32(), c.threads);
  Tensor y = permuteTensor(out, {0, 2, 1}, c.threads).reshaped(os);
  if (residual) {
    float* v = y.f32();
    const float* r = residual->f32();
    for (int64_t i = 0; i < y.numel(); ++i) v[i] += r[i];
  }
  return y;
}

Status op_conv(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* w = c.in("weight");
  const Tensor* b = c.in("bias");
  SONVEXA_TRY(requireFloat(c, {x, w, b}));
  SONVEXA_ARG(groups, c.intArg("groups", 1));
  SONVEXA_CHECK(c, w->rank() == x->rank(), "weight rank differs from x");
  std::vector<int64_t> kernel(w->shape().begin() + 2, w->shape().end());
  SONVEXA_ARG(p, spatialParams(c, *x, kernel, true));
  const int64_t cin = x->dim(1), cout = w->dim(0);
  SONVEXA_CHECK(c, groups >= 1 && cin % groups == 0 && cout % groups == 0 && w->dim(1) * groups == cin,
                "channels do not fit the groups: x " + shapeText(x->shape()) + ", weight " + shapeText(w->shape()));
  if (b) SONVEXA_CHECK(c, b->numel() == cout, "bias size differs from the output channels");
  ConvGeometry g = geometry(*x, p);
  g.cout = cout;
  g.groups = groups;
  Shape os = {x->dim(0), cout};
  os.insert(os.end(), p.out.begin(), p.out.end());
  // A residual sum the planner folded in (see fuseResidualAdds): added after the activation.
  const Tensor* residual = c.in("residual");
  if (residual) {
    SONVEXA_TRY(requireFloat(c, {residual}));
    SONVEXA_CHECK(c, residual->shape() == os,
                  "residual " + shapeText(residual->shape()) + " differs from the result " + shapeText(os));
  }
  Tensor o = Tensor::uninitialised(x->dtype(), os);
  const float* bias = b ? b->f32() : nullptr;
  if (usesPackedRows(g, *w)) {
    c.outputs.push_back(packedPointwise(c, g, *x, *w, bias, c.activation, residual, os));
    return Ok{};
  }
  // Any other shape widens a stored weight for this call.
  Tensor dense;
  if (residual)
    c.kernels->convAdd(g, x->f32(), denseWeight(*w, dense, c.threads), bias, c.activation, residual->f32(), o.f32(),
                       c.threads);
  else c.kernels->conv(g, x->f32(), denseWeight(*w, dense, c.threads), bias, c.activation, o.f32(), c.threads);
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// 1-D convolutions one after another, planned as one step (see convStackSpec): x, the first
// one's input; per layer in the tuples weight and bias (given for every layer or for none) and
// layout, [stride, dilation, pad type, pad begin, pad end, groups, activation]; residual_of per
// layer -1 (none), -2 (its own input) or the index of its residual in the tuple residual.
// Layer l + 1's input is layer l's result; the results of every layer in turn.
Status op_conv_stack(OpCall& c) {
  const Tensor* x = c.in("x");
  const std::vector<const Tensor*>* ws = c.tuple("weight");
  const std::vector<const Tensor*>* bs = c.tuple("bias");
  const std::vector<const Tensor*>* layouts = c.tuple("layout");
  const std::vector<const Tensor*>* residuals = c.tuple("residual");
  const Tensor* residualOf = c.in("residual_of");
  SONVEXA_CHECK(c, x && ws && layouts && residualOf, "needs x, weight, layout and residual_of");
  const size_t L = ws->size();
  SONVEXA_CHECK(c,
                L > 0 && layouts->size() == L && (!bs || bs->size() == L) &&
                    residualOf->numel() == static_cast<int64_t>(L) && residualOf->storage() == Storage::I32,
                "needs one weight, layout, residual_of (and bias) per layer");
  SONVEXA_TRY(requireFloat(c, {x}));
  SONVEXA_CHECK(c, x->rank() == 3, "x must be [batch, channels, frames]");
  static constexpr const char* kPadTypes[] = {"valid", "custom", "same", "same_lower"};
  c.outputs.reserve(L);  // a layer's input is the result of the one before: no reallocation
  thread_local std::vector<ConvLayer> tLayers;
  tLayers.clear();
  std::vector<Tensor> dense(L);
  const Tensor* in = x;
  for (size_t l = 0; l < L; ++l) {
    const Tensor* w = (*ws)[l];
    const Tensor* b = bs ? (*bs)[l] : nullptr;
    const Tensor* layout = (*layouts)[l];
    SONVEXA_TRY(requireFloat(c, {w, b}));
    SONVEXA_CHECK(c, layout->storage() == Storage::I32 && layout->numel() == 7, "a layer's layout needs 7 numbers");
    const int32_t* lay = layout->i32();
    const int64_t stride = lay[0], dil = lay[1], groups = lay[5];
    SONVEXA_CHECK(c, lay[2] >= 0 && lay[2] < 4 && lay[6] >= 0 && lay[6] <= static_cast<int32_t>(Activation::Exp),
                  "unknown pad type or activation");
    SONVEXA_CHECK(c, w->rank() == 3 && stride >= 1 && dil >= 1 && w->dim(2) >= 1, "needs 1-D convolutions");
    const int64_t cin = in->dim(1), cout = w->dim(0), inW = in->dim(2), k = w->dim(2);
    SONVEXA_CHECK(c, groups >= 1 && cin % groups == 0 && cout % groups == 0 && w->dim(1) * groups == cin,
                  "channels do not fit the groups: x " + shapeText(in->shape()) + ", weight " + shapeText(w->shape()));
    if (b) SONVEXA_CHECK(c, b->numel() == cout, "bias size differs from the output channels");
    int64_t begin = 0, end = 0;
    SONVEXA_TRY(padding(c, kPadTypes[lay[2]], inW, k, stride, dil, {lay[3], lay[4]}, 0, begin, end));
    const int64_t span = inW + begin + end - ((k - 1) * dil + 1);
    if (span < 0) return c.fail("kernel larger than the padded input");
    ConvGeometry g;
    g.batch = in->dim(0);
    g.cin = cin;
    g.cout = cout;
    g.groups = groups;
    g.inW = inW;
    g.outW = span / stride + 1;
    g.kW = k;
    g.strideW = stride;
    g.dilW = dil;
    g.padLeft = begin;
    const Shape os = {g.batch, cout, g.outW};
    const int32_t from = residualOf->i32()[l];
    const Tensor* residual = from == -2 ? in
                             : from >= 0 && residuals && static_cast<size_t>(from) < residuals->size()
                                 ? (*residuals)[static_cast<size_t>(from)]
                                 : nullptr;
    SONVEXA_CHECK(c, from == -1 || residual, "a residual is missing");
    if (residual) {
      SONVEXA_TRY(requireFloat(c, {residual}));
      SONVEXA_CHECK(c, residual->shape() == os,
                    "residual " + shapeText(residual->shape()) + " differs from the result " + shapeText(os));
    }
    const Activation act = static_cast<Activation>(lay[6]);
    if (usesPackedRows(g, *w)) {
      // As the convolution alone would run it; the layers before it first.
      c.kernels->convStack(tLayers.data(), static_cast<int>(tLayers.size()), c.threads);
      tLayers.clear();
      c.outputs.push_back(packedPointwise(c, g, *in, *w, b ? b->f32() : nullptr, act, residual, os));
    } else {
      Tensor o = Tensor::uninitialised(x->dtype(), os);
      tLayers.push_back(ConvLayer{g, in->f32(), denseWeight(*w, dense[l], c.threads), b ? b->f32() : nullptr, act,
                                  residual ? residual->f32() : nullptr, o.f32()});
      c.outputs.push_back(std::move(o));
    }
    in = &c.outputs.back();
  }
  c.kernels->convStack(tLayers.data(), static_cast<int>(tLayers.size()), c.threads);
  return Ok{};
}

// A 2-D `conv` (groups 1) and the depthwise `conv` that alone reads its result, as one step (see
// convThenDepthwiseSpec): the first takes its arguments as `conv` does, the second's are named
// with "dw_" in front; the activation is the first one's.
Status op_conv_then_depthwise(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* w = c.in("weight");
  const Tensor* b = c.in("bias");
  const Tensor* w2 = c.in("dw_weight");
  const Tensor* b2 = c.in("dw_bias");
  SONVEXA_TRY(requireFloat(c, {x, w, b, w2, b2}));
  SONVEXA_CHECK(c, x->rank() == 4 && w->rank() == 4 && w2->rank() == 4, "needs 2-D convolutions");
  SONVEXA_ARG(groups, c.intArg("groups", 1));
  SONVEXA_ARG(groups2, c.intArg("dw_groups", 1));
  const int64_t cin = x->dim(1), C = w->dim(0);
  SONVEXA_CHECK(c, groups == 1 && w->dim(1) == cin,
                "the first convolution's weight " + shapeText(w->shape()) + " does not fit x " + shapeText(x->shape()));
  SONVEXA_CHECK(c, groups2 == C && w2->dim(0) == C && w2->dim(1) == 1,
                "the second convolution is not depthwise over " + std::to_string(C) + " channels");
  if (b) SONVEXA_CHECK(c, b->numel() == C, "bias size differs from the output channels");
  if (b2) SONVEXA_CHECK(c, b2->numel() == C, "dw_bias size differs from the channels");
  SONVEXA_ARG(p1, spatialParams(c, *x, {w->dim(2), w->dim(3)}, true));
  ConvGeometry g1 = geometry(*x, p1);
  g1.cout = C;
  const Tensor mid = Tensor::wrap(DType::Fp32, {x->dim(0), C, p1.out[0], p1.out[1]}, nullptr, nullptr);
  SONVEXA_ARG(p2, spatialParams(c, mid, {w2->dim(2), w2->dim(3)}, true, "dw_"));
  ConvGeometry g2 = geometry(mid, p2);
  g2.cout = g2.groups = C;
  Tensor dense1, dense2;
  const float* w1f = denseWeight(*w, dense1, c.threads);
  const float* w2f = denseWeight(*w2, dense2, c.threads);
  Tensor o = Tensor::uninitialised(x->dtype(), {x->dim(0), C, p2.out[0], p2.out[1]});
  c.kernels->convThenDepthwise(g1, x->f32(), w1f, b ? b->f32() : nullptr, c.activation, g2, w2f,
                               b2 ? b2->f32() : nullptr, o.f32(), c.threads);
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// A batched product of rank-4 operands [B, H, rows, cols] where any operand, and the result, may
// instead be stored as [B, rows, H, cols] (heads interleaved, as attention's projections come
// out of their linear layers): the planner drops the transposes between the two layouts and
// the products read and write the heads in place with a wider leading dimension.
Status op_matmul_heads(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* y = c.in("y");
  SONVEXA_TRY(requireFloat(c, {x, y}));
  SONVEXA_ARG(tx, c.boolArg("transpose_x", false));
  SONVEXA_ARG(ty, c.boolArg("transpose_y", false));
  SONVEXA_ARG(xh, c.boolArg("x_heads", false));
  SONVEXA_ARG(yh, c.boolArg("y_heads", false));
  SONVEXA_ARG(oh, c.boolArg("out_heads", false));
  // An operand kept as heads has rank 4; the others rank 2 to 4, missing leading dims being 1s.
  SONVEXA_CHECK(
      c,
      (xh ? x->rank() == 4 : x->rank() >= 2 && x->rank() <= 4) &&
          (yh ? y->rank() == 4 : y->rank() >= 2 && y->rank() <= 4),
      "operands " + shapeText(x->shape()) + " and " + shapeText(y->shape()) + " do not fit a product of heads");
  // Logical [B, H, rows, cols] of each operand, and where its matrices start.
  struct Operand {
    int64_t b, h, rows, cols, ld;
    bool heads;
    int64_t offset(int64_t bi, int64_t hi) const {
      bi = b == 1 ? 0 : bi;
      hi = h == 1 ? 0 : hi;
      return heads ? bi * rows * h * cols + hi * cols : (bi * h + hi) * rows * cols;
    }
  };
  const auto operand = [](const Tensor& t, bool heads) {
    Shape s = t.shape();
    s.insert(s.begin(), 4 - s.size(), 1);
    return heads ? Operand{s[0], s[2], s[1], s[3], s[2] * s[3], true} : Operand{s[0], s[1], s[2], s[3], s[3], false};
  };
  const Operand A = operand(*x, xh), B = operand(*y, yh);
  const int64_t M = tx ? A.cols : A.rows, K = tx ? A.rows : A.cols;
  const int64_t K2 = ty ? B.cols : B.rows, N = ty ? B.rows : B.cols;
  SONVEXA_CHECK(c, K == K2, "inner sizes differ: " + shapeText(x->shape()) + " x " + shapeText(y->shape()));
  SONVEXA_CHECK(c, (A.b == B.b || A.b == 1 || B.b == 1) && (A.h == B.h || A.h == 1 || B.h == 1),
                "batch dims do not broadcast");
  const int64_t nb = std::max(A.b, B.b), nh = std::max(A.h, B.h);
  Tensor o = Tensor::uninitialised(x->dtype(), oh ? Shape{nb, M, nh, N} : Shape{nb, nh, M, N});
  const int64_t ldc = oh ? nh * N : N;
  // out_band (M starts) and out_band_width: row i of every product is only read in columns
  // [start_i, start_i + width) (relative-position scores after their shift), so only the band
  // is computed, per block of rows; the other columns are left unwritten.
  const Tensor* band = c.in("out_band");
  SONVEXA_ARG(bandWidth, c.intArg("out_band_width", 0));
  if (band) {
    SONVEXA_CHECK(c, band->storage() == Storage::I32 && band->numel() == M && bandWidth > 0 && bandWidth <= N,
                  "out_band needs one start per row and a width within the columns");
    for (int64_t i = 0; i < M; ++i)
      SONVEXA_CHECK(c, band->i32()[i] >= 0 && band->i32()[i] + bandWidth <= N, "a band row runs outside the columns");
  }
  // x_softmax: the left operand is instead softmax((x + x_y)·x_scale) over its rows, x_y optional
  // and of x's shape, or with x_rows (a start per row of x) row r of x_y the run of its values
  // from x_rows[r] (see op_scaled_softmax); each block of rows is made as that step makes it,
  // just before it is multiplied.
  SONVEXA_ARG(soft, c.boolArg("x_softmax", false));
  const Tensor* sy = soft ? c.in("x_y") : nullptr;
  const Tensor* sRows = soft ? c.in("x_rows") : nullptr;
  SONVEXA_ARG(sScale, c.floatArg("x_scale", 1.0));
  if (soft) {
    const int64_t rows = x->numel() / std::max<int64_t>(1, K);
    SONVEXA_CHECK(c, !tx && !xh && (!sy || (sy->storage() == Storage::F32 && (sRows || sy->shape() == x->shape()))),
                  "x_softmax needs x as stored and x_y of its shape or read through x_rows");
    if (sRows) {
      SONVEXA_CHECK(c, sy && sRows->storage() == Storage::I32 && sRows->numel() == rows,
                    "x_rows needs x_y and one start per row of x");
      for (int64_t r = 0; r < rows; ++r)
        SONVEXA_CHECK(c, sRows->i32()[r] >= 0 && sRows->i32()[r] + K <= sy->numel(),
                      "a row of x_rows runs outside x_y");
    }
  }
  // x_bias: the left operand is instead x plus a constant added along its last dim (one value a
  // column), or with x kept as heads along its last two (a row of columns per head): the
  // query's bias of relative-position attention, added to each block of rows as it is read.
  const Tensor* xBias = c.in("x_bias");
  if (xBias)
    SONVEXA_CHECK(c,
                  xBias->storage() == Storage::F32 && !tx && !soft &&
                      (xBias->numel() == A.cols || (xh && xBias->numel() == A.h * A.cols)),
                  "x_bias needs x as stored and one value per column, or per head and column of x kept as heads");
  // Each head's product is cut into blocks too, so that a few heads still keep every thread
  // busy, about two pieces per thread: with one a head each, a helper that came late left its
  // head to a thread that had done one already, and the step took twice as long. Columns are
  // cut first, in whole 32-column tiles, since a column block packs only its own columns of the
  // right-hand operand; each row block packs them all again (row blocks for a piece per thread
  // made an encoder's attention products a tenth slower), so rows are cut only when the
  // columns run out. A band goes in blocks of 36 rows: each block packs again the columns of the
  // right-hand operand its rows need, and smaller blocks lost the saving to that. 36 is
  // whole tiles of the product's 6 and 12 rows: blocks of 32 (125 rows as 32, 32, 32, 29) ran a
  // last tile of 2 rows that cost a whole one, and the scores' product took 11% longer.
  // Every value is summed in the same order whatever its block (products at least 16 deep).
  const int threads = M * N * K * nb * nh >= 65536 ? c.threads : 1;
  const int64_t heads = nb * nh;
  constexpr int64_t kTile = 32;
  const int64_t tiles = (N + kTile - 1) / kTile;
  int64_t blocks = band ? (M + kBandBlockRows - 1) / kBandBlockRows : 1, columnBlocks = 1;
  if (soft && threads > 1) {
    // Rows only, so that each row's weights are made once.
    blocks = std::clamp<int64_t>((2 * int64_t{threads} + heads - 1) / heads, 1, std::max<int64_t>(1, M / 16));
  } else if (K < 16 && !band && threads > 1) {
    // Products too shallow for the blocked kernel go to the BLAS library, whose sums depend on
    // the shape of the block: they keep the row blocks they had, a piece per thread.
    blocks = std::clamp<int64_t>((threads + heads - 1) / heads, 1, std::max<int64_t>(1, M / 16));
  } else if (!band && threads > 1) {
    const int64_t wanted = (2 * int64_t{threads} + heads - 1) / heads;
    columnBlocks = std::clamp<int64_t>(wanted, 1, std::max<int64_t>(1, N / kTile));
    blocks = std::clamp<int64_t>((wanted + columnBlocks - 1) / columnBlocks, 1, std::max<int64_t>(1, M / 16));
  }
  // On one thread a band is one block per head: each tile of its rows computes only the
  // columns its own rows need (see gemmBand), and the right operand is packed once, not once per
  // block; the encoder's positional scores took 14.3 ms a run instead of 16.8 (PROFILE). Every
  // value is summed the same either way.
  if (band && threads == 1 && K >= 16 && !tx) blocks = 1;
  const int64_t blockRows = band ? (blocks == 1 ? M : kBandBlockRows) : (M + blocks - 1) / blocks;
  // Pieces are dealt to threads by number, head first (piece p is head p mod heads), so with as
  // many heads as threads, or a divisor of them, thread t does all of the same heads' blocks in
  // every product of an attention: the positional scores and the scores a thread wrote are what
  // it reads again for the weights, from its own caches. Pieces claimed in turn sent a head to
  // a different core in each of the three products, and at 8 threads the encoder's pieces took
  // ~80% longer in sum than on one thread, waiting for lines held by the other cores; dealt so,
  // its three products took ~20% less time (PROFILE, 8 threads). A thread that is late or
  // slow still leaves its pieces to the others once they run out of their own.
  const int64_t pieces = heads * blocks * columnBlocks;
  const auto run = [&](int64_t piece) {
    {
      const int64_t bh = piece % heads, rest = piece / heads;
      const int64_t cb = rest % columnBlocks, r0 = (rest / columnBlocks) * blockRows, r1 = std::min(M, r0 + blockRows);
      if (r0 >= r1) return;
      const int64_t bi = bh / nh, hi = bh % nh;
      int64_t c0 = std::min(N, tiles * cb / columnBlocks * kTile),
              c1 = std::min(N, tiles * (cb + 1) / columnBlocks * kTile);
      if (c0 >= c1) return;
      if (band && tx) {
        c0 = N;
        c1 = 0;
        for (int64_t i = r0; i < r1; ++i) {
          c0 = std::min<int64_t>(c0, band->i32()[i]);
          c1 = std::max<int64_t>(c1, band->i32()[i] + bandWidth);
        }
      } else if (band) {
        c0 = 0;
        c1 = N;
      }
      const float* a = x->f32() + A.offset(bi, hi) + (tx ? r0 : r0 * A.ld);
      const float* b = y->f32() + B.offset(bi, hi) + (ty ? c0 * B.ld : c0);
      float* out = o.f32() + (oh ? bi * M * nh * N + hi * N : bh * M * N) + r0 * ldc + c0;
      if (xBias || (band && !tx)) {
        // The block's rows of x with the bias, summed as the add would sum them.
        const float* bias = !xBias ? nullptr : xBias->f32() + (xBias->numel() == A.cols || A.h == 1 ? 0 : hi * A.cols);
        c.kernels->gemmBand(r1 - r0, c1 - c0, K, a, A.ld, bias, b, B.ld, ty, band ? band->i32() + r0 : nullptr,
                            bandWidth, out, ldc);
        return;
      }
      if (!soft) {
        c.kernels->gemm(r1 - r0, c1 - c0, K, a, A.ld, tx, b, B.ld, ty, out, ldc, false, 1);
        return;
      }
      // The weights a few rows at a time: 256 KB of them (a whole head of an encoder's 125
      // frames), or 16 rows where rows are longer than 4096, so that long inputs need no large
      // buffer.
      const int64_t step = std::max<int64_t>(16, 65536 / std::max<int64_t>(1, K));
      thread_local std::vector<float> weights;
      if (weights.size() < static_cast<size_t>(std::min(step, r1 - r0) * K))
        weights.resize(static_cast<size_t>(std::min(step, r1 - r0) * K));
      const float k = static_cast<float>(sScale);
      for (int64_t s0 = r0; s0 < r1; s0 += step) {
        const int64_t s1 = std::min(r1, s0 + step);
        const int64_t row0 = A.offset(bi, hi) / std::max<int64_t>(1, K) + s0;  // x's row s0 of this head
        c.kernels->scaledSoftmax(a + (s0 - r0) * K,
                                 !sy     ? nullptr
                                 : sRows ? sy->f32()
                                         : sy->f32() + row0 * K,
                                 sRows ? sRows->i32() + row0 : nullptr, k, weights.data(), s1 - s0, K);
        c.kernels->gemm(s1 - s0, c1 - c0, K, weights.data(), K, false, b, B.ld, ty, out + (s0 - r0) * ldc, ldc, false,
                        1);
      }
    }
  };
  if (threads > 1 && pieces > 1 && pieces <= 64)
    parallelParts(static_cast<int>(pieces), threads, [&](int piece) { run(piece); });
  else
    parallelFor(pieces, 1, threads, [&](int64_t p0, int64_t p1) {
      for (int64_t piece = p0; piece < p1; ++piece) run(piece);
    });
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// A depthwise 1-D convolution planned on channels-last data: x [N, T, C] instead of the
// program's [N, C, T], with the program's weight and parameters; the result is [N, T', C].
Status op_depthwise_rows(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* w = c.in("weight");
  const Tensor* b = c.in("bias");
  SONVEXA_TRY(requireFloat(c, {x, w, b}));
  SONVEXA_CHECK(c, x->rank() == 3 && w->rank() == 3, "needs x [N, T, C] and weight [C, 1, K]");
  const int64_t C = x->dim(2);
  SONVEXA_CHECK(c, w->dim(0) == C && w->dim(1) == 1,
                "weight is " + shapeText(w->shape()) + " for " + std::to_string(C) + " channels");
  if (b) SONVEXA_CHECK(c, b->numel() == C, "bias size differs from the channels");
  SONVEXA_ARG(groups, c.intArg("groups", 1));
  SONVEXA_CHECK(c, groups == C, "not a depthwise convolution");
  // Padding and output size as the program's layout has them.
  const Tensor programShape = x->reshaped({x->dim(0), C, x->dim(1)});
  SONVEXA_ARG(p, spatialParams(c, programShape, {w->dim(2)}, true));
  ConvGeometry g = geometry(programShape, p);
  g.cout = C;
  g.groups = C;
  Tensor o = Tensor::uninitialised(x->dtype(), {x->dim(0), g.outW, C});
  Tensor dense;
  c.kernels->depthwiseRows(g, x->f32(), denseWeight(*w, dense, c.threads), b ? b->f32() : nullptr, c.activation,
                           o.f32(), c.threads);
  c.outputs.push_back(std::move(o));
  return Ok{};
}

template <int Kind>  // 0 max, 1 avg, 2 l2
Status pool(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_TRY(requireFloat(c, {x}));
  SONVEXA_ARG(kernel, c.intsArg("kernel_sizes"));
  SONVEXA_ARG(ceilMode, c.boolArg("ceil_mode", false));
  SONVEXA_ARG(excludePad, c.boolArg("exclude_padding_from_average", false));
  SONVEXA_ARG(p, spatialParams(c, *x, kernel, false));
  if (ceilMode) {
    for (size_t d = 0; d < p.out.size(); ++d) {
      const int64_t in = x->dim(2 + static_cast<int>(d));
      const int64_t span = in + p.begin[d] + p.end[d] - p.kernel[d];
      int64_t o = (span + p.strides[d] - 1) / p.strides[d] + 1;
      // The last window must start inside the input or its left padding.
      if (p.begin[d] + p.end[d] > 0 && (o - 1) * p.strides[d] >= in + p.begin[d]) --o;
      p.out[d] = o;
    }
  }
  ConvGeometry g = geometry(*x, p);
  Shape os = {x->dim(0), x->dim(1)};
  os.insert(os.end(), p.out.begin(), p.out.end());
  Tensor o = Tensor::allocate(x->dtype(), os);
  const int64_t padBottom = x->rank() == 4 ? p.end[0] : 0, padRight = p.end.back();
  for (int64_t nc = 0; nc < g.batch * g.cin; ++nc)
    for (int64_t oh = 0; oh < g.outH; ++oh)
      for (int64_t ow = 0; ow < g.outW; ++ow) {
        double acc = Kind == 0 ? -INFINITY : 0.0;
        int64_t real = 0, padded = 0;
        for (int64_t kh = 0; kh < g.kH; ++kh)
          for (int64_t kw = 0; kw < g.kW; ++kw) {
            const int64_t ih = oh * g.strideH + kh - g.padTop, iw = ow * g.strideW + kw - g.padLeft;
            const bool inPadded = ih < g.inH + padBottom && iw < g.inW + padRight;
            if (ih < 0 || iw < 0 || ih >= g.inH || iw >= g.inW) {
              if (inPadded) ++padded;
              continue;
            }
            const double v = x->f32()[(nc * g.inH + ih) * g.inW + iw];
            ++real;
            if constexpr (Kind == 0) acc = std::max(acc, v);
            if constexpr (Kind == 1) acc += v;
            if constexpr (Kind == 2) acc += v * v;
          }
        if constexpr (Kind == 1) {
          const int64_t count = excludePad ? real : real + padded;
          acc = count ? acc / static_cast<double>(count) : 0.0;
        }
        if constexpr (Kind == 2) acc = std::sqrt(acc);
        o.f32()[(nc * g.outH + oh) * g.outW + ow] = static_cast<float>(acc);
      }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

using Act = float (*)(float);
float actSigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }
float actTanh(float v) { return std::tanh(v); }
float actRelu(float v) { return v > 0 ? v : 0.0f; }
float actLinear(float v) { return v; }
float actHardSigmoid(float v) { return std::min(std::max(0.2f * v + 0.5f, 0.0f), 1.0f); }

Outcome<Act> activation(const OpCall& c, std::string_view input, const char* fallback) {
  SONVEXA_ARG(name, c.stringArg(input, fallback));
  for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (name == "sigmoid") return Act{actSigmoid};
  if (name == "tanh" || name == "scaled_tanh") return Act{actTanh};
  if (name == "relu") return Act{actRelu};
  if (name == "linear") return Act{actLinear};
  if (name == "hard_sigmoid" || name == "sigmoid_hard") return Act{actHardSigmoid};
  return c.fail("unknown activation '" + name + "'");
}

struct LstmDir {
  const Tensor* wih;
  const Tensor* whh;
  const Tensor* bias;
  const Tensor* peep;
};

// The cell update of one step from its gate pre-activations, for any activations.
void cellUpdate(const float* gates, float* cs, float* h, int64_t H, const float* p, Act sigma, Act phiC, Act phi,
                bool clip, float clipV) {
  for (int64_t j = 0; j < H; ++j) {
    const size_t u = static_cast<size_t>(j);
    const float cp = cs[u];
    const float ig = sigma(gates[u] + (p ? p[j] * cp : 0.0f));
    const float fg = sigma(gates[static_cast<size_t>(H) + u] + (p ? p[H + j] * cp : 0.0f));
    const float zg = phiC(gates[static_cast<size_t>(3 * H) + u]);
    float cn = fg * cp + ig * zg;
    if (clip) cn = std::min(std::max(cn, -clipV), clipV);
    const float og = sigma(gates[static_cast<size_t>(2 * H) + u] + (p ? p[2 * H + j] * cn : 0.0f));
    cs[u] = cn;
    h[u] = og * phi(cn);
  }
}

// A weight matrix of the lstm op in the forms its kernels can read: fp32 values, fp16 values
// (stored so, or an exact copy of fp32 ones), int8 rows, or other packed rows (palettes).
struct MatrixRows {
  const Tensor* t;
  const float* f32;
  const uint16_t* half;
  const PackedRows* packed;
  const int8_t* q = nullptr;  // int8 rows of `packed`
};

MatrixRows matrixRows(const Tensor& t) {
  if (t.dense()) return {&t, t.f32(), t.halfCopy(), nullptr};
  const PackedRows* p = t.packed();
  // fp16 panels are not rows: those take the packed product.
  return {&t, nullptr, p->half.empty() || p->halfPanels ? nullptr : p->half.data(), p,
          p->q.empty() ? nullptr : p->q.data()};
}

// A one-token step's arguments: both products in fp16 when both matrices are, in int8 when both
// are, otherwise in fp32.
LstmStepArgs oneStepArgs(const MatrixRows& ih, const MatrixRows& hh, int64_t inputs, int64_t hidden, const float* x,
                         const float* h, const float* bias) {
  LstmStepArgs a;
  a.hidden = hidden;
  a.k1 = inputs;
  a.k2 = hidden;
  if (ih.q && hh.q) {
    a.w1q = ih.q;
    a.w2q = hh.q;
    a.scale1 = ih.packed->scale.data();
    a.zero1 = ih.packed->zero.data();
    a.scale2 = hh.packed->scale.data();
    a.zero2 = hh.packed->zero.data();
  } else if (ih.half && hh.half) {
    a.w1h = ih.half;
    a.w2h = hh.half;
  } else {
    a.w1 = ih.f32;
    a.w2 = hh.f32;
  }
  a.x1 = x;
  a.x2 = h;
  a.bias = bias;
  return a;
}

// y[m, n] = x[m, k]·Wᵀ + bias in whatever form W is held; single rows read fp16 when there is.
void product(const OpCall& c, const MatrixRows& w, int64_t m, int64_t n, int64_t k, const float* x, const float* bias,
             float* y) {
  if (m == 1 && w.half) c.kernels->gemv2h(n, w.half, x, k, nullptr, nullptr, 0, bias, y, c.threads);
  else if (w.f32) c.kernels->linear(m, n, k, x, w.f32, bias, y, c.threads);
  else c.kernels->linearPacked(m, n, k, x, *w.packed, bias, Activation::None, y, c.threads);
}

Status op_lstm(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* h0 = c.in("initial_h");
  const Tensor* c0 = c.in("initial_c");
  SONVEXA_ARG(direction, c.stringArg("direction", "forward"));
  SONVEXA_ARG(outputSequence, c.boolArg("output_sequence", false));
  SONVEXA_ARG(sigma, activation(c, "recurrent_activation", "sigmoid"));
  SONVEXA_ARG(phiC, activation(c, "cell_activation", "tanh"));
  SONVEXA_ARG(phi, activation(c, "activation", "tanh"));
  SONVEXA_ARG(clipV, c.floatArg("clip", 0));
  const bool clip = c.has("clip");
  SONVEXA_CHECK(c, direction == "forward" || direction == "reverse" || direction == "bidirectional",
                "unknown direction '" + direction + "'");
  const bool bidi = direction == "bidirectional";
  std::vector<LstmDir> dirs = {{c.in("weight_ih"), c.in("weight_hh"), c.in("bias"), c.in("peephole")}};
  if (bidi) dirs.push_back({c.in("weight_ih_back"), c.in("weight_hh_back"), c.in("bias_back"), c.in("peephole_back")});
  SONVEXA_TRY(requireFloat(c, {x, h0, c0}));
  SONVEXA_CHECK(c, x->rank() == 3, "x must be [seq, batch, input]");
  const int64_t S = x->dim(0), B = x->dim(1), I = x->dim(2);
  SONVEXA_CHECK(c, dirs[0].whh && dirs[0].whh->rank() == 2, "weight_hh must be [4H, H]");
  const int64_t H = dirs[0].whh->dim(1);
  const int64_t D = static_cast<int64_t>(dirs.size());
  for (const auto& d : dirs) {
    SONVEXA_CHECK(c, d.wih && d.whh, "bidirectional lstm needs the backward weights");
    SONVEXA_TRY(requireFloat(c, {d.wih, d.whh, d.bias, d.peep}));
    SONVEXA_CHECK(c, d.wih->shape() == (Shape{4 * H, I}) && d.whh->shape() == (Shape{4 * H, H}),
                  "weights must be [4H, input] and [4H, H]");
    if (d.bias) SONVEXA_CHECK(c, d.bias->numel() == 4 * H, "bias must be [4H]");
    if (d.peep) SONVEXA_CHECK(c, d.peep->numel() == 3 * H, "peephole must be [3H]");
  }
  SONVEXA_CHECK(c, h0->numel() == B * D * H && c0->numel() == B * D * H,
                "initial states must be [batch, directions*H]");
  // Every element of the three results is written below.
  Tensor seq = Tensor::uninitialised(x->dtype(), {outputSequence ? S : 1, B, D * H});
  Tensor lastH = Tensor::uninitialised(x->dtype(), {B, D * H});
  Tensor lastC = Tensor::uninitialised(x->dtype(), {B, D * H});
  // The usual activations without peepholes or clipping take the fused step kernel, when both
  // matrices are read in one form (fp32, or fp16 as stored or as an exact copy).
  const bool usualCell = sigma == actSigmoid && phiC == actTanh && phi == actTanh && !clip &&
                         std::none_of(dirs.begin(), dirs.end(), [](const LstmDir& d) { return d.peep != nullptr; });
  // A single step (a decoder step) needs neither the input projections of a sequence nor, in
  // the fused kernel, a gate vector: nothing is allocated for them.
  const bool oneStep = S == 1 && B == 1;
  // The state and gate vectors of a step live on from call to call (a decoder calls this for
  // every token); the projections of a sequence come from the shared buffer pool.
  thread_local std::vector<float> tState;
  tState.resize(static_cast<size_t>(7 * H));
  float* h = tState.data();
  float* cs = h + H;
  float* hNext = cs + H;
  float* gates = hNext + H;
  if (usualCell && !oneStep && B > 1) {
    // Several sequences step together, and the directions too: each step is one parallel job
    // over every (direction, sequence) row, in which a thread takes a run of rows, multiplies
    // them by W_hh, adds their input projections and updates their cells. Rows never read one
    // another, so a step needs one hand-out instead of one per direction and product, and no
    // thread waits for a serial cell update of all rows (at 8 threads the helpers mostly did).
    std::vector<Tensor> gxs, panelled;
    std::vector<MatrixRows> whhs;
    for (const LstmDir& d : dirs) {
      gxs.push_back(Tensor::uninitialised(DType::Fp32, {S * B * 4 * H}));
      product(c, matrixRows(*d.wih), S * B, 4 * H, I, x->f32(), d.bias ? d.bias->f32() : nullptr, gxs.back().f32());
      // Dense rows of W_hh go into the product's panels once for the sequence, instead of
      // being packed again by every piece of every step (the same values, so the same sums).
      // Runs of one or two rows take a dot product per row instead, which reads rows.
      Tensor w = *d.whh;
      if (B >= 3 && w.dense()) {
        Tensor copy = w.clone();
        if (packLinearWeight(copy, true)) w = std::move(copy);
      }
      panelled.push_back(w);
      whhs.push_back(matrixRows(panelled.back()));
    }
    // Per direction: h [B, H], c [B, H] and the gates [B, 4H].
    const int64_t per = B * 6 * H;
    Tensor work = Tensor::uninitialised(DType::Fp32, {D * per});
    for (int64_t di = 0; di < D; ++di)
      for (int64_t b = 0; b < B; ++b) {
        float* hB = work.f32() + di * per;
        std::memcpy(hB + b * H, h0->f32() + b * D * H + di * H, static_cast<size_t>(H) * 4);
        std::memcpy(hB + B * H + b * H, c0->f32() + b * D * H + di * H, static_cast<size_t>(H) * 4);
      }
    // Each direction's rows in runs of at least three (the product of a run of three rows or
    // more is the one the whole batch took, row by row), about two runs per thread. A run never
    // reads another's rows, so each piece takes its run through the whole sequence: one hand-out
    // per layer instead of one per step (a segmentation window's 589 steps spent most of their
    // time handing out and waiting for pieces of a few microseconds each).
    const int64_t runs = std::clamp<int64_t>((2 * c.threads + D - 1) / D, 1, std::max<int64_t>(1, B / 3));
    parallelFor(D * runs, 1, c.threads, [&](int64_t p0, int64_t p1) {
      for (int64_t p = p0; p < p1; ++p) {
        const int64_t di = p / runs, b0 = B * (p % runs) / runs, n = B * (p % runs + 1) / runs - b0;
        const bool backward = (bidi && di == 1) || direction == "reverse";
        float* hB = work.f32() + di * per;
        float* cB = hB + B * H;
        float* rec = cB + B * H + b0 * 4 * H;
        const MatrixRows& w = whhs[static_cast<size_t>(di)];
        for (int64_t step = 0; step < S; ++step) {
          const int64_t t = backward ? S - 1 - step : step;
          // The same products the rows had as part of the whole batch, on this thread.
          if (w.f32) c.kernels->linear(n, 4 * H, H, hB + b0 * H, w.f32, nullptr, rec, 1);
          else c.kernels->linearPacked(n, 4 * H, H, hB + b0 * H, *w.packed, nullptr, Activation::None, rec, 1);
          const float* gt = gxs[static_cast<size_t>(di)].f32() + (t * B + b0) * 4 * H;
          for (int64_t i = 0; i < n * 4 * H; ++i) rec[i] += gt[i];
          for (int64_t b = b0; b < b0 + n; ++b) {
            // The gates are complete: the step kernel only applies the cell update.
            LstmStepArgs a;
            a.hidden = H;
            a.bias = rec + (b - b0) * 4 * H;
            a.c = cB + b * H;
            a.h = hB + b * H;
            c.kernels->lstmStep(a, 1);
            if (outputSequence) {
              const int64_t row = bidi ? t : step;
              std::memcpy(seq.f32() + (row * B + b) * D * H + di * H, hB + b * H, static_cast<size_t>(H) * 4);
            }
          }
        }
      }
    });
    for (int64_t di = 0; di < D; ++di)
      for (int64_t b = 0; b < B; ++b) {
        const float* hB = work.f32() + di * per;
        std::memcpy(lastH.f32() + b * D * H + di * H, hB + b * H, static_cast<size_t>(H) * 4);
        std::memcpy(lastC.f32() + b * D * H + di * H, hB + B * H + b * H, static_cast<size_t>(H) * 4);
        if (!outputSequence) std::memcpy(seq.f32() + b * D * H + di * H, hB + b * H, static_cast<size_t>(H) * 4);
      }
    c.outputs.push_back(std::move(seq));
    c.outputs.push_back(std::move(lastH));
    c.outputs.push_back(std::move(lastC));
    return Ok{};
  }
  Tensor gx;
  for (int64_t di = 0; di < D; ++di) {
    const LstmDir& d = dirs[static_cast<size_t>(di)];
    const bool backward = (bidi && di == 1) || direction == "reverse";
    const MatrixRows wih = matrixRows(*d.wih), whh = matrixRows(*d.whh);
    const bool halfBoth = wih.half && whh.half, denseBoth = wih.f32 && whh.f32, int8Both = wih.q && whh.q;
    // The fused kernel reads both products in one form (fp32, fp16 or int8 rows); a sequence
    // only needs W_hh.
    const bool fused = usualCell && (oneStep ? halfBoth || denseBoth || int8Both : whh.half || whh.f32);
    const float* bias = d.bias ? d.bias->f32() : nullptr;
    // Input projections of every step at once; the recurrence then only adds W_hh·h. The fused
    // single step does both products in one pass instead.
    if (!(oneStep && fused)) {
      if (!gx.valid()) gx = Tensor::uninitialised(DType::Fp32, {S * B * 4 * H});
      product(c, wih, S * B, 4 * H, I, x->f32(), bias, gx.f32());
    }
    for (int64_t b = 0; b < B; ++b) {
      std::memcpy(h, h0->f32() + b * D * H + di * H, static_cast<size_t>(H) * 4);
      std::memcpy(cs, c0->f32() + b * D * H + di * H, static_cast<size_t>(H) * 4);
      for (int64_t step = 0; step < S; ++step) {
        const int64_t t = backward ? S - 1 - step : step;
        if (fused) {
          LstmStepArgs a;
          a.hidden = H;
          if (oneStep) {
            a = oneStepArgs(wih, whh, I, H, x->f32(), h, bias);
          } else {
            a.k1 = H;
            a.w1 = whh.f32;
            a.w1h = whh.half;
            a.x1 = h;
            a.bias = gx.f32() + (t * B + b) * 4 * H;
          }
          a.c = cs;
          a.h = hNext;
          c.kernels->lstmStep(a, c.threads);
          std::swap(h, hNext);
        } else {
          product(c, whh, 1, 4 * H, H, h, gx.f32() + (t * B + b) * 4 * H, gates);
          cellUpdate(gates, cs, h, H, d.peep ? d.peep->f32() : nullptr, sigma, phiC, phi, clip,
                     static_cast<float>(clipV));
        }
        if (outputSequence) {
          // Bidirectional output rows are time-aligned; a lone reverse pass keeps processing order.
          const int64_t row = bidi ? t : step;
          std::memcpy(seq.f32() + (row * B + b) * D * H + di * H, h, static_cast<size_t>(H) * 4);
        }
      }
      std::memcpy(lastH.f32() + b * D * H + di * H, h, static_cast<size_t>(H) * 4);
      std::memcpy(lastC.f32() + b * D * H + di * H, cs, static_cast<size_t>(H) * 4);
      if (!outputSequence) std::memcpy(seq.f32() + b * D * H + di * H, h, static_cast<size_t>(H) * 4);
    }
  }
  c.outputs.push_back(std::move(seq));
  c.outputs.push_back(std::move(lastH));
  c.outputs.push_back(std::move(lastC));
  return Ok{};
}

// Single-step layers stacked one on another, planned as one step (see lstmStackSpec): x, then
// per layer in the tuples initial_h, initial_c, weight_ih, weight_hh and bias (given for every
// layer or for none), with the usual activations; results y, h and c of every layer in turn.
// The layers run as one call of the step kernel when it can read each layer's two matrices
// together (both fp32, both fp16 or both int8 rows); otherwise one by one as the lstm op.
Status op_lstm_stack(OpCall& c) {
  const Tensor* x = c.in("x");
  const std::vector<const Tensor*>* hs = c.tuple("initial_h");
  const std::vector<const Tensor*>* cs = c.tuple("initial_c");
  const std::vector<const Tensor*>* wi = c.tuple("weight_ih");
  const std::vector<const Tensor*>* wh = c.tuple("weight_hh");
  const std::vector<const Tensor*>* bs = c.tuple("bias");
  SONVEXA_CHECK(c, x && hs && cs && wi && wh, "needs x, initial_h, initial_c, weight_ih and weight_hh");
  const size_t L = wi->size();
  SONVEXA_CHECK(c, L > 0 && hs->size() == L && cs->size() == L && wh->size() == L && (!bs || bs->size() == L),
                "needs one initial_h, initial_c, weight_ih, weight_hh (and bias) per layer");
  SONVEXA_TRY(requireFloat(c, {x}));
  SONVEXA_CHECK(c, x->rank() == 3 && x->dim(0) == 1 && x->dim(1) == 1, "x must be [1, 1, input]");
  c.outputs.reserve(3 * L);  // a layer's input is the result of the one below: no reallocation
  thread_local std::vector<LstmStepArgs> tArgs;
  tArgs.assign(L, LstmStepArgs{});
  bool together = true;
  const Tensor* in = x;
  for (size_t l = 0; l < L; ++l) {
    const Tensor* h0 = (*hs)[l];
    const Tensor* c0 = (*cs)[l];
    const Tensor* wih = (*wi)[l];
    const Tensor* whh = (*wh)[l];
    const Tensor* b = bs ? (*bs)[l] : nullptr;
    SONVEXA_TRY(requireFloat(c, {h0, c0, wih, whh, b}));
    SONVEXA_CHECK(c, whh->rank() == 2, "weight_hh must be [4H, H]");
    const int64_t H = whh->dim(1);
    SONVEXA_CHECK(c, whh->shape() == (Shape{4 * H, H}) && wih->shape() == (Shape{4 * H, in->numel()}),
                  "weights must be [4H, input] and [4H, H]");
    SONVEXA_CHECK(c, h0->numel() == H && c0->numel() == H, "initial states must be [1, H]");
    if (b) SONVEXA_CHECK(c, b->numel() == 4 * H, "bias must be [4H]");
    const MatrixRows r1 = matrixRows(*wih), r2 = matrixRows(*whh);
    together = together && ((r1.half && r2.half) || (r1.q && r2.q) || (r1.f32 && r2.f32));
    Tensor y = Tensor::uninitialised(x->dtype(), {1, 1, H});
    Tensor hn = Tensor::uninitialised(x->dtype(), {1, H});
    Tensor cn = Tensor::uninitialised(x->dtype(), {1, H});
    std::memcpy(cn.f32(), c0->f32(), static_cast<size_t>(H) * 4);
    const float* below = l == 0 ? x->f32() : c.outputs[3 * l - 2].f32();  // the layer below's h
    LstmStepArgs& a = tArgs[l];
    a = oneStepArgs(r1, r2, in->numel(), H, below, h0->f32(), b ? b->f32() : nullptr);
    a.c = cn.f32();
    a.h = hn.f32();
    c.outputs.push_back(std::move(y));
    c.outputs.push_back(std::move(hn));
    c.outputs.push_back(std::move(cn));
    in = &c.outputs[3 * l + 1];
  }
  if (!together) {
    c.outputs.clear();
    c.outputs.reserve(3 * L);
    OpCall layer;
    layer.type = "lstm";
    layer.opName = c.opName;
    layer.opset = c.opset;
    layer.threads = c.threads;
    layer.kernels = c.kernels;
    for (size_t l = 0; l < L; ++l) {
      layer.args = {{"x", {l == 0 ? x : &c.outputs[3 * l - 3]}},
                    {"initial_h", {(*hs)[l]}},
                    {"initial_c", {(*cs)[l]}},
                    {"weight_ih", {(*wi)[l]}},
                    {"weight_hh", {(*wh)[l]}}};
      if (bs) layer.args.push_back({"bias", {(*bs)[l]}});
      layer.outputs.clear();
      SONVEXA_TRY(op_lstm(layer));
      for (Tensor& t : layer.outputs) c.outputs.push_back(std::move(t));
    }
    return Ok{};
  }
  c.kernels->lstmSteps(tArgs.data(), static_cast<int>(L), c.threads);
  for (size_t l = 0; l < L; ++l)
    std::memcpy(c.outputs[3 * l].f32(), c.outputs[3 * l + 1].f32(), static_cast<size_t>(tArgs[l].hidden) * 4);
  return Ok{};
}

// Transposed convolution: every input element adds its weighted taps to the full-size result,
// which the padding then crops (and output_shape may extend with bias-only positions).
Status op_conv_transpose(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* w = c.in("weight");
  const Tensor* b = c.in("bias");
  SONVEXA_TRY(requireFloat(c, {x, w, b}));
  SONVEXA_ARG(groups, c.intArg("groups", 1));
  SONVEXA_ARG(type, c.stringArg("pad_type", "valid"));
  SONVEXA_ARG(pads, c.intsArg("pad"));
  SONVEXA_ARG(strides, c.intsArg("strides"));
  SONVEXA_ARG(dils, c.intsArg("dilations"));
  SONVEXA_ARG(outputShape, c.intsArg("output_shape"));
  const int s = x->rank() - 2;
  SONVEXA_CHECK(c, s >= 1 && s <= 2, "only 1-D and 2-D spatial inputs are supported");
  SONVEXA_CHECK(c, w->rank() == x->rank(), "weight must be [C_in, C_out/groups, *kernel]");
  const int64_t N = x->dim(0), cin = x->dim(1);
  SONVEXA_CHECK(c, groups >= 1 && w->dim(0) == cin && cin % groups == 0,
                "channels do not fit the groups: x " + shapeText(x->shape()) + ", weight " + shapeText(w->shape()));
  const int64_t coutG = w->dim(1), cout = coutG * groups;
  if (b) SONVEXA_CHECK(c, b->numel() == cout, "bias size differs from the output channels");
  if (strides.empty()) strides.assign(static_cast<size_t>(s), 1);
  if (dils.empty()) dils.assign(static_cast<size_t>(s), 1);
  SONVEXA_CHECK(c, static_cast<int>(strides.size()) == s && static_cast<int>(dils.size()) == s,
                "strides/dilations need one entry per spatial dim");
  SONVEXA_CHECK(c, outputShape.empty() || static_cast<int>(outputShape.size()) == x->rank(),
                "output_shape must give every dim of the result");
  // Per spatial dim (padded to two, the first of size 1 for 1-D): sizes, kernel, crop.
  int64_t in[2] = {1, 1}, k[2] = {1, 1}, st[2] = {1, 1}, dl[2] = {1, 1}, begin[2] = {0, 0}, out[2] = {1, 1};
  for (int d = 0; d < s; ++d) {
    const size_t u = static_cast<size_t>(d);
    const int e = 2 - s + d;
    in[e] = x->dim(2 + d);
    k[e] = w->dim(2 + d);
    st[e] = strides[u];
    dl[e] = dils[u];
    SONVEXA_CHECK(c, st[e] >= 1 && dl[e] >= 1 && k[e] >= 1, "strides, dilations and kernel sizes must be positive");
    // Bounded like the result, so that no position arithmetic below can overflow.
    SONVEXA_CHECK(c, st[e] <= (int64_t{1} << 24) && dl[e] <= (int64_t{1} << 24), "stride or dilation out of range");
    const int64_t full = (in[e] - 1) * st[e] + (k[e] - 1) * dl[e] + 1;
    if (type == "valid") {
      out[e] = full;
    } else if (type == "custom") {
      SONVEXA_CHECK(c, pads.size() == 2 * static_cast<size_t>(s), "pad needs two entries per spatial dim");
      SONVEXA_CHECK(c, pads[2 * u] >= 0 && pads[2 * u + 1] >= 0, "negative pad");
      begin[e] = pads[2 * u];
      out[e] = full - pads[2 * u] - pads[2 * u + 1];
    } else if (type == "same") {
      out[e] = in[e] * st[e];
    } else {
      return c.fail("unknown pad_type '" + type + "'");
    }
    if (!outputShape.empty()) out[e] = outputShape[static_cast<size_t>(2 + d)];
    if (type == "same") begin[e] = std::max<int64_t>(0, (full - out[e]) / 2);
    SONVEXA_CHECK(c, out[e] >= 1 && out[e] <= (int64_t{1} << 24), "output size out of range");
  }
  SONVEXA_CHECK(c, outputShape.empty() || (outputShape[0] == N && outputShape[1] == cout),
                "output_shape differs from the batch and output channels");
  Shape os = {N, cout};
  for (int d = 0; d < s; ++d) os.push_back(out[2 - s + d]);
  SONVEXA_CHECK(c, resultFits(os), "result " + shapeText(os) + " is too large");
  ConvGeometry g;
  g.batch = N;
  g.cin = cin;
  g.cout = cout;
  g.groups = groups;
  g.inH = in[0], g.inW = in[1], g.outH = out[0], g.outW = out[1];
  g.kH = k[0], g.kW = k[1], g.strideH = st[0], g.strideW = st[1];
  g.dilH = dl[0], g.dilW = dl[1], g.padTop = begin[0], g.padLeft = begin[1];
  Tensor o = Tensor::uninitialised(x->dtype(), os);
  c.kernels->convTranspose(g, x->f32(), w->f32(), b ? b->f32() : nullptr, o.f32(), c.threads);
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// The two einsum forms the converter leaves in place: "nchw,nwhu->nchu" and "chw,whr->chr"
// (letters may differ). The contraction runs over a's last dim and b's third from last; n and h
// broadcast when one side has size 1.
Status op_einsum(OpCall& c) {
  const auto* values = c.tuple("values");
  SONVEXA_CHECK(c, values && values->size() == 2, "values must be two tensors");
  const Tensor* a = (*values)[0];
  const Tensor* b = (*values)[1];
  SONVEXA_TRY(requireFloat(c, {a, b}));
  SONVEXA_ARG(eq, c.stringArg("equation", ""));
  std::string e;
  for (char ch : eq)
    if (ch != ' ') e += ch;
  const auto arrow = e.find("->");
  const auto comma = e.find(',');
  SONVEXA_CHECK(c, arrow != std::string::npos && comma < arrow, "equation '" + eq + "' is not 'a,b->out'");
  const std::string ea = e.substr(0, comma), eb = e.substr(comma + 1, arrow - comma - 1), eo = e.substr(arrow + 2);
  const bool four = ea.size() == 4;
  const bool shapeOk = four ? (eb.size() == 4 && eo.size() == 4 && eb[0] == ea[0] && eb[1] == ea[3] && eb[2] == ea[2] &&
                               eo[0] == ea[0] && eo[1] == ea[1] && eo[2] == ea[2] && eo[3] == eb[3])
                            : (ea.size() == 3 && eb.size() == 3 && eo.size() == 3 && eb[0] == ea[2] && eb[1] == ea[1] &&
                               eo[0] == ea[0] && eo[1] == ea[1] && eo[2] == eb[2]);
  std::string letters = four ? ea + eb[3] : ea + eb[2];
  std::sort(letters.begin(), letters.end());
  SONVEXA_CHECK(c, shapeOk && std::adjacent_find(letters.begin(), letters.end()) == letters.end(),
                "equation '" + eq + "' is not one of the forms nchw,nwhu->nchu or chw,whr->chr");
  SONVEXA_CHECK(c, a->rank() == static_cast<int>(ea.size()) && b->rank() == static_cast<int>(eb.size()),
                "operand ranks differ from the equation");
  // View both forms as rank 4 with n = 1 for the rank-3 one.
  const auto d4 = [&](const Tensor& t, int i) { return four ? t.dim(i) : (i == 0 ? 1 : t.dim(i - 1)); };
  const int64_t na = d4(*a, 0), C = d4(*a, 1), ha = d4(*a, 2), W = d4(*a, 3);
  const int64_t nb = d4(*b, 0), hb = d4(*b, 2), U = d4(*b, 3);
  SONVEXA_CHECK(c, d4(*b, 1) == W, "the contracted sizes differ");
  SONVEXA_CHECK(c, (na == nb || na == 1 || nb == 1) && (ha == hb || ha == 1 || hb == 1), "sizes do not broadcast");
  const int64_t N = std::max(na, nb), H = std::max(ha, hb);
  Shape os = four ? Shape{N, C, H, U} : Shape{C, H, U};
  SONVEXA_CHECK(c, resultFits(os), "result " + shapeText(os) + " is too large");
  Tensor o = Tensor::allocate(a->dtype(), os);
  for (int64_t n = 0; n < N; ++n)
    for (int64_t ch = 0; ch < C; ++ch)
      for (int64_t h = 0; h < H; ++h)
        for (int64_t u = 0; u < U; ++u) {
          double sum = 0;
          const float* ap = a->f32() + ((std::min(n, na - 1) * C + ch) * ha + std::min(h, ha - 1)) * W;
          for (int64_t w = 0; w < W; ++w)
            sum += static_cast<double>(ap[w]) *
                   b->f32()[((std::min(n, nb - 1) * W + w) * hb + std::min(h, hb - 1)) * U + u];
          o.f32()[((n * C + ch) * H + h) * U + u] = static_cast<float>(sum);
        }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// gru and rnn: one hidden state, weights with the gate blocks stacked by rows.
struct RecurrentArgs {
  const Tensor* x;
  const Tensor* h0;
  int64_t S, B, I, H;
  bool backward, outputSequence;
};

Outcome<RecurrentArgs> recurrentArgs(OpCall& c, int64_t blocks) {
  RecurrentArgs r;
  r.x = c.in("x");
  r.h0 = c.in("initial_h");
  const Tensor* wih = c.in("weight_ih");
  const Tensor* whh = c.in("weight_hh");
  SONVEXA_TRY(requireFloat(c, {r.x, r.h0, wih, whh, c.in("bias"), c.in("input_bias")}));
  SONVEXA_ARG(direction, c.stringArg("direction", "forward"));
  SONVEXA_ARG(outputSequence, c.boolArg("output_sequence", false));
  SONVEXA_CHECK(c, direction == "forward" || direction == "reverse", "direction must be forward or reverse");
  SONVEXA_CHECK(c, r.x->rank() == 3, "x must be [seq, batch, input]");
  r.S = r.x->dim(0);
  r.B = r.x->dim(1);
  r.I = r.x->dim(2);
  SONVEXA_CHECK(c, whh->rank() == 2 && whh->dim(0) == blocks * whh->dim(1),
                "weight_hh must be [" + std::to_string(blocks) + "H, H]");
  r.H = whh->dim(1);
  SONVEXA_CHECK(c, wih->shape() == (Shape{blocks * r.H, r.I}),
                "weight_ih must be [" + std::to_string(blocks) + "H, input]");
  for (const char* name : {"bias", "input_bias"})
    if (const Tensor* t = c.in(name))
      SONVEXA_CHECK(c, t->numel() == blocks * r.H,
                    std::string(name) + " must have " + std::to_string(blocks) + "H values");
  SONVEXA_CHECK(c, r.h0->numel() == r.B * r.H, "initial_h must be [batch, H]");
  r.backward = direction == "reverse";
  r.outputSequence = outputSequence;
  return r;
}

// Runs `step(x_t, h)` over the sequence of every batch entry and gives the two results of gru
// and rnn: the states in processing order (or only the last) and the last state.
template <class Step>
void recurrence(OpCall& c, const RecurrentArgs& r, const Step& step) {
  const int64_t H = r.H;
  Tensor seq = Tensor::allocate(r.x->dtype(), {r.outputSequence ? r.S : 1, r.B, H});
  Tensor last = Tensor::allocate(r.x->dtype(), {r.B, H});
  std::vector<float> h(static_cast<size_t>(H));
  for (int64_t b = 0; b < r.B; ++b) {
    std::copy_n(r.h0->f32() + b * H, H, h.begin());
    for (int64_t i = 0; i < r.S; ++i) {
      const int64_t t = r.backward ? r.S - 1 - i : i;
      step(r.x->f32() + (t * r.B + b) * r.I, h);
      if (r.outputSequence) std::copy(h.begin(), h.end(), seq.f32() + (i * r.B + b) * H);
    }
    std::copy(h.begin(), h.end(), last.f32() + b * H);
    if (!r.outputSequence) std::copy(h.begin(), h.end(), seq.f32() + b * H);
  }
  c.outputs.push_back(std::move(seq));
  c.outputs.push_back(std::move(last));
}

// y[j] = Σ_k w[row0 + j, k]·v[k] for the H rows of one gate block.
void blockProduct(const Tensor& w, int64_t row0, int64_t H, const float* v, int64_t K, float* y) {
  for (int64_t j = 0; j < H; ++j) {
    const float* wr = w.f32() + (row0 + j) * K;
    double s = 0;
    for (int64_t k = 0; k < K; ++k) s += static_cast<double>(wr[k]) * v[k];
    y[j] = static_cast<float>(s);
  }
}

Status op_gru(OpCall& c) {
  SONVEXA_ARG(r, recurrentArgs(c, 3));
  SONVEXA_ARG(sigma, activation(c, "recurrent_activation", "sigmoid"));
  SONVEXA_ARG(phi, activation(c, "activation", "tanh"));
  SONVEXA_ARG(resetAfter, c.boolArg("reset_after", false));
  SONVEXA_CHECK(c, c.opset >= 18 || (!c.has("reset_after") && !c.has("input_bias")),
                "reset_after and input_bias need opset ios18");
  const Tensor* wih = c.in("weight_ih");
  const Tensor* whh = c.in("weight_hh");
  const Tensor* bias = c.in("bias");
  const Tensor* inBias = c.in("input_bias");
  const int64_t H = r.H;
  const size_t uH = static_cast<size_t>(H);
  std::vector<float> xr(3 * uH), hr(3 * uH), rh(uH), reset(uH), update(uH);
  const auto bv = [](const Tensor* t, int64_t i) { return t ? t->f32()[i] : 0.0f; };
  // Blocks by rows: reset r, candidate o, update z.
  recurrence(c, r, [&](const float* xt, std::vector<float>& h) {
    for (int64_t blk = 0; blk < 3; ++blk) blockProduct(*wih, blk * H, H, xt, r.I, xr.data() + blk * H);
    blockProduct(*whh, 0, H, h.data(), H, hr.data());
    blockProduct(*whh, 2 * H, H, h.data(), H, hr.data() + 2 * H);
    for (int64_t j = 0; j < H; ++j) {
      const size_t u = static_cast<size_t>(j);
      reset[u] = sigma(xr[u] + hr[u] + bv(bias, j) + bv(inBias, j));
      update[u] = sigma(xr[u + 2 * uH] + hr[u + 2 * uH] + bv(bias, 2 * H + j) + bv(inBias, 2 * H + j));
    }
    float* candidate = hr.data() + H;
    if (resetAfter) {
      blockProduct(*whh, H, H, h.data(), H, candidate);
      for (int64_t j = 0; j < H; ++j)
        candidate[j] = phi(xr[static_cast<size_t>(H + j)] + bv(inBias, H + j) +
                           reset[static_cast<size_t>(j)] * (candidate[j] + bv(bias, H + j)));
    } else {
      for (size_t j = 0; j < uH; ++j) rh[j] = reset[j] * h[j];
      blockProduct(*whh, H, H, rh.data(), H, candidate);
      for (int64_t j = 0; j < H; ++j)
        candidate[j] = phi(xr[static_cast<size_t>(H + j)] + candidate[j] + bv(bias, H + j));
    }
    for (size_t j = 0; j < uH; ++j) h[j] = (1 - update[j]) * candidate[j] + update[j] * h[j];
  });
  return Ok{};
}

Status op_rnn(OpCall& c) {
  SONVEXA_ARG(r, recurrentArgs(c, 1));
  SONVEXA_ARG(phi, activation(c, "activation", "tanh"));
  const Tensor* wih = c.in("weight_ih");
  const Tensor* whh = c.in("weight_hh");
  const Tensor* bias = c.in("bias");
  const int64_t H = r.H;
  std::vector<float> xw(static_cast<size_t>(H)), hw(static_cast<size_t>(H));
  recurrence(c, r, [&](const float* xt, std::vector<float>& h) {
    blockProduct(*wih, 0, H, xt, r.I, xw.data());
    blockProduct(*whh, 0, H, h.data(), H, hw.data());
    for (int64_t j = 0; j < H; ++j) {
      const size_t u = static_cast<size_t>(j);
      h[u] = phi(xw[u] + hw[u] + (bias ? bias->f32()[j] : 0.0f));
    }
  });
  return Ok{};
}

std::string knownText(const KnownValue& v) {
  if (v.rank < 0) return "[?...]";
  std::string s = "[";
  for (size_t i = 0; i < v.dims.size(); ++i)
    s += (i ? ", " : "") + (v.dims[i] < 0 ? std::string("?") : std::to_string(v.dims[i]));
  return s + "]";
}

// The sizes a product's operands are declared with: float operands whose inner sizes agree and
// whose batch dims broadcast, and a declared result of the rows and columns they give. `heads`:
// the heads product, whose operands have rank 2 to 4 (rank 4 when kept as heads).
Status checkProduct(const PlanCheck& c, bool heads) {
  const KnownValue* x = c.in("x");
  const KnownValue* y = c.in("y");
  if (!x || !y) return Ok{};
  if (x->storage != Storage::F32 || y->storage != Storage::F32) return c.fail("operands must be float tensors");
  const auto tx = c.intConst("transpose_x", 0), ty = c.intConst("transpose_y", 0);
  const auto xh = c.intConst("x_heads", 0), yh = c.intConst("y_heads", 0), oh = c.intConst("out_heads", 0);
  if (!tx || !ty || !xh || !yh || !oh) return Ok{};
  for (const auto& [v, kept] : {std::pair{x, *xh != 0}, std::pair{y, *yh != 0}}) {
    if (v->rank == 0) return c.fail("operands need rank 1 or more");
    if (heads && v->rank >= 0 && (kept ? v->rank != 4 : v->rank < 2 || v->rank > 4))
      return c.unsupported("operands " + knownText(*x) + " and " + knownText(*y) + " do not fit a product of heads");
  }
  if ((x->rank == 1 && *tx) || (y->rank == 1 && *ty)) return c.fail("cannot transpose a vector");
  if (x->rank < 0 || y->rank < 0) return Ok{};
  // Each operand as [batch..., rows, cols], a vector as one row (x) or one column (y).
  const auto logical = [](const KnownValue& v, bool kept, bool isX) {
    KnownValue l = v;
    if (kept) l.dims = {v.dims[0], v.dims[2], v.dims[1], v.dims[3]};
    if (v.rank == 1) l.dims.insert(isX ? l.dims.begin() : l.dims.end(), 1);
    l.rank = static_cast<int64_t>(l.dims.size());
    return l;
  };
  const KnownValue a = logical(*x, *xh, true), b = logical(*y, *yh, false);
  const int64_t M = *tx ? a.dim(-1) : a.dim(-2), K = *tx ? a.dim(-2) : a.dim(-1);
  const int64_t K2 = *ty ? b.dim(-1) : b.dim(-2), N = *ty ? b.dim(-2) : b.dim(-1);
  if (K >= 0 && K2 >= 0 && K != K2) return c.fail("inner sizes differ: " + knownText(*x) + " x " + knownText(*y));
  KnownValue ab = a, bb = b;
  ab.dims.resize(ab.dims.size() - 2);
  bb.dims.resize(bb.dims.size() - 2);
  ab.rank -= 2;
  bb.rank -= 2;
  SONVEXA_TRY(checkBroadcast(c, ab, bb));
  if (c.outputs.size() != 1 || c.outputs[0].rank < 0) return Ok{};
  const KnownValue& o = c.outputs[0];
  const int64_t rank = std::max(ab.rank, bb.rank) + (x->rank > 1 ? 1 : 0) + (y->rank > 1 ? 1 : 0);
  const int64_t om = x->rank > 1 ? o.dim(*oh ? 1 : rank - (y->rank > 1 ? 2 : 1)) : -1;
  const int64_t on = y->rank > 1 ? o.dim(-1) : -1;
  if (o.rank != rank || (M >= 0 && om >= 0 && om != M) || (N >= 0 && on >= 0 && on != N))
    return c.fail(knownText(*x) + " x " + knownText(*y) + " cannot give the declared result " + knownText(o));
  return Ok{};
}

Status check_matmul(const PlanCheck& c) { return checkProduct(c, false); }
Status check_matmul_heads(const PlanCheck& c) { return checkProduct(c, true); }

Status check_linear(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  const KnownValue* w = c.in("weight");
  const KnownValue* b = c.in("bias");
  if (!x || !w) return Ok{};
  for (const KnownValue* v : {x, w, b})
    if (v && v->storage != Storage::F32) return c.fail("inputs must be float tensors");
  if (x->rank == 0 || (w->rank >= 0 && w->rank != 2)) return c.fail("x needs rank 1 or more and weight rank 2");
  if (x->dim(-1) >= 0 && w->dim(1) >= 0 && x->dim(-1) != w->dim(1))
    return c.fail("weight " + knownText(*w) + " for inputs " + knownText(*x));
  if (b && b->fixed() && w->dim(0) >= 0 && shapeNumel(Shape(b->dims.begin(), b->dims.end())) != w->dim(0))
    return c.fail("bias " + knownText(*b) + " for a weight " + knownText(*w));
  return Ok{};
}

// A convolution's x, weight and groups: 1-D or 2-D, the weight's rank x's, and channels that
// fit the groups. `channelsLast`: x is [N, T, C] (the planner's depthwise rows).
Status checkConv(const PlanCheck& c, const char* prefix, const KnownValue* x, bool channelsLast) {
  const std::string pre = prefix;
  const KnownValue* w = c.in(pre + "weight");
  const KnownValue* b = c.in(pre + "bias");
  if (!x || !w) return Ok{};
  for (const KnownValue* v : {x, w, b})
    if (v && v->storage != Storage::F32) return c.fail("inputs must be float tensors");
  if (x->rank >= 0 && (x->rank < 3 || x->rank > 4))
    return c.unsupported("only 1-D and 2-D spatial inputs are supported, not " + knownText(*x));
  if (x->rank >= 0 && w->rank >= 0 && w->rank != x->rank)
    return c.fail("weight " + knownText(*w) + " for x " + knownText(*x));
  if (const Tensor* t = c.constant(pre + "pad_type"); t && t->storage() == Storage::Str && t->numel() == 1) {
    const std::string& type = t->str()[0];
    if (type != "valid" && type != "custom" && type != "same" && type != "same_lower")
      return c.fail("unknown pad_type '" + type + "'");
  }
  const auto groups = c.intConst(pre + "groups", 1);
  const int64_t cin = x->dim(channelsLast ? -1 : 1), cout = w->dim(0);
  if (groups && cin >= 0 && w->dim(1) >= 0 && cout >= 0 &&
      (*groups < 1 || cin % *groups != 0 || cout % *groups != 0 || w->dim(1) * *groups != cin))
    return c.fail("channels do not fit the groups: x " + knownText(*x) + ", weight " + knownText(*w));
  if (b && b->fixed() && cout >= 0 && shapeNumel(Shape(b->dims.begin(), b->dims.end())) != cout)
    return c.fail("bias " + knownText(*b) + " for " + std::to_string(cout) + " output channels");
  return Ok{};
}

Status check_conv(const PlanCheck& c) { return checkConv(c, "", c.in("x"), false); }
Status check_depthwise_rows(const PlanCheck& c) {
  if (const KnownValue* x = c.in("x"); x && x->rank >= 0 && x->rank != 3)
    return c.fail("needs x [N, T, C], not " + knownText(*x));
  return checkConv(c, "", c.in("x"), true);
}
Status check_conv_then_depthwise(const PlanCheck& c) {
  SONVEXA_TRY(checkConv(c, "", c.in("x"), false));
  const KnownValue* w = c.in("weight");
  const KnownValue* w2 = c.in("dw_weight");
  if (!w || !w2) return Ok{};
  // The second reads the first's result: its channels are the first one's outputs.
  KnownValue mid;
  mid.rank = 4;
  mid.dims = {-1, w->dim(0), -1, -1};
  if (c.in("x") && c.in("x")->rank >= 0 && c.in("x")->rank != 4) return c.fail("needs 2-D convolutions");
  return checkConv(c, "dw_", &mid, false);
}

// One LSTM layer's operands: x [seq, batch, input], weights [4H, input] and [4H, H].
Status checkLstmLayer(const PlanCheck& c, const KnownValue& x, const KnownValue& wi, const KnownValue& wh) {
  if (x.storage != Storage::F32 || wi.storage != Storage::F32 || wh.storage != Storage::F32)
    return c.fail("inputs must be float tensors");
  if (x.rank >= 0 && x.rank != 3) return c.fail("x must be [seq, batch, input], not " + knownText(x));
  if (wh.rank >= 0 && (wh.rank != 2 || (wh.dim(0) >= 0 && wh.dim(1) >= 0 && wh.dim(0) != 4 * wh.dim(1))))
    return c.fail("weight_hh must be [4H, H], not " + knownText(wh));
  if (wi.rank >= 0 && (wi.rank != 2 || (wi.dim(0) >= 0 && wh.dim(0) >= 0 && wi.dim(0) != wh.dim(0)) ||
                       (x.dim(2) >= 0 && wi.dim(1) >= 0 && wi.dim(1) != x.dim(2))))
    return c.fail("weight_ih " + knownText(wi) + " does not fit x " + knownText(x) + " and weight_hh " + knownText(wh));
  return Ok{};
}

Status check_lstm(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  const KnownValue* wi = c.in("weight_ih");
  const KnownValue* wh = c.in("weight_hh");
  if (!x || !wi || !wh) return Ok{};
  for (const char* name : {"recurrent_activation", "cell_activation", "activation", "direction"}) {
    const Tensor* t = c.constant(name);
    if (!t || t->storage() != Storage::Str || t->numel() != 1) continue;
    std::string v = t->str()[0];
    const bool direction = std::string_view(name) == "direction";  // spelt exactly; activations in any case
    if (!direction)
      for (auto& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const bool known = direction ? v == "forward" || v == "reverse" || v == "bidirectional"
                                 : v == "sigmoid" || v == "tanh" || v == "relu" || v == "linear" ||
                                       v == "hard_sigmoid" || v == "scaled_tanh" || v == "sigmoid_hard";
    if (!known) return c.fail("unknown " + std::string(name) + " '" + t->str()[0] + "'");
  }
  return checkLstmLayer(c, *x, *wi, *wh);
}

// Stacked layers: each layer's x is the h of the one below.
Status check_lstm_stack(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  const auto* wi = c.tuple("weight_ih");
  const auto* wh = c.tuple("weight_hh");
  if (!x || !wi || !wh || wi->size() != wh->size()) return c.fail("needs one weight_ih and weight_hh per layer");
  KnownValue in = *x;
  if (in.rank >= 0 && (in.rank != 3 || in.dim(0) > 1 || in.dim(1) > 1))
    return c.fail("x must be [1, 1, input], not " + knownText(in));
  for (size_t l = 0; l < wi->size(); ++l) {
    SONVEXA_TRY(checkLstmLayer(c, in, (*wi)[l], (*wh)[l]));
    in.rank = 3;
    in.dims = {1, 1, (*wh)[l].dim(1)};
  }
  return Ok{};
}

}  // namespace

void registerLinalgOps(std::vector<OpSpec>& ops) {
  ops.push_back({"linear", op_linear, {"x", "weight"}, {}, true, check_linear});
  ops.push_back({"matmul", op_matmul, {"x", "y"}, {"transpose_x", "transpose_y"}, true, check_matmul});
  ops.push_back({"scaled_dot_product_attention", op_sdpa, {"query", "key", "value"}, {}});
  ops.push_back(
      {"conv", op_conv, {"x", "weight"}, {"strides", "pad_type", "pad", "dilations", "groups"}, true, check_conv});
  ops.push_back({"max_pool",
                 pool<0>,
                 {"x", "kernel_sizes", "pad_type"},
                 {"kernel_sizes", "strides", "pad_type", "pad", "ceil_mode"}});
  ops.push_back({"avg_pool",
                 pool<1>,
                 {"x", "kernel_sizes", "pad_type"},
                 {"kernel_sizes", "strides", "pad_type", "pad", "ceil_mode", "exclude_padding_from_average"}});
  ops.push_back(
      {"l2_pool", pool<2>, {"x", "kernel_sizes", "pad_type"}, {"kernel_sizes", "strides", "pad_type", "pad"}});
  ops.push_back(
      {"lstm",
       op_lstm,
       {"x", "initial_h", "initial_c", "weight_ih", "weight_hh"},
       {"weight_ih", "weight_hh", "bias", "peephole", "weight_ih_back", "weight_hh_back", "bias_back", "peephole_back",
        "direction", "output_sequence", "recurrent_activation", "cell_activation", "activation", "clip"},
       true,
       check_lstm});
  ops.push_back({"conv_transpose",
                 op_conv_transpose,
                 {"x", "weight"},
                 {"strides", "pad_type", "pad", "dilations", "groups", "output_shape"}});
  ops.push_back({"einsum", op_einsum, {"values", "equation"}, {"equation"}});
  ops.push_back({"gru",
                 op_gru,
                 {"x", "initial_h", "weight_ih", "weight_hh"},
                 {"weight_ih", "weight_hh", "bias", "input_bias", "direction", "output_sequence",
                  "recurrent_activation", "activation", "reset_after"}});
  ops.push_back({"rnn",
                 op_rnn,
                 {"x", "initial_h", "weight_ih", "weight_hh"},
                 {"weight_ih", "weight_hh", "bias", "direction", "output_sequence", "activation"}});
}

const OpSpec& matmulHeadsSpec() {
  static const OpSpec spec{"matmul",
                           op_matmul_heads,
                           {"x", "y"},
                           {"transpose_x", "transpose_y", "x_heads", "y_heads", "out_heads", "out_band",
                            "out_band_width", "x_softmax", "x_scale", "x_rows", "x_bias"},
                           true,
                           check_matmul_heads};
  return spec;
}

const OpSpec& lstmStackSpec() {
  static const OpSpec spec{"lstm",
                           op_lstm_stack,
                           {"x", "initial_h", "initial_c", "weight_ih", "weight_hh"},
                           {"weight_ih", "weight_hh", "bias"},
                           true,
                           check_lstm_stack};
  return spec;
}

const OpSpec& convStackSpec() {
  static const OpSpec spec{
      "conv", op_conv_stack, {"x", "weight", "layout", "residual_of"}, {"weight", "bias", "layout", "residual_of"}};
  return spec;
}

const OpSpec& convThenDepthwiseSpec() {
  static const OpSpec spec{"conv",
                           op_conv_then_depthwise,
                           {"x", "weight", "dw_weight"},
                           {"strides", "pad_type", "pad", "dilations", "groups", "dw_strides", "dw_pad_type", "dw_pad",
                            "dw_dilations", "dw_groups"},
                           true,
                           check_conv_then_depthwise};
  return spec;
}

const OpSpec& depthwiseRowsSpec() {
  static const OpSpec spec{
      "conv", op_depthwise_rows,   {"x", "weight"}, {"strides", "pad_type", "pad", "dilations", "groups"},
      true,   check_depthwise_rows};
  return spec;
}

}  // namespace sonvexa::runtime::internal
