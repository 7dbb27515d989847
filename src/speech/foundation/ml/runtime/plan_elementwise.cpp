#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/ml/runtime/internal/plan_builder.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime {

// `split` into two halves, `sigmoid` of the second and `mul` of the first by it (a gated linear
// unit as converters write it) become one step that reads both halves in place.
void PlanBuilder::fuseGlu() {
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    for (size_t i = 0; i < steps.size(); ++i) {
      Step& split = steps[i];
      if (split.type != "split" || split.spec != internal::findOp("split") || split.outputs.size() != 2 ||
          split.outputTypes[0].dims != split.outputTypes[1].dims || split.outputTypes[0].unknownRank ||
          storageOf(split.outputTypes[0].dtype) != Storage::F32 || !constArg(split, "axis"))
        continue;
      if (std::any_of(split.outputTypes[0].dims.begin(), split.outputTypes[0].dims.end(),
                      [](int64_t d) { return d < 0; }))
        continue;
      const int a = split.outputs[0], b = split.outputs[1];
      if (uses.readers[static_cast<size_t>(b)].size() != 1) continue;
      const size_t si = uses.readers[static_cast<size_t>(b)][0];
      const Step& sig = steps[si];
      if (sig.type != "sigmoid" || sig.spec != internal::findOp("sigmoid") || sig.args.size() != 1 ||
          slotArg(sig, "x") != b || sig.outputs.size() != 1 || !uses.onlyFor(b, si) ||
          uses.readers[static_cast<size_t>(sig.outputs[0])].size() != 1)
        continue;
      const size_t mi = uses.readers[static_cast<size_t>(sig.outputs[0])][0];
      const Step& mul = steps[mi];
      const int mx = slotArg(mul, "x"), my = slotArg(mul, "y");
      if (mul.type != "mul" || mul.spec != internal::findOp("mul") || mul.args.size() != 2 || mul.outputs.size() != 1 ||
          !((mx == a && my == sig.outputs[0]) || (my == a && mx == sig.outputs[0])) || !uses.onlyFor(a, mi) ||
          !uses.onlyFor(sig.outputs[0], mi) || mul.outputTypes[0].dims != split.outputTypes[0].dims)
        continue;
      std::vector<StepArg> args;
      for (const auto& arg : split.args)
        if (arg.name == "x" || arg.name == "axis") args.push_back(arg);
      split.args = std::move(args);
      split.type = "glu";
      split.spec = &internal::gluSpec();
      split.outputs = mul.outputs;
      split.outputTypes = mul.outputTypes;
      drop[si] = drop[mi] = true;
    }
  });
}

