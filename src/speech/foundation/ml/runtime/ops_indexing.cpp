// Indexing, scattering, sorting and masking ops. These run on small tensors in the models we
// know (decoding, masks, bookkeeping), so each is a plain loop over the elements.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "speech/foundation/ml/runtime/internal/op_kernel.h"

namespace sonvexa::runtime::internal {
namespace {

// An index into a dimension of size D: negatives wrap once; what is still outside is clamped so
// nothing is read or written out of the buffer, or refused when the program asked for checks.
Outcome<int64_t> checkedIndex(const OpCall& c, int64_t raw, int64_t D, bool validate) {
  // With a size of 5, -2 becomes 3 and is accepted; -7 becomes -2 and 9 stays 9, so without checks
  // they clamp to 0 and 4.
  int64_t k = raw < 0 ? raw + D : raw;
  if (k >= 0 && k < D) return k;
  // A dimension of size zero fails even without validation: it has no element to clamp to, and
  // std::clamp needs its lower bound not to exceed the upper one.
  if (validate || D <= 0) return c.fail("index " + std::to_string(raw) + " out of range for size " + std::to_string(D));
  return std::clamp<int64_t>(k, 0, D - 1);
}

// Multiplies the sizes in the half-open range [from, to). An empty range gives 1, which is what
// the ops need when nothing lies before or after their axis. For shape {2, 3, 4} and axis 1 the
// callers get outer 2 and inner 4, and element (p, i, q) lies at (p * 3 + i) * 4 + q.
int64_t product(const Shape& s, size_t from, size_t to) {
  int64_t n = 1;
  for (size_t i = from; i < to && i < s.size(); ++i) n *= s[i];
  return n;
}

enum class Combine { Update, Add, Sub, Mul, Div, Max, Min };

Outcome<Combine> combineMode(const OpCall& c) {
  SONVEXA_ARG(mode, c.stringArg("mode", "add"));
  static const std::pair<const char*, Combine> kModes[] = {
      {"update", Combine::Update}, {"add", Combine::Add}, {"sub", Combine::Sub}, {"mul", Combine::Mul},
      {"div", Combine::Div},       {"max", Combine::Max}, {"min", Combine::Min}};
  for (const auto& [name, m] : kModes)
    if (mode == name) return m;
  return c.fail("unknown mode '" + mode + "'");
}

// Applies one update to one element of the output. The old value is read from the output, not from
// the input, so repeated indices build on each other: with "add" they accumulate, with "update"
// the last one written wins.
Status combineInto(const OpCall& c, Tensor& out, int64_t at, double update, Combine mode) {
  const double old = out.at(at);
  double v = update;
  switch (mode) {
    case Combine::Update: break;
    case Combine::Add: v = old + update; break;
    case Combine::Sub: v = old - update; break;
    case Combine::Mul: v = old * update; break;
    case Combine::Div:
      if (out.storage() == Storage::I32) {
        // The division is done in double, where a zero divisor would give an infinity or NaN that
        // no int32 can hold. Float data skips this check and keeps the floating-point result.
        SONVEXA_CHECK(c, update != 0, "integer division by zero");
        // Rounds toward zero like C++ integer division: -7 / 2 is -3.5 and becomes -3.
        v = std::trunc(old / update);
      } else {
        v = old / update;
      }
      break;
    // std::max and std::min return their first argument when the comparison is false, so a NaN
    // update leaves the old value, and a NaN already in the output stays.
    case Combine::Max: v = std::max(old, update); break;
    case Combine::Min: v = std::min(old, update); break;
  }
  out.set(at, v);
  return Ok{};
}

// What every scatter op reads first: its three tensors, checked, and its settings.
struct ScatterArgs {
  const Tensor* data;
  const Tensor* ind;
  const Tensor* upd;
  // Holds the axis as the program gave it, possibly negative. The ops that use it pass their own
  // copy through normAxis first; op_scatter_nd ignores it.
  int64_t axis;
  bool validate;
  Combine mode;
};

Outcome<ScatterArgs> scatterArgs(const OpCall& c) {
  // The last three values are placeholders until the settings have been read below.
  ScatterArgs a{c.in("data"), c.in("indices"), c.in("updates"), 0, false, Combine::Add};
  SONVEXA_CHECK(c, a.data->storage() == Storage::F32 || a.data->storage() == Storage::I32, "data must be numbers");
  // Storage is compared rather than dtype, since combineInto works on the stored numbers and picks
  // its division rule by the storage of the output.
  SONVEXA_CHECK(c, a.upd->storage() == a.data->storage(), "updates must have the type of data");
  SONVEXA_CHECK(c, a.ind->storage() == Storage::I32, "indices must be integers");
  SONVEXA_ARG(axis, c.intArg("axis", 0));
  SONVEXA_ARG(validate, c.boolArg("validate_indices", false));
  SONVEXA_ARG(mode, combineMode(c));
  a.axis = axis;
  a.validate = validate;
  a.mode = mode;
  return a;
}

// out[p, indices[i], q] <- f(out[p, indices[i], q], updates[p, i, q]) with a 1-D index list.
Status op_scatter(OpCall& c) {
  SONVEXA_ARG(args, scatterArgs(c));
  const Tensor* data = args.data;
  const Tensor* ind = args.ind;
  const Tensor* upd = args.upd;
  int64_t axis = args.axis;
  const bool validate = args.validate;
  const Combine mode = args.mode;
  // Must come before the casts to size_t below, because a negative axis would turn into a huge
  // position.
  SONVEXA_CHECK(c, normAxis(axis, data->rank()), "axis out of range");
  SONVEXA_CHECK(c, ind->rank() == 1, "indices must be a list");
  Shape want(data->shape());
  // With data {4, 3}, axis 0 and two indices, updates must be {2, 3}: the axis takes the length of
  // the index list and the other sizes stay.
  want[static_cast<size_t>(axis)] = ind->numel();
  SONVEXA_CHECK(c, upd->shape() == want, "updates must be " + shapeText(want));
  const auto a = static_cast<size_t>(axis);
  const int64_t outer = product(data->shape(), 0, a), inner = product(data->shape(), a + 1, data->shape().size());
  const int64_t D = data->dim(static_cast<int>(axis)), C = ind->numel();
  // Updates go into a clone that joins the outputs after the loops are done, so a refused index or
  // division midway yields an error and no half-written result.
  Tensor out = data->clone();
  for (int64_t i = 0; i < C; ++i) {
    // One list entry serves every p and q, so it is resolved once, before any element of its slice
    // is written.
    SONVEXA_ARG(k, checkedIndex(c, ind->i32()[i], D, validate));
    // The target strides by D and the update by C, since the two tensors differ in length along
    // the axis. For data {2, 3, 4} on axis 1, p = 1, k = 2, q = 3 gives (1 * 3 + 2) * 4 + 3 = 23,
    // the last of 24 elements.
    for (int64_t p = 0; p < outer; ++p)
      for (int64_t q = 0; q < inner; ++q)
        SONVEXA_TRY(combineInto(c, out, (p * D + k) * inner + q, upd->at((p * C + i) * inner + q), mode));
  }
  c.outputs.push_back(std::move(out));
  return Ok{};
}

// Unlike op_scatter, each update element has its own index: out[p, indices[p, i, q], q] is
// combined with updates[p, i, q]. Data {10, 20, 30} with indices {2, 2}, updates {1, 5} and "add"
// gives {10, 20, 36}.
Status op_scatter_along_axis(OpCall& c) {
  SONVEXA_ARG(args, scatterArgs(c));
  const Tensor* data = args.data;
  const Tensor* ind = args.ind;
  const Tensor* upd = args.upd;
  int64_t axis = args.axis;
  const bool validate = args.validate;
  const Combine mode = args.mode;
  SONVEXA_CHECK(c, normAxis(axis, data->rank()) && ind->rank() == data->rank(), "bad axis or indices rank");
  SONVEXA_CHECK(c, upd->shape() == ind->shape(), "updates must have the shape of indices");
  // outer and inner are computed from data but also walk indices and updates, so the sizes off the
  // axis must agree or the offsets would miss their elements.
  for (int d = 0; d < data->rank(); ++d)
    if (d != axis) SONVEXA_CHECK(c, data->dim(d) == ind->dim(d), "indices differ from data outside the axis");
  const auto a = static_cast<size_t>(axis);
  const int64_t outer = product(data->shape(), 0, a), inner = product(data->shape(), a + 1, data->shape().size());
  const int64_t D = data->dim(static_cast<int>(axis)), C = ind->dim(static_cast<int>(axis));
  Tensor out = data->clone();
  for (int64_t p = 0; p < outer; ++p)
    for (int64_t i = 0; i < C; ++i)
      for (int64_t q = 0; q < inner; ++q) {
        // Indices and updates have the same shape, so one offset serves both.
        const int64_t from = (p * C + i) * inner + q;
        SONVEXA_ARG(k, checkedIndex(c, ind->i32()[from], D, validate));
        SONVEXA_TRY(combineInto(c, out, (p * D + k) * inner + q, upd->at(from), mode));
      }
  c.outputs.push_back(std::move(out));
  return Ok{};
}

// The flat offset of the slice x[idx[0], ..., idx[k-1], :] past the first `batch` dims' offset.
Outcome<int64_t> ndOffset(const OpCall& c, const Tensor& x, const int32_t* idx, int64_t k, size_t batchDims,
                          bool validate) {
  // Folds the index tuple into a row-major position, counted in slices rather than elements;
  // callers multiply it by the slice length. For sizes {2, 3} the tuple {1, 2} gives 1, then 1 * 3
  // + 2 = 5. With k = 0 the offset stays 0 and the slice is the whole remainder.
  int64_t off = 0;
  for (int64_t j = 0; j < k; ++j) {
    const int64_t D = x.dim(static_cast<int>(batchDims + static_cast<size_t>(j)));
    // Each component is wrapped and clamped against its own dimension; doing so on the folded
    // offset would let a bad column spill into another row.
    SONVEXA_ARG(v, checkedIndex(c, idx[j], D, validate));
    off = off * D + v;
  }
  return off;
}

Status op_gather_nd(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* ind = c.in("indices");
  SONVEXA_ARG(batchDims, c.intArg("batch_dims", 0));
  SONVEXA_ARG(validate, c.boolArg("validate_indices", false));
  SONVEXA_CHECK(c, ind->storage() == Storage::I32 && ind->rank() >= 1, "indices must be integers [..., k]");
  const int64_t k = ind->dim(ind->rank() - 1);
  // The last dimension of indices holds the tuple, so it cannot be a batch dimension, and k may
  // not exceed the dimensions of x left after the batch, which ndOffset reads one by one.
  SONVEXA_CHECK(c, batchDims >= 0 && batchDims < ind->rank() && k <= x->rank() - batchDims,
                "bad batch_dims or index depth");
  const auto b = static_cast<size_t>(batchDims);
  // The batch count comes from x while the leading output sizes come from indices, so they have to
  // match.
  for (size_t d = 0; d < b; ++d) SONVEXA_CHECK(c, x->shape()[d] == ind->shape()[d], "batch dims differ");
  // The output is indices without its last dimension, followed by the dimensions of x that the
  // tuple leaves free. With x {2, 7, 4}, indices {2, 5, 1} and batch_dims 1 it is {2, 5, 4}, with
  // per = 5, slice = 4 and xBatch = 28.
  Shape os(ind->shape().begin(), ind->shape().end() - 1);
  os.insert(os.end(), x->shape().begin() + static_cast<int64_t>(b) + k, x->shape().end());
  const int64_t batch = product(x->shape(), 0, b);
  const int64_t per = product(ind->shape(), b, ind->shape().size() - 1);
  const int64_t slice = product(x->shape(), b + static_cast<size_t>(k), x->shape().size());
  const int64_t xBatch = product(x->shape(), b, x->shape().size());
  Tensor o = Tensor::allocate(x->dtype(), os);
  for (int64_t bi = 0; bi < batch; ++bi)
    for (int64_t i = 0; i < per; ++i) {
      // ndOffset counts from the start of the current batch, so bi * xBatch is added when reading.
      // In the shapes above, bi = 1 and index 6 read x from 28 + 6 * 4 = 52.
      SONVEXA_ARG(off, ndOffset(c, *x, ind->i32() + (bi * per + i) * k, k, b, validate));
      for (int64_t q = 0; q < slice; ++q) o.set((bi * per + i) * slice + q, x->at(bi * xBatch + off * slice + q));
    }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_scatter_nd(OpCall& c) {
  SONVEXA_ARG(args, scatterArgs(c));
  const Tensor* data = args.data;
  const Tensor* ind = args.ind;
  const Tensor* upd = args.upd;
  const bool validate = args.validate;
  const Combine mode = args.mode;
  SONVEXA_CHECK(c, ind->rank() >= 1, "indices must be [..., k]");
  const int64_t k = ind->dim(ind->rank() - 1);
  // Depth zero is refused here, though op_gather_nd accepts it. A depth equal to the rank
  // addresses single elements, with a slice length of 1.
  SONVEXA_CHECK(c, k >= 1 && k <= data->rank(), "index depth out of range");
  Shape want(ind->shape().begin(), ind->shape().end() - 1);
  want.insert(want.end(), data->shape().begin() + k, data->shape().end());
  SONVEXA_CHECK(c, upd->shape() == want, "updates must be " + shapeText(want));
  const int64_t count = product(ind->shape(), 0, ind->shape().size() - 1);
  const int64_t slice = product(data->shape(), static_cast<size_t>(k), data->shape().size());
  Tensor out = data->clone();
  // Tuples are applied in row-major order, which decides the winner when several name the same
  // slice in "update" mode.
  for (int64_t e = 0; e < count; ++e) {
    SONVEXA_ARG(off, ndOffset(c, *data, ind->i32() + e * k, k, 0, validate));
    for (int64_t q = 0; q < slice; ++q) SONVEXA_TRY(combineInto(c, out, off * slice + q, upd->at(e * slice + q), mode));
  }
  c.outputs.push_back(std::move(out));
  return Ok{};
}

Status op_one_hot(OpCall& c) {
  const Tensor* ind = c.in("indices");
  SONVEXA_CHECK(c, ind->storage() == Storage::I32, "indices must be integers");
  SONVEXA_ARG(depth, c.intArg("one_hot_vector_size", 0));
  SONVEXA_ARG(axis, c.intArg("axis", -1));
  SONVEXA_ARG(on, c.floatArg("on_value", 1));
  SONVEXA_ARG(off, c.floatArg("off_value", 0));
  // Bounds the depth on its own before it enters the shape; resultFits then judges the whole
  // result before anything is allocated.
  SONVEXA_CHECK(c, depth >= 0 && depth <= (int64_t{1} << 24), "one_hot_vector_size out of range");
  // The new axis may also go after the last one, hence rank + 1 positions: the default of -1
  // appends it.
  SONVEXA_CHECK(c, normAxis(axis, ind->rank() + 1), "axis out of range");
  Shape os(ind->shape());
  os.insert(os.begin() + axis, depth);
  const int64_t outer = product(ind->shape(), 0, static_cast<size_t>(axis));
  // Starts at axis, not axis + 1, because indices does not have the new dimension yet. Indices {2,
  // 3} with axis 1 and depth 5 give {2, 5, 3}, outer 2 and inner 3; p = 1, k = 4, q = 2 lands at
  // (1 * 5 + 4) * 3 + 2 = 29.
  const int64_t inner = product(ind->shape(), static_cast<size_t>(axis), ind->shape().size());
  SONVEXA_CHECK(c, resultFits(os), "result " + shapeText(os) + " is too large");
  // The value of on_value was read above as a number; the tensor is fetched just for its dtype,
  // with Fp32 as the fallback.
  const Tensor* onT = c.in("on_value");
  Tensor o = Tensor::allocate(c.outType(0, onT ? onT->dtype() : DType::Fp32), os);
  for (int64_t i = 0; i < o.numel(); ++i) o.set(i, off);
  // An index outside [0, depth) gives a row of off values.
  for (int64_t p = 0; p < outer; ++p)
    for (int64_t q = 0; q < inner; ++q) {
      const int64_t k = ind->i32()[p * inner + q];
      // Negative indices do not wrap here as they do in checkedIndex, so -1 leaves its row at the
      // off value.
      if (k >= 0 && k < depth) o.set((p * depth + k) * inner + q, on);
    }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Per row along `axis`, the element order: stable, so ties keep the lower index first.
void sortRow(const Tensor& x, int64_t base, int64_t D, int64_t stride, bool ascending, std::vector<int64_t>& order) {
  // The caller passes the same vector for every row to save allocations. It still holds the
  // previous row's permutation, so it is refilled with 0, 1, 2 and so on before sorting.
  order.resize(static_cast<size_t>(D));
  std::iota(order.begin(), order.end(), 0);
  // NaN sorts as the largest value, as numpy does.
  const auto less = [&](int64_t a, int64_t b) {
    const double va = x.at(base + a * stride), vb = x.at(base + b * stride);
    // A plain < with NaN is not a strict weak ordering, which std::stable_sort requires. Here two
    // NaNs count as equal and any number is less than a NaN, so NaNs come last ascending and first
    // descending.
    if (std::isnan(va) || std::isnan(vb)) return !std::isnan(va) && std::isnan(vb);
    return va < vb;
  };
  // Descending order swaps the arguments instead of reversing the ascending result, which would
  // also reverse ties. For {5, 7, 5} this gives 1, 0, 2, while a reversal would give 1, 2, 0.
  if (ascending) std::stable_sort(order.begin(), order.end(), less);
  else std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return less(b, a); });
}

Outcome<DType> indexType(const OpCall& c, const char* name) {
  SONVEXA_ARG(t, c.stringArg(name, "int32"));
  // The opset matters just when the argument is given; older programs that omit it get the int32
  // default.
  SONVEXA_CHECK(c, !c.has(name) || c.opset >= 17, std::string(name) + " needs opset ios17 or later");
  SONVEXA_CHECK(c, t == "int32" || t == "uint16", std::string(name) + " must be \"int32\" or \"uint16\"");
  return *dtypeFromName(t);
}

Status op_topk(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() == Storage::F32 || x->storage() == Storage::I32, "x must be numbers");
  SONVEXA_ARG(axis, c.intArg("axis", -1));
  SONVEXA_ARG(k, c.intArg("k", 1));
  SONVEXA_ARG(ascending, c.boolArg("ascending", false));
  SONVEXA_ARG(withIndices, c.boolArg("return_indices", true));
  SONVEXA_ARG(idxType, indexType(c, "output_indices_dtype"));
  SONVEXA_CHECK(c, normAxis(axis, x->rank()), "axis out of range");
  const int64_t D = x->dim(static_cast<int>(axis));
  // -1 asks for the whole axis and must be replaced before the range check, which refuses
  // negatives.
  if (k == -1) k = D;
  SONVEXA_CHECK(c, k >= 0 && k <= D, "k = " + std::to_string(k) + " exceeds the axis size " + std::to_string(D));
  // Tests the axis length rather than k, since a winner can come from any position. At 65536 the
  // largest index is 65535, which still fits in uint16.
  SONVEXA_CHECK(c, idxType == DType::Int32 || D <= 65536, "the axis is too long for uint16 indices");
  const auto a = static_cast<size_t>(axis);
  const int64_t outer = product(x->shape(), 0, a), inner = product(x->shape(), a + 1, x->shape().size());
  Shape os(x->shape());
  os[a] = k;
  Tensor values = Tensor::allocate(x->dtype(), os);
  Tensor indices = Tensor::allocate(idxType, os);
  std::vector<int64_t> order;
  // `sort = false` allows any order of the winners; the sorted order is one of them.
  for (int64_t p = 0; p < outer; ++p)
    for (int64_t q = 0; q < inner; ++q) {
      // A row along the axis starts at p * D * inner + q and steps by inner. For shape {2, 3} on
      // axis 0, q = 1 visits elements 1 and 4. The whole row is sorted whatever k is.
      sortRow(*x, p * D * inner + q, D, inner, ascending, order);
      for (int64_t j = 0; j < k; ++j) {
        // The output has k entries along the axis, so it strides by k where the input strides by
        // D.
        const int64_t to = (p * k + j) * inner + q;
        values.set(to, x->at((p * D + order[static_cast<size_t>(j)]) * inner + q));
        indices.set(to, static_cast<double>(order[static_cast<size_t>(j)]));
      }
    }
  c.outputs.push_back(std::move(values));
  // Values come first in the outputs, and the indices follow when asked for.
  if (withIndices) c.outputs.push_back(std::move(indices));
  return Ok{};
}

// Gives the positions that would sort each row, descending unless told otherwise: {3, 1, 2} in
// ascending order gives {1, 2, 0}.
Status op_argsort(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() == Storage::F32 || x->storage() == Storage::I32, "x must be numbers");
  SONVEXA_ARG(axis, c.intArg("axis", -1));
  SONVEXA_ARG(ascending, c.boolArg("ascending", false));
  SONVEXA_CHECK(c, normAxis(axis, x->rank()), "axis out of range");
  const auto a = static_cast<size_t>(axis);
  const int64_t D = x->dim(static_cast<int>(axis));
  const int64_t outer = product(x->shape(), 0, a), inner = product(x->shape(), a + 1, x->shape().size());
  Tensor o = Tensor::allocate(c.outType(0, DType::Int32), x->shape());
  // The loop writes through i32(), so a declared output type with any other storage has to be
  // refused first.
  SONVEXA_CHECK(c, o.storage() == Storage::I32, "the result must be integers");
  std::vector<int64_t> order;
  for (int64_t p = 0; p < outer; ++p)
    for (int64_t q = 0; q < inner; ++q) {
      sortRow(*x, p * D * inner + q, D, inner, ascending, order);
      for (int64_t j = 0; j < D; ++j)
        o.i32()[(p * D + j) * inner + q] = static_cast<int32_t>(order[static_cast<size_t>(j)]);
    }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_non_zero(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() != Storage::Str, "x must not be strings");
  std::vector<int64_t> hits;
  // Scanning in flat order makes the rows of the result come out in row-major order. NaN compares
  // unequal to zero and so counts as a hit.
  for (int64_t i = 0; i < x->numel(); ++i)
    if (x->at(i) != 0) hits.push_back(i);
  const int r = x->rank();
  // One row per hit and one column per dimension; with no hits the shape is {0, r}.
  Tensor o = Tensor::allocate(DType::Int32, {static_cast<int64_t>(hits.size()), r});
  for (size_t h = 0; h < hits.size(); ++h) {
    int64_t rest = hits[h];
    // Peels coordinates off from the last dimension, which varies fastest. In shape {2, 3}, flat
    // offset 5 gives 5 % 3 = 2, then 5 / 3 = 1, so the row is (1, 2). A hit implies that no
    // dimension is zero, so the divisions are defined.
    for (int d = r - 1; d >= 0; --d) {
      o.i32()[static_cast<int64_t>(h) * r + d] = static_cast<int32_t>(rest % x->dim(d));
      rest /= x->dim(d);
    }
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Keeps a band around the diagonal of the last two dims; the rest becomes zero.
Status op_band_part(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->rank() >= 2 && x->storage() != Storage::Str, "x must be a matrix or a stack of them");
  SONVEXA_ARG(lower, c.intArg("lower", -1));
  SONVEXA_ARG(upper, c.intArg("upper", -1));
  const int64_t M = x->dim(x->rank() - 2), N = x->dim(x->rank() - 1);
  Tensor o = x->clone();
  // An empty matrix would make the division one by zero, so it counts as no matrices and the clone
  // is returned as it is.
  const int64_t mats = M * N == 0 ? 0 : x->numel() / (M * N);
  for (int64_t b = 0; b < mats; ++b)
    for (int64_t m = 0; m < M; ++m)
      for (int64_t n = 0; n < N; ++n) {
        // A negative limit leaves that side unbounded, so the defaults keep everything. With lower
        // = 0 and upper = 1, row 0 keeps columns 0 and 1 and row 1 keeps columns 1 and 2.
        const bool keep = (lower < 0 || m - n <= lower) && (upper < 0 || n - m <= upper);
        if (!keep) o.set((b * M + m) * N + n, 0);
      }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Windows of `size` elements every `stride` along `axis`: the axis becomes the window count and a
// new dimension of the window's length follows it.
Status op_sliding_windows(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(axis, c.intArg("axis", 0));
  SONVEXA_ARG(size, c.intArg("size", 0));
  SONVEXA_ARG(stride, c.intArg("stride", 1));
  SONVEXA_CHECK(c, normAxis(axis, x->rank()), "axis out of range");
  SONVEXA_CHECK(c, x->storage() != Storage::Str, "x must not be strings");
  const auto a = static_cast<size_t>(axis);
  const int64_t D = x->dim(static_cast<int>(axis));
  SONVEXA_CHECK(c, size >= 1 && size <= D && stride >= 1,
                "size must be 1..." + std::to_string(D) + " and stride positive");
  // Counts full windows, dropping a tail too short for another. For D = 11, size 4 and stride 3
  // this is 7 / 3 + 1 = 3 windows, starting at 0, 3 and 6, and element 10 is in none. The check
  // above keeps D - size from going negative.
  const int64_t W = (D - size) / stride + 1;
  const int64_t outer = product(x->shape(), 0, a), inner = product(x->shape(), a + 1, x->shape().size());
  Shape os(x->shape());
  os[a] = W;
  os.insert(os.begin() + static_cast<int64_t>(a) + 1, size);
  // Overlapping windows repeat elements, so a modest input can grow a lot: 1000 elements with size
  // 500 and stride 1 make 501 * 500 = 250500.
  SONVEXA_CHECK(c, resultFits(os), "result " + shapeText(os) + " is too large");
  Tensor o = Tensor::allocate(x->dtype(), os);
  for (int64_t p = 0; p < outer; ++p)
    for (int64_t w = 0; w < W; ++w)
      for (int64_t j = 0; j < size; ++j)
        for (int64_t q = 0; q < inner; ++q)
          o.set(((p * W + w) * size + j) * inner + q, x->at((p * D + w * stride + j) * inner + q));
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_reverse(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() != Storage::Str, "x must not be strings");
  SONVEXA_ARG(axes, c.intsArg("axes"));
  // Leaving axes out reverses every dimension, while an empty list that is given reverses none.
  std::vector<bool> flip(static_cast<size_t>(x->rank()), !c.has("axes"));
  for (auto a : axes) {
    SONVEXA_CHECK(c, normAxis(a, x->rank()), "axis out of range");
    // Setting a flag rather than toggling it means that an axis listed twice, such as 1 and -1 in
    // a matrix, is still reversed once.
    flip[static_cast<size_t>(a)] = true;
  }
  Tensor o = Tensor::allocate(x->dtype(), x->shape());
  const auto strides = stridesOf(x->shape());
  // Splits each output offset into coordinates, mirrors the flipped ones and rebuilds the source
  // offset. For shape {2, 3} reversed on axis 1, i = 3 is (1, 0), which reads (1, 2) at offset 5.
  for (int64_t i = 0; i < x->numel(); ++i) {
    int64_t from = 0, rest = i;
    for (int d = 0; d < x->rank(); ++d) {
      const int64_t s = strides[static_cast<size_t>(d)];
      const int64_t v = rest / s;
      rest %= s;
      from += (flip[static_cast<size_t>(d)] ? x->dim(d) - 1 - v : v) * s;
    }
    o.set(i, x->at(from));
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

}  // namespace

// Ties each op name to its function and to the argument names it takes. The spellings must match
// those the functions pass to c.in and the argument readers.
void registerIndexingOps(std::vector<OpSpec>& ops) {
  ops.push_back({"scatter", op_scatter, {"data", "indices", "updates"}, {"axis", "mode", "validate_indices"}});
  ops.push_back({"scatter_along_axis",
                 op_scatter_along_axis,
                 {"data", "indices", "updates"},
                 {"axis", "mode", "validate_indices"}});
  ops.push_back({"scatter_nd", op_scatter_nd, {"data", "indices", "updates"}, {"mode", "validate_indices"}});
  ops.push_back({"gather_nd", op_gather_nd, {"x", "indices"}, {"batch_dims", "validate_indices"}});
  ops.push_back({"one_hot", op_one_hot, {"indices", "one_hot_vector_size"}, {"axis", "on_value", "off_value"}});
  // "sort" is listed so that programs may pass it, but op_topk does not read it, as its results
  // are sorted either way.
  ops.push_back({"topk", op_topk, {"x"}, {"k", "axis", "ascending", "sort", "return_indices", "output_indices_dtype"}});
  ops.push_back({"argsort", op_argsort, {"x"}, {"axis", "ascending"}});
  ops.push_back({"non_zero", op_non_zero, {"x"}, {}});
  ops.push_back({"band_part", op_band_part, {"x"}, {"lower", "upper"}});
  ops.push_back({"sliding_windows", op_sliding_windows, {"x", "axis", "size"}, {"axis", "size", "stride"}});
  ops.push_back({"reverse", op_reverse, {"x"}, {"axes"}});
}

}  // namespace sonvexa::runtime::internal
