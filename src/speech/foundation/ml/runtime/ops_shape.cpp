/*
 * Rearranges elements without computing on them: reshapes, permutations, joins, splits, slices,
 * gathers, padding and fills, plus range and cumulative sum. Most ops validate their arguments,
 * derive the result shape, then move raw bytes by flat element offsets computed from strides. The
 * slice family shares one path: arguments become a SliceDim list, and takeSlice returns either a
 * view into x's buffer or a copy. State updates use the same list to find which elements of the
 * state to write. permuteTensor offers the permutation to other code, and further specs cover
 * state updates and table-driven gathers.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "speech/foundation/ml/runtime/internal/op_kernel.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime::internal {
namespace {

// Counts storage other than Bool as 4 bytes per element, so tensors of strings or packed weights
// have to be turned away before their bytes are moved, as takeSlice does.
size_t elemSize(const Tensor& t) { return t.storage() == Storage::Bool ? 1 : 4; }

// b8() is used as the raw start of the buffer whatever the storage, so offsets added to it must be
// scaled by elemSize.
const uint8_t* bytes(const Tensor& t) { return static_cast<const uint8_t*>(static_cast<const void*>(t.b8())); }
uint8_t* bytes(Tensor& t) { return t.b8(); }

constexpr int64_t kMaxElements = int64_t{1} << 33;

// Accepts shapes of non-negative dims with at most 2^33 elements. Dividing the limit by d before
// multiplying keeps n itself from overflowing. A zero dim makes n 0, after which just the sign of
// the later dims matters.
bool sane(const Shape& s) {
  int64_t n = 1;
  for (int64_t d : s) {
    if (d < 0) return false;
    if (d > 0 && n > kMaxElements / d) return false;
    n *= d;
  }
  return true;
}

Status op_identity(OpCall& c) {
  c.outputs.push_back(*c.in("x"));
  return Ok{};
}

// Resolves 0 entries first, then a single -1, and finally requires the element count to match. The
// order matters because the copied dims are part of the product the -1 is inferred from.
Status op_reshape(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(spec, c.intsArg("shape"));
  Shape s(spec.begin(), spec.end());
  const int64_t r = x->rank(), k = static_cast<int64_t>(s.size());
  for (int64_t i = 0; i < k; ++i) {
    if (s[static_cast<size_t>(i)] != 0) continue;
    if (c.opset >= 17) {
      // Zeros are right-aligned against x's dims; one without a partner becomes 1.
      const int64_t j = r - (k - i);
      // For x of [2, 3, 4] and shape {0, -1}, entry 0 has j = 3 - 2 = 1 and takes 3, and the -1
      // then becomes 24 / 3 = 8.
      s[static_cast<size_t>(i)] = j >= 0 ? x->dim(static_cast<int>(j)) : 1;
    } else {
      SONVEXA_CHECK(c, k == r, "a 0 in shape needs as many entries as x has dims");
      s[static_cast<size_t>(i)] = x->dim(static_cast<int>(i));
    }
  }
  int64_t known = 1, infer = -1;
  for (int64_t i = 0; i < k; ++i) {
    const int64_t d = s[static_cast<size_t>(i)];
    if (d == -1) {
      SONVEXA_CHECK(c, infer < 0, "more than one -1 in shape");
      infer = i;
    } else {
      // After the 0 and -1 cases, any other negative entry is an error.
      SONVEXA_CHECK(c, d >= 0, "negative size in shape");
      known *= d;
    }
  }
  if (infer >= 0) {
    // known > 0 is tested before the modulo, so a zero size beside a -1 is refused instead of
    // dividing by zero.
    SONVEXA_CHECK(c, known > 0 && x->numel() % known == 0, "cannot infer the -1 size");
    s[static_cast<size_t>(infer)] = x->numel() / known;
  }
  SONVEXA_CHECK(c, shapeNumel(s) == x->numel(), "cannot reshape " + shapeText(x->shape()) + " to " + shapeText(s));
  c.outputs.push_back(x->reshaped(s));
  return Ok{};
}

Status op_expand_dims(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(axes, c.intsArg("axes"));
  // The axes number the dims of the result, not of x, so they are normalised against the larger
  // rank.
  const int64_t r2 = x->rank() + static_cast<int64_t>(axes.size());
  for (auto& a : axes) SONVEXA_CHECK(c, normAxis(a, r2), "axis out of range");
  // The merge below walks the axes with a single cursor, which needs them sorted and distinct. For
  // x of [5, 7] and axes {0, -1}, r2 is 4, the axes become {0, 3} and the shape {1, 5, 7, 1}.
  std::sort(axes.begin(), axes.end());
  SONVEXA_CHECK(c, std::adjacent_find(axes.begin(), axes.end()) == axes.end(), "repeated axis");
  Shape s;
  size_t src = 0, ai = 0;
  for (int64_t i = 0; i < r2; ++i) {
    if (ai < axes.size() && axes[ai] == i) {
      s.push_back(1);
      ++ai;
    } else {
      s.push_back(x->shape()[src++]);
    }
  }
  c.outputs.push_back(x->reshaped(s));
  return Ok{};
}

Status op_squeeze(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(axes, c.intsArg("axes"));
  std::vector<bool> drop(static_cast<size_t>(x->rank()), false);
  // Without axes all dims of size 1 go: [1, 3, 1] becomes [3]. With axes {0} the same tensor
  // becomes [3, 1].
  if (!c.has("axes")) {
    for (int i = 0; i < x->rank(); ++i) drop[static_cast<size_t>(i)] = x->dim(i) == 1;
  } else {
    for (auto a : axes) {
      SONVEXA_CHECK(c, normAxis(a, x->rank()), "axis out of range");
      drop[static_cast<size_t>(a)] = x->dim(static_cast<int>(a)) == 1;  // others are kept
    }
  }
  Shape s;
  for (int i = 0; i < x->rank(); ++i)
    if (!drop[static_cast<size_t>(i)]) s.push_back(x->dim(i));
  c.outputs.push_back(x->reshaped(s));
  return Ok{};
}

// Copies x into a new tensor with dims permuted (out dim k = x dim perm[k]).
Tensor permute(const Tensor& x, const std::vector<int64_t>& perm, int threads) {
  // The result is filled row by row along its last dim. perm must already be a valid permutation
  // with non-negative entries, since it indexes the shape directly.
  const size_t r = perm.size();
  Shape os(r);
  for (size_t k = 0; k < r; ++k) os[k] = x.shape()[static_cast<size_t>(perm[k])];
  Tensor o = Tensor::uninitialised(x.dtype(), os);
  const int64_t n = x.numel();
  // Returning early for an empty tensor also protects the division by inner below.
  if (n == 0) return o;
  const auto xs = stridesOf(x.shape());
  std::vector<int64_t> st(r);
  // st[k] is how far to move in x when output dim k advances by one.
  for (size_t k = 0; k < r; ++k) st[k] = xs[static_cast<size_t>(perm[k])];
  const size_t es = elemSize(x);
  // A scalar has no last dim, so os[r - 1] below would be out of range.
  if (r == 0) {
    std::memcpy(bytes(o), bytes(x), es);
    return o;
  }
  const int64_t inner = os[r - 1], innerStride = st[r - 1];
  const int64_t outer = n / inner;
  // Under 65536 elements the work stays on one thread. Above that the pieces hold about 16384
  // elements or more, unless they are limited by the number of rows.
  const int t = n >= 65536 ? threads : 1;
  parallelFor(outer, pieceSize(outer, t, std::max<int64_t>(1, 16384 / inner)), t, [&](int64_t r0, int64_t r1) {
    for (int64_t row = r0; row < r1; ++row) {
      // The source offset is rebuilt from the row number alone, so a piece can start at any row.
      // For x of [2, 3, 4] and perm {2, 0, 1}, row 3 splits into indices 1 and 1 with strides 1
      // and 12, giving 13, and its elements are 13, 17 and 21.
      int64_t rem = row, src = 0;
      for (int d = static_cast<int>(r) - 2; d >= 0; --d) {
        const size_t u = static_cast<size_t>(d);
        src += (rem % os[u]) * st[u];
        rem /= os[u];
      }
      if (innerStride == 1) {
        // The last axis stays last (heads moved in front of their rows): whole runs move.
        std::memcpy(bytes(o) + row * inner * static_cast<int64_t>(es), bytes(x) + src * static_cast<int64_t>(es),
                    static_cast<size_t>(inner) * es);
      } else if (es == 4) {
        // Floats and integers alike move as 32-bit patterns, so no value is converted on the way.
        const uint32_t* xi = reinterpret_cast<const uint32_t*>(bytes(x));
        uint32_t* oi = reinterpret_cast<uint32_t*>(bytes(o)) + row * inner;
        for (int64_t j = 0; j < inner; ++j) oi[j] = xi[src + j * innerStride];
      } else {
        const uint8_t* xi = bytes(x);
        uint8_t* oi = bytes(o) + row * inner;
        for (int64_t j = 0; j < inner; ++j) oi[j] = xi[src + j * innerStride];
      }
    }
  });
  return o;
}

Status op_transpose(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(perm, c.intsArg("perm"));
  SONVEXA_CHECK(c, static_cast<int>(perm.size()) == x->rank(), "perm length differs from the rank");
  std::vector<bool> seen(perm.size(), false);
  for (auto& p : perm) {
    // normAxis comes first because it turns a negative entry into the index that `seen` is read
    // with. Full length, range and no repeats together make perm a permutation.
    SONVEXA_CHECK(c, normAxis(p, x->rank()) && !seen[static_cast<size_t>(p)], "perm is not a permutation");
    seen[static_cast<size_t>(p)] = true;
  }
  c.outputs.push_back(permute(*x, perm, c.threads));
  return Ok{};
}

Status op_concat(OpCall& c) {
  const auto* vals = c.tuple("values");
  SONVEXA_CHECK(c, vals && !vals->empty(), "no values");
  SONVEXA_ARG(axis, c.intArg("axis", 0));
  SONVEXA_ARG(interleave, c.boolArg("interleave", false));
  const Tensor& first = *(*vals)[0];
  // Scalars take part as one-element vectors, here and through shapeOf, so several of them join
  // into a vector.
  const int r = std::max(first.rank(), 1);
  SONVEXA_CHECK(c, normAxis(axis, r), "axis out of range");
  const auto shapeOf = [](const Tensor& t) { return t.rank() == 0 ? Shape{1} : t.shape(); };
  Shape os = shapeOf(first);
  // Starts at 0 so that the loop below can add up the lengths, the first value's included.
  os[static_cast<size_t>(axis)] = 0;
  for (const Tensor* v : *vals) {
    const Shape s = shapeOf(*v);
    SONVEXA_CHECK(c, static_cast<int>(s.size()) == r && v->storage() == first.storage(),
                  "values differ in rank or type");
    for (int d = 0; d < r; ++d)
      if (d != axis)
        SONVEXA_CHECK(c, s[static_cast<size_t>(d)] == shapeOf(first)[static_cast<size_t>(d)],
                      "values differ outside the axis");
    if (interleave) SONVEXA_CHECK(c, s == shapeOf(first), "interleaved values must have one shape");
    os[static_cast<size_t>(axis)] += s[static_cast<size_t>(axis)];
  }
  Tensor o = Tensor::uninitialised(c.outType(0, first.dtype()), os);
  // The bytes are copied unchanged, so the declared output type must share the values' storage.
  SONVEXA_CHECK(c, o.storage() == first.storage(), "declared type differs from the values");
  const size_t es = elemSize(first);
  int64_t outer = 1, inner = 1;
  for (int d = 0; d < axis; ++d) outer *= os[static_cast<size_t>(d)];
  for (int d = static_cast<int>(axis) + 1; d < r; ++d) inner *= os[static_cast<size_t>(d)];
  const int64_t outRow = os[static_cast<size_t>(axis)] * inner;
  // Entry j of value k lands at position j * nv + k along the axis, so two values of length 3 come
  // out as a0 b0 a1 b1 a2 b2.
  if (interleave) {
    const int64_t nv = static_cast<int64_t>(vals->size());
    const int64_t len = shapeOf(first)[static_cast<size_t>(axis)];
    for (int64_t o0 = 0; o0 < outer; ++o0)
      for (int64_t j = 0; j < len; ++j)
        for (int64_t k = 0; k < nv; ++k)
          std::memcpy(bytes(o) + ((o0 * outRow) + (j * nv + k) * inner) * es,
                      bytes(*(*vals)[static_cast<size_t>(k)]) + ((o0 * len + j) * inner) * es,
                      static_cast<size_t>(inner) * es);
  } else {
    // off is where the current value starts inside an output row. Joining [2, 3] and [2, 5] on
    // axis 1 gives rows of 8, and the second value's row 1 goes to element 8 + 3 = 11.
    int64_t off = 0;
    for (const Tensor* v : *vals) {
      const int64_t row = shapeOf(*v)[static_cast<size_t>(axis)] * inner;
      for (int64_t o0 = 0; o0 < outer; ++o0)
        std::memcpy(bytes(o) + (o0 * outRow + off) * es, bytes(*v) + o0 * row * es, static_cast<size_t>(row) * es);
      off += row;
    }
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_stack(OpCall& c) {
  const auto* vals = c.tuple("values");
  SONVEXA_CHECK(c, vals && !vals->empty(), "no values");
  SONVEXA_ARG(axis, c.intArg("axis", 0));
  const Tensor& first = *(*vals)[0];
  // The new axis may also stand after the last dim, hence the bound of rank + 1.
  SONVEXA_CHECK(c, normAxis(axis, first.rank() + 1), "axis out of range");
  for (const Tensor* v : *vals)
    SONVEXA_CHECK(c, v->shape() == first.shape() && v->storage() == first.storage(), "values differ in shape or type");
  Shape os;
  os.reserve(first.shape().size() + 1);  // one allocation, not a copy and a regrowth
  os.assign(first.shape().begin(), first.shape().end());
  // Three values of [4, 5] stacked at axis 1 make [4, 3, 5], with outer 4 and inner 5.
  os.insert(os.begin() + axis, static_cast<int64_t>(vals->size()));
  Tensor o = Tensor::allocate(first.dtype(), os);
  int64_t outer = 1, inner = 1;
  for (int d = 0; d < axis; ++d) outer *= first.dim(d);
  // Starts at the axis itself, not one past it, because the stacked dim does not exist in the
  // inputs.
  for (int d = static_cast<int>(axis); d < first.rank(); ++d) inner *= first.dim(d);
  const size_t es = elemSize(first);
  const int64_t nv = static_cast<int64_t>(vals->size());
  for (int64_t o0 = 0; o0 < outer; ++o0)
    for (int64_t k = 0; k < nv; ++k)
      std::memcpy(bytes(o) + ((o0 * nv + k) * inner) * es, bytes(*(*vals)[static_cast<size_t>(k)]) + o0 * inner * es,
                  static_cast<size_t>(inner) * es);
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Copies the block [start, start+len) along `axis` of x into a new tensor.
Tensor sliceAxis(const Tensor& x, int64_t axis, int64_t start, int64_t len) {
  // Copies one run of len * inner elements per outer index. The caller must have checked that
  // start + len fits in the axis.
  Shape os = x.shape();
  os[static_cast<size_t>(axis)] = len;
  Tensor o = Tensor::uninitialised(x.dtype(), os);
  int64_t outer = 1, inner = 1;
  for (int d = 0; d < axis; ++d) outer *= x.dim(d);
  for (int d = static_cast<int>(axis) + 1; d < x.rank(); ++d) inner *= x.dim(d);
  const size_t es = elemSize(x);
  const int64_t full = x.dim(static_cast<int>(axis));
  for (int64_t o0 = 0; o0 < outer; ++o0)
    std::memcpy(bytes(o) + o0 * len * inner * es, bytes(x) + (o0 * full + start) * inner * es,
                static_cast<size_t>(len * inner) * es);
  return o;
}

Status op_split(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(axis, c.intArg("axis", 0));
  SONVEXA_CHECK(c, normAxis(axis, x->rank()), "axis out of range");
  SONVEXA_ARG(sizes, c.intsArg("split_sizes"));
  const int64_t dim = x->dim(static_cast<int>(axis));
  // Without explicit sizes the axis is cut into num_splits equal pieces, and a remainder is an
  // error.
  if (sizes.empty()) {
    SONVEXA_ARG(num, c.intArg("num_splits", 0));
    SONVEXA_CHECK(c, num > 0 && dim % num == 0, "num_splits does not divide the axis");
    sizes.assign(static_cast<size_t>(num), dim / num);
  } else if (c.has("num_splits")) {
    // When both are given, split_sizes decides and num_splits merely has to agree with its length.
    SONVEXA_ARG(num, c.intArg("num_splits", 0));
    SONVEXA_CHECK(c, num == static_cast<int64_t>(sizes.size()), "num_splits differs from split_sizes");
  }
  int64_t total = 0;
  for (int64_t s : sizes) {
    SONVEXA_CHECK(c, s >= 0, "negative split size");
    total += s;
  }
  // An exact total keeps the running start inside x for each piece below, which the offsets rely
  // on.
  SONVEXA_CHECK(c, total == dim, "split sizes do not add up to the axis");
  // Along an axis with only units before it every piece is one run of x's elements: views, as
  // slices give, instead of copies (a step that splits its stacked key-value caches otherwise
  // copies all of them on every run).
  int64_t outer = 1;
  for (int d = 0; d < axis; ++d) outer *= x->dim(d);
  // A view needs an owner to hold on to, one plain value per element, and units alone before the
  // axis; otherwise a piece would be scattered over x.
  const bool views = c.kernels->sliceViews && x->owner() && x->dense() && x->storage() != Storage::Str && outer == 1;
  int64_t start = 0;
  for (int64_t s : sizes) {
    // Empty pieces take the copying path, which also keeps the division by s from seeing zero.
    if (views && s > 0) {
      Shape os = x->shape();
      os[static_cast<size_t>(axis)] = s;
      // Elements per index of the axis, so start * inner is the piece's first element. Splitting
      // [1, 6, 4] into 2 and 4 along axis 1 puts the second view at element 8.
      const int64_t inner = shapeNumel(os) / s;
      void* at = const_cast<uint8_t*>(bytes(*x)) + start * inner * static_cast<int64_t>(elemSize(*x));
      // The view points into x's buffer and is given x's owner, so the two share elements.
      c.outputs.push_back(Tensor::wrap(x->dtype(), std::move(os), x->owner(), at));
    } else {
      c.outputs.push_back(sliceAxis(*x, axis, start, s));
    }
    start += s;
  }
  return Ok{};
}

struct SliceDim {
  // Resolved values: begin is a real index into the dim, step may be negative and count is at
  // least 0, so users of the list need no masks or negative indices.
  int64_t begin, step, count;
  // A squeezed dim still selects one element and counts in the offsets; it is just left out of the
  // result's shape.
  bool squeeze;
};

// A list-of-integers argument read in place: slices run on every decoder step, and copying
// their six small lists out cost more than the slice itself.
struct IntList {
  // Null for an input that was not given, which then reads as an empty list. The list borrows the
  // tensor, so it must not outlive the op's inputs.
  const Tensor* t = nullptr;
  size_t size() const { return t ? static_cast<size_t>(t->numel()) : 0; }
  bool empty() const { return size() == 0; }
  int64_t operator[](size_t i) const { return static_cast<int64_t>(t->at(static_cast<int64_t>(i))); }
};

Outcome<IntList> intList(OpCall& c, std::string_view name) {
  const Tensor* t = c.in(name);
  // Strings are refused here, so operator[] can convert elements to integers without a test.
  if (t && t->storage() == Storage::Str) return c.fail("input '" + std::string(name) + "' must be numbers");
  return IntList{t};
}

// Turns begin, end, stride and the three masks into one SliceDim per dim of x. Optional lists may
// be empty, but a list that is given needs an entry for each dim.
Outcome<std::vector<SliceDim>> sliceDims(OpCall& c, const Tensor& x) {
  SONVEXA_ARG(begin, intList(c, "begin"));
  SONVEXA_ARG(end, intList(c, "end"));
  SONVEXA_ARG(stride, intList(c, "stride"));
  SONVEXA_ARG(bm, intList(c, "begin_mask"));
  SONVEXA_ARG(em, intList(c, "end_mask"));
  SONVEXA_ARG(sm, intList(c, "squeeze_mask"));
  const size_t r = static_cast<size_t>(x.rank());
  if (begin.size() != r || end.size() != r || (!stride.empty() && stride.size() != r) ||
      (!bm.empty() && bm.size() != r) || (!em.empty() && em.size() != r) || (!sm.empty() && sm.size() != r))
    return c.fail("slice parameters need one entry per dim of x");
  std::vector<SliceDim> out;
  out.reserve(r);
  for (size_t d = 0; d < r; ++d) {
    const int64_t D = x.shape()[d];
    const int64_t s = stride.empty() ? 1 : stride[d];
    if (s == 0) return c.fail("zero stride");
    // The squeeze mask comes first: end and the other masks are then ignored for this dim. An
    // index outside the dim is an error here, where a range would be clamped.
    if (!sm.empty() && sm[d]) {
      int64_t b = begin[d];
      if (b < 0) b += D;
      if (b < 0 || b >= D) return c.fail("squeezed index out of range");
      out.push_back({b, 1, 1, true});
      continue;
    }
    int64_t b = begin[d], e = end[d];
    const bool bmask = !bm.empty() && bm[d], emask = !em.empty() && em[d];
    // Going forward, both ends are clamped to 0..D. With D = 10, begin -3 and the end masked, b is
    // 7, e is 10 and three elements are taken.
    if (s > 0) {
      if (bmask) b = 0;
      else {
        if (b < 0) b += D;
        b = std::clamp<int64_t>(b, 0, D);
      }
      if (emask) e = D;
      else {
        if (e < 0) e += D;
        e = std::clamp<int64_t>(e, 0, D);
      }
    } else {
      // Going backward the limits shift down by one: the start is at most D - 1, and an end of -1
      // means that index 0 is still included.
      if (bmask) b = D - 1;
      else {
        if (b < 0) b += D;
        b = std::clamp<int64_t>(b, -1, D - 1);
      }
      if (emask) e = -1;
      else {
        if (e < 0) e += D;
        e = std::clamp<int64_t>(e, -1, D - 1);
      }
    }
    // Rounds up so that a partial last step still counts. From 1 to 8 by 3 gives (7 + 2) / 3 = 3,
    // elements 1, 4, 7. A fully masked dim of 5 with stride -2 gives (5 + 1) / 2 = 3, elements 4,
    // 2, 0.
    int64_t count = s > 0 ? (e - b + s - 1) / s : (b - e + (-s) - 1) / (-s);
    // An end that lies before the start in the direction of travel selects nothing.
    if (count < 0) count = 0;
    out.push_back({b, s, count, false});
  }
  return out;
}

// Visits every selected element: f(index in x, running index in the slice).
template <class F>
void forEachSlice(const Tensor& x, const std::vector<SliceDim>& dims, F f) {
  // Uses x for its strides alone and does not touch its elements, which lets the state ops pass a
  // tensor without data.
  const auto st = stridesOf(x.shape());
  int64_t n = 1;
  for (const auto& d : dims) n *= d.count;
  // Without this test, a dim of count 0 would still have its begin index visited once.
  if (n == 0) return;
  std::vector<int64_t> idx(dims.size(), 0);
  for (int64_t i = 0; i < n; ++i) {
    int64_t src = 0;
    for (size_t d = 0; d < dims.size(); ++d) src += (dims[d].begin + idx[d] * dims[d].step) * st[d];
    f(src, i);
    // Counts up like an odometer with the last dim fastest, which matches the order of elements in
    // a dense result.
    for (int d = static_cast<int>(dims.size()) - 1; d >= 0; --d) {
      if (++idx[static_cast<size_t>(d)] < dims[static_cast<size_t>(d)].count) break;
      idx[static_cast<size_t>(d)] = 0;
    }
  }
}

// The shape an update must have as well as the shape of a slice's result, so reads and writes
// agree on which dims are dropped.
Shape sliceShape(const std::vector<SliceDim>& dims) {
  Shape s;
  s.reserve(dims.size());
  for (const auto& d : dims)
    if (!d.squeeze) s.push_back(d.count);
  return s;
}

// Both positions are flat element numbers and both tensors must share an element size, since the
// size is taken from the source.
void copyElem(const Tensor& from, int64_t i, Tensor& to, int64_t j) {
  const size_t es = elemSize(from);
  std::memcpy(bytes(to) + j * static_cast<int64_t>(es), bytes(from) + i * static_cast<int64_t>(es), es);
}

// Offset of the slice's first element when the slice is one run of x's elements in order;
// -1 otherwise. Dims of one index do not break a run.
int64_t contiguousOffset(const Shape& extent, const std::vector<SliceDim>& dims) {
  // Walks from the last dim inward. xs is the stride of dim d in x, and next is the stride the
  // next varying dim must have to continue the run. Counts of 0 must be excluded by the caller.
  int64_t offset = 0, xs = 1, next = 1;
  for (size_t d = dims.size(); d-- > 0;) {
    offset += dims[d].begin * xs;
    if (dims[d].count != 1) {
      // In [4, 6], row 1 whole is a run at offset 6. The block of rows 0 to 1 and columns 0 to 2
      // is not: after three columns next is 3, while the row stride is 6. A negative step fails
      // here too.
      if (dims[d].step * xs != next) return -1;
      next = dims[d].step * xs * dims[d].count;
    }
    xs *= extent[d];
  }
  return offset;
}

// The selected elements as a new tensor, or as a view of x's elements when they are one run.
Status takeSlice(OpCall& c, const Tensor& x, const std::vector<SliceDim>& dims) {
  SONVEXA_CHECK(c, x.storage() != Storage::Str && x.dense(), "cannot slice strings or packed weights");
  const size_t es = elemSize(x);
  Shape shape = sliceShape(dims);
  // Views require a kernel set that allows them and an owner for the buffer. An empty slice goes
  // to the copy path, because contiguousOffset expects at least one element.
  if (c.kernels->sliceViews && x.owner() && shapeNumel(shape) > 0) {
    const int64_t offset = contiguousOffset(x.shape(), dims);
    if (offset >= 0) {
      // The offset counts elements of x, so it is scaled to bytes here; the wrapped view then
      // shares x's buffer through its owner.
      void* at = const_cast<uint8_t*>(bytes(x)) + offset * static_cast<int64_t>(es);
      c.outputs.push_back(Tensor::wrap(x.dtype(), std::move(shape), x.owner(), at));
      return Ok{};
    }
  }
  // The copy's geometry is only built here: decoder steps slice views, and on every run.
  SliceGeometry g;
  // The kernel takes the slice as four parallel lists, one entry per dim of x, squeezed dims
  // included.
  for (auto* v : {&g.extent, &g.begin, &g.step, &g.count}) v->reserve(dims.size());
  for (size_t d = 0; d < dims.size(); ++d) {
    g.extent.push_back(x.shape()[d]);
    g.begin.push_back(dims[d].begin);
    g.step.push_back(dims[d].step);
    g.count.push_back(dims[d].count);
  }
  Tensor o = Tensor::uninitialised(x.dtype(), std::move(shape));
  c.kernels->sliceCopy(g, es, bytes(x), bytes(o), c.threads);
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_slice_by_index(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(dims, sliceDims(c, *x));
  return takeSlice(c, *x, dims);
}

Status op_slice_update(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* u = c.in("update");
  SONVEXA_ARG(dims, sliceDims(c, *x));
  SONVEXA_CHECK(c, u->shape() == sliceShape(dims) && u->storage() == x->storage(),
                "update shape " + shapeText(u->shape()) + " differs from the slice " + shapeText(sliceShape(dims)));
  // Works on a clone, so x keeps its old values for other readers.
  Tensor o = x->clone();
  // forEachSlice passes the index in x first and the running slice index second; here x's index is
  // the destination and the update's is the source.
  forEachSlice(*x, dims, [&](int64_t dst, int64_t i) { copyElem(*u, i, o, dst); });
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// The state is the x of the slice_update: only the slice is written, into the state's buffer.
Status op_state_slice_update(OpCall& c) {
  SONVEXA_CHECK(c, c.state != nullptr, "input is not a state");
  const Tensor* u = c.in("update");
  const Tensor x = Tensor::wrap(c.state->dtype, c.state->shape(), nullptr, nullptr);  // shape only
  SONVEXA_ARG(dims, sliceDims(c, x));
  // The layout must match exactly, because the update is read flat in the order forEachSlice
  // visits the slice.
  SONVEXA_CHECK(c, u->dense() && u->shape() == sliceShape(dims) && u->storage() == c.state->storage(),
                "update shape " + shapeText(u->shape()) + " differs from the slice " + shapeText(sliceShape(dims)));
  // at[i] is the flat position in the state that element i of the update goes to.
  std::vector<int64_t> at(static_cast<size_t>(u->numel()));
  forEachSlice(x, dims, [&](int64_t dst, int64_t i) { at[static_cast<size_t>(i)] = dst; });
  c.state->writeAt(at, *u);
  // The state is read back just when the op has a declared output, so a pure write does not pay
  // for it.
  if (!c.declaredOutputs.empty()) c.outputs.push_back(c.state->read());
  return Ok{};
}

// As above for a state cast to fp32 first: the slice is stored rounded to the state's precision,
// and the result is the widened value holding the slice as computed.
Status op_state_slice_update_widened(OpCall& c) {
  SONVEXA_CHECK(c, c.state != nullptr, "input is not a state");
  const Tensor* u = c.in("update");
  const Tensor x = Tensor::wrap(c.state->dtype, c.state->shape(), nullptr, nullptr);  // shape only
  SONVEXA_ARG(dims, sliceDims(c, x));
  SONVEXA_CHECK(c,
                u->dense() && u->shape() == sliceShape(dims) && u->storage() == Storage::F32 &&
                    c.state->storage() == Storage::F32,
                "update shape " + shapeText(u->shape()) + " differs from the slice " + shapeText(sliceShape(dims)));
  std::vector<int64_t> at(static_cast<size_t>(u->numel()));
  forEachSlice(x, dims, [&](int64_t dst, int64_t i) { at[static_cast<size_t>(i)] = dst; });
  // Lays the update's own fp32 values over the widened state, so the output holds them unrounded
  // even though the state stores them rounded.
  const auto withSlice = [&](Tensor o) {
    float* to = o.f32();
    const float* from = u->f32();
    for (size_t i = 0; i < at.size(); ++i) to[at[i]] = from[i];
    return o;
  };
  // More than a quarter of the state (a prompt written at once) is stored as a whole value, as
  // the ops as written do: element by element with an undo entry each, a prefill of half the
  // cache took longer than converting it twice.
  if (u->numel() * 4 > shapeNumel(c.state->shape())) {
    // For a state of 1000 elements this path starts at an update of 251. The write comes before
    // the move into the outputs, because o is empty of its value afterwards.
    Tensor o = withSlice(c.state->readOwned());
    c.state->write(o);
    if (!c.declaredOutputs.empty()) c.outputs.push_back(std::move(o));
    return Ok{};
  }
  // The small update is stored element by element, then the state is read back and the slice
  // overlaid with the unrounded values.
  c.state->writeAt(at, *u);
  if (!c.declaredOutputs.empty()) c.outputs.push_back(withSlice(c.state->readOwned()));
  return Ok{};
}

Status op_slice_by_size(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(begin, c.intsArg("begin"));
  SONVEXA_ARG(size, c.intsArg("size"));
  SONVEXA_CHECK(c, begin.size() == static_cast<size_t>(x->rank()) && size.size() == begin.size(),
                "begin and size need one entry per dim");
  std::vector<SliceDim> dims;
  for (size_t d = 0; d < begin.size(); ++d) {
    const int64_t D = x->shape()[d];
    // The length depends on the resolved begin: with D = 10, begin -4 and size -1, b is 6 and len
    // is 4. Unlike slice_by_index, a block that leaves x is an error and is not clamped.
    int64_t b = begin[d] < 0 ? begin[d] + D : begin[d];
    const int64_t len = size[d] == -1 ? D - b : size[d];
    SONVEXA_CHECK(c, b >= 0 && b <= D && len >= 0 && len <= D - b, "slice outside x");
    dims.push_back({b, 1, len, false});
  }
  return takeSlice(c, *x, dims);
}

Status op_gather(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* ind = c.in("indices");
  SONVEXA_ARG(axis, c.intArg("axis", 0));
  SONVEXA_ARG(batchDims, c.intArg("batch_dims", 0));
  SONVEXA_ARG(validate, c.boolArg("validate_indices", false));
  SONVEXA_CHECK(c, normAxis(axis, x->rank()), "axis out of range");
  SONVEXA_CHECK(c, ind->storage() == Storage::I32, "indices must be integers");
  // Batch dims must lie before the gathered axis and exist in both tensors, since they are walked
  // in step.
  SONVEXA_CHECK(c, batchDims >= 0 && batchDims <= axis && batchDims <= ind->rank(), "bad batch_dims");
  for (int d = 0; d < batchDims; ++d) SONVEXA_CHECK(c, x->dim(d) == ind->dim(d), "batch dims differ");
  // The result is x's dims before the axis, then the indices' dims after the batch ones, then x's
  // dims after the axis. For x of [2, 5, 8], indices of [2, 3], axis 1 and batch_dims 1 that is
  // [2, 3, 8].
  Shape os(x->shape().begin(), x->shape().begin() + axis);
  os.insert(os.end(), ind->shape().begin() + batchDims, ind->shape().end());
  os.insert(os.end(), x->shape().begin() + axis + 1, x->shape().end());
  Tensor o = Tensor::allocate(x->dtype(), os);
  // batch counts the shared leading dims, outer the dims of x between them and the axis, inner the
  // run copied per index, and per the indices in one batch.
  int64_t batch = 1, outer = 1, inner = 1, per = 1;
  for (int d = 0; d < batchDims; ++d) batch *= x->dim(d);
  for (int d = static_cast<int>(batchDims); d < axis; ++d) outer *= x->dim(d);
  for (int d = static_cast<int>(axis) + 1; d < x->rank(); ++d) inner *= x->dim(d);
  for (int d = static_cast<int>(batchDims); d < ind->rank(); ++d) per *= ind->dim(d);
  const int64_t D = x->dim(static_cast<int>(axis));
  const size_t es = elemSize(*x);
  for (int64_t b = 0; b < batch; ++b)
    for (int64_t o0 = 0; o0 < outer; ++o0)
      for (int64_t i = 0; i < per; ++i) {
        // A negative index counts from the end of the axis: with D = 5, -1 reads element 4.
        int64_t k = ind->i32()[b * per + i];
        if (k < 0) k += D;
        if (k < 0 || k >= D) {
          // Out-of-range indices are clamped (memory safe) unless the program asked for checks.
          SONVEXA_CHECK(c, !validate && D > 0, "index " + std::to_string(ind->i32()[b * per + i]) + " out of range");
          // With D = 5, index 9 becomes 4, and -7, already raised to -2, becomes 0. An empty axis
          // has no element to clamp to, so it failed just above.
          k = std::clamp<int64_t>(k, 0, D - 1);
        }
        // The indices restart with each batch but are reused for each outer block, so b enters
        // both offsets while o0 does not enter the index lookup.
        std::memcpy(bytes(o) + (((b * outer + o0) * per + i) * inner) * static_cast<int64_t>(es),
                    bytes(*x) + (((b * outer + o0) * D + k) * inner) * static_cast<int64_t>(es),
                    static_cast<size_t>(inner) * es);
      }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Picks one element per entry of indices, which has x's rank and equals its shape outside the
// axis. For x of [2, 3], indices {2, 0} of shape [2, 1] and axis 1, the result is elements 2 and 3
// of x.
Status op_gather_along_axis(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* ind = c.in("indices");
  SONVEXA_ARG(axis, c.intArg("axis", 0));
  SONVEXA_CHECK(c, normAxis(axis, x->rank()) && ind->rank() == x->rank(), "bad axis or indices rank");
  for (int d = 0; d < x->rank(); ++d)
    if (d != axis) SONVEXA_CHECK(c, x->dim(d) == ind->dim(d), "indices differ from x outside the axis");
  Tensor o = Tensor::allocate(x->dtype(), ind->shape());
  const auto xs = stridesOf(x->shape());
  const auto is = stridesOf(ind->shape());
  const int64_t D = x->dim(static_cast<int>(axis));
  for (int64_t i = 0; i < ind->numel(); ++i) {
    int64_t src = 0, rem = i;
    for (int d = 0; d < x->rank(); ++d) {
      // Splits the flat number into coordinates using the strides of indices, then weighs them
      // with x's strides; the two differ when the axis lengths differ.
      const int64_t id = rem / is[static_cast<size_t>(d)];
      rem %= is[static_cast<size_t>(d)];
      int64_t v = id;
      if (d == axis) {
        v = ind->i32()[i];
        if (v < 0) v += D;
        SONVEXA_CHECK(c, D > 0, "empty axis");
        // Out-of-range entries are clamped here without an option to reject them, unlike in
        // op_gather.
        v = std::clamp<int64_t>(v, 0, D - 1);
      }
      src += v * xs[static_cast<size_t>(d)];
    }
    copyElem(*x, src, o, i);
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_pad(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(pads, c.intsArg("pad"));
  SONVEXA_ARG(mode, c.stringArg("mode", "constant"));
  SONVEXA_ARG(cval, c.floatArg("constant_val", 0));
  SONVEXA_CHECK(c, pads.size() % 2 == 0 && static_cast<int>(pads.size() / 2) <= x->rank(), "pad has a bad length");
  SONVEXA_CHECK(c, mode == "constant" || mode == "reflect" || mode == "replicate", "unknown mode '" + mode + "'");
  const int r = x->rank();
  // The pairs belong to the last dims. Four entries on a rank 4 tensor give first = 2, with the
  // first pair for dim 2 and the second for dim 3.
  const int first = r - static_cast<int>(pads.size() / 2);
  std::vector<int64_t> before(static_cast<size_t>(r), 0), after(static_cast<size_t>(r), 0);
  Shape os = x->shape();
  for (int d = first; d < r; ++d) {
    const size_t k = static_cast<size_t>(d - first);
    before[static_cast<size_t>(d)] = pads[2 * k];
    after[static_cast<size_t>(d)] = pads[2 * k + 1];
    SONVEXA_CHECK(c, pads[2 * k] >= 0 && pads[2 * k + 1] >= 0, "negative pad");
    // A pad as long as the dim would mirror to an index outside it, since the mirror formula below
    // is applied once.
    if (mode == "reflect")
      SONVEXA_CHECK(c, pads[2 * k] < x->dim(d) && pads[2 * k + 1] < x->dim(d),
                    "reflect pad must be smaller than the dim");
    if (mode == "replicate") SONVEXA_CHECK(c, x->dim(d) > 0, "cannot replicate an empty dim");
    os[static_cast<size_t>(d)] += pads[2 * k] + pads[2 * k + 1];
  }
  // Tests the padded size before either path allocates a result.
  SONVEXA_CHECK(c, sane(os), "padded shape too large");
  if (mode == "constant" && r > 0 && x->numel() > 0) {
    // Fill with the constant, then copy x's rows into place.
    Tensor o = Tensor::allocate(x->dtype(), os);
    // A constant of 0 skips the fill, so this path relies on allocate handing out zeroed elements
    // and must not switch to uninitialised.
    if (cval != 0)
      for (int64_t i = 0; i < o.numel(); ++i) o.set(i, cval);
    const auto ost = stridesOf(os);
    const int64_t rowLen = x->dim(r - 1), rows = x->numel() / rowLen;
    const size_t es = elemSize(*x);
    for (int64_t row = 0; row < rows; ++row) {
      // Finds where the row starts in the padded result. For x of [2, 3] with pads {1, 1, 2, 0}
      // the result is [4, 5], and row 1 starts at 2 + (1 + 1) * 5 = 12.
      int64_t rem = row, dst = before[static_cast<size_t>(r - 1)];
      for (int d = r - 2; d >= 0; --d) {
        const size_t u = static_cast<size_t>(d);
        dst += (rem % x->dim(d) + before[u]) * ost[u];
        rem /= x->dim(d);
      }
      std::memcpy(bytes(o) + dst * static_cast<int64_t>(es), bytes(*x) + row * rowLen * static_cast<int64_t>(es),
                  static_cast<size_t>(rowLen) * es);
    }
    c.outputs.push_back(std::move(o));
    return Ok{};
  }
  Tensor o = Tensor::uninitialised(x->dtype(), os);
  const auto xs = stridesOf(x->shape());
  const int64_t n = o.numel();
  // General path, element by element: reflect, replicate, and constant padding of a scalar or an
  // empty x. idx holds the output coordinates of element i.
  std::vector<int64_t> idx(static_cast<size_t>(r), 0);
  for (int64_t i = 0; i < n; ++i) {
    int64_t src = 0;
    bool inside = true;
    for (int d = 0; d < r; ++d) {
      const size_t u = static_cast<size_t>(d);
      int64_t p = idx[u] - before[u];
      const int64_t D = x->dim(d);
      // Positions outside x are mapped back. With D = 4, reflect sends -2 to 2 and 4 to 6 - 4 = 2,
      // so the edge element is not repeated, while replicate sends them to 0 and 3.
      if (p < 0 || p >= D) {
        if (mode == "constant") inside = false;
        else if (mode == "reflect") p = p < 0 ? -p : 2 * (D - 1) - p;
        else p = p < 0 ? 0 : D - 1;
      }
      src += p * xs[u];
    }
    // For constant mode src may point outside x by now, so it must not be used unless all
    // coordinates were inside.
    if (inside) copyElem(*x, src, o, i);
    else o.set(i, cval);
    for (int d = r - 1; d >= 0; --d) {
      if (++idx[static_cast<size_t>(d)] < os[static_cast<size_t>(d)]) break;
      idx[static_cast<size_t>(d)] = 0;
    }
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_tile(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(reps, c.intsArg("reps"));
  SONVEXA_CHECK(c, static_cast<int>(reps.size()) == x->rank(), "reps needs one entry per dim");
  Shape os = x->shape();
  for (size_t d = 0; d < reps.size(); ++d) {
    // A count of 0 is refused, so a dim of x cannot vanish by tiling.
    SONVEXA_CHECK(c, reps[d] > 0, "reps must be positive");
    os[d] *= reps[d];
  }
  SONVEXA_CHECK(c, sane(os), "tiled shape too large");
  Tensor o = Tensor::allocate(x->dtype(), os);
  const auto xs = stridesOf(x->shape());
  const auto ost = stridesOf(os);
  for (int64_t i = 0; i < o.numel(); ++i) {
    int64_t src = 0, rem = i;
    for (size_t d = 0; d < os.size(); ++d) {
      const int64_t id = rem / ost[d];
      rem %= ost[d];
      // The remainder wraps each coordinate back into x: with a dim of 3 tiled twice, output
      // positions 0 to 5 read 0, 1, 2, 0, 1, 2.
      src += (id % x->shape()[d]) * xs[d];
    }
    copyElem(*x, src, o, i);
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Fills a tensor with the first element of `value`, or with 0 when it is absent. The declared
// output type wins; the type of value, or fp32, is the fallback.
Status fillShape(OpCall& c, const Shape& s) {
  SONVEXA_CHECK(c, sane(s), "bad fill shape");
  const Tensor* v = c.in("value");
  const DType dt = v ? v->dtype() : DType::Fp32;
  Tensor o = Tensor::allocate(c.outType(0, dt), s);
  const double val = v ? v->at(0) : 0.0;
  for (int64_t i = 0; i < o.numel(); ++i) o.set(i, val);
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_fill(OpCall& c) {
  SONVEXA_ARG(s, c.intsArg("shape"));
  return fillShape(c, Shape(s.begin(), s.end()));
}

// Takes nothing but the shape from ref_tensor; the element type follows the rule in fillShape.
Status op_fill_like(OpCall& c) { return fillShape(c, c.in("ref_tensor")->shape()); }

Status op_shape(OpCall& c) {
  const Tensor* x = c.in("x");
  // One entry per dim, so a scalar yields an empty vector.
  Tensor o = Tensor::allocate(DType::Int32, {x->rank()});
  for (int d = 0; d < x->rank(); ++d) o.i32()[d] = static_cast<int32_t>(x->dim(d));
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_range_1d(OpCall& c) {
  const Tensor* e = c.in("end");
  SONVEXA_ARG(start, c.floatArg("start", 0));
  SONVEXA_ARG(end, c.floatArg("end", 0));
  SONVEXA_ARG(step, c.floatArg("step", 1));
  SONVEXA_CHECK(c, step != 0 && std::isfinite(start) && std::isfinite(end) && std::isfinite(step), "bad range");
  // Rounding up keeps the last value before end: 0 to 5 by 2 gives ceil(2.5) = 3 values, 0, 2, 4.
  // Going from 5 to 0 by -2 also gives three, 5, 3, 1.
  const double m = std::ceil((end - start) / step);
  // The limit is tested on the double, before the cast to an integer that might not hold it.
  SONVEXA_CHECK(c, m < static_cast<double>(kMaxElements), "range too long");
  // A step that leads away from end, or start equal to end, gives an empty result and not an
  // error.
  const int64_t n = m > 0 ? static_cast<int64_t>(m) : 0;
  Tensor o = Tensor::allocate(e->dtype(), {n});
  // Each value is computed from its index instead of by repeated addition, so rounding errors do
  // not pile up.
  for (int64_t i = 0; i < n; ++i) o.set(i, start + static_cast<double>(i) * step);
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Sums along one axis in double. For {1, 2, 3} the result is 1, 3, 6; exclusive gives 0, 1, 3,
// reverse gives 6, 5, 3, and both together give 5, 3, 0.
Status op_cumsum(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(axis, c.intArg("axis", 0));
  SONVEXA_ARG(exclusive, c.boolArg("exclusive", false));
  SONVEXA_ARG(reverse, c.boolArg("reverse", false));
  SONVEXA_CHECK(c, normAxis(axis, x->rank()), "axis out of range");
  Tensor o = Tensor::allocate(x->dtype(), x->shape());
  int64_t outer = 1, inner = 1;
  for (int d = 0; d < axis; ++d) outer *= x->dim(d);
  for (int d = static_cast<int>(axis) + 1; d < x->rank(); ++d) inner *= x->dim(d);
  const int64_t D = x->dim(static_cast<int>(axis));
  for (int64_t o0 = 0; o0 < outer; ++o0)
    for (int64_t in = 0; in < inner; ++in) {
      double s = 0;
      for (int64_t k = 0; k < D; ++k) {
        // Reverse changes the order of visiting, not the place of writing, so each sum still lands
        // at its own element.
        const int64_t j = reverse ? D - 1 - k : k;
        const int64_t at = (o0 * D + j) * inner + in;
        if (exclusive) {
          // Storing before adding leaves the element itself out of its sum.
          o.set(at, s);
          s += x->at(at);
        } else {
          s += x->at(at);
          o.set(at, s);
        }
      }
    }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

}  // namespace

// Gives code outside this translation unit access to the internal permute. Entries of perm are not
// validated or normalised, so callers must pass a complete permutation.
Tensor permuteTensor(const Tensor& x, const std::vector<int64_t>& perm, int threads) {
  return permute(x, perm, threads);
}

namespace {

Status check_transpose(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  const Tensor* perm = c.constant("perm");
  // A perm or rank that is not known while planning passes, and op_transpose repeats the test at
  // run time.
  if (!x || x->rank < 0 || !perm || perm->storage() == Storage::Str) return Ok{};
  if (perm->numel() != x->rank)
    return c.fail("perm length differs from the rank of " + shapeText(Shape(x->dims.begin(), x->dims.end())));
  std::vector<bool> seen(static_cast<size_t>(x->rank), false);
  for (int64_t i = 0; i < perm->numel(); ++i) {
    // Normalises a local copy, so the constant keeps its negative entries and op_transpose
    // normalises them itself.
    int64_t p = static_cast<int64_t>(perm->at(i));
    if (!normAxis(p, x->rank) || seen[static_cast<size_t>(p)]) return c.fail("perm is not a permutation");
    seen[static_cast<size_t>(p)] = true;
  }
  return Ok{};
}

Status check_concat(const PlanCheck& c) {
  const auto* vals = c.tuple("values");
  // The first value is the yardstick for the others, so nothing can be compared until its rank is
  // known.
  if (!vals || vals->empty() || (*vals)[0].rank < 0) return Ok{};
  const int64_t r = std::max<int64_t>((*vals)[0].rank, 1);
  SONVEXA_TRY(checkAxis(c, "axis", r));
  auto axis = c.intConst("axis", 0);
  if (!axis) return Ok{};
  // checkAxis has passed by now; this call just turns a negative axis into the index compared
  // below.
  normAxis(*axis, r);
  for (const KnownValue& v : *vals) {
    if (v.rank < 0) continue;
    if (std::max<int64_t>(v.rank, 1) != r || v.storage != (*vals)[0].storage)
      return c.fail("values differ in rank or type");
    // Dims that are unknown on either side are skipped, so an error here means two known sizes
    // differ.
    for (int64_t d = 0; d < v.rank; ++d)
      if (d != *axis && v.dim(d) >= 0 && (*vals)[0].dim(d) >= 0 && v.dim(d) != (*vals)[0].dim(d))
        return c.fail("values differ outside the axis");
  }
  return Ok{};
}

// Covers the axis alone; the piece sizes are checked when op_split runs.
Status check_split(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  return x ? checkAxis(c, "axis", x->rank) : Status(Ok{});
}

Status check_index_gather(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  const auto size = c.intConst("size", -1);
  // The same comparison as in op_index_gather, made early when x's shape is fully known at
  // planning.
  if (x && x->fixed() && size && shapeNumel(Shape(x->dims.begin(), x->dims.end())) != *size)
    return c.fail("x " + shapeText(Shape(x->dims.begin(), x->dims.end())) + " is not the " + std::to_string(*size) +
                  " elements its table was made for");
  return Ok{};
}

}  // namespace

// x is missing from the input names because the target arrives as c.state. The op has the name of
// the ordinary slice_update but is reached through this accessor, not the table.
const OpSpec& stateSliceUpdateWidenedSpec() {
  static const OpSpec spec{"slice_update", op_state_slice_update_widened, {"update", "begin", "end"}, {}, false};
  return spec;
}

// The same inputs as the widened variant; the two differ in that this one takes the update in the
// state's own storage type and returns what the state reads back.
const OpSpec& stateSliceUpdateSpec() {
  static const OpSpec spec{"slice_update", op_state_slice_update, {"update", "begin", "end"}, {}, false};
  return spec;
}

// Adds the ops that a program names directly. Those with a planning check are transpose, concat
// and split; the state updates and index_gather stay out of the table.
void registerShapeOps(std::vector<OpSpec>& ops) {
  ops.push_back({"identity", op_identity, {"x"}, {}});
  ops.push_back({"reshape", op_reshape, {"x", "shape"}, {}});
  ops.push_back({"expand_dims", op_expand_dims, {"x", "axes"}, {"axes"}});
  ops.push_back({"squeeze", op_squeeze, {"x"}, {"axes"}});
  ops.push_back({"transpose", op_transpose, {"x", "perm"}, {"perm"}, true, check_transpose});
  ops.push_back({"concat", op_concat, {"values", "axis"}, {"axis", "interleave"}, true, check_concat});
  ops.push_back({"stack", op_stack, {"values", "axis"}, {"axis"}});
  ops.push_back({"split", op_split, {"x", "axis"}, {"axis", "num_splits", "split_sizes"}, true, check_split});
  ops.push_back({"slice_by_index",
                 op_slice_by_index,
                 {"x", "begin", "end"},
                 {"stride", "begin_mask", "end_mask", "squeeze_mask"}});
  ops.push_back({"slice_by_size", op_slice_by_size, {"x", "begin", "size"}, {}});
  ops.push_back({"slice_update",
                 op_slice_update,
                 {"x", "update", "begin", "end"},
                 {"stride", "begin_mask", "end_mask", "squeeze_mask"}});
  ops.push_back({"gather", op_gather, {"x", "indices"}, {"axis", "batch_dims", "validate_indices"}});
  ops.push_back({"gather_along_axis", op_gather_along_axis, {"x", "indices"}, {"axis"}});
  ops.push_back({"pad", op_pad, {"x", "pad"}, {"mode", "constant_val"}});
  ops.push_back({"tile", op_tile, {"x", "reps"}, {}});
  ops.push_back({"fill", op_fill, {"shape"}, {"value"}});
  ops.push_back({"fill_like", op_fill_like, {"ref_tensor"}, {"value"}});
  ops.push_back({"shape", op_shape, {"x"}, {}});
  ops.push_back({"range_1d", op_range_1d, {"end", "start", "step"}, {}});
  ops.push_back({"cumsum", op_cumsum, {"x"}, {"axis", "exclusive", "reverse"}});
}

namespace {

// y[i] = x[indices[i]], or 0 where the index is negative: a chain of pads, reshapes, slices and
// transposes folded at load into the table of where each result element comes from.
Status op_index_gather(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* index = c.in("indices");
  SONVEXA_ARG(size, c.intArg("size", -1));
  SONVEXA_CHECK(c, x->storage() == Storage::F32 && index->storage() == Storage::I32,
                "needs float x and integer indices");
  // The loop below tests just the sign of an index, so this comparison is what ties the table to
  // an x of the size it was built for.
  SONVEXA_CHECK(c, x->numel() == size,
                "x has " + std::to_string(x->numel()) + " elements, the table was made for " + std::to_string(size));
  Tensor o = Tensor::uninitialised(x->dtype(), index->shape());
  const float* xv = x->f32();
  const int32_t* iv = index->i32();
  float* ov = o.f32();
  const int64_t n = o.numel();
  // From 65536 elements on, the work is spread over threads in pieces of at least 16384, so the
  // smallest parallel run has about four.
  const int threads = n >= (int64_t{1} << 16) ? c.threads : 1;
  parallelFor(n, pieceSize(n, threads, int64_t{1} << 14), threads, [&](int64_t b, int64_t e) {
    // Output i depends on table entry i alone, so the pieces can run in any order.
    for (int64_t i = b; i < e; ++i) ov[i] = iv[i] < 0 ? 0.0f : xv[iv[i]];
  });
  c.outputs.push_back(std::move(o));
  return Ok{};
}

}  // namespace

// op_index_gather has internal linkage, so this accessor is how other code obtains it. Both the
// table and the size it was made for travel as inputs.
const OpSpec& indexGatherSpec() {
  static const OpSpec spec{"index_gather", op_index_gather,   {"x", "indices", "size"}, {"indices", "size"},
                           true,           check_index_gather};
  return spec;
}

}  // namespace sonvexa::runtime::internal
