/*
 * Finds op kernels by type name and supplies the shape and argument helpers they share. The op
 * table is filled by the register functions on first use and only read afterwards. The check
 * functions work on partly known shapes and let an unknown rank, size or value pass, while the
 * OpCall getters read actual tensors and fail on an unsuitable one. An absent input is no error in
 * either group: it gives the fallback, an empty list or Ok.
 */
#include <algorithm>
#include <cmath>

#include "speech/foundation/ml/runtime/internal/op_kernel.h"

namespace sonvexa::runtime::internal {
namespace {

const std::vector<OpSpec>& registry() {
  // A function-local static is built once, even when several threads arrive together. The vector
  // never changes afterwards, so the pointers findOp hands out stay valid.
  static const std::vector<OpSpec> ops = [] {
    std::vector<OpSpec> v;
    registerElementwiseOps(v);
    registerShapeOps(v);
    registerReduceOps(v);
    registerLinalgOps(v);
    registerConstexprOps(v);
    registerStateOps(v);
    registerIndexingOps(v);
    registerResizeOps(v);
    return v;
  }();
  return ops;
}

}  // namespace

// Searches linearly in registration order, so the first of two specs with the same type wins.
// nullptr means the type is not registered.
const OpSpec* findOp(std::string_view type) {
  for (const auto& op : registry())
    if (op.type == type) return &op;
  return nullptr;
}

std::vector<std::string_view> supportedOps() {
  std::vector<std::string_view> out;
  for (const auto& op : registry()) out.push_back(op.type);
  std::sort(out.begin(), out.end());
  return out;
}

// Separates ops that are refused for a stated reason from names that are simply unlisted, for
// which it returns nullptr.
const char* refusedOpReason(std::string_view type) {
  static const std::pair<std::string_view, const char*> kRefused[] = {
      {"cond", "control flow is not supported"},
      {"while_loop", "control flow is not supported"},
      {"make_list", "list ops are not supported"},
      {"list_read", "list ops are not supported"},
      {"list_write", "list ops are not supported"},
      {"list_gather", "list ops are not supported"},
      {"list_scatter", "list ops are not supported"},
      {"list_length", "list ops are not supported"},
      {"random_bernoulli", "random ops are not supported"},
      {"random_categorical", "random ops are not supported"},
      {"random_normal", "random ops are not supported"},
      {"random_uniform", "random ops are not supported"},
  };
  for (const auto& [name, why] : kRefused)
    if (name == type) return why;
  return nullptr;
}

// Changes axis in place, so with rank 4 an axis of -1 becomes 3. It is changed on failure too: -5
// becomes -1 and the result is false.
bool normAxis(int64_t& axis, int64_t rank) {
  if (axis < 0) axis += rank;
  return axis >= 0 && axis < rank;
}

// Aligns the shapes at their last dimension and pads the shorter with 1: [8, 1, 5] and [3, 1] give
// [8, 3, 5]. out must not be a or b, as it is overwritten before they are read, and it is only
// partly filled on failure.
bool broadcastShapes(const Shape& a, const Shape& b, Shape& out) {
  const size_t r = std::max(a.size(), b.size());
  out.assign(r, 1);
  for (size_t i = 0; i < r; ++i) {
    const int64_t da = i < r - a.size() ? 1 : a[i - (r - a.size())];
    const int64_t db = i < r - b.size() ? 1 : b[i - (r - b.size())];
    if (da != db && da != 1 && db != 1) return false;
    out[i] = da == 1 ? db : da;
  }
  return true;
}

// Absent and unknown differ here: an absent input gives the fallback, while nullopt means it is
// present but not known as one finite number. Strings are ruled out before at(0) is read.
std::optional<int64_t> PlanCheck::intConst(std::string_view name, int64_t fallback) const {
  const KnownValue* v = in(name);
  if (!v) return fallback;
  if (!v->value || v->value->numel() != 1 || v->value->storage() == Storage::Str || !std::isfinite(v->value->at(0)))
    return std::nullopt;
  return static_cast<int64_t>(v->value->at(0));
}

// Applies the rule of broadcastShapes to sizes that may be unknown. i counts from the last
// dimension, and a negative size matches anything.
Status checkBroadcast(const PlanCheck& c, const KnownValue& a, const KnownValue& b) {
  if (a.rank < 0 || b.rank < 0) return Ok{};
  const int64_t r = std::max(a.rank, b.rank);
  for (int64_t i = 1; i <= r; ++i) {
    const int64_t da = i <= a.rank ? a.dim(-i) : 1, db = i <= b.rank ? b.dim(-i) : 1;
    if (da >= 0 && db >= 0 && da != db && da != 1 && db != 1)
      return c.fail("shapes " + shapeText(Shape(a.dims.begin(), a.dims.end())) + " and " +
                    shapeText(Shape(b.dims.begin(), b.dims.end())) + " do not broadcast");
  }
  return Ok{};
}

// extra widens the range for ops whose axis may point past the input's dimensions: rank 3 with
// extra 1 accepts -4 to 3.
Status checkAxis(const PlanCheck& c, std::string_view name, int64_t rank, int64_t extra) {
  if (rank < 0 || !c.in(name)) return Ok{};
  const Tensor* t = c.constant(name);
  if (!t || t->storage() == Storage::Str) return Ok{};
  for (int64_t i = 0; i < t->numel(); ++i) {
    int64_t axis = static_cast<int64_t>(t->at(i));
    // normAxis has already changed axis, so the message reads the tensor again to show the value
    // as written.
    if (!normAxis(axis, rank + extra))
      return c.fail(std::string(name) + " " + std::to_string(static_cast<int64_t>(t->at(i))) + " is outside rank " +
                    std::to_string(rank));
  }
  return Ok{};
}

// Row-major strides, counted in elements: [2, 3, 4] gives [12, 4, 1]. The index is signed so that
// an empty shape starts at -2 and skips the loop.
std::vector<int64_t> stridesOf(const Shape& s) {
  std::vector<int64_t> st(s.size(), 1);
  for (int i = static_cast<int>(s.size()) - 2; i >= 0; --i)
    st[static_cast<size_t>(i)] = st[static_cast<size_t>(i) + 1] * s[static_cast<size_t>(i) + 1];
  return st;
}

Outcome<int64_t> OpCall::intArg(std::string_view name, int64_t fallback) const {
  const Tensor* t = in(name);
  if (!t) return fallback;
  if (t->numel() != 1 || t->storage() == Storage::Str)
    return fail("input '" + std::string(name) + "' must be one number");
  const double v = t->at(0);
  if (!std::isfinite(v)) return fail("input '" + std::string(name) + "' is not finite");
  // The cast drops the fraction, so 2.7 gives 2 and -2.7 gives -2.
  return static_cast<int64_t>(v);
}

Outcome<double> OpCall::floatArg(std::string_view name, double fallback) const {
  const Tensor* t = in(name);
  if (!t) return fallback;
  if (t->numel() != 1 || t->storage() == Storage::Str)
    return fail("input '" + std::string(name) + "' must be one number");
  // Unlike intArg, this lets infinities and NaN through, since a double can hold them.
  return t->at(0);
}

Outcome<bool> OpCall::boolArg(std::string_view name, bool fallback) const {
  const Tensor* t = in(name);
  if (!t) return fallback;
  if (t->numel() != 1 || t->storage() == Storage::Str)
    return fail("input '" + std::string(name) + "' must be one bool");
  return t->at(0) != 0;
}

Outcome<std::string> OpCall::stringArg(std::string_view name, std::string fallback) const {
  const Tensor* t = in(name);
  if (!t) return fallback;
  if (t->storage() != Storage::Str || t->str().size() != 1)
    return fail("input '" + std::string(name) + "' must be one string");
  return t->str()[0];
}

// An absent input and an empty tensor both give an empty list, so a caller that must tell them
// apart has to look at in() itself.
Outcome<std::vector<int64_t>> OpCall::intsArg(std::string_view name) const {
  std::vector<int64_t> out;
  const Tensor* t = in(name);
  if (!t) return out;
  if (t->storage() == Storage::Str) return fail("input '" + std::string(name) + "' must be numbers");
  out.reserve(static_cast<size_t>(t->numel()));  // one allocation: steps read these on every run
  for (int64_t i = 0; i < t->numel(); ++i) out.push_back(static_cast<int64_t>(t->at(i)));
  return out;
}

}  // namespace sonvexa::runtime::internal
