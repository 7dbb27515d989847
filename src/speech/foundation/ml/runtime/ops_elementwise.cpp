/*
 * Computes the element-by-element operators of the runtime: broadcasting arithmetic, comparisons
 * and logic, unary functions and activations, casts, selection and the gated split of glu. Each
 * kernel reads its operands from the call by name, checks types and shapes before it touches
 * values, allocates a result, fills it and pushes it onto the call's outputs. Binary kernels go
 * through broadcastLoop, most unary ones through unaryFloat, and a few activations through the
 * kernel set carried by the call. The registration function ties operator names to kernels; glu
 * has its own accessor instead. Float loops use the call's threads only from 65536 values up,
 * while glu passes the thread count straight on.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/foundation/ml/runtime/internal/op_kernel.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime::internal {
namespace {

// Broadcast strides of `s` against an output of rank r.
std::vector<int64_t> bStrides(const Shape& s, const Shape& out) {
  // Dims that s lacks stay at stride 0, as do its dims of size 1, so moving along them reads the
  // same value again. For s [8, 1] against out [125, 8, 128] the result is [0, 1, 0]. s must not
  // have more dims than out, or off wraps around.
  std::vector<int64_t> st(out.size(), 0);
  const auto own = stridesOf(s);
  const size_t off = out.size() - s.size();
  for (size_t i = 0; i < s.size(); ++i) st[off + i] = s[i] == 1 ? 0 : own[i];
  return st;
}

// The values of s, when s (leading 1s aside) is the last dims of os, so that s repeats whole
// along os's leading dims; 0 otherwise.
int64_t trailingBlock(const Shape& s, const Shape& os) {
  // Leading 1s add no repetition of their own, so [1, 8, 128] against [125, 8, 128] is compared as
  // [8, 128] and gives 1024. A 1 further in counts as a real size: [8, 1] does not match and gives
  // 0.
  size_t lead = 0;
  while (lead < s.size() && s[lead] == 1) ++lead;
  const size_t rest = s.size() - lead;
  if (rest > os.size()) return 0;
  for (size_t i = 0; i < rest; ++i)
    if (s[lead + i] != os[os.size() - rest + i]) return 0;
  return shapeNumel(s);
}

// Values per piece at least. Same-shape and scalar operands (residual adds, scalings) are shared
// among threads when large, in pieces of 32 KB or more, two per thread: pieces of 64 KB cut an
// encoder's 125 x 1024 values into eight, one per thread, and a helper that came late then
// doubled the step.
constexpr int64_t kBroadcastPiece = 8192;

// Tries the cheap layouts first and falls back to strides. The order matters: each case relies on
// the ones above it having returned. xs and ys must already broadcast to os. f is called from
// several threads at once when threads is above 1, so it must keep no state.
template <class A, class B, class R, class F>
void broadcastLoop(const A* x, const Shape& xs, const B* y, const Shape& ys, R* o, const Shape& os, F f,
                   int threads = 1) {
  const int64_t n = shapeNumel(os);
  // Below 65536 values the work stays on one thread, whatever the caller offers.
  const int t = n >= 65536 ? threads : 1;
  const int64_t piece = pieceSize(n, t, kBroadcastPiece);
  if (xs == os && ys == os) {
    parallelFor(n, piece, t, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i) o[i] = f(x[i], y[i]);
    });
    return;
  }
  if (xs == os && shapeNumel(ys) == 1) {
    // The single value is copied out before the loop, so a store to o cannot force it to be read
    // again for each element.
    const B yv = y[0];
    parallelFor(n, piece, t, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i) o[i] = f(x[i], yv);
    });
    return;
  }
  if (ys == os && shapeNumel(xs) == 1) {
    const A xv = x[0];
    parallelFor(n, piece, t, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i) o[i] = f(xv, y[i]);
    });
    return;
  }
  // An empty output has nothing to write, and returning here keeps the cases below to n above 0.
  if (n == 0) return;
  // One operand the other's trailing block, repeated (a per-head bias [8, 128] added to
  // [125, 8, 128]): whole repeats shared among threads, with no index arithmetic per value.
  if (const int64_t period = xs == os ? trailingBlock(ys, os) : 0; period > 0) {
    // The unit of sharing here is a whole repeat, so the minimum piece is converted from values to
    // repeats. With [8, 128] added to [125, 8, 128], period is 1024, there are 125 repeats, and a
    // piece holds at least 8192 / 1024 = 8 of them. A period above 8192 would give 0, hence the
    // lower bound of 1.
    parallelFor(n / period, pieceSize(n / period, t, std::max<int64_t>(1, kBroadcastPiece / period)), t,
                [&](int64_t b, int64_t e) {
                  for (int64_t i = b * period; i < e * period; i += period)
                    for (int64_t j = 0; j < period; ++j) o[i + j] = f(x[i + j], y[j]);
                });
    return;
  }
  // The mirror case, kept apart because f need not be commutative: x repeats, yet must stay the
  // first argument.
  if (const int64_t period = ys == os ? trailingBlock(xs, os) : 0; period > 0) {
    parallelFor(n / period, pieceSize(n / period, t, std::max<int64_t>(1, kBroadcastPiece / period)), t,
                [&](int64_t b, int64_t e) {
                  for (int64_t i = b * period; i < e * period; i += period)
                    for (int64_t j = 0; j < period; ++j) o[i + j] = f(x[j], y[i + j]);
                });
    return;
  }
  // Both operands may repeat here, or one repeats along an inner dim. The output has at least one
  // dim, since two rank 0 operands equal os and returned at the top, so os[r - 1] exists.
  const auto sx = bStrides(xs, os), sy = bStrides(ys, os);
  const size_t r = os.size();
  const int64_t inner = os[r - 1], ix = sx[r - 1], iy = sy[r - 1];
  std::vector<int64_t> idx(r, 0);
  int64_t px = 0, py = 0;
  // One pass writes a full run along the last dim, then the outer dims advance like an odometer.
  // For x [2, 1] and y [1, 3] the strides are [1, 0] and [0, 1]: the first run pairs x[0] with
  // y[0..2], the second x[1] with the same three. This path runs on the calling thread only.
  for (int64_t done = 0; done < n; done += inner) {
    for (int64_t j = 0; j < inner; ++j) o[done + j] = f(x[px + j * ix], y[py + j * iy]);
    for (int d = static_cast<int>(r) - 2; d >= 0; --d) {
      const size_t u = static_cast<size_t>(d);
      ++idx[u];
      px += sx[u];
      py += sy[u];
      if (idx[u] < os[u]) break;
      // The dim has just taken os[u] steps, so its whole travel is taken back before the carry
      // moves to the next dim outwards. Without this the offsets would run past the operands.
      px -= sx[u] * os[u];
      py -= sy[u] * os[u];
      idx[u] = 0;
    }
  }
}

// The order carries meaning: binary treats Eq to Ge as comparisons and everything from And on as
// logic. A new arithmetic operator has to go before Eq, a new comparison between Eq and Ge.
enum class Bin { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Max, Min, Eq, Ne, Lt, Le, Gt, Ge, And, Or, Xor };

// K is fixed at compile time, so every operator gets its own loop without a switch per value.
// Comparisons and logic give Bool tensors; arithmetic gives the declared output type, or x's when
// none is declared.
template <Bin K>
Status binary(OpCall& c) {
  const Tensor* x = c.in("x");
  const Tensor* y = c.in("y");
  Shape os;
  // broadcastShapes also fills os, which every branch below allocates from, so this check has to
  // come first.
  SONVEXA_CHECK(c, broadcastShapes(x->shape(), y->shape(), os),
                "shapes " + shapeText(x->shape()) + " and " + shapeText(y->shape()) + " do not broadcast");
  // Storage is compared, not dtype: fp16 and fp32 are both held as floats and may be mixed, as may
  // the integer types. A float with an integer is refused, as nothing is converted here.
  SONVEXA_CHECK(c, x->storage() == y->storage(), "x and y have different element types");
  constexpr bool compare = K >= Bin::Eq && K <= Bin::Ge;
  constexpr bool logical = K >= Bin::And;
  if constexpr (logical) {
    SONVEXA_CHECK(c, x->storage() == Storage::Bool, "logical ops take bool inputs");
    Tensor o = Tensor::allocate(DType::Bool, os);
    // The operands count as true when non-zero, and the result is 0 or 1. Xor therefore compares
    // truth and not bits: 1 and 2 give false.
    broadcastLoop(x->b8(), x->shape(), y->b8(), y->shape(), o.b8(), os, [](uint8_t a, uint8_t b) -> uint8_t {
      if constexpr (K == Bin::And) return a && b;
      if constexpr (K == Bin::Or) return a || b;
      return (a != 0) != (b != 0);
    });
    c.outputs.push_back(std::move(o));
    return Ok{};
  }
  if constexpr (compare) {
    Tensor o = Tensor::allocate(DType::Bool, os);
    // The lambda is generic so that one body serves floats, integers and bools. With a NaN on
    // either side not_equal gives 1 and every other comparison 0.
    auto cmp = [](auto a, auto b) -> uint8_t {
      if constexpr (K == Bin::Eq) return a == b;
      if constexpr (K == Bin::Ne) return a != b;
      if constexpr (K == Bin::Lt) return a < b;
      if constexpr (K == Bin::Le) return a <= b;
      if constexpr (K == Bin::Gt) return a > b;
      return a >= b;
    };
    if (x->storage() == Storage::F32) broadcastLoop(x->f32(), x->shape(), y->f32(), y->shape(), o.b8(), os, cmp);
    else if (x->storage() == Storage::I32) broadcastLoop(x->i32(), x->shape(), y->i32(), y->shape(), o.b8(), os, cmp);
    else broadcastLoop(x->b8(), x->shape(), y->b8(), y->shape(), o.b8(), os, cmp);
    c.outputs.push_back(std::move(o));
    return Ok{};
  }
  if constexpr (!compare && !logical) {
    if (x->storage() == Storage::F32) {
      Tensor o = Tensor::uninitialised(c.outType(0, x->dtype()), os);
      // The loop writes through f32(), so a declared type held in another storage has to be
      // refused before it.
      SONVEXA_CHECK(c, o.storage() == Storage::F32, "declared output type is not a float type");
      broadcastLoop(
          x->f32(), x->shape(), y->f32(), y->shape(), o.f32(), os,
          [](float a, float b) -> float {
            // Mod takes the sign of the divisor: -7 mod 3 is -7 - (-3 * 3) = 2, and 7 mod -3 is 7
            // - (-3 * -3) = -2. Maximum and minimum use fmax and fmin, which return the other
            // operand when one is NaN.
            if constexpr (K == Bin::Add) return a + b;
            if constexpr (K == Bin::Sub) return a - b;
            if constexpr (K == Bin::Mul) return a * b;
            if constexpr (K == Bin::Div) return a / b;
            if constexpr (K == Bin::FloorDiv) return std::floor(a / b);
            if constexpr (K == Bin::Mod) return a - std::floor(a / b) * b;
            if constexpr (K == Bin::Pow) return std::pow(a, b);
            if constexpr (K == Bin::Max) return std::fmax(a, b);
            return std::fmin(a, b);
          },
          c.threads);
      c.outputs.push_back(std::move(o));
      return Ok{};
    }
    SONVEXA_CHECK(c, x->storage() == Storage::I32, "arithmetic on bool values");
    // Integer division by zero is undefined in C++, so all of y is scanned once up front and the
    // loop below divides without a test. Float division needs no such scan, since it yields an
    // infinity or NaN.
    if constexpr (K == Bin::Div || K == Bin::FloorDiv || K == Bin::Mod) {
      const int32_t* yv = y->i32();
      for (int64_t i = 0; i < y->numel(); ++i) SONVEXA_CHECK(c, yv[i] != 0, "integer division by zero");
    }
    Tensor o = Tensor::uninitialised(c.outType(0, x->dtype()), os);
    SONVEXA_CHECK(c, o.storage() == Storage::I32, "declared output type is not an integer type");
    broadcastLoop(x->i32(), x->shape(), y->i32(), y->shape(), o.i32(), os, [](int32_t a, int32_t b) -> int32_t {
      // Wrap-around arithmetic in 64 bits avoids undefined signed overflow.
      const int64_t A = a, B = b;
      if constexpr (K == Bin::Add) return static_cast<int32_t>(static_cast<uint32_t>(A + B));
      if constexpr (K == Bin::Sub) return static_cast<int32_t>(static_cast<uint32_t>(A - B));
      if constexpr (K == Bin::Mul) return static_cast<int32_t>(static_cast<uint32_t>(A * B));
      // The smallest int32 divided by -1 is 2147483648, which fits in 64 bits, whereas the same
      // division in 32 bits would overflow.
      if constexpr (K == Bin::Div) return static_cast<int32_t>(A / B);  // truncates toward zero
      if constexpr (K == Bin::FloorDiv) {
        int64_t q = A / B;
        // C++ division truncates, so a quotient with a remainder and operands of opposite sign is
        // one too high: -7 / 2 gives -3 and is lowered to -4, while -8 / 2 is exact and stays.
        if ((A % B != 0) && ((A < 0) != (B < 0))) --q;
        return static_cast<int32_t>(q);
      }
      if constexpr (K == Bin::Mod) {
        int64_t m = A % B;
        // Moves the remainder to the divisor's sign, to agree with FloorDiv: -7 % 3 is -1 and
        // becomes 2, and -3 * 3 + 2 is -7 again.
        if (m != 0 && ((m < 0) != (B < 0))) m += B;
        return static_cast<int32_t>(m);
      }
      if constexpr (K == Bin::Pow) {
        // A negative power is a fraction unless the base is 1 or -1, so other bases give 0. For -1
        // the parity decides: -1 to the power -3 is -1, to the power -2 it is 1.
        if (B < 0) return A == 1 ? 1 : (A == -1 ? (B % 2 ? -1 : 1) : 0);
        int64_t r = 1;
        for (int64_t i = 0; i < B && i < 64; ++i)
          r = static_cast<int64_t>(static_cast<uint64_t>(r) * static_cast<uint64_t>(A)) & 0xFFFFFFFFll;
        return static_cast<int32_t>(static_cast<uint32_t>(r));
      }
      if constexpr (K == Bin::Max) return a > b ? a : b;
      return a < b ? a : b;
    });
    c.outputs.push_back(std::move(o));
  }
  return Ok{};
}

using UnaryF = float (*)(float, float, float);

// Shared body of the unary operators: f maps one float to one float, possibly on several threads
// at once. Integer tensors are taken only when intToo is set; they pass through float, are
// truncated back and keep x's dtype.
template <class F>
Status unaryFloat(OpCall& c, F f, bool intToo = false) {
  const Tensor* x = c.in("x");
  if (intToo && x->storage() == Storage::I32) {
    Tensor o = Tensor::allocate(x->dtype(), x->shape());
    for (int64_t i = 0; i < x->numel(); ++i) o.i32()[i] = static_cast<int32_t>(f(static_cast<float>(x->i32()[i])));
    c.outputs.push_back(std::move(o));
    return Ok{};
  }
  SONVEXA_CHECK(c, x->storage() == Storage::F32, "x must be a float tensor");
  Tensor o = Tensor::uninitialised(c.outType(0, x->dtype()), x->shape());
  SONVEXA_CHECK(c, o.storage() == Storage::F32, "declared output type is not a float type");
  const float* xi = x->f32();
  float* oo = o.f32();
  const int64_t n = x->numel();
  // The same threshold as broadcastLoop, but with a minimum piece of 16384 values.
  const int threads = n >= 65536 ? c.threads : 1;
  parallelFor(n, pieceSize(n, threads, 16384), threads, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) oo[i] = f(xi[i]);
  });
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Activations with a kernel of their own (vectorised in the optimised set).
Status activationOp(OpCall& c, Activation act) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() == Storage::F32, "x must be a float tensor");
  Tensor o = Tensor::uninitialised(c.outType(0, x->dtype()), x->shape());
  SONVEXA_CHECK(c, o.storage() == Storage::F32, "declared output type is not a float type");
  // The loop lives in the kernel set chosen for this call, so the threading decision is handed
  // down as a count.
  c.kernels->activation(act, x->f32(), o.f32(), x->numel(), x->numel() >= 65536 ? c.threads : 1);
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// For a large negative v the exponential becomes infinite and the quotient 0, so the result stays
// in range: at -100 it is 0 and not NaN.
float sigm(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// Defines a complete kernel from an expression in v, the name the expression must use. The
// generated functions are op_ plus the name and are listed in the registration table below.
#define UNARY(opname, expr)                               \
  Status op_##opname(OpCall& c) {                         \
    return unaryFloat(c, [](float v) { return (expr); }); \
  }
// The same, but with intToo set, so the operator also takes integer tensors.
#define UNARY_INT(opname, expr)                   \
  Status op_##opname(OpCall& c) {                 \
    return unaryFloat(                            \
        c, [](float v) { return (expr); }, true); \
  }

// Sign subtracts two comparisons, so zero and NaN both give 0. Round uses nearbyint, which follows
// the current rounding mode; in the default one ties go to the even neighbour, 2.5 to 2 and 3.5 to
// 4.
UNARY_INT(abs, std::fabs(v))
UNARY_INT(sign, static_cast<float>((v > 0) - (v < 0)))
UNARY_INT(square, v* v)
UNARY(ceil, std::ceil(v))
UNARY(floor, std::floor(v))
UNARY(round, std::nearbyint(v))
UNARY(sqrt, std::sqrt(v))
Status op_exp(OpCall& c) { return activationOp(c, Activation::Exp); }
UNARY(exp2, std::exp2(v))
UNARY(sin, std::sin(v))
UNARY(cos, std::cos(v))
UNARY(tan, std::tan(v))
UNARY(asin, std::asin(v))
UNARY(acos, std::acos(v))
UNARY(atan, std::atan(v))
UNARY(sinh, std::sinh(v))
UNARY(cosh, std::cosh(v))
Status op_tanh(OpCall& c) { return activationOp(c, Activation::Tanh); }
UNARY(atanh, std::atanh(v))
UNARY(erf, std::erf(v))
Status op_relu(OpCall& c) { return activationOp(c, Activation::Relu); }
UNARY(relu6, std::min(std::max(v, 0.0f), 6.0f))
Status op_sigmoid(OpCall& c) { return activationOp(c, Activation::Sigmoid); }
Status op_silu(OpCall& c) { return activationOp(c, Activation::Silu); }
// Softplus is written as max(v, 0) + log1p(exp(-|v|)), equal to log(1 + exp(v)) but with an
// exponent that is never positive. At v = 100 the direct form overflows a float, while this one
// gives 100.
UNARY(softsign, v / (1.0f + std::fabs(v)))
UNARY(softplus, std::max(v, 0.0f) + std::log1p(std::exp(-std::fabs(v))))

Status op_rsqrt(OpCall& c) {
  // Epsilon is added under the root, so an input of 0 gives 1 / sqrt(1e-12), about 1000000,
  // instead of infinity.
  SONVEXA_ARG(eps, c.floatArg("epsilon", 1e-12));
  const float e = static_cast<float>(eps);
  return unaryFloat(c, [e](float v) { return 1.0f / std::sqrt(v + e); });
}

Status op_inverse(OpCall& c) {
  // Epsilon is added to v itself, not to its magnitude; with the default an input of 0 gives about
  // 10000.
  SONVEXA_ARG(eps, c.floatArg("epsilon", 1e-4));
  const float e = static_cast<float>(eps);
  return unaryFloat(c, [e](float v) { return 1.0f / (v + e); });
}

Status op_log(OpCall& c) {
  // The default epsilon is the smallest denormal, so log(0) stays finite (about -103.28).
  SONVEXA_ARG(eps, c.floatArg("epsilon", static_cast<double>(std::numeric_limits<float>::denorm_min())));
  // The default survives the trip through double because it is itself a float value. Added to any
  // v of ordinary size it rounds away, so only inputs near zero are changed.
  const float e = static_cast<float>(eps);
  return unaryFloat(c, [e](float v) { return std::log(v + e); });
}

// Kind selects the formula at compile time and must match the number used at registration. Alpha
// and beta are read for every kind and default to 0; kinds that use one ignore the other. Only
// Kind 7, threshold, takes integer tensors as well.
template <int Kind>
Status paramAct(OpCall& c) {
  SONVEXA_ARG(alpha, c.floatArg("alpha", 0));
  SONVEXA_ARG(beta, c.floatArg("beta", 0));
  const float a = static_cast<float>(alpha), b = static_cast<float>(beta);
  return unaryFloat(
      c,
      [a, b](float v) {
        if constexpr (Kind == 0) return v >= 0 ? v : a * v;                         // leaky_relu
        if constexpr (Kind == 1) return v > 0 ? v : a * (std::exp(v) - 1.0f);       // elu
        // Beta caps the result after the slope: with alpha 0.1 and beta 6, an input of -10 gives
        // -1 and an input of 10 gives 6.
        if constexpr (Kind == 2) return std::min(b, v >= 0 ? v : a * v);            // clamped_relu
        // Unlike threshold below, which raises small values to alpha, this one sets values under
        // alpha to 0.
        if constexpr (Kind == 3) return v >= a ? v : 0.0f;                          // thresholded_relu
        // With alpha 0.2 and beta 0.5, an input of 1 gives 0.7, while 3 gives 1.1 and is cut to 1.
        if constexpr (Kind == 4) return std::min(std::max(a * v + b, 0.0f), 1.0f);  // sigmoid_hard
        if constexpr (Kind == 5) return a * v + b;                                  // linear_activation
        if constexpr (Kind == 6) return a * std::tanh(b * v);                       // scaled_tanh
        if constexpr (Kind == 7) return std::max(v, a);                             // threshold
        return std::min(std::max(v, a), b);                                         // clip
      },
      Kind == 7);
}

// Activations with one parameter per channel (axis 1): prelu and softplus_parametric.
template <typename F>
Status channelAct(OpCall& c, int minRank, int maxRank, std::initializer_list<const char*> params, F f) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() == Storage::F32, "x must be a float tensor");
  // The rank is checked before dim(1) is read. A maxRank of 64 stands for no upper limit in the
  // message.
  SONVEXA_CHECK(c, x->rank() >= minRank && x->rank() <= maxRank,
                "x must have rank " + std::to_string(minRank) +
                    (maxRank < 64 ? " to " + std::to_string(maxRank) : " or more") + ", not " + shapeText(x->shape()));
  const int64_t C = x->dim(1);
  // Pointers are kept in the order of params, so f finds the first named parameter at p[0] and the
  // second at p[1].
  std::vector<const float*> p;
  for (const char* name : params) {
    const Tensor* t = c.in(name);
    SONVEXA_CHECK(c, t && t->storage() == Storage::F32 && t->rank() == 1 && t->dim(0) == C,
                  std::string(name) + " must hold one float per channel (" + std::to_string(C) + ")");
    p.push_back(t->f32());
  }
  Tensor o = Tensor::uninitialised(c.outType(0, x->dtype()), x->shape());
  SONVEXA_CHECK(c, o.storage() == Storage::F32, "declared output type is not a float type");
  // The number of values per channel in one batch entry. A batch or channel count of 0 would
  // divide by zero, so it gives 0.
  const int64_t inner = x->dim(0) * C == 0 ? 0 : x->numel() / (x->dim(0) * C);
  for (int64_t b = 0; b < x->dim(0); ++b)
    for (int64_t ch = 0; ch < C; ++ch) {
      // For x of shape [2, 3, 4], inner is 4, and batch 1 with channel 2 starts at (1 * 3 + 2) * 4
      // = 20.
      const int64_t at = (b * C + ch) * inner;
      for (int64_t i = 0; i < inner; ++i) o.f32()[at + i] = f(x->f32()[at + i], p, ch);
    }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_prelu(OpCall& c) {
  const Tensor* x = c.in("x");
  // A missing or non-float alpha skips the opset test and is then reported by channelAct, which
  // checks every parameter.
  const Tensor* alpha = c.in("alpha");
  // The oldest opset takes rank 3 and 5 only with one slope for every channel.
  if (c.opset <= 15 && x->rank() != 4 && alpha && alpha->storage() == Storage::F32)
    for (int64_t i = 1; i < alpha->numel(); ++i)
      SONVEXA_CHECK(c, alpha->f32()[i] == alpha->f32()[0], "x of rank 3 or 5 needs the same alpha for every channel");
  return channelAct(c, 3, 5, {"alpha"},
                    [](float v, const std::vector<const float*>& p, int64_t ch) { return v > 0 ? v : p[0][ch] * v; });
}

Status op_softplus_parametric(OpCall& c) {
  return channelAct(c, 3, 64, {"alpha", "beta"}, [](float v, const std::vector<const float*>& p, int64_t ch) {
    // The same overflow-free form as softplus, applied to beta * v and scaled by alpha, each taken
    // for the channel.
    const float z = p[1][ch] * v;
    return p[0][ch] * (std::max(z, 0.0f) + std::log1p(std::exp(-std::fabs(z))));
  });
}

Status op_clip(OpCall& c) {
  SONVEXA_ARG(alpha, c.floatArg("alpha", 0));
  SONVEXA_ARG(beta, c.floatArg("beta", 0));
  // From opset 17 on, equal bounds are refused too. In older models alpha may exceed beta, and
  // then every number becomes beta, because the upper bound is applied last.
  if (c.opset >= 17) SONVEXA_CHECK(c, alpha < beta, "alpha must be below beta");
  return paramAct<8>(c);
}

Status op_gelu(OpCall& c) {
  // The mode is compared once per call and each branch passes its own function, so no string is
  // looked at per value. An unknown mode fails at the end.
  SONVEXA_ARG(mode, c.stringArg("mode", "EXACT"));
  if (mode == "EXACT") return unaryFloat(c, [](float v) { return 0.5f * v * (1.0f + std::erf(v * 0.70710678118f)); });
  if (mode == "TANH_APPROXIMATION")
    return unaryFloat(
        c, [](float v) { return 0.5f * v * (1.0f + std::tanh(0.7978845608f * (v + 0.044715f * v * v * v))); });
  if (mode == "SIGMOID_APPROXIMATION") return unaryFloat(c, [](float v) { return v * sigm(1.702f * v); });
  return c.fail("unknown mode '" + mode + "'");
}

Status op_logical_not(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() == Storage::Bool, "x must be bool");
  Tensor o = Tensor::allocate(DType::Bool, x->shape());
  for (int64_t i = 0; i < x->numel(); ++i) o.b8()[i] = !x->b8()[i];
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// A NaN fails both comparisons and comes back unchanged, so the caller has to deal with it before
// converting to an integer.
double saturate(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

Status op_cast(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(name, c.stringArg("dtype", ""));
  auto to = dtypeFromName(name);
  static const char* kAllowed[] = {"int32", "fp16", "fp32", "bool", "int8", "uint8", "int16", "uint16"};
  bool allowed = false;
  for (const char* a : kAllowed) allowed = allowed || name == a;
  // Both tests are needed: the name must parse, which makes *to valid below, and it must be in the
  // list, so a type that parses but is not listed is refused.
  SONVEXA_CHECK(c, to && allowed, "cannot cast to '" + name + "'");
  SONVEXA_CHECK(c, x->storage() != Storage::Str, "cannot cast strings");
  if (x->storage() == Storage::F32 && *to == DType::Fp32) {
    // Widening keeps every value: share the elements (weights cast at load are not doubled).
    Tensor o = *x;
    o.setDType(DType::Fp32);
    c.outputs.push_back(std::move(o));
    return Ok{};
  }
  if (x->storage() == Storage::F32 && *to == DType::Fp16) {
    // A model's fp32 input taken to fp16: rounded eight values at a time where the processor can.
    Tensor o = Tensor::uninitialised(DType::Fp16, x->shape());
    // The values are copied first and rounded in place in the new tensor, so x, which other
    // operators may still read, keeps its own.
    std::copy_n(x->f32(), x->numel(), o.f32());
    roundToHalf(o.f32(), static_cast<size_t>(o.numel()));
    c.outputs.push_back(std::move(o));
    return Ok{};
  }
  Tensor o = Tensor::allocate(*to, x->shape());
  // The int32 limits serve when no narrower type matches below. A double holds them exactly, so
  // clamping to them cannot round past the range.
  double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  if (*to == DType::Int8) lo = -128, hi = 127;
  if (*to == DType::UInt8) lo = 0, hi = 255;
  if (*to == DType::Int16) lo = -32768, hi = 32767;
  if (*to == DType::UInt16) lo = 0, hi = 65535;
  for (int64_t i = 0; i < x->numel(); ++i) {
    const double v = x->at(i);
    switch (o.storage()) {
      case Storage::F32:
        // Only integer and bool sources arrive here, since float sources returned in the two
        // branches above.
        o.f32()[i] = *to == DType::Fp16 ? roundToHalf(static_cast<float>(v)) : static_cast<float>(v);
        break;
      case Storage::I32:
        // Truncation toward zero; NaN becomes 0 and values past the range saturate.
        o.i32()[i] = std::isnan(v) ? 0 : static_cast<int32_t>(saturate(std::trunc(v), lo, hi));
        break;
      // Any non-zero value is true, including 0.5 and NaN.
      case Storage::Bool: o.b8()[i] = v != 0; break;
      case Storage::Str: break;
    }
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_select(OpCall& c) {
  const Tensor* cond = c.in("cond");
  const Tensor* a = c.in("a");
  const Tensor* b = c.in("b");
  SONVEXA_CHECK(c, a->storage() == b->storage() && a->storage() != Storage::Str, "a and b differ in type");
  Shape s1, os;
  // The helper joins two shapes at a time, so the third is joined to the result of the first two:
  // cond [3, 1] and a [1, 4] give [3, 4], and b [2, 1, 1] makes it [2, 3, 4].
  SONVEXA_CHECK(c, broadcastShapes(cond->shape(), a->shape(), s1) && broadcastShapes(s1, b->shape(), os),
                "cond, a and b do not broadcast");
  Tensor o = Tensor::allocate(a->dtype(), os);
  const auto sc = bStrides(cond->shape(), os), sa = bStrides(a->shape(), os), sb = bStrides(b->shape(), os);
  const int64_t n = shapeNumel(os);
  std::vector<int64_t> idx(os.size(), 0);
  for (int64_t i = 0; i < n; ++i) {
    // The three offsets are rebuilt from the index for each value; stride 0 holds an operand still
    // along its broadcast dims. A rank 0 output has no dims to add and reads offset 0 of each.
    int64_t pc = 0, pa = 0, pb = 0;
    for (size_t d = 0; d < os.size(); ++d) {
      pc += idx[d] * sc[d];
      pa += idx[d] * sa[d];
      pb += idx[d] * sb[d];
    }
    const bool t = cond->at(pc) != 0;
    o.set(i, t ? a->at(pa) : b->at(pb));
    // The last dim moves fastest, which keeps idx in step with the flat position i. A dim that
    // reaches its size returns to 0 and carries outwards.
    for (int d = static_cast<int>(os.size()) - 1; d >= 0; --d) {
      if (++idx[static_cast<size_t>(d)] < os[static_cast<size_t>(d)]) break;
      idx[static_cast<size_t>(d)] = 0;
    }
  }
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// x split in two halves along `axis`, the first half times the sigmoid of the second.
Status op_glu(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->storage() == Storage::F32 && x->rank() >= 1, "x must be a float tensor");
  SONVEXA_ARG(axis, c.intArg("axis", 0));
  SONVEXA_CHECK(c, normAxis(axis, x->rank()), "axis out of range");
  const int64_t dim = x->dim(static_cast<int>(axis));
  SONVEXA_CHECK(c, dim % 2 == 0, "the axis does not split in two halves");
  // Inner counts the values of one half per outer step, so it starts from dim / 2 and not dim. For
  // x [2, 6, 5] and axis 1, outer is 2, inner is 3 * 5 = 15 and the output is [2, 3, 5].
  int64_t outer = 1, inner = dim / 2;
  for (int d = 0; d < axis; ++d) outer *= x->dim(d);
  for (int d = static_cast<int>(axis) + 1; d < x->rank(); ++d) inner *= x->dim(d);
  Shape os = x->shape();
  os[static_cast<size_t>(axis)] = dim / 2;
  Tensor o = Tensor::uninitialised(x->dtype(), os);
  c.kernels->glu(x->f32(), o.f32(), outer, inner, c.threads);
  c.outputs.push_back(std::move(o));
  return Ok{};
}

// Runs on what the plan knows before any data exists. An operand that is not known yet passes, and
// binary repeats the shape check at run time.
Status check_binary(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  const KnownValue* y = c.in("y");
  return x && y ? checkBroadcast(c, *x, *y) : Status(Ok{});
}

Status check_glu(const PlanCheck& c) {
  const KnownValue* x = c.in("x");
  // A negative rank means the rank is unknown, so nothing can be judged yet and op_glu makes the
  // same checks itself.
  if (!x || x->rank < 0) return Ok{};
  if (x->storage != Storage::F32 || x->rank < 1) return c.fail("x must be a float tensor");
  SONVEXA_TRY(checkAxis(c, "axis", x->rank));
  auto axis = c.intConst("axis", 0);
  // An odd size is reported only when the axis is a known constant and the size is known; a
  // negative size means unknown. The axis is normalised first, so that dim gets an index counted
  // from the front.
  if (axis && normAxis(*axis, x->rank) && x->dim(*axis) >= 0 && x->dim(*axis) % 2 != 0)
    return c.fail("the axis does not split in two halves");
  return Ok{};
}

}  // namespace

// The spec is built on the first call and lives until the program ends, so callers may keep the
// reference. C++ makes the initialisation happen once even when threads race to it.
const OpSpec& gluSpec() {
  static const OpSpec spec{"glu", op_glu, {"x", "axis"}, {"axis"}, true, check_glu};
  return spec;
}

// The names given here must match those the kernels ask the call for. The arithmetic, comparison
// and two-operand logical operators share check_binary, which fits them because they all broadcast
// x against y.
void registerElementwiseOps(std::vector<OpSpec>& ops) {
  const std::vector<std::string_view> xy = {"x", "y"};
  ops.push_back({"add", binary<Bin::Add>, xy, {}, true, check_binary});
  ops.push_back({"sub", binary<Bin::Sub>, xy, {}, true, check_binary});
  ops.push_back({"mul", binary<Bin::Mul>, xy, {}, true, check_binary});
  ops.push_back({"real_div", binary<Bin::Div>, xy, {}, true, check_binary});
  ops.push_back({"floor_div", binary<Bin::FloorDiv>, xy, {}, true, check_binary});
  ops.push_back({"mod", binary<Bin::Mod>, xy, {}, true, check_binary});
  ops.push_back({"pow", binary<Bin::Pow>, xy, {}, true, check_binary});
  ops.push_back({"maximum", binary<Bin::Max>, xy, {}, true, check_binary});
  ops.push_back({"minimum", binary<Bin::Min>, xy, {}, true, check_binary});
  ops.push_back({"equal", binary<Bin::Eq>, xy, {}, true, check_binary});
  ops.push_back({"not_equal", binary<Bin::Ne>, xy, {}, true, check_binary});
  ops.push_back({"less", binary<Bin::Lt>, xy, {}, true, check_binary});
  ops.push_back({"less_equal", binary<Bin::Le>, xy, {}, true, check_binary});
  ops.push_back({"greater", binary<Bin::Gt>, xy, {}, true, check_binary});
  ops.push_back({"greater_equal", binary<Bin::Ge>, xy, {}, true, check_binary});
  ops.push_back({"logical_and", binary<Bin::And>, xy, {}, true, check_binary});
  ops.push_back({"logical_or", binary<Bin::Or>, xy, {}, true, check_binary});
  ops.push_back({"logical_xor", binary<Bin::Xor>, xy, {}, true, check_binary});
  ops.push_back({"logical_not", op_logical_not, {"x"}, {}});
  const std::vector<std::string_view> x = {"x"};
  // Unary operators without parameters share one spec layout, so a new one needs its kernel above
  // and a pair here.
  for (auto [name, fn] : std::initializer_list<std::pair<std::string_view, KernelFn>>{
           {"abs", op_abs},           {"sign", op_sign},        {"square", op_square},   {"ceil", op_ceil},
           {"floor", op_floor},       {"round", op_round},      {"sqrt", op_sqrt},       {"exp", op_exp},
           {"exp2", op_exp2},         {"sin", op_sin},          {"cos", op_cos},         {"tan", op_tan},
           {"asin", op_asin},         {"acos", op_acos},        {"atan", op_atan},       {"sinh", op_sinh},
           {"cosh", op_cosh},         {"tanh", op_tanh},        {"atanh", op_atanh},     {"erf", op_erf},
           {"relu", op_relu},         {"relu6", op_relu6},      {"sigmoid", op_sigmoid}, {"silu", op_silu},
           {"softsign", op_softsign}, {"softplus", op_softplus}})
    ops.push_back({name, fn, x, {}});
  // Epsilon, like the mode of gelu, appears only in the last list, and the kernels supply a
  // default when it is absent.
  ops.push_back({"rsqrt", op_rsqrt, x, {"epsilon"}});
  ops.push_back({"inverse", op_inverse, x, {"epsilon"}});
  ops.push_back({"log", op_log, x, {"epsilon"}});
  // The template number must agree with the formula of that Kind in paramAct; a wrong one still
  // compiles and computes another activation.
  ops.push_back({"leaky_relu", paramAct<0>, {"x", "alpha"}, {"alpha"}});
  ops.push_back({"elu", paramAct<1>, {"x", "alpha"}, {"alpha"}});
  ops.push_back({"clamped_relu", paramAct<2>, {"x", "alpha", "beta"}, {"alpha", "beta"}});
  ops.push_back({"thresholded_relu", paramAct<3>, {"x", "alpha"}, {"alpha"}});
  ops.push_back({"sigmoid_hard", paramAct<4>, {"x", "alpha", "beta"}, {"alpha", "beta"}});
  ops.push_back({"linear_activation", paramAct<5>, {"x", "alpha", "beta"}, {"alpha", "beta"}});
  ops.push_back({"scaled_tanh", paramAct<6>, {"x", "alpha", "beta"}, {"alpha", "beta"}});
  ops.push_back({"threshold", paramAct<7>, {"x", "alpha"}, {"alpha"}});
  // Clip is registered through op_clip and not paramAct<8>, so that its bounds are checked for
  // newer opsets.
  ops.push_back({"clip", op_clip, {"x", "alpha", "beta"}, {"alpha", "beta"}});
  ops.push_back({"prelu", op_prelu, {"x", "alpha"}, {"alpha"}});
  ops.push_back({"softplus_parametric", op_softplus_parametric, {"x", "alpha", "beta"}, {"alpha", "beta"}});
  ops.push_back({"gelu", op_gelu, x, {"mode"}});
  ops.push_back({"cast", op_cast, {"x", "dtype"}, {"dtype"}});
  ops.push_back({"select", op_select, {"cond", "a", "b"}, {}});
}

}  // namespace sonvexa::runtime::internal
