#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/ml/runtime/kernels.h"
#include "speech/foundation/ml/runtime/outcome.h"
#include "speech/foundation/ml/runtime/tensor.h"

namespace sonvexa::runtime {
class StateStore;
}  // namespace sonvexa::runtime

namespace sonvexa::runtime::internal {

// A state op's hold on its state for one prediction.
struct StateAccess {
  StateStore* store = nullptr;
  size_t index = 0;
  DType dtype = DType::Fp16;
  // Reads must copy the buffer: a later step of the same prediction updates it in place.
  bool snapshot = false;

  const Shape& shape() const;
  Storage storage() const;
  // The current contents: the value written earlier in this prediction, else the buffer in
  // working form (itself unless `snapshot`; halves are converted).
  Tensor read() const;
  // Replaces the whole value; it reaches the buffer when the prediction succeeds.
  void write(Tensor data) const;
  // Element at[i] (row-major index into the state) becomes update's element i, in place; the old
  // elements are kept to restore if the prediction fails.
  void writeAt(const std::vector<int64_t>& at, const Tensor& update) const;
  // The current contents as a working-form copy that nothing else holds (fp32 elements for
  // fp16 and fp32 states), for a caller that changes it.
  Tensor readOwned() const;
};

// What one op sees while it runs: its named inputs, its outputs and the execution settings.
class OpCall {
 public:
  struct Arg {
    std::string_view name;
    std::vector<const Tensor*> values;  // several for tuple inputs
  };

  std::string_view type;
  std::string_view opName;
  int opset = 18;
  int threads = 1;
  const KernelSet* kernels = nullptr;
  std::vector<Arg> args;
  std::vector<Tensor> outputs;               // filled by the kernel
  std::vector<DType> declaredOutputs;        // element types from the program text
  const StateAccess* state = nullptr;        // for state ops
  Activation activation = Activation::None;  // applied to the result (linear only)
  // Every reader of the result takes packed weights: a decompressed matrix may come back packed
  // only (see kSmallestPacked), without the fp32 values ever being made.
  bool packedResult = false;

  const Tensor* in(std::string_view name) const {
    for (const auto& a : args)
      if (a.name == name) return a.values.empty() ? nullptr : a.values[0];
    return nullptr;
  }
  const std::vector<const Tensor*>* tuple(std::string_view name) const {
    for (const auto& a : args)
      if (a.name == name) return &a.values;
    return nullptr;
  }
  bool has(std::string_view name) const { return in(name) != nullptr; }

  Outcome<int64_t> intArg(std::string_view name, int64_t fallback) const;
  Outcome<double> floatArg(std::string_view name, double fallback) const;
  Outcome<bool> boolArg(std::string_view name, bool fallback) const;
  Outcome<std::string> stringArg(std::string_view name, std::string fallback) const;
  Outcome<std::vector<int64_t>> intsArg(std::string_view name) const;  // empty when absent

  RuntimeError fail(const std::string& what) const {
    return runtimeError(RuntimeErrorCode::ExecutionFailed,
                        std::string(type) + " '" + std::string(opName) + "': " + what);
  }
  DType outType(size_t i, DType fallback) const { return i < declaredOutputs.size() ? declaredOutputs[i] : fallback; }
};

using KernelFn = Status (*)(OpCall&);

// Matrices this small keep an fp32 copy beside any packed form: it costs nothing worth saving.
constexpr int64_t kSmallestPacked = 4096;

// What the planner knows of one operand before anything runs: its element class, its declared
// sizes (-1 where the program leaves a size open; rank -1 when it leaves the rank open) and, for
// a constant, the value itself.
struct KnownValue {
  Storage storage = Storage::F32;
  int64_t rank = -1;
  std::vector<int64_t> dims;
  const Tensor* value = nullptr;

  // Dim d (negative counts from the end), or -1 when not known.
  int64_t dim(int64_t d) const {
    if (rank < 0) return -1;
    if (d < 0) d += rank;
    return d >= 0 && d < rank ? dims[static_cast<size_t>(d)] : -1;
  }
  // All sizes known.
  bool fixed() const {
    return rank >= 0 && std::all_of(dims.begin(), dims.end(), [](int64_t v) { return v >= 0; });
  }
};

// A step as the planner leaves it, for an op's check at load of what its kernel can run: a
// model whose declared shapes or constant arguments no run could satisfy is refused there,
// with the op and the reason, instead of at its first prediction. Unknown sizes pass.
class PlanCheck {
 public:
  struct Arg {
    std::string_view name;
    std::vector<KnownValue> values;  // several for tuple inputs
  };
  std::string_view type;
  std::vector<Arg> args;
  std::vector<KnownValue> outputs;

