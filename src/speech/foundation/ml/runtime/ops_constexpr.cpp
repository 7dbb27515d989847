#include <algorithm>
#include <cmath>
#include <functional>

#include "speech/foundation/ml/runtime/internal/op_kernel.h"
#include "speech/foundation/ml/runtime/weight_blob.h"

namespace sonvexa::runtime::internal {
namespace {

// Weight decompression ops: their operands are constants, so the planner runs each once at
// load and keeps only the dense result.

Outcome<Shape> shapeInput(const OpCall& c, std::string_view name) {
  SONVEXA_ARG(v, c.intsArg(name));
  Shape s(v.begin(), v.end());
  int64_t n = 1;
  for (int64_t d : s) {
    if (d < 0 || (d > 0 && n > (int64_t{1} << 34) / d)) return c.fail("bad output shape");
    n *= d;
  }
  return s;
}

DType floatOut(const Tensor& t) { return t.storage() == Storage::F32 ? t.dtype() : DType::Fp32; }

Status op_affine_dequantize(OpCall& c) {
  const Tensor* q = c.in("quantized_data");
  const Tensor* zp = c.in("zero_point");
  const Tensor* sc = c.in("scale");
  SONVEXA_ARG(axis, c.intArg("axis", 0));
  SONVEXA_CHECK(c, q->storage() == Storage::I32 && q->rank() >= 1, "quantized_data must be an integer tensor");
  SONVEXA_CHECK(c, normAxis(axis, q->rank()), "axis out of range");
  const int64_t A = q->dim(static_cast<int>(axis));
  for (const Tensor* p : {zp, sc})
    SONVEXA_CHECK(c, p->numel() == 1 || (p->rank() == 1 && p->numel() == A),
                  "scale/zero_point must be scalar or [D_axis]");
  int64_t inner = 1;
  for (int d = static_cast<int>(axis) + 1; d < q->rank(); ++d) inner *= q->dim(d);
  const int64_t outer = q->numel() / std::max<int64_t>(1, A * inner);
  const int32_t* qv = q->i32();
  // A matrix quantised per row keeps its bytes, so a plan may run on them instead of the floats.
  // Pointwise convolution weights ([Cout, Cin, 1, ...]) are such matrices too; a wider kernel's
  // keeps them beside the floats, which the planner still reads (folding norms into them)
  // before it lets them go.
  const bool rows = q->rank() >= 2 && axis == 0 && (q->dtype() == DType::Int8 || q->dtype() == DType::UInt8);
  bool pointwise = true;
  for (int d = 2; d < q->rank(); ++d) pointwise = pointwise && q->dim(d) == 1;
  const bool packedOnly = rows && pointwise && c.packedResult && q->numel() >= kSmallestPacked;
  Tensor o;
  if (!packedOnly) {
    o = Tensor::uninitialised(floatOut(*sc), q->shape());
    float* ov = o.f32();
    for (int64_t o0 = 0; o0 < outer; ++o0)
      for (int64_t a = 0; a < A; ++a) {
        const float s = static_cast<float>(sc->at(sc->numel() == 1 ? 0 : a));
        const float z = static_cast<float>(zp->at(zp->numel() == 1 ? 0 : a));
        const int64_t base = (o0 * A + a) * inner;
        for (int64_t i = 0; i < inner; ++i) ov[base + i] = s * (static_cast<float>(qv[base + i]) - z);
      }
  }
  if (rows) {
    auto packed = std::make_shared<PackedRows>();
    packed->rows = q->dim(0);
    packed->cols = q->numel() / q->dim(0);
    const int shift = q->dtype() == DType::UInt8 ? 128 : 0;  // uint8 moves into int8's range
    const int64_t n = q->numel();
    packed->q.resize(static_cast<size_t>(n));
    // Through a local pointer: a byte store may alias the vector's own pointer, which the loop
    // then reloaded for every element instead of vectorising (the largest part of an int8 load).
    int8_t* bytes = packed->q.data();
    for (int64_t i = 0; i < n; ++i) bytes[i] = static_cast<int8_t>(qv[i] - shift);
    for (int64_t a = 0; a < A; ++a) {
      packed->scale.push_back(static_cast<float>(sc->at(sc->numel() == 1 ? 0 : a)));
      packed->zero.push_back(static_cast<float>(zp->at(zp->numel() == 1 ? 0 : a)) - static_cast<float>(shift));
    }
    if (packedOnly) o = Tensor::packedMatrix(floatOut(*sc), std::move(packed)).reshaped(q->shape());
    else o.setPackedSource(std::move(packed));
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_constexpr_cast(OpCall& c) {
  const Tensor* src = c.in("source_val");
  SONVEXA_ARG(dt, c.stringArg("output_dtype", "fp32"));
  SONVEXA_CHECK(c, dt == "fp32" && src->storage() == Storage::F32, "only fp16 to fp32 is supported");
  Tensor o = src->clone();
  o.setDType(DType::Fp32);
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// One row of indices below 2^kBits into whole bytes, low elements first, the last byte's spare
// bits zero. The width is a constant so the loop over whole bytes vectorises (bit by bit with a
// division per index it took a third of a palettised model's load).
template <int kBits>
void packIndexRow(const int32_t* in, int64_t cols, uint8_t* out) {
  constexpr int kPer = 8 / kBits;
  const int64_t whole = cols / kPer;
  for (int64_t b = 0; b < whole; ++b) {
    uint32_t byte = 0;
    for (int k = 0; k < kPer; ++k) byte |= static_cast<uint32_t>(in[b * kPer + k]) << (k * kBits);
    out[b] = static_cast<uint8_t>(byte);
  }
  if (whole * kPer < cols) {
    uint32_t byte = 0;
    for (int64_t j = whole * kPer; j < cols; ++j) byte |= static_cast<uint32_t>(in[j]) << ((j - whole * kPer) * kBits);
    out[whole] = static_cast<uint8_t>(byte);
  }
}

// Whether every index lies in [0, entries): one pass without an early exit, so it vectorises
// over a model's hundreds of millions of indices.
bool indicesBelow(const int32_t* idx, int64_t n, int64_t entries) {
  const uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(entries, int64_t{1} << 31));
  uint32_t bad = 0;
  for (int64_t i = 0; i < n; ++i) bad |= static_cast<uint32_t>(static_cast<uint32_t>(idx[i]) >= limit);
  return bad == 0;
}

// A matrix of palette indices keeps them (at 1, 2, 4 or 8 bits) with its palettes, so a plan may
// multiply by it without ever holding the floats. Palette g serves rows [g·rowsPerPalette, …)
// and starts at lut[g·entries]. Null where the palettes do not fit that form.
std::shared_ptr<PackedRows> palettes(int64_t rows, int64_t cols, const int32_t* idx, const Tensor& lut, int64_t entries,
                                     int64_t rowsPerPalette) {
  if (lut.storage() != Storage::F32 || entries < 1 || entries > 256 || rowsPerPalette < 1) return nullptr;
  auto packed = std::make_shared<PackedRows>();
  packed->rows = rows;
  packed->cols = cols;
  packed->bits = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
  packed->entries = entries;
  packed->rowsPerPalette = rowsPerPalette;
  packed->lut.assign(lut.f32(), lut.f32() + lut.numel());
  const int64_t rowBytes = packed->rowBytes();
  packed->indices.assign(static_cast<size_t>(rows * rowBytes), 0);
  for (int64_t r = 0; r < rows; ++r) {
    uint8_t* out = packed->indices.data() + r * rowBytes;
    const int32_t* in = idx + r * cols;
    switch (packed->bits) {
      case 1: packIndexRow<1>(in, cols, out); break;
      case 2: packIndexRow<2>(in, cols, out); break;
      case 4: packIndexRow<4>(in, cols, out); break;
      default: packIndexRow<8>(in, cols, out); break;
    }
  }
  return packed;
}

// The decompressed result of a palette lookup: packed only where the plan allows it (a matrix,
// or a pointwise convolution's weight), else the values, with the packed form beside them when
// there is one.
Tensor paletteResult(const OpCall& c, DType dtype, const Shape& shape, std::shared_ptr<PackedRows> packed,
                     const std::function<void(Tensor&)>& fill) {
  bool pointwise = true;
  for (size_t d = 2; d < shape.size(); ++d) pointwise = pointwise && shape[d] == 1;
  if (packed && pointwise && c.packedResult && shapeNumel(shape) >= kSmallestPacked)
    return Tensor::packedMatrix(dtype, std::move(packed));
  Tensor o = Tensor::uninitialised(dtype, shape);
  fill(o);
  if (packed) o.setPackedSource(std::move(packed));
  return o;
}

// Packed uint8 indices (opset 16) or an index tensor already unpacked from a sub-byte type.
Status op_lut_to_dense(OpCall& c) {
  const Tensor* ind = c.in("indices");
  const Tensor* lut = c.in("lut");
  SONVEXA_CHECK(c, ind->storage() == Storage::I32 && lut->storage() != Storage::Str, "bad indices or lut");
  if (c.has("shape")) {
    SONVEXA_ARG(shape, shapeInput(c, "shape"));
    const int64_t np = lut->numel();
    int bits = 0;
    for (int b : {1, 2, 4, 6, 8})
      if ((int64_t{1} << b) == np) bits = b;
    SONVEXA_CHECK(c, bits > 0 && lut->rank() == 1, "lut must hold 2, 4, 16, 64 or 256 entries");
    const int64_t n = shapeNumel(shape);
    SONVEXA_CHECK(c, ind->numel() == (n * bits + 7) / 8, "packed indices have the wrong length");
    SONVEXA_CHECK(c, indicesBelow(ind->i32(), ind->numel(), 256), "packed indices must be bytes");
    std::vector<uint8_t> packed(static_cast<size_t>(ind->numel()));
    for (int64_t i = 0, end = ind->numel(); i < end; ++i)
      packed[static_cast<size_t>(i)] = static_cast<uint8_t>(ind->i32()[i]);
    std::vector<int32_t> idx(static_cast<size_t>(n));
    unpackBits(packed.data(), n, bits, false, idx.data());
    auto rows = shape.size() == 2 ? palettes(shape[0], shape[1], idx.data(), *lut, np, shape[0]) : nullptr;
    c.outputs.push_back(paletteResult(c, lut->dtype(), shape, std::move(rows), [&](Tensor& o) {
      for (int64_t i = 0; i < n; ++i) o.set(i, lut->at(idx[static_cast<size_t>(i)]));
    }));
    return Ok{};
  }
  // Grouped palettes: lut [G..., NP, VS] with rank(indices) + 2 dims.
  const int r = ind->rank();
  SONVEXA_CHECK(c, lut->rank() == r + 2, "lut rank must be the indices' rank + 2");
  const int64_t NP = lut->dim(r), VS = lut->dim(r + 1);
  SONVEXA_ARG(vaxis, c.intArg("vector_axis", 0));
  if (VS > 1) SONVEXA_CHECK(c, c.has("vector_axis") && normAxis(vaxis, r), "vector_axis needed for vector palettes");
  std::vector<int64_t> block(static_cast<size_t>(r));
  for (int d = 0; d < r; ++d) {
    SONVEXA_CHECK(c, lut->dim(d) > 0 && ind->dim(d) % lut->dim(d) == 0, "lut groups do not divide the indices");
    block[static_cast<size_t>(d)] = ind->dim(d) / lut->dim(d);
  }
  const int32_t* iv = ind->i32();
  SONVEXA_CHECK(c, indicesBelow(iv, ind->numel(), NP), "palette index out of range");
  Shape os = ind->shape();
  if (VS > 1) os[static_cast<size_t>(vaxis)] *= VS;
  const auto is = stridesOf(ind->shape()), ls = stridesOf(lut->shape()), ost = stridesOf(os);
  const auto fill = [&](Tensor& o) {
    if (VS == 1 && r >= 1 && lut->storage() == Storage::F32 && o.storage() == Storage::F32) {
      // Scalar palettes: a run along the last dim reads from one palette per block of it.
      const int64_t last = ind->dim(r - 1), lastBlock = block[static_cast<size_t>(r - 1)];
      const int64_t runs = last > 0 ? ind->numel() / last : 0;
      for (int64_t run = 0; run < runs; ++run) {
        int64_t lb = 0, rem = run * last;
        for (int d = 0; d + 1 < r; ++d) {
          const int64_t id = rem / is[static_cast<size_t>(d)];
          rem %= is[static_cast<size_t>(d)];
          lb += (id / block[static_cast<size_t>(d)]) * ls[static_cast<size_t>(d)];
        }
        const float* pal = lut->f32() + lb;
        const int32_t* in = iv + run * last;
        float* out = o.f32() + run * last;
        for (int64_t j = 0; j < last; ++j) out[j] = pal[(j / lastBlock) * ls[static_cast<size_t>(r - 1)] + in[j]];
      }
      return;
    }
    for (int64_t i = 0, end = ind->numel(); i < end; ++i) {
      const int64_t k = iv[i];
      int64_t lb = 0, ob = 0, rem = i;
      for (int d = 0; d < r; ++d) {
        const int64_t id = rem / is[static_cast<size_t>(d)];
        rem %= is[static_cast<size_t>(d)];
        lb += (id / block[static_cast<size_t>(d)]) * ls[static_cast<size_t>(d)];
        ob += (d == vaxis && VS > 1 ? id * VS : id) * ost[static_cast<size_t>(d)];
      }
      for (int64_t v = 0; v < VS; ++v)
        o.set(ob + v * (VS > 1 ? ost[static_cast<size_t>(vaxis)] : 0), lut->at(lb + k * VS + v));
    }
  };
  // Palettes per block of rows (one per row at most): what per-channel palettisation writes, for
  // a matrix or a convolution's [Cout, Cin, k...] weight (a row per output channel).
  bool matrix = r >= 2 && VS == 1;
  for (int d = 1; d < r && matrix; ++d) matrix = lut->dim(d) == 1;
  auto rows = matrix ? palettes(ind->dim(0), ind->numel() / ind->dim(0), iv, *lut, NP, block[0]) : nullptr;
  Tensor o = paletteResult(c, lut->dtype(), os, std::move(rows), fill);
  c.outputs.push_back(o.dense() ? std::move(o) : o.reshaped(os));
  return Ok{};
}

Status op_sparse_to_dense(OpCall& c) {
  const Tensor* data = c.in("nonzero_data");
  const Tensor* mask = c.in("mask");
  SONVEXA_CHECK(c, data->storage() != Storage::Str && mask->storage() != Storage::Str, "bad operands");
  Shape shape;
  std::vector<uint8_t> bits;
  if (c.has("shape")) {
    SONVEXA_ARG(s, shapeInput(c, "shape"));
    shape = s;
    const int64_t n = shapeNumel(shape);
    SONVEXA_CHECK(c, mask->numel() == (n + 7) / 8, "mask has the wrong length");
    bits.resize(static_cast<size_t>(n));
    for (int64_t i = 0, end = mask->numel() * 8; i < end; ++i) {
      const int bit = (static_cast<int>(mask->at(i / 8)) >> (i % 8)) & 1;
      if (i < n) bits[static_cast<size_t>(i)] = static_cast<uint8_t>(bit);
      else SONVEXA_CHECK(c, bit == 0, "mask padding bits must be zero");
    }
  } else {
    shape = mask->shape();
    bits.resize(static_cast<size_t>(mask->numel()));
    for (int64_t i = 0, end = mask->numel(); i < end; ++i) bits[static_cast<size_t>(i)] = mask->at(i) != 0;
  }
  int64_t ones = 0;
  for (uint8_t b : bits) ones += b;
  SONVEXA_CHECK(c, ones == data->numel(), "nonzero_data count differs from the mask");
  Tensor o = Tensor::allocate(data->dtype(), shape);
  int64_t k = 0;
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) o.set(static_cast<int64_t>(i), data->at(k++));
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_blockwise_shift_scale(OpCall& c) {
  const Tensor* data = c.in("data");
  const Tensor* scale = c.in("scale");
  const Tensor* offset = c.in("offset");
  SONVEXA_CHECK(c, scale->storage() == Storage::F32 && data->storage() != Storage::Str, "bad operands");
  const int r = data->rank();
  SONVEXA_CHECK(c, r >= 1 && scale->rank() == r, "scale rank must equal the data rank");
  if (offset) SONVEXA_CHECK(c, offset->shape() == scale->shape(), "offset shape differs from scale");
  std::vector<int64_t> block(static_cast<size_t>(r));
  for (int d = 0; d < r; ++d) {
    SONVEXA_CHECK(c, scale->dim(d) > 0 && data->dim(d) % scale->dim(d) == 0, "scale does not divide the data");
    block[static_cast<size_t>(d)] = data->dim(d) / scale->dim(d);
  }
  Tensor o = Tensor::allocate(scale->dtype(), data->shape());
  const auto ds = stridesOf(data->shape()), ss = stridesOf(scale->shape());
  for (int64_t i = 0, end = data->numel(); i < end; ++i) {
    int64_t g = 0, rem = i;
    for (int d = 0; d < r; ++d) {
      const int64_t id = rem / ds[static_cast<size_t>(d)];
      rem %= ds[static_cast<size_t>(d)];
      g += (id / block[static_cast<size_t>(d)]) * ss[static_cast<size_t>(d)];
    }
    const double off = offset ? offset->at(g) : 0.0;
    o.f32()[i] = static_cast<float>(scale->f32()[g] * (data->at(i) - off));
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Outcome<int64_t> quantAxis(const OpCall& c, const Tensor& x, const Tensor& scale) {
  if (scale.numel() == 1 && scale.rank() == 0) return int64_t{-1};
  SONVEXA_ARG(axis, c.intArg("axis", 0));
  if (!c.has("axis") || !normAxis(axis, x.rank()) || scale.rank() != 1 ||
      scale.numel() != x.dim(static_cast<int>(axis)))
    return c.fail("a vector scale needs an axis whose size it matches");
  return axis;
}

Status op_quantize(OpCall& c) {
  const Tensor* x = c.in("input");
  const Tensor* scale = c.in("scale");
  const Tensor* zp = c.in("zero_point");
  SONVEXA_ARG(dt, c.stringArg("output_dtype", ""));
  SONVEXA_CHECK(c, dt == "int8" || dt == "uint8", "output_dtype must be int8 or uint8");
  SONVEXA_ARG(axis, quantAxis(c, *x, *scale));
  const double lo = dt == "int8" ? -128 : 0, hi = dt == "int8" ? 127 : 255;
  Tensor o = Tensor::allocate(*dtypeFromName(dt), x->shape());
  int64_t inner = 1;
  for (int d = static_cast<int>(axis) + 1; axis >= 0 && d < x->rank(); ++d) inner *= x->dim(d);
  for (int64_t i = 0, end = x->numel(); i < end; ++i) {
    const int64_t a = axis < 0 ? 0 : (i / inner) % x->dim(static_cast<int>(axis));
    const double s = scale->at(a), z = zp ? zp->at(zp->numel() == 1 ? 0 : a) : 0.0;
    // A NaN would pass the clamp and its cast to int is undefined: it takes the low end, as the
    // integer products that run this op fused do.
    const double q = std::nearbyint(x->at(i) / s) + z;
    o.i32()[i] = static_cast<int32_t>(std::isnan(q) ? lo : std::clamp(q, lo, hi));
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_dequantize(OpCall& c) {
  const Tensor* x = c.in("input");
  const Tensor* scale = c.in("scale");
  const Tensor* zp = c.in("zero_point");
  SONVEXA_ARG(axis, quantAxis(c, *x, *scale));
  Tensor o = Tensor::allocate(floatOut(*scale), x->shape());
  int64_t inner = 1;
  for (int d = static_cast<int>(axis) + 1; axis >= 0 && d < x->rank(); ++d) inner *= x->dim(d);
  for (int64_t i = 0, end = x->numel(); i < end; ++i) {
    const int64_t a = axis < 0 ? 0 : (i / inner) % x->dim(static_cast<int>(axis));
    const double s = scale->at(a), z = zp ? zp->at(zp->numel() == 1 ? 0 : a) : 0.0;
    o.f32()[i] = static_cast<float>(s * (x->at(i) - z));
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

}  // namespace

void registerConstexprOps(std::vector<OpSpec>& ops) {
  ops.push_back({"constexpr_affine_dequantize",
                 op_affine_dequantize,
                 {"quantized_data", "zero_point", "scale", "axis"},
                 {"quantized_data", "zero_point", "scale", "axis"}});
  ops.push_back({"constexpr_cast", op_constexpr_cast, {"source_val", "output_dtype"}, {"source_val", "output_dtype"}});
  ops.push_back(
      {"constexpr_lut_to_dense", op_lut_to_dense, {"indices", "lut"}, {"indices", "lut", "shape", "vector_axis"}});
  ops.push_back(
      {"constexpr_sparse_to_dense", op_sparse_to_dense, {"nonzero_data", "mask"}, {"nonzero_data", "mask", "shape"}});
  ops.push_back(
      {"constexpr_blockwise_shift_scale", op_blockwise_shift_scale, {"data", "scale"}, {"data", "scale", "offset"}});
  ops.push_back(
      {"quantize", op_quantize, {"input", "scale", "output_dtype"}, {"scale", "zero_point", "output_dtype", "axis"}});
  ops.push_back({"dequantize", op_dequantize, {"input", "scale"}, {"scale", "zero_point", "axis"}});
}

}  // namespace sonvexa::runtime::internal