// A residual `add` whose sum a `layer_norm` over the last axis reads becomes one step that
// normalises each row as it is summed; the sum is still made when something else reads it. A
// branch scaled by a constant before the sum (x + 0.5·ffn(x)) is scaled inside that step.
void PlanBuilder::fuseAddLayerNorm() {
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    for (size_t i = 0; i < steps.size(); ++i) {
      Step& add = steps[i];
      if (!isPlainAdd(add)) continue;
      const int x = slotArg(add, "x"), y = slotArg(add, "y"), sum = add.outputs[0];
      const ValueType& t = add.outputTypes[0];
      if (x < 0 || y < 0 || t.unknownRank || t.dims.empty() || storageOf(t.dtype) != Storage::F32 ||
          std::any_of(t.dims.begin(), t.dims.end(), [](int64_t d) { return d < 0; }))
        continue;
      // Both operands of the sum's own shape (no broadcasting).
      bool sameShapes = true;
      for (int v : {x, y}) {
        const ValueType* vt = typeOf(uses, v);
        sameShapes = sameShapes && vt && !vt->unknownRank && vt->dims == t.dims;
      }
      if (!sameShapes) continue;
      size_t ln = steps.size();
      for (size_t r : uses.readers[static_cast<size_t>(sum)]) {
        const Step& s = steps[r];
        if (drop[r] || s.type != "layer_norm" || s.spec != internal::findOp("layer_norm") || slotArg(s, "x") != sum ||
            s.outputs.size() != 1)
          continue;
        const Tensor* axes = constArg(s, "axes");
        if (!axes || axes->storage() != Storage::I32 || axes->numel() != 1) continue;
        const int64_t axis = static_cast<int64_t>(axes->at(0));
        if (axis != -1 && axis != static_cast<int64_t>(t.dims.size()) - 1) continue;
        bool constants = true;
        for (const auto& a : s.args)
          if (a.name != "x") constants = constants && a.refs.size() == 1 && isConstRef(a.refs[0]);
        if (constants) {
          ln = r;
          break;
        }
      }
      if (ln == steps.size()) continue;
      const Step& norm = steps[ln];
      const bool keepSum = uses.returned[static_cast<size_t>(sum)] || uses.readers[static_cast<size_t>(sum)].size() > 1;
      // An operand that is mul(v, k) with k a constant scalar, read by nothing but this sum.
      double scale = 1.0;
      for (const char* name : {"y", "x"}) {
        const int v = slotArg(add, name);
        const int m = uses.producer[static_cast<size_t>(v)];
        if (m < 0 || drop[static_cast<size_t>(m)] || !uses.onlyFor(v, i)) continue;
        const Step& mul = steps[static_cast<size_t>(m)];
        if (mul.type != "mul" || mul.spec != internal::findOp("mul") || mul.args.size() != 2 || mul.outputs.size() != 1)
          continue;
        const Tensor* cx = constArg(mul, "x");
        const Tensor* cy = constArg(mul, "y");
        const Tensor* k = cx ? cx : cy;
        const int other = slotArg(mul, cx ? "y" : "x");
        const ValueType* ot = other >= 0 ? typeOf(uses, other) : nullptr;
        if (!k || (cx && cy) || k->numel() != 1 || k->storage() != Storage::F32 || !ot || ot->unknownRank ||
            ot->dims != t.dims || storageOf(ot->dtype) != Storage::F32)
          continue;
        scale = k->at(0);
        // The scaled operand goes second; the sum's two terms commute exactly.
        const int unscaled = slotArg(add, name[0] == 'y' ? "x" : "y");
        for (auto& a : add.args) a.refs = {a.name == "x" ? unscaled : other};
        drop[static_cast<size_t>(m)] = true;
        break;
      }
      if (scale != 1.0) setConstArg(add, "y_scale", Tensor::scalarF32(static_cast<float>(scale)));
      for (const auto& a : norm.args)
        if (a.name != "x" && a.name != "axes") add.args.push_back(a);
      add.type = "layer_norm";
      add.spec = &internal::addLayerNormSpec();
      setConstArg(add, "keep_sum", Tensor::scalarBool(keepSum));
      if (!keepSum) {
        add.outputs.clear();
        add.outputTypes.clear();
      }
      add.outputs.push_back(norm.outputs[0]);
      add.outputTypes.push_back(norm.outputTypes[0]);
      drop[ln] = true;
    }
  });
}

// A linear layer whose result only feeds an activation computes the activation itself, on each
// block of its product while that is still in cache, and the activation step goes.
void PlanBuilder::fuseActivations() {
  ExecutablePlan& p = *m_plan;
  std::vector<int> readers(static_cast<size_t>(p.m_runtimeSlots), 0);
  for (const Step& s : p.m_steps)
    for (const auto& a : s.args)
      for (int r : a.refs)
        if (!isConstRef(r)) ++readers[static_cast<size_t>(r)];
  for (int r : p.m_outputSlots)
    if (!isConstRef(r)) readers[static_cast<size_t>(r)] += 2;  // a returned value must exist
  static const std::pair<const char*, Activation> kFusable[] = {{"relu", Activation::Relu},
                                                                {"sigmoid", Activation::Sigmoid},
                                                                {"silu", Activation::Silu},
                                                                {"tanh", Activation::Tanh}};
  std::vector<bool> drop(p.m_steps.size(), false);
  for (size_t i = 0; i + 1 < p.m_steps.size(); ++i) {
    Step& lin = p.m_steps[i];
    Step& act = p.m_steps[i + 1];
    if ((lin.type != "linear" && lin.type != "conv") || lin.activation != Activation::None || lin.outputs.size() != 1 ||
        act.outputs.size() != 1 || act.args.size() != 1 || act.args[0].name != "x" || act.args[0].refs.size() != 1 ||
        act.args[0].refs[0] != lin.outputs[0] || readers[static_cast<size_t>(lin.outputs[0])] != 1 ||
        storageOf(act.outputTypes[0].dtype) != Storage::F32)
      continue;
    for (const auto& [name, kind] : kFusable)
      if (act.type == name) {
        lin.activation = kind;
        lin.outputs = act.outputs;
        lin.outputTypes = act.outputTypes;
        drop[i + 1] = true;
        ++i;
        break;
      }
  }
  std::vector<Step> kept;
  for (size_t i = 0; i < p.m_steps.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(p.m_steps[i]));
  p.m_steps = std::move(kept);
}

}  // namespace sonvexa::runtime