  const KnownValue* in(std::string_view name) const {
    for (const auto& a : args)
      if (a.name == name) return a.values.empty() ? nullptr : &a.values[0];
    return nullptr;
  }
  const std::vector<KnownValue>* tuple(std::string_view name) const {
    for (const auto& a : args)
      if (a.name == name) return &a.values;
    return nullptr;
  }
  // A constant's value, or null (absent, or made at run time).
  const Tensor* constant(std::string_view name) const {
    const KnownValue* v = in(name);
    return v ? v->value : nullptr;
  }
  // A constant number, `fallback` when absent, nullopt when made at run time or not one number.
  std::optional<int64_t> intConst(std::string_view name, int64_t fallback) const;
  // Shapes or arguments that do not fit together.
  RuntimeError fail(const std::string& what) const {
    return runtimeError(RuntimeErrorCode::InvalidProgram, "cannot run " + std::string(type) + ": " + what);
  }
  // A legal form the runtime has no kernel for.
  RuntimeError unsupported(const std::string& what) const {
    return runtimeError(RuntimeErrorCode::UnsupportedOp, "cannot run " + std::string(type) + ": " + what);
  }
};

using CheckFn = Status (*)(const PlanCheck&);

struct OpSpec {
  std::string_view type;
  KernelFn run;
  std::vector<std::string_view> required;  // inputs that must be given
  std::vector<std::string_view> constant;  // inputs that must be compile-time constants
  bool foldable = true;                    // false for ops with side effects (state)
  CheckFn check = nullptr;                 // at load; see PlanCheck
};

// Checks shared by several ops' PlanCheck functions.
// Numpy broadcasting of two known shapes, sizes that are open passing.
Status checkBroadcast(const PlanCheck& c, const KnownValue& a, const KnownValue& b);
// An axis constant within a known rank (`extra` more for ops that add a dim).
Status checkAxis(const PlanCheck& c, std::string_view name, int64_t rank, int64_t extra = 0);

const OpSpec* findOp(std::string_view type);
// Ops we know and refuse on purpose, with the reason.
const char* refusedOpReason(std::string_view type);
std::vector<std::string_view> supportedOps();

void registerElementwiseOps(std::vector<OpSpec>& ops);
void registerShapeOps(std::vector<OpSpec>& ops);
void registerReduceOps(std::vector<OpSpec>& ops);
void registerLinalgOps(std::vector<OpSpec>& ops);
void registerConstexprOps(std::vector<OpSpec>& ops);
void registerStateOps(std::vector<OpSpec>& ops);
// `slice_update` of a state's own value whose result is written back to that state, planned as
// one step: writes the slice into the state in place. Not an op of the program text.
const OpSpec& stateSliceUpdateSpec();
// The same where the state's value is first cast to fp32 and the update is fp32: the state keeps
// the slice in its own precision, and the result (where read) is the cast value with the slice
// as computed, not rounded.
const OpSpec& stateSliceUpdateWidenedSpec();
// Steps the planner makes from program ops (not ops of the program text): a depthwise 1-D `conv`
// on channels-last data (see op_depthwise_rows), and `split` in two halves + `sigmoid` of the
// second + `mul` as one gated linear unit (x and the split's axis).
const OpSpec& depthwiseRowsSpec();
// A 2-D `conv` (groups 1) and the depthwise `conv` that alone reads its result, as one step: the
// second's arguments named "dw_" + its own (see op_conv_then_depthwise).
const OpSpec& convThenDepthwiseSpec();
// `matmul` of operands of rank 2 to 4 (broadcast as [B, H, rows, cols] with leading 1s) and a
// rank-4 result, where an operand or the result is kept as [B, rows, H, cols] (bool arguments
// x_heads, y_heads, out_heads) instead of being transposed to [B, H, rows, cols].
const OpSpec& matmulHeadsSpec();
// y[i] = x[indices[i]] (0 where negative) for x of `size` elements: a chain of layout ops folded.
const OpSpec& indexGatherSpec();
// `add` then `layer_norm` over the last axis of the sum, as one step (see op_add_layer_norm).
const OpSpec& addLayerNormSpec();
// `softmax` over the last axis of (x + y)·scale, y optional (see op_scaled_softmax).
const OpSpec& scaledSoftmaxSpec();
const OpSpec& gluSpec();
// Single-step `lstm` layers stacked one on another (each one's x the y of the one below) as one
// step; arguments are tuples with an element per layer (see op_lstm_stack).
const OpSpec& lstmStackSpec();
// 1-D `conv` layers one after another (each one's x the result of the one before) as one step;
// arguments are tuples with an element per layer (see op_conv_stack).
const OpSpec& convStackSpec();
// `linear` (or `matmul` by a transposed constant) of x as the graph quantises it (`quantize`
// then `dequantize`, one scale) by int8 weight rows, run as an integer product (see
// op_quantized_linear for its arguments).
const OpSpec& quantizedLinearSpec();
// x quantised once for several integer products that read it alike (see op_quantize_rows):
// they then take its value as x, with a sixth x_quantisation value of 2. Its value keeps x's
// shape, of at most kQuantisedRowsMaxRank dims.
const OpSpec& quantizeRowsSpec();
constexpr int64_t kQuantisedRowsMaxRank = 8;
void registerIndexingOps(std::vector<OpSpec>& ops);
void registerResizeOps(std::vector<OpSpec>& ops);

// Normalises a possibly negative axis; false when out of range.
bool normAxis(int64_t& axis, int64_t rank);
// Numpy broadcast of two shapes; false when incompatible.
bool broadcastShapes(const Shape& a, const Shape& b, Shape& out);
// Copies x with its dims permuted: output dim k is x's dim perm[k].
Tensor permuteTensor(const Tensor& x, const std::vector<int64_t>& perm, int threads);
// Whether a result of this shape is small enough to make: ops whose result size follows from
// constants (sizes, scales, depths) refuse absurd ones instead of exhausting memory.
inline bool resultFits(const Shape& s) {
  constexpr int64_t kMaxElements = int64_t{1} << 28;
  int64_t n = 1;
  for (int64_t d : s) {
    if (d < 0 || (d > 0 && n > kMaxElements / d)) return false;
    n *= d;
  }
  return true;
}
// Row-major strides of a shape.
std::vector<int64_t> stridesOf(const Shape& s);

}  // namespace sonvexa::runtime::internal

#define SONVEXA_ARG(var, expr)                      \
  auto var##Outcome_ = (expr);                      \
  if (!var##Outcome_) return var##Outcome_.error(); \
  auto var = std::move(*var##Outcome_)

#define SONVEXA_CHECK(call, cond, msg)    \
  do {                                    \
    if (!(cond)) return (call).fail(msg); \
  } while (0)
