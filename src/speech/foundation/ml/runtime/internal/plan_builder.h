#pragma once

// The planner of a function: the load that turns its ops into steps, and the passes that
// rewrite those steps, one file per family of passes (plan_*.cpp).

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "speech/foundation/ml/runtime/executor.h"
#include "speech/foundation/ml/runtime/gemm_int8.h"
#include "speech/foundation/ml/runtime/internal/op_kernel.h"
#include "speech/foundation/ml/runtime/kernels.h"
#include "speech/foundation/ml/runtime/thread_choice.h"
#include "speech/foundation/usable_processors.h"

namespace sonvexa::runtime {

namespace internal {

struct StepArg {
  std::string name;
  std::vector<int> refs;  // >= 0: run-time slot; < 0: constant -1 - index
};

struct Step {
  const OpSpec* spec = nullptr;
  std::string type, name;
  std::vector<StepArg> args;
  std::vector<int> outputs;
  std::vector<ValueType> outputTypes;
  int state = -1;
  bool snapshot = false;  // reads of the state copy it: a later step updates it in place
  std::vector<int> release;
  int line = 0;
  Activation activation = Activation::None;  // fused into a linear step at load
  bool packedResult = false;                 // folded at load for readers that all take packed weights
  bool pointwiseConv = false;                // a 1×1 convolution the planner runs as a linear layer
};

}  // namespace internal

using internal::OpCall;
using internal::OpSpec;
using internal::Step;
using internal::StepArg;

inline RuntimeError invalid(const std::string& what) { return runtimeError(RuntimeErrorCode::InvalidProgram, what); }

inline bool isConstRef(int r) { return r < 0; }
inline int constIndex(int r) { return -1 - r; }
inline int constRef(int i) { return -1 - i; }

// Weights read only by the blocked product and by kernels that know its panels: a linear
// layer's and a convolution's (a pointwise one runs as a linear layer; packLinearWeight() leaves
// wider kernels dense).
inline bool isGemmWeight(std::string_view op, std::string_view arg) {
  return arg == "weight" && (op == "linear" || op == "conv");
}

// Weights a product may take packed (widened row by row inside it): those and an LSTM's, whose
// fused step reads its matrices as rows.
inline bool isMatrixWeight(std::string_view op, std::string_view arg) {
  if (op == "lstm")
    return arg == "weight_ih" || arg == "weight_hh" || arg == "weight_ih_back" || arg == "weight_hh_back";
  return isGemmWeight(op, arg);
}

// Who reads and who makes each run-time value of a list of steps.
struct ValueUses {
  std::vector<std::vector<size_t>> readers;  // step indices, once per step
  std::vector<int> producer;                 // step index, or -1 for inputs
  std::vector<bool> returned;

