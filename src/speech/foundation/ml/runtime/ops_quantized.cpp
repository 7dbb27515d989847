#include <algorithm>
#include <string>

#include "speech/foundation/ml/runtime/gemm_int8.h"
#include "speech/foundation/ml/runtime/internal/op_kernel.h"

namespace sonvexa::runtime::internal {
namespace {

// The value quantize_rows makes, in an int32 tensor: a header of kRowsHeader int64s (a mark,
// x's rank and up to kRowsMaxRank dims, then m, k, unsignedX, transposed, shift), then the
// buffer of quantiseInt8Rows.
constexpr int64_t kRowsMark = 0x51524f5753;
constexpr int64_t kRowsMaxRank = kQuantisedRowsMaxRank;
constexpr int64_t kRowsHeader = 16;

// x_quantisation of quantize_rows: [zero, lo, hi, read-back zero, unsigned bytes, transposed].
Status op_quantize_rows(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* xScale = c.in("x_scale");
  const Tensor* xq = c.in("x_quantisation");
  SONVEXA_CHECK(c, x->storage() == Storage::F32 && x->rank() >= 1 && x->rank() <= kRowsMaxRank,
                "x must be a float tensor of rank 1 to 8");
  SONVEXA_CHECK(
      c, xq->storage() == Storage::I32 && xq->numel() == 6 && xScale->storage() == Storage::F32 && xScale->numel() == 1,
      "malformed quantisation arguments");
  const int32_t* ints = xq->i32();
  ActivationQuantisation q;
  q.scale = xScale->f32()[0];
  q.zero = ints[0];
  q.lo = ints[1];
  q.hi = ints[2];
  q.readZero = ints[3];
  SONVEXA_CHECK(c, (q.lo == -128 && q.hi == 127) || (q.lo == 0 && q.hi == 255),
                "quantisation range must be int8's or uint8's");
  const int64_t K = x->dim(x->rank() - 1);
  SONVEXA_CHECK(c, K >= 1 && K <= kInt8ProductMaxDepth, "x's depth out of range");
  const int64_t m = x->numel() / K;
  const bool unsignedX = ints[4] != 0, transposed = ints[5] != 0;
  const size_t bytes = int8RowsBytes(m, K, transposed);
  Tensor o = Tensor::uninitialised(DType::Int32, {static_cast<int64_t>(2 * kRowsHeader + (bytes + 3) / 4)});
  auto* head = reinterpret_cast<int64_t*>(o.i32());
  std::fill(head, head + kRowsHeader, 0);
  head[0] = kRowsMark;
  head[1] = x->rank();
  for (int64_t d = 0; d < x->rank(); ++d) head[2 + d] = x->dim(d);
  head[2 + kRowsMaxRank] = m;
  head[3 + kRowsMaxRank] = K;
  head[4 + kRowsMaxRank] = unsignedX;
  head[5 + kRowsMaxRank] = transposed;
  head[6 + kRowsMaxRank] = int8RowsShift(q, unsignedX);
  void* buffer = head + kRowsHeader;
  if (c.kernels == &referenceKernels()) quantiseInt8RowsReference(x->f32(), m, K, q, unsignedX, transposed, buffer);
  else quantiseInt8Rows(x->f32(), m, K, q, unsignedX, transposed, buffer, c.threads);
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status check_quantize_rows(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  if (!x || x->storage != Storage::F32 || x->rank == 0 || x->rank > kRowsMaxRank)
    return c.fail("x needs to be a float tensor of rank 1 to 8");
  return Ok{};
}

// A quantize_rows value read back as rows of depth k, its shape in `shape`; null (and a message
// in `why`) where it does not hold such rows.
const int64_t* quantisedRowsOf(const Tensor& t, int64_t k, Shape& shape, Int8Rows& rows, std::string& why) {
  why = "x is not quantised rows";
  if (t.storage() != Storage::I32 || t.numel() < 2 * kRowsHeader) return nullptr;
  const auto* head = reinterpret_cast<const int64_t*>(t.i32());
  const int64_t rank = head[1], m = head[2 + kRowsMaxRank];
  if (head[0] != kRowsMark || rank < 1 || rank > kRowsMaxRank || m < 0 || head[3 + kRowsMaxRank] != k) return nullptr;
  shape.assign(head + 2, head + 2 + rank);
  int64_t count = 1;
  for (int64_t d : shape)
    if (d < 0 || (d > 0 && count > (int64_t{1} << 40) / d)) return nullptr;
    else count *= d;
  const bool transposed = head[5 + kRowsMaxRank] != 0;
  if (shape.back() != k || count != m * k ||
      static_cast<size_t>(t.numel() - 2 * kRowsHeader) * 4 < int8RowsBytes(m, k, transposed))
    return nullptr;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(head + kRowsHeader);
  rows.m = m;
  rows.k = k;
  rows.stride = int8RowsStride(k);
  rows.ldt = (m + 15) / 16 * 16;
  rows.unsignedX = head[4 + kRowsMaxRank] != 0;
  rows.shift = static_cast<int32_t>(head[6 + kRowsMaxRank]);
  const int64_t sumBytes = (m * 4 + 63) / 64 * 64;
  rows.sums = reinterpret_cast<const int32_t*>(base);
  rows.x = reinterpret_cast<const int8_t*>(base + sumBytes);
  rows.transposed = transposed ? base + sumBytes + m * rows.stride : nullptr;
  why.clear();
  return head;
}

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
// (packUnsignedInt8Panels); bias [N], optional. A sixth x_quantisation value of 2: x is
// quantize_rows' value, quantised as the other values say.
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
  SONVEXA_CHECK(c,
                shape->storage() == Storage::I32 && shape->numel() == 2 && xq->storage() == Storage::I32 &&
                    (xq->numel() == 5 || (xq->numel() == 6 && xq->i32()[5] >= 0 && xq->i32()[5] <= 2)) &&
                    xScale->storage() == Storage::F32 && xScale->numel() == 1,
                "malformed quantisation arguments");
  const bool prepared = xq->numel() == 6 && xq->i32()[5] == 2;  // x is quantize_rows' value
  SONVEXA_CHECK(c, prepared || (x->storage() == Storage::F32 && x->rank() >= 1),
                "x must be a float tensor of rank 1 or more");
  const int64_t N = shape->i32()[0], K = shape->i32()[1];
  const int32_t form = xq->i32()[4];
  SONVEXA_CHECK(c, form >= 0 && form <= static_cast<int32_t>(Int8Layout::Dot), "unknown weight layout");
  const auto layout = static_cast<Int8Layout>(form);
  SONVEXA_CHECK(c, N >= 1 && K >= 1 && K <= kInt8ProductMaxDepth, "weight shape out of range");
  Int8Rows rows;
  Shape os;
  if (prepared) {
    std::string why;
    quantisedRowsOf(*x, K, os, rows, why);
    SONVEXA_CHECK(c, why.empty(), why + " of depth " + std::to_string(K));
    ActivationQuantisation q;
    q.lo = xq->i32()[1];
    SONVEXA_CHECK(c,
                  layout != Int8Layout::Pairs && rows.unsignedX == int8RowsUnsigned(layout) &&
                      rows.shift == int8RowsShift(q, rows.unsignedX) &&
                      (layout != Int8Layout::Unsigned || rows.transposed),
                  "quantised rows do not fit the weight layout");
  } else {
    SONVEXA_CHECK(c, x->dim(x->rank() - 1) == K,
                  "weight is [" + std::to_string(N) + ", " + std::to_string(K) + "] for inputs of width " +
                      std::to_string(x->dim(x->rank() - 1)));
    os = x->shape();
  }
  SONVEXA_CHECK(c,
                panels->storage() == Storage::I32 &&
                    static_cast<size_t>(panels->numel()) * 4 >= int8PanelBytes(N, K, layout) &&
                    zero->storage() == Storage::I32 && zero->numel() == N && sums->storage() == Storage::I32 &&
                    sums->numel() == N && scale->storage() == Storage::F32 && scale->numel() == N &&
                    (!b || (b->storage() == Storage::F32 && b->numel() == N)),
                "weight arguments do not fit its shape");
  // The list's offsets (one per column of whole panels, and the end) and then its quads.
  const int64_t lanes = (N + kInt8PanelCols - 1) / kInt8PanelCols * kInt8PanelCols;
  SONVEXA_CHECK(c, (layout == Int8Layout::Unsigned) == (left != nullptr),
                "left-out values go with the unsigned layout only");
  if (left) {
    SONVEXA_CHECK(c, left->storage() == Storage::I32 && left->numel() > lanes, "malformed left-out values");
    const int32_t* off = left->i32();
    bool ordered = off[0] == 0;
    for (int64_t i = 0; i < lanes && ordered; ++i) ordered = off[i] <= off[i + 1];
    SONVEXA_CHECK(c, ordered && left->numel() == lanes + 1 + 3 * int64_t{off[lanes]}, "malformed left-out values");
  }
  os.back() = N;
  Tensor o = Tensor::uninitialised(DType::Fp32, os);
  Int8Product p;
  p.m = prepared ? rows.m : x->numel() / K;
  p.n = N;
  p.k = K;
  p.x = prepared ? nullptr : x->f32();
  p.rows = prepared ? &rows : nullptr;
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
  if (!x || !shape || shape->storage() != Storage::I32 || shape->numel() != 2)
    return c.fail("malformed quantised weight");
  const Tensor* xq = c.constant("x_quantisation");
  if (xq && xq->storage() == Storage::I32 && xq->numel() == 6 && xq->i32()[5] == 2) {
    if (x->storage != Storage::I32) return c.fail("x needs to be quantised rows");
    return Ok{};
  }
  if (x->storage != Storage::F32 || x->rank == 0) return c.fail("x needs to be a float tensor of rank 1 or more");
  if (x->dim(-1) >= 0 && x->dim(-1) != shape->i32()[1])
    return c.fail("weight of depth " + std::to_string(shape->i32()[1]) + " for inputs " + std::to_string(x->dim(-1)) +
                  " wide");
  return Ok{};
}

}  // namespace

const OpSpec& quantizedLinearSpec() {
  static const OpSpec spec{
      "linear",
      op_quantized_linear,
      {"x", "panels", "weight_shape", "weight_zero", "weight_sums", "out_scale", "x_scale", "x_quantisation"},
      {"panels", "weight_shape", "weight_zero", "weight_sums", "out_scale", "x_scale", "x_quantisation", "bias",
       "left_out"},
      true,
      check_quantized_linear};
  return spec;
}

const OpSpec& quantizeRowsSpec() {
  static const OpSpec spec{
      "quantize_rows",    op_quantize_rows, {"x", "x_scale", "x_quantisation"}, {"x_scale", "x_quantisation"}, true,
      check_quantize_rows};
  return spec;
}

}  // namespace sonvexa::runtime::internal
