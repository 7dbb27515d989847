#include <algorithm>

#include "speech/foundation/ml/runtime/gemm_int8.h"
#include "speech/foundation/ml/runtime/internal/op_kernel.h"

namespace sonvexa::runtime::internal {
namespace {

// A linear layer whose input the graph quantises (quantize, dequantize) and whose weight is
// stored as int8 rows, as the planner leaves it: x is quantised here and multiplied in integers.
// The planner also gives it the pointwise convolutions of a graph that quantises its products'
// inputs, with x quantised row by row on its own range (see rowQuantisation).
// Arguments: x; panels (the weight as packInt8Panels' bytes in an int32 tensor); weight_shape
// [N, K]; weight_zero [N]; weight_sums [N] (Σ_k of each row's stored values); out_scale [N]
// (x's read-back scale times each row's, or each row's alone when x is quantised row by row);
// x_scale and x_quantisation [zero, lo, hi, read-back zero, layout (Int8Layout: 0 pairs, 1 quads,
// 2 unsigned, 3 dot), and optionally 1 to quantise x row by row (the other four and x_scale are
// then not read)]; left_out, for the unsigned layout, the values its panels leave out
// (packUnsignedInt8Panels); bias [N], optional.
Status op_quantized_linear(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* panels = c.in("panels");
  const Tensor* shape = c.in("weight_shape");
  const Tensor* zero = c.in("weight_zero");
  const Tensor* sums = c.in("weight_sums");
  const Tensor* scale = c.in("out_scale");
  const Tensor* xScale = c.in("x_scale");
  const Tensor* xq = c.in("x_quantisation");
  const Tensor* b = c.in("bias");
  const Tensor* left = c.in("left_out");
  SONVEXA_CHECK(c, x->storage() == Storage::F32 && x->rank() >= 1, "x must be a float tensor of rank 1 or more");
  SONVEXA_CHECK(c, shape->storage() == Storage::I32 && shape->numel() == 2 && xq->storage() == Storage::I32 &&
                       (xq->numel() == 5 || (xq->numel() == 6 && (xq->i32()[5] == 0 || xq->i32()[5] == 1))) &&
                       xScale->storage() == Storage::F32 && xScale->numel() == 1,
                "malformed quantisation arguments");
  const int64_t N = shape->i32()[0], K = shape->i32()[1];
  const int32_t form = xq->i32()[4];
  SONVEXA_CHECK(c, form >= 0 && form <= static_cast<int32_t>(Int8Layout::Dot), "unknown weight layout");
  const auto layout = static_cast<Int8Layout>(form);
  SONVEXA_CHECK(c, N >= 1 && K >= 1 && K <= kInt8ProductMaxDepth, "weight shape out of range");
  SONVEXA_CHECK(c, x->dim(x->rank() - 1) == K, "weight is [" + std::to_string(N) + ", " + std::to_string(K) +
                                                    "] for inputs of width " + std::to_string(x->dim(x->rank() - 1)));
  SONVEXA_CHECK(c, panels->storage() == Storage::I32 && static_cast<size_t>(panels->numel()) * 4 >= int8PanelBytes(N, K, layout) &&
                       zero->storage() == Storage::I32 && zero->numel() == N && sums->storage() == Storage::I32 && sums->numel() == N && scale->storage() == Storage::F32 &&
                       scale->numel() == N && (!b || (b->storage() == Storage::F32 && b->numel() == N)),
                "weight arguments do not fit its shape");
  // The list's offsets (one per column of whole panels, and the end) and then its pairs.
  const int64_t lanes = (N + kInt8PanelCols - 1) / kInt8PanelCols * kInt8PanelCols;
  SONVEXA_CHECK(c, (layout == Int8Layout::Unsigned) == (left != nullptr), "left-out values go with the unsigned layout only");
  if (left) {
    SONVEXA_CHECK(c, left->storage() == Storage::I32 && left->numel() > lanes, "malformed left-out values");
    const int32_t* off = left->i32();
    bool ordered = off[0] == 0;
    for (int64_t i = 0; i < lanes && ordered; ++i) ordered = off[i] <= off[i + 1];
    SONVEXA_CHECK(c, ordered && left->numel() == lanes + 1 + 2 * int64_t{off[lanes]}, "malformed left-out values");
  }
  Shape os = x->shape();
  os.back() = N;
  Tensor o = Tensor::uninitialised(x->dtype(), os);
  Int8Product p;
  p.m = x->numel() / K;
  p.n = N;
  p.k = K;
  p.x = x->f32();
  p.quant.scale = xScale->f32()[0];
  p.quant.zero = xq->i32()[0];
  p.quant.lo = xq->i32()[1];
  p.quant.hi = xq->i32()[2];
  p.quant.readZero = xq->i32()[3];
  p.rowwise = xq->numel() == 6 && xq->i32()[5] == 1;
  p.panels = reinterpret_cast<const int8_t*>(panels->i32());
  p.layout = layout;
  p.leftOut = left ? left->i32() : nullptr;
  p.wZero = zero->i32();
  p.wSums = sums->i32();
  p.outScale = scale->f32();
  p.bias = b ? b->f32() : nullptr;
  p.y = o.f32();
  if (c.kernels == &referenceKernels()) {
    int8ProductReference(p);
    if (c.activation != Activation::None) c.kernels->activation(c.activation, o.f32(), o.f32(), o.numel(), c.threads);
  } else {
    p.act = c.activation;  // on each row's outputs as they are finished
    int8Product(p, c.threads);
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status check_quantized_linear(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  const Tensor* shape = c.constant("weight_shape");
  if (!x || !shape || shape->storage() != Storage::I32 || shape->numel() != 2) return c.fail("malformed quantised weight");
  if (x->storage != Storage::F32 || x->rank == 0) return c.fail("x needs to be a float tensor of rank 1 or more");
  if (x->dim(-1) >= 0 && x->dim(-1) != shape->i32()[1])
    return c.fail("weight of depth " + std::to_string(shape->i32()[1]) + " for inputs " + std::to_string(x->dim(-1)) + " wide");
  return Ok{};
}

}  // namespace

const OpSpec& quantizedLinearSpec() {
  static const OpSpec spec{"linear",
                           op_quantized_linear,
                           {"x", "panels", "weight_shape", "weight_zero", "weight_sums", "out_scale", "x_scale", "x_quantisation"},
                           {"panels", "weight_shape", "weight_zero", "weight_sums", "out_scale", "x_scale", "x_quantisation", "bias",
                            "left_out"},
                           true,
                           check_quantized_linear};
  return spec;
}

}  // namespace sonvexa::runtime::internal