  ValueUses(const std::vector<Step>& steps, int slots, const std::vector<int>& outputs)
      : readers(static_cast<size_t>(slots)),
        producer(static_cast<size_t>(slots), -1),
        returned(static_cast<size_t>(slots), false) {
    for (size_t i = 0; i < steps.size(); ++i) {
      for (const auto& a : steps[i].args)
        for (int r : a.refs)
          if (!isConstRef(r) &&
              (readers[static_cast<size_t>(r)].empty() || readers[static_cast<size_t>(r)].back() != i))
            readers[static_cast<size_t>(r)].push_back(i);
      for (int o : steps[i].outputs) producer[static_cast<size_t>(o)] = static_cast<int>(i);
    }
    for (int r : outputs)
      if (!isConstRef(r)) returned[static_cast<size_t>(r)] = true;
  }
  // Read by exactly the one step `i` and not returned.
  bool onlyFor(int slot, size_t i) const {
    const auto& r = readers[static_cast<size_t>(slot)];
    return !returned[static_cast<size_t>(slot)] && r.size() == 1 && r[0] == i;
  }
};

inline const StepArg* findArg(const Step& s, std::string_view name) {
  for (const auto& a : s.args)
    if (a.name == name) return &a;
  return nullptr;
}

// The run-time value a single-valued argument names, or -1.
inline int slotArg(const Step& s, std::string_view name) {
  const StepArg* a = findArg(s, name);
  return a && a->refs.size() == 1 && !isConstRef(a->refs[0]) ? a->refs[0] : -1;
}

inline bool knownFloat3(const ValueType& t) {
  if (t.unknownRank || t.scalar || t.dims.size() != 3 || storageOf(t.dtype) != Storage::F32) return false;
  return std::all_of(t.dims.begin(), t.dims.end(), [](int64_t d) { return d >= 0; });
}

// A plain `add` of two operands with one result.
inline bool isPlainAdd(const Step& s) {
  return s.type == "add" && s.spec == internal::findOp("add") && s.args.size() == 2 && s.outputs.size() == 1;
}

// The step that takes the place of a run of steps from `first` on: `spec`'s, named and placed
// as `first` is, reading its x.
inline Step fusedFrom(const Step& first, const OpSpec& spec, const char* type) {
  Step fused;
  fused.spec = &spec;
  fused.type = type;
  fused.name = first.name;
  fused.line = first.line;
  fused.args.push_back(*findArg(first, "x"));
  return fused;
}

class PlanBuilder {
 public:
  PlanBuilder(const Function& fn, WeightStore& weights, const ExecutionOptions& options,
              const std::map<std::string, ShapeFlexibility>& described)
      : m_fn(fn), m_weights(weights), m_described(described) {
    m_plan.reset(new ExecutablePlan());
    m_plan->m_threads = options.threads > 0 ? options.threads : usableProcessors();
    m_plan->m_kernels = options.referenceKernels ? &referenceKernels() : &optimisedKernels();
    m_plan->m_opset = opsetNumber(fn.opset);
    m_plan->m_profile = options.profile;
    m_rewrites = options.rewrites;
    m_adaptThreads = options.adaptThreads;
    m_integerWeightProducts = options.integerWeightProducts;
  }

  Outcome<std::shared_ptr<const ExecutablePlan>> build();

 private:
  static int opsetNumber(const std::string& opset);
  std::string where(const Operation& op) const;
  int addConst(Tensor t);
  Outcome<Tensor> literalTensor(const Literal& l, bool linearWeight, bool panels);
  Outcome<int> refFor(const Argument& a, const Operation& op, bool linearWeight = false, bool panels = false);
  Status addArg(Step& step, const std::string& name, const Argument& a, const Operation& op);
  void countUses();
  void releaseConsumed(const Operation& op);
  Status defineOutput(const Operation& op, size_t i, int ref);
  static const Argument* constValue(const Operation& op);
  void packStoredWeights(std::vector<Tensor>& held);
  Status run();
  Outcome<ShapeFlexibility> flexibilityOf(const NamedValue& p) const;
  Status plan(const Operation& op);
  Status fold(const Operation& op, Step& step);
  std::string argKey(const Argument& a);

  const Function& m_fn;
  WeightStore& m_weights;
  const std::map<std::string, ShapeFlexibility>& m_described;
  std::unique_ptr<ExecutablePlan> m_plan;
  std::unordered_map<std::string, int> m_names;
  std::unordered_map<std::string, int> m_stateIndex;
  std::unordered_map<std::string, ValueType> m_types;
  std::unordered_map<std::string, int> m_nameUses;
  std::set<std::string> m_linearOnly;  // values read only as a linear layer's weight
  std::set<std::string> m_gemmOnly;    // of those, the ones no LSTM reads
  std::pair<size_t, size_t> m_literalsOfStep{0, 0};
  bool m_rewrites = true;
  int m_integerProducts = 0;  // products whose input the graph quantises, run in integers
  bool m_integerWeightProducts = true;
  bool m_adaptThreads = false;

  // Plans whose constants are at most this size may adapt their thread count: a larger model's
  // products are long enough to be shared.
  static constexpr size_t kAdaptedConstantBytes = size_t{32} << 20;

