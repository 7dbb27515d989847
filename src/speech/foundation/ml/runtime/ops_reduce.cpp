/*
 * Turns axis reductions, softmax and the normalisation ops into loops over contiguous rows or
 * calls to the kernels behind c.kernels. The reductions, argmax and argmin go through toRows,
 * which puts the reduced dims last so that row r starts at flat element r * reduced. Softmax and
 * layer norm hand trailing axes straight to a kernel and treat other axes apart, by strided loops
 * or by permuting there and back. The check_ functions test at planning time what is already known
 * of shapes and types, and the ops repeat those tests on real tensors. registerReduceOps fills the
 * op table, while two fused steps are reached through their own spec functions.
 */
#include <algorithm>
#include <cmath>

#include "speech/foundation/ml/runtime/internal/op_kernel.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime::internal {
namespace {

// Chosen as a template argument, so the branches in reduce are settled at compile time and cost
// nothing per element.
enum class Red { Sum, Mean, Prod, Max, Min, SumSquare, L1, L2, LogSum, LogSumExp };

// Moves the reduced axes last (as a copy when needed) so every reduction runs over contiguous rows.
struct Rows {
  // Must be addressed flat, as r * reduced + i: the tensor keeps the dims of x or of its
  // permutation and is not reshaped to two dims.
  Tensor data;  // [outer, reduced]
  // Both start at 1, so a scalar becomes one row of one element, and so does a reduction over no
  // dims.
  int64_t outer = 1, reduced = 1;
  Shape outShape;
};

// Splits the dims into kept and reduced ones and multiplies each group up. For x of [2, 3, 4] and
// axes {1}, perm is {0, 2, 1}, outer is 8, reduced is 3 and outShape is {2, 4}, or {2, 1, 4} with
// keepDims. The axes come by value because normAxis rewrites negative entries in place.
Outcome<Rows> toRows(OpCall& c, const Tensor& x, std::vector<int64_t> axes, bool keepDims) {
  const int r = x.rank();
  // An empty axes list marks all dims as reduced, so leaving axes out gives one row that covers
  // the whole tensor.
  std::vector<bool> red(static_cast<size_t>(r), axes.empty());
  for (auto& a : axes) {
    if (!normAxis(a, r)) return c.fail("axis out of range");
    // A repeated axis sets the same flag again, so its dim still enters the reduced product once.
    red[static_cast<size_t>(a)] = true;
  }
  Rows rows;
  std::vector<int64_t> perm;
  for (int d = 0; d < r; ++d)
    if (!red[static_cast<size_t>(d)]) {
      perm.push_back(d);
      rows.outer *= x.dim(d);
      rows.outShape.push_back(x.dim(d));
    } else if (keepDims) {
      rows.outShape.push_back(1);
    }
  if (keepDims) {
    rows.outShape.clear();
    for (int d = 0; d < r; ++d) rows.outShape.push_back(red[static_cast<size_t>(d)] ? 1 : x.dim(d));
  }
  // The reduced dims join perm after the kept ones and in ascending order, which makes them the
  // fastest-moving dims and each row one run of elements.
  for (int d = 0; d < r; ++d)
    if (red[static_cast<size_t>(d)]) {
      perm.push_back(d);
      rows.reduced *= x.dim(d);
    }
  // Axes that are already last, such as {1, 2} of rank 3, leave perm as 0, 1, 2, and the
  // permutation is skipped.
  bool identity = true;
  for (size_t i = 0; i < perm.size(); ++i) identity = identity && perm[i] == static_cast<int64_t>(i);
  rows.data = identity ? x : permuteTensor(x, perm, c.threads);
  return rows;
}

// Folds each row from toRows into one double and stores it as element r of the result, which has
// x's dtype. Work that needs the whole row, such as the mean's division or a root or log, comes
// after the element loop.
template <Red K>
Status reduce(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() == Storage::F32 || x->storage() == Storage::I32, "x must be numeric");
  SONVEXA_ARG(axes, c.intsArg("axes"));
  SONVEXA_ARG(keep, c.boolArg("keep_dims", false));
  SONVEXA_ARG(rows, toRows(c, *x, axes, keep));
  Tensor o = Tensor::allocate(x->dtype(), rows.outShape);
  for (int64_t r = 0; r < rows.outer; ++r) {
    // The accumulator starts at the neutral value of the operation, so the first element needs no
    // special case. It is also what an empty row yields for a float sum (0), product (1), maximum
    // (-inf) or minimum (+inf).
    double acc = K == Red::Prod ? 1.0 : K == Red::Max ? -INFINITY : K == Red::Min ? INFINITY : 0.0;
    double mx = -INFINITY;
    // The row maximum must be known before the summing loop, because it is subtracted from each
    // exponent. For {1000, 1000} the sum is then exp(0) + exp(0) = 2 and the result 1000 + log 2,
    // about 1000.693, where exp(1000) itself would overflow a double.
    if constexpr (K == Red::LogSumExp)
      for (int64_t i = 0; i < rows.reduced; ++i) mx = std::max(mx, rows.data.at(r * rows.reduced + i));
    for (int64_t i = 0; i < rows.reduced; ++i) {
      const double v = rows.data.at(r * rows.reduced + i);
      if constexpr (K == Red::Sum || K == Red::Mean || K == Red::LogSum) acc += v;
      if constexpr (K == Red::Prod) acc *= v;
      if constexpr (K == Red::Max) acc = std::max(acc, v);
      if constexpr (K == Red::Min) acc = std::min(acc, v);
      // L2 shares the sum of squares and differs just in the square root taken after the loop.
      if constexpr (K == Red::SumSquare || K == Red::L2) acc += v * v;
      if constexpr (K == Red::L1) acc += std::fabs(v);
      if constexpr (K == Red::LogSumExp) acc += std::exp(v - mx);
    }
    if constexpr (K == Red::Mean) {
      // The mean of an empty row is NaN instead of a division by zero count.
      acc = rows.reduced ? acc / static_cast<double>(rows.reduced) : NAN;
      // Integer means round toward zero: {-3, -4} averages to -3.5 and becomes -3.
      if (x->storage() == Storage::I32) acc = std::trunc(acc);
    }
    if constexpr (K == Red::L2) acc = std::sqrt(acc);
    // The log is taken of the finished sum, so a zero sum gives -inf and a negative one NaN.
    if constexpr (K == Red::LogSum) acc = std::log(acc);
    // Adds back the maximum that was taken out of the exponents. An empty row has mx = -inf and
    // log(0) = -inf, so the result is -inf.
    if constexpr (K == Red::LogSumExp) acc = mx + std::log(acc);
    o.set(r, acc);
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Finds the index of the largest or smallest value along one axis. Float rows and other storage
// take separate loops that must keep the same rule for ties and NaN, so a change to one belongs in
// the other too.
template <bool Max>
Status argReduce(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(axis, c.intArg("axis", -1));
  SONVEXA_ARG(keep, c.boolArg("keep_dims", false));
  SONVEXA_CHECK(c, normAxis(axis, x->rank()), "axis out of range");
  // Both loops below start from the row's first element, so an axis of length 0 has to be refused
  // before they run.
  SONVEXA_CHECK(c, x->dim(static_cast<int>(axis)) > 0, "empty axis");
  SONVEXA_ARG(indexType, c.stringArg("output_dtype", "int32"));
  SONVEXA_CHECK(c, !c.has("output_dtype") || c.opset >= 17, "output_dtype needs opset ios17 or later");
  SONVEXA_CHECK(c, indexType == "int32" || indexType == "uint16", "output_dtype must be \"int32\" or \"uint16\"");
  // An axis of 65536 elements has 65535 as its last index, the largest value a uint16 holds.
  SONVEXA_CHECK(c, indexType == "int32" || x->dim(static_cast<int>(axis)) <= 65536,
                "the axis is too long for uint16 indices");
  SONVEXA_ARG(rows, toRows(c, *x, {axis}, keep));
  // Dereferencing the looked-up type relies on the check above having narrowed the name to int32
  // or uint16.
  Tensor o = Tensor::allocate(*dtypeFromName(indexType), rows.outShape);
  if (rows.data.storage() == Storage::F32) {
    // Float rows (a joint step's logits) read directly: the element accessor per value cost
    // more than the rest of the step's small ops together. Same rule as below.
    for (int64_t r = 0; r < rows.outer; ++r) {
      const float* row = rows.data.f32() + r * rows.reduced;
      int64_t best = 0;
      float bv = row[0];
      // The scan ends once the best value is NaN, so the first NaN decides: {1, NaN, 3} gives 1.
      // The strict comparison keeps the earlier of two equal values, so argmax of {2, 5, 5} is 1
      // as well.
      for (int64_t i = 1; i < rows.reduced && !std::isnan(bv); ++i) {
        const float v = row[i];
        if (std::isnan(v) || (Max ? v > bv : v < bv)) {
          bv = v;
          best = i;
        }
      }
      o.set(r, static_cast<double>(best));
    }
    c.outputs.push_back(std::move(o));
    return Ok{};
  }
  // Other storage goes through the element accessor as doubles, which represent all 32-bit
  // integers exactly, so comparisons lose nothing.
  for (int64_t r = 0; r < rows.outer; ++r) {
    int64_t best = 0;
    double bv = rows.data.at(r * rows.reduced);
    for (int64_t i = 1; i < rows.reduced; ++i) {
      const double v = rows.data.at(r * rows.reduced + i);
      // First occurrence wins ties; NaN counts as the extreme value, as numpy does.
      if (std::isnan(bv)) break;
      if (std::isnan(v) || (Max ? v > bv : v < bv)) {
        bv = v;
        best = i;
      }
    }
    o.set(r, static_cast<double>(best));
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// The last axis goes to the row kernel; any other axis is computed here lane by lane, with
// neighbours `inner` elements apart.
Status op_softmax(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() == Storage::F32, "x must be a float tensor");
  SONVEXA_ARG(axis, c.intArg("axis", -1));
  // A scalar is checked as if it had rank 1, so axes 0 and -1 are accepted for it.
  SONVEXA_CHECK(c, normAxis(axis, std::max(x->rank(), 1)), "axis out of range");
  Tensor o = Tensor::uninitialised(x->dtype(), x->shape());
  if (x->rank() == 0 || axis == x->rank() - 1) {
    const int64_t n = x->rank() == 0 ? 1 : x->dim(x->rank() - 1);
    // A zero-length last axis means there are no elements, and skipping the call also avoids
    // dividing by n = 0.
    if (n > 0) c.kernels->softmax(x->f32(), o.f32(), x->numel() / n, n, c.threads);
  } else {
    // Splits the shape around the axis. For [2, 3, 4] and axis 1, outer is 2, D is 3 and inner is
    // 4, so the lane with o0 = 1 and in = 2 starts at element 14 and continues at 18 and 22.
    int64_t outer = 1, inner = 1;
    for (int d = 0; d < axis; ++d) outer *= x->dim(d);
    for (int d = static_cast<int>(axis) + 1; d < x->rank(); ++d) inner *= x->dim(d);
    const int64_t D = x->dim(static_cast<int>(axis));
    for (int64_t o0 = 0; o0 < outer; ++o0)
      for (int64_t in = 0; in < inner; ++in) {
        const float* xp = x->f32() + o0 * D * inner + in;
        float* op = o.f32() + o0 * D * inner + in;
        float mx = -INFINITY;
        // Taking the lane's maximum out first keeps the exponents of finite values at 0 or below,
        // so exp cannot overflow, and the largest term is 1, so s is not zero.
        for (int64_t k = 0; k < D; ++k) mx = std::max(mx, xp[k * inner]);
        float s = 0;
        // One pass both stores the exponentials in the output and sums them; the next loop divides
        // them in place.
        for (int64_t k = 0; k < D; ++k) s += (op[k * inner] = std::exp(xp[k * inner] - mx));
        for (int64_t k = 0; k < D; ++k) op[k * inner] /= s;
      }
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Normalises over a set of axes that need not be last. The kernel wants the n normalised values
// side by side, so other layouts are permuted, normalised and permuted back.
Status op_layer_norm(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() == Storage::F32, "x must be a float tensor");
  SONVEXA_ARG(axes, c.intsArg("axes"));
  SONVEXA_ARG(eps, c.floatArg("epsilon", 1e-5));
  const Tensor* gamma = c.in("gamma");
  const Tensor* beta = c.in("beta");
  // Without an axes input the whole tensor is normalised as one group. A scalar then leaves the
  // list empty and is refused below.
  if (!c.has("axes")) {
    for (int d = 0; d < x->rank(); ++d) axes.push_back(d);
  }
  for (auto& a : axes) SONVEXA_CHECK(c, normAxis(a, x->rank()), "axis out of range");
  // The order matters three times: adjacent_find needs it to spot duplicates, the trailing test
  // compares position by position, and binary_search below requires it.
  std::sort(axes.begin(), axes.end());
  SONVEXA_CHECK(c, !axes.empty() && std::adjacent_find(axes.begin(), axes.end()) == axes.end(), "bad axes");
  int64_t n = 1;
  for (auto a : axes) n *= x->dim(static_cast<int>(a));
  // gamma and beta are compared by element count alone and read flat, in the order of the sorted
  // axes.
  for (const Tensor* p : {gamma, beta})
    if (p)
      SONVEXA_CHECK(c, p->numel() == n && p->storage() == Storage::F32,
                    "gamma/beta size differs from the normalised dims");
  // True when the sorted axes are exactly the last dims. With rank 4, {2, 3} matches the expected
  // 2 and 3, while {1, 2} fails at its first entry.
  bool trailing = true;
  for (size_t i = 0; i < axes.size(); ++i)
    trailing = trailing && axes[i] == x->rank() - static_cast<int64_t>(axes.size()) + static_cast<int64_t>(i);
  Tensor o = Tensor::uninitialised(x->dtype(), x->shape());
  // An empty normalised group means an empty result, and returning here keeps the divisions by n
  // below away from zero.
  if (n == 0) {
    c.outputs.push_back(std::move(o));
    return Ok{};
  }
  if (trailing) {
    c.kernels->layerNorm(x->f32(), o.f32(), x->numel() / n, n, gamma ? gamma->f32() : nullptr,
                         beta ? beta->f32() : nullptr, static_cast<float>(eps), c.threads);
    c.outputs.push_back(std::move(o));
    return Ok{};
  }
  // Other axes: bring them last, normalise, and move them back.
  std::vector<int64_t> perm, inv(static_cast<size_t>(x->rank()));
  // The kept dims come first in their old order, then the normalised axes, so each group of n
  // values becomes one row.
  for (int d = 0; d < x->rank(); ++d)
    if (!std::binary_search(axes.begin(), axes.end(), d)) perm.push_back(d);
  for (auto a : axes) perm.push_back(a);
  // Inverts perm so that the last step restores the layout. With rank 3 and axes {0}, perm is {1,
  // 2, 0} and inv is {2, 0, 1}.
  for (size_t i = 0; i < perm.size(); ++i) inv[static_cast<size_t>(perm[i])] = static_cast<int64_t>(i);
  Tensor moved = permuteTensor(*x, perm, c.threads);
  Tensor normed = Tensor::allocate(x->dtype(), moved.shape());
  c.kernels->layerNorm(moved.f32(), normed.f32(), x->numel() / n, n, gamma ? gamma->f32() : nullptr,
                       beta ? beta->f32() : nullptr, static_cast<float>(eps), c.threads);
  c.outputs.push_back(permuteTensor(normed, inv, c.threads));
  return Ok{};
}

// softmax over the last axis of (x + y)·scale (y optional, of x's shape; scale a scalar), as
// attention's scores are written: one step, each row summed and scaled just before its softmax.
// With y_rows (one start per row of x) row r of y is instead the run of y's values from
// y_rows[r]: the relative-position shift, read in place.
Status op_scaled_softmax(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* y = c.in("y");
  const Tensor* yRows = c.in("y_rows");
  SONVEXA_CHECK(c,
                x->storage() == Storage::F32 && x->rank() >= 1 &&
                    (!y || (y->storage() == Storage::F32 && (yRows || y->shape() == x->shape()))),
                "x (and y) must be float tensors of one shape");
  SONVEXA_ARG(scale, c.floatArg("scale", 1.0));
  const float k = static_cast<float>(scale);
  // An empty last dim sets rows to 0, which avoids the division and leaves the parallel loop
  // nothing to do.
  const int64_t n = x->dim(x->rank() - 1), rows = n > 0 ? x->numel() / n : 0;
  if (yRows) {
    SONVEXA_CHECK(c, y && yRows->storage() == Storage::I32 && yRows->numel() == rows,
                  "y_rows needs y and one start per row");
    // Each run of n values must lie inside y before the kernel reads it in place. With n = 4 and
    // 10 values in y, a start of 6 passes and 7 fails.
    for (int64_t r = 0; r < rows; ++r)
      SONVEXA_CHECK(c, yRows->i32()[r] >= 0 && yRows->i32()[r] + n <= y->numel(), "a row of y_rows runs outside y");
  }
  Tensor o = Tensor::uninitialised(x->dtype(), x->shape());
  // 16384 scores are two pieces of the 8192-score (32 KB) minimum used below; smaller inputs stay
  // on one thread.
  const int threads = x->numel() >= 16384 ? c.threads : 1;
  // Pieces of at least 32 KB of scores, two per thread, as the row kernels take them. Pieces of
  // 128 KB cut eight heads of 125 x 125 scores into four, and the step ran on four threads
  // whatever the count.
  parallelFor(rows, pieceSize(rows, threads, std::max<int64_t>(1, 8192 / std::max<int64_t>(n, 1))), threads,
              [&](int64_t r0, int64_t r1) {
                // x, the output and the list of starts advance with the piece's first row r0. With
                // y_rows the base of y is passed unshifted, since the starts count from y's first
                // value.
                c.kernels->scaledSoftmax(x->f32() + r0 * n,
                                         !y      ? nullptr
                                         : yRows ? y->f32()
                                                 : y->f32() + r0 * n,
                                         yRows ? yRows->i32() + r0 : nullptr, k, o.f32() + r0 * n, r1 - r0, n);
              });
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// layer_norm over the last axis of add(x, y·y_scale) (same shapes; y_scale a scalar, 1 when not
// given), planned as one step: its results are the normalised sum and, when something else reads
// it, the sum itself (first).
Status op_add_layer_norm(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* y = c.in("y");
  SONVEXA_CHECK(
      c, x->storage() == Storage::F32 && y->storage() == Storage::F32 && x->shape() == y->shape() && x->rank() >= 1,
      "x and y must be float tensors of one shape");
  SONVEXA_ARG(eps, c.floatArg("epsilon", 1e-5));
  SONVEXA_ARG(keepSum, c.boolArg("keep_sum", false));
  SONVEXA_ARG(yScale, c.floatArg("y_scale", 1.0));
  const Tensor* gamma = c.in("gamma");
  const Tensor* beta = c.in("beta");
  const int64_t n = x->dim(x->rank() - 1);
  for (const Tensor* p : {gamma, beta})
    if (p)
      SONVEXA_CHECK(c, p->numel() == n && p->storage() == Storage::F32,
                    "gamma/beta size differs from the normalised dims");
  // The sum takes the type declared for output 0, with x's type as the fallback, and the
  // normalised result keeps x's type. Without keep_sum no buffer is made and the kernel gets a
  // null pointer.
  Tensor sum = keepSum ? Tensor::uninitialised(c.outType(0, x->dtype()), x->shape()) : Tensor();
  Tensor o = Tensor::uninitialised(x->dtype(), x->shape());
  if (n > 0)
    c.kernels->addLayerNorm(x->f32(), y->f32(), static_cast<float>(yScale), keepSum ? sum.f32() : nullptr, o.f32(),
                            x->numel() / n, n, gamma ? gamma->f32() : nullptr, beta ? beta->f32() : nullptr,
                            static_cast<float>(eps), c.threads);
  // The push order fixes the output numbers: the normalised result is output 1 when the sum is
  // kept and output 0 when it is not.
  if (keepSum) c.outputs.push_back(std::move(sum));
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Shared body of batch and instance norm. Both apply one scale and shift per channel; they differ
// in whether mean and variance are inputs or are measured from the channel's own S values.
Status channelNorm(OpCall& c, bool instance) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() == Storage::F32 && x->rank() >= 2, "x must be a float tensor [N, C, ...]");
  SONVEXA_ARG(eps, c.floatArg("epsilon", 1e-5));
  // S is the number of values per channel of one batch item: [2, 3, 4, 5] gives 120 / 6 = 20. The
  // max keeps an empty batch or channel dim from dividing by zero.
  const int64_t N = x->dim(0), C = x->dim(1), S = x->numel() / std::max<int64_t>(1, N * C);
  const Tensor* mean = c.in("mean");
  const Tensor* var = c.in("variance");
  const Tensor* gamma = c.in("gamma");
  const Tensor* beta = c.in("beta");
  for (const Tensor* p : {mean, var, gamma, beta})
    if (p)
      SONVEXA_CHECK(c, p->numel() == C && p->storage() == Storage::F32, "per-channel parameter has the wrong size");
  Tensor o = Tensor::uninitialised(x->dtype(), x->shape());
  for (int64_t n = 0; n < N; ++n)
    for (int64_t ch = 0; ch < C; ++ch) {
      const float* xp = x->f32() + (n * C + ch) * S;
      float* op = o.f32() + (n * C + ch) * S;
      double mu, v;
      if (instance) {
        // The mean is finished before the squared deviations are summed, both in double. The
        // variance divides by S, not S - 1, and an empty channel gets zeros.
        double s = 0, s2 = 0;
        for (int64_t i = 0; i < S; ++i) s += xp[i];
        mu = S ? s / static_cast<double>(S) : 0;
        for (int64_t i = 0; i < S; ++i) s2 += (xp[i] - mu) * (xp[i] - mu);
        v = S ? s2 / static_cast<double>(S) : 0;
      } else {
        // This branch reads mean and var directly, so both must be present; the batch_norm entry
        // names them beside x.
        mu = mean->f32()[ch];
        v = var->f32()[ch];
      }
      // Folds (x - mu) / sqrt(v + eps) * gamma + beta into x * scale + shift. With gamma 2, beta
      // 1, mu 3 and v + eps = 4, scale is 1 and shift is -2, so x = 5 gives 3 either way.
      const double scale = (gamma ? gamma->f32()[ch] : 1.0) / std::sqrt(v + eps);
      const double shift = (beta ? beta->f32()[ch] : 0.0) - mu * scale;
      const float fs = static_cast<float>(scale), fb = static_cast<float>(shift);
      for (int64_t i = 0; i < S; ++i) op[i] = xp[i] * fs + fb;
    }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_batch_norm(OpCall& c) { return channelNorm(c, false); }
Status op_instance_norm(OpCall& c) { return channelNorm(c, true); }

// Scales each block made of the last three dims to unit length, with any leading dims acting as a
// batch.
Status op_l2_norm(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() == Storage::F32 && x->rank() >= 3, "x must be a float tensor of rank 3 or more");
  SONVEXA_ARG(eps, c.floatArg("epsilon", 1e-6));
  const int r = x->rank();
  const int64_t n = x->dim(r - 1) * x->dim(r - 2) * x->dim(r - 3);
  Tensor o = Tensor::allocate(x->dtype(), x->shape());
  // n > 0 is tested first, so the division in the second condition is not evaluated for an empty
  // block.
  for (int64_t b = 0; n > 0 && b < x->numel() / n; ++b) {
    double s = 0;
    for (int64_t i = 0; i < n; ++i) s += static_cast<double>(x->f32()[b * n + i]) * x->f32()[b * n + i];
    // eps sits under the root, so with a positive eps an all-zero block yields zeros instead of
    // dividing by zero.
    const float inv = static_cast<float>(1.0 / std::sqrt(s + eps));
    for (int64_t i = 0; i < n; ++i) o.f32()[b * n + i] = x->f32()[b * n + i] * inv;
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Each value divided by the energy of its neighbouring channels: the `size` channels around it,
// with the odd one of an even window after it.
Status op_local_response_norm(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() == Storage::F32 && (x->rank() == 3 || x->rank() == 4),
                "x must be a float tensor of rank 3 or 4");
  SONVEXA_ARG(size, c.intArg("size", 0));
  SONVEXA_ARG(alpha, c.floatArg("alpha", 1e-4));
  SONVEXA_ARG(beta, c.floatArg("beta", 0.75));
  SONVEXA_ARG(k, c.floatArg("k", 1.0));
  SONVEXA_CHECK(c, size >= 1, "size must be 1 or more");
  const int64_t N = x->dim(0), C = x->dim(1), inner = x->numel() / std::max<int64_t>(N * C, 1);
  // The centre channel is not counted in either half: size 5 gives 2 before and 2 after, size 4
  // gives 1 and 2.
  const int64_t before = (size - 1) / 2, after = size - 1 - before;
  Tensor o = Tensor::uninitialised(x->dtype(), x->shape());
  const float* xi = x->f32();
  for (int64_t b = 0; b < N; ++b)
    for (int64_t ch = 0; ch < C; ++ch)
      for (int64_t i = 0; i < inner; ++i) {
        double sum = 0;
        // The window is cut off at the first and last channel, yet alpha is still divided by the
        // full size, so channels at the edge see less energy.
        for (int64_t j = std::max<int64_t>(0, ch - before); j <= std::min(C - 1, ch + after); ++j) {
          const double v = xi[(b * C + j) * inner + i];
          sum += v * v;
        }
        const int64_t at = (b * C + ch) * inner + i;
        // With size 3, alpha 3, k 1, beta 0.5 and three neighbours of 1, the divisor is (1 + 1 *
        // 3)^0.5 = 2.
        o.f32()[at] = static_cast<float>(xi[at] / std::pow(k + alpha / static_cast<double>(size) * sum, beta));
      }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// An x that is not known at planning time passes here and is left to the op's own check.
Status check_softmax(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  return x ? checkAxis(c, "axis", x->rank) : Status(Ok{});
}

// gamma and beta of the normalised dims' sizes, where those are known.
Status checkNormParams(const PlanCheck& c, int64_t n) {
  // A negative n stands for a size not known yet. The comparison is then skipped, as it is for a
  // parameter that is absent or not fully known.
  for (const char* name : {"gamma", "beta"}) {
    const KnownValue* p = c.in(name);
    if (!p || !p->fixed() || n < 0) continue;
    if (p->storage != Storage::F32 || shapeNumel(Shape(p->dims.begin(), p->dims.end())) != n)
      return c.fail(std::string(name) + " size differs from the normalised dims");
  }
  return Ok{};
}

Status check_layer_norm(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  if (!x || x->rank < 0) return Ok{};
  SONVEXA_TRY(checkAxis(c, "axes", x->rank));
  const Tensor* axes = c.constant("axes");
  int64_t n = 1;
  if (!axes) {
    // One unknown dim turns n into -1, which also ends the loop, so a partial product is not
    // mistaken for the real size.
    for (int64_t d = 0; d < x->rank && n >= 0; ++d) n = x->dim(d) < 0 ? -1 : n * x->dim(d);
  } else {
    for (int64_t i = 0; i < axes->numel() && n >= 0; ++i) {
      int64_t a = static_cast<int64_t>(axes->at(i));
      // checkAxis has already run on this input, so the result is not tested; the call is needed
      // to turn a negative axis into a usable index.
      normAxis(a, x->rank);
      n = x->dim(a) < 0 ? -1 : n * x->dim(a);
    }
  }
  return checkNormParams(c, n);
}

Status check_scaled_softmax(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  const KnownValue* y = c.in("y");
  if (!x || x->storage != Storage::F32 || x->rank == 0) return c.fail("x must be a float tensor");
  // With y_rows, y is a pool of values and not a tensor shaped like x, so shapes are compared just
  // when that input is absent.
  if (y && !c.in("y_rows") && x->fixed() && y->fixed() && x->dims != y->dims)
    return c.fail("x and y must be of one shape");
  return Ok{};
}

Status check_add_layer_norm(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  const KnownValue* y = c.in("y");
  if (!x || !y || x->storage != Storage::F32 || y->storage != Storage::F32)
    return c.fail("x and y must be float tensors");
  if (x->fixed() && y->fixed() && x->dims != y->dims) return c.fail("x and y must be of one shape");
  // The fused step normalises over the last dim, so that size is the one gamma and beta are held
  // to.
  return checkNormParams(c, x->dim(-1));
}

}  // namespace

// Adds the ops of this table in one go. The entries for softmax and layer_norm also carry a
// planning check, so bad axes or parameter sizes can be reported before a run.
void registerReduceOps(std::vector<OpSpec>& ops) {
  const std::vector<std::string_view> k = {"axes", "keep_dims"};
  ops.push_back({"reduce_sum", reduce<Red::Sum>, {"x"}, k});
  ops.push_back({"reduce_mean", reduce<Red::Mean>, {"x"}, k});
  ops.push_back({"reduce_prod", reduce<Red::Prod>, {"x"}, k});
  ops.push_back({"reduce_max", reduce<Red::Max>, {"x"}, k});
  ops.push_back({"reduce_min", reduce<Red::Min>, {"x"}, k});
  ops.push_back({"reduce_sum_square", reduce<Red::SumSquare>, {"x"}, k});
  ops.push_back({"reduce_l1_norm", reduce<Red::L1>, {"x"}, k});
  ops.push_back({"reduce_l2_norm", reduce<Red::L2>, {"x"}, k});
  ops.push_back({"reduce_log_sum", reduce<Red::LogSum>, {"x"}, k});
  ops.push_back({"reduce_log_sum_exp", reduce<Red::LogSumExp>, {"x"}, k});
  ops.push_back({"reduce_argmax", argReduce<true>, {"x"}, {"axis", "keep_dims", "output_dtype"}});
  ops.push_back({"reduce_argmin", argReduce<false>, {"x"}, {"axis", "keep_dims", "output_dtype"}});
  ops.push_back({"softmax", op_softmax, {"x"}, {"axis"}, true, check_softmax});
  ops.push_back({"layer_norm", op_layer_norm, {"x"}, {"axes", "gamma", "beta", "epsilon"}, true, check_layer_norm});
  ops.push_back(
      {"batch_norm", op_batch_norm, {"x", "mean", "variance"}, {"mean", "variance", "gamma", "beta", "epsilon"}});
  ops.push_back({"instance_norm", op_instance_norm, {"x"}, {"gamma", "beta", "epsilon"}});
  ops.push_back({"l2_norm", op_l2_norm, {"x"}, {"epsilon"}});
  ops.push_back({"local_response_norm", op_local_response_norm, {"x", "size"}, {"size", "alpha", "beta", "k"}});
}

// The kernel function has internal linkage and is not in the table above, so this accessor is the
// way to reach it. The static is built once on first use, and the reference stays valid from then
// on.
const OpSpec& scaledSoftmaxSpec() {
  static const OpSpec spec{"softmax", op_scaled_softmax, {"x"}, {"scale", "y_rows"}, true, check_scaled_softmax};
  return spec;
}

// Shares the name layer_norm with the table's entry but needs both x and y, and takes keep_sum and
// y_scale besides the usual parameters.
const OpSpec& addLayerNormSpec() {
  static const OpSpec spec{"layer_norm", op_add_layer_norm,
                           {"x", "y"},   {"gamma", "beta", "epsilon", "keep_sum", "y_scale"},
                           true,         check_add_layer_norm};
  return spec;
}

}  // namespace sonvexa::runtime::internal