  // Whether every input has a size fixed by the program (times of runs on other sizes would not
  // compare).
  bool fixedSizes() const {
    for (size_t i = 0; i < m_plan->m_inputs.size(); ++i) {
      const ValueType& t = m_plan->m_inputs[i].type;
      if (t.unknownRank || m_plan->m_inputFlex[i].constrains() ||
          std::find(t.dims.begin(), t.dims.end(), -1) != t.dims.end())
        return false;
    }
    return true;
  }

  // The constant an argument of a step names, or null (absent, or computed at run time).
  const Tensor* constArg(const Step& s, std::string_view name) const {
    for (const auto& a : s.args)
      if (a.name == name) {
        if (a.refs.size() != 1 || !isConstRef(a.refs[0])) return nullptr;
        const Tensor& t = m_plan->m_constants[static_cast<size_t>(constIndex(a.refs[0]))];
        return t.valid() ? &t : nullptr;
      }
    return nullptr;
  }
  // Whether a step's bool flag is `want`: an absent flag is false, one computed at run time is
  // neither.
  bool constFlagIs(const Step& s, std::string_view name, bool want) const {
    if (!findArg(s, name)) return !want;
    const Tensor* t = constArg(s, name);
    return t && t->numel() == 1 && (t->at(0) != 0.0) == want;
  }
  void setConstArg(Step& s, std::string_view name, Tensor t) {
    const int ref = addConst(std::move(t));
    for (auto& a : s.args)
      if (a.name == name) {
        a.refs = {ref};
        return;
      }
    s.args.push_back(StepArg{std::string(name), {ref}});
  }
  // The declared type of a run-time value: its producer's output type, or the function input's.
  const ValueType* typeOf(const ValueUses& uses, int slot) const {
    const int at = uses.producer[static_cast<size_t>(slot)];
    if (at < 0) {
      for (size_t k = 0; k < m_plan->m_inputSlots.size(); ++k)
        if (m_plan->m_inputSlots[k] == slot) return &m_plan->m_inputs[k].type;
      return nullptr;
    }
    const Step& s = m_plan->m_steps[static_cast<size_t>(at)];
    for (size_t k = 0; k < s.outputs.size(); ++k)
      if (s.outputs[k] == slot) return &s.outputTypes[k];
    return nullptr;
  }
  void dropSteps(const std::vector<bool>& drop) {
    std::vector<Step> kept;
    for (size_t i = 0; i < m_plan->m_steps.size(); ++i)
      if (!drop[i]) kept.push_back(std::move(m_plan->m_steps[i]));
    m_plan->m_steps = std::move(kept);
  }

  // The frame of a pass that rewrites steps: `pass(steps, uses, drop)` sees who reads and who
  // makes each value as it starts, and marks in `drop` the steps that go when it ends.
  template <class Pass>
  void rewriteSteps(const Pass& pass) {
    auto& steps = m_plan->m_steps;
    const ValueUses uses(steps, m_plan->m_runtimeSlots, m_plan->m_outputSlots);
    std::vector<bool> drop(steps.size(), false);
    pass(steps, uses, drop);
    dropSteps(drop);
  }

  Status pruneAndSchedule();
  void planReuse();
  Status checkSteps() const;
  void fuseQuantizedProducts();
  void shareQuantisedInputs();
  void quantiseRowProducts();
  Int8Layout toIntegerProduct(Step& prod, const PackedRows& rows, float readScale, std::vector<int>& constReaders);
  std::vector<int> constantReaders() const;
  void foldBatchNorms();
  void toChannelsLast();
  void fuseGlu();
  void foldHeadTransposes();
  void foldIndexChains();
  void fuseAddLayerNorm();
  void fuseScaledSoftmax();
  void fuseSoftmaxIntoProduct();
  void fuseBiasIntoProduct();
  void bandProduct(const internal::Step& softmax, const ValueUses& uses, int product, const Tensor& rowStarts);
  void fuseActivations();
  void fuseConvThenDepthwise();
  void fuseResidualAdds();
  void fuseStateUpdates();
  void fuseLstmStacks();
  void fuseConvStacks();
  void packWeights();
};

}  // namespace sonvexa::runtime
