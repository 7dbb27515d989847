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

// `read_state(s)` → `slice_update(x = …)` → `write_state(s, …)`, with nothing else touching s in
// between and the read feeding only the update, becomes one step that writes the slice into the
// state in place: a cache of millions of values then moves one row per step, not all of it. The
// update's result, where something else reads it, is the state read back after the write.
void PlanBuilder::fuseStateUpdates() {
  ExecutablePlan& p = *m_plan;
  std::vector<int> readers(static_cast<size_t>(p.m_runtimeSlots), 0),
      producer(static_cast<size_t>(p.m_runtimeSlots), -1);
  for (size_t i = 0; i < p.m_steps.size(); ++i) {
    for (const auto& a : p.m_steps[i].args)
      for (int r : a.refs)
        if (!isConstRef(r)) ++readers[static_cast<size_t>(r)];
    for (int o : p.m_steps[i].outputs) producer[static_cast<size_t>(o)] = static_cast<int>(i);
  }
  for (int r : p.m_outputSlots)
    if (!isConstRef(r)) readers[static_cast<size_t>(r)] += 2;
  const auto single = [](const Step& s, const char* name) -> int {
    for (const auto& a : s.args)
      if (a.name == name && a.refs.size() == 1 && !isConstRef(a.refs[0])) return a.refs[0];
    return -1;
  };
  std::vector<bool> drop(p.m_steps.size(), false);
  for (size_t w = 0; w < p.m_steps.size(); ++w) {
    const Step& write = p.m_steps[w];
    if (write.type != "write_state" || write.state < 0) continue;
    const int updated = single(write, "data");
    if (updated < 0 || producer[static_cast<size_t>(updated)] < 0) continue;
    const size_t u = static_cast<size_t>(producer[static_cast<size_t>(updated)]);
    Step& update = p.m_steps[u];
    if (update.type != "slice_update" || update.state >= 0 || update.outputs.size() != 1 || drop[u]) continue;
    int old = single(update, "x");
    if (old < 0 || readers[static_cast<size_t>(old)] != 1 || producer[static_cast<size_t>(old)] < 0) continue;
    size_t r = static_cast<size_t>(producer[static_cast<size_t>(old)]);
    // A cast to fp32 of an fp16 or fp32 state between the read and the update (a model that
    // computes in fp32 and keeps its caches in fp16) is seen through: the update is then fp32.
    int widening = -1;
    if (const Step& cast = p.m_steps[r]; cast.type == "cast" && cast.outputs.size() == 1 &&
                                         cast.outputTypes.size() == 1 && cast.outputTypes[0].dtype == DType::Fp32 &&
                                         !drop[r]) {
      const int wide = single(cast, "x");
      if (wide < 0 || readers[static_cast<size_t>(wide)] != 1 || producer[static_cast<size_t>(wide)] < 0) continue;
      const Step& source = p.m_steps[static_cast<size_t>(producer[static_cast<size_t>(wide)])];
      if (source.outputTypes.size() != 1 ||
          (source.outputTypes[0].dtype != DType::Fp16 && source.outputTypes[0].dtype != DType::Fp32))
        continue;
      widening = static_cast<int>(r);
      old = wide;
      r = static_cast<size_t>(producer[static_cast<size_t>(wide)]);
    }
    const Step& read = p.m_steps[r];
    if (read.type != "read_state" || read.state != write.state || drop[r]) continue;
    bool touched = false;
    for (size_t k = r + 1; k < w && !touched; ++k)
      touched = k != u && static_cast<int>(k) != widening && p.m_steps[k].state == write.state;
    if (touched) continue;
    update.spec = widening >= 0 ? &internal::stateSliceUpdateWidenedSpec() : &internal::stateSliceUpdateSpec();
    if (widening >= 0) drop[static_cast<size_t>(widening)] = true;
    update.state = write.state;
    std::erase_if(update.args, [](const StepArg& a) { return a.name == "x"; });
    if (readers[static_cast<size_t>(updated)] == 1) {
      update.outputs.clear();
      update.outputTypes.clear();
    }
    drop[r] = drop[w] = true;
  }
  // A read nobody uses would still convert a half-precision state: it goes.
  for (size_t i = 0; i < p.m_steps.size(); ++i) {
    const Step& s = p.m_steps[i];
    if (s.type == "read_state" && s.outputs.size() == 1 && readers[static_cast<size_t>(s.outputs[0])] == 0)
      drop[i] = true;
  }
  std::vector<Step> kept;
  for (size_t i = 0; i < p.m_steps.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(p.m_steps[i]));
  p.m_steps = std::move(kept);
  // A read of a state that a later step updates in place must copy it (reads see the value as it
  // was when they ran); other reads use the buffer itself.
  std::set<int> updatedLater;
  for (size_t i = p.m_steps.size(); i-- > 0;) {
    Step& s = p.m_steps[i];
    if (s.state < 0) continue;
    s.snapshot = updatedLater.count(s.state) != 0;
    if (s.spec == &internal::stateSliceUpdateSpec() || s.spec == &internal::stateSliceUpdateWidenedSpec())
      updatedLater.insert(s.state);
  }
}

// Single-step LSTM layers stacked one on another (a decoder's prediction network: one token,
// each layer's y the next one's x) become one step, where the layers go to the threads as one
// hand-out and a layer's recurrent product is computed while the layer below still runs. The
// step takes the place of the top layer, so nothing between the layers may read what the
// lower ones make, and nothing there may touch a state.
void PlanBuilder::fuseLstmStacks() {
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    const auto stringIs = [&](const Step& s, std::string_view name, std::string_view want) {
      if (!findArg(s, name)) return true;
      const Tensor* t = constArg(s, name);
      if (!t || t->storage() != Storage::Str || t->numel() != 1) return false;
      std::string v = t->str()[0];
      for (auto& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return v == want;
    };
    static const std::set<std::string_view> kArgs = {"x",
                                                     "initial_h",
                                                     "initial_c",
                                                     "weight_ih",
                                                     "weight_hh",
                                                     "bias",
                                                     "direction",
                                                     "output_sequence",
                                                     "recurrent_activation",
                                                     "cell_activation",
                                                     "activation"};
    // One step of one sequence with constant weights and the usual activations.
    const auto layer = [&](const Step& s) {
      if (s.spec != internal::findOp("lstm") || s.state >= 0 || s.outputs.size() != 3) return false;
      for (const auto& a : s.args)
        if (!kArgs.count(a.name) || a.refs.size() != 1) return false;
      const int x = slotArg(s, "x");
      const ValueType* t = x >= 0 ? typeOf(uses, x) : nullptr;
      if (!t || !knownFloat3(*t) || t->dims[0] != 1 || t->dims[1] != 1) return false;
      const Tensor* wi = constArg(s, "weight_ih");
      const Tensor* wh = constArg(s, "weight_hh");
      if (!wi || !wh || wi->rank() != 2 || wh->rank() != 2) return false;
      if ((findArg(s, "bias") && !constArg(s, "bias")) ||
          (findArg(s, "output_sequence") && !constArg(s, "output_sequence")))
        return false;
      return (stringIs(s, "direction", "forward") || stringIs(s, "direction", "reverse")) &&
             stringIs(s, "recurrent_activation", "sigmoid") && stringIs(s, "cell_activation", "tanh") &&
             stringIs(s, "activation", "tanh");
    };
    std::vector<bool> taken(steps.size(), false);
    for (size_t i = 0; i < steps.size(); ++i) {
      if (taken[i] || !layer(steps[i])) continue;
      std::vector<size_t> chain = {i};
      std::set<int> made(steps[i].outputs.begin(), steps[i].outputs.end());
      const bool biased = findArg(steps[i], "bias") != nullptr;
      for (;;) {
        const Step& top = steps[chain.back()];
        size_t next = steps.size();
        for (size_t r : uses.readers[static_cast<size_t>(top.outputs[0])])
          if (!taken[r] && layer(steps[r]) && slotArg(steps[r], "x") == top.outputs[0] &&
              (findArg(steps[r], "bias") != nullptr) == biased) {
            next = r;
            break;
          }
        if (next == steps.size()) break;
        bool ok = true;
        for (const auto& a : steps[next].args)
          if (a.name != "x") ok = ok && !made.count(a.refs[0]);
        for (size_t k = chain.back() + 1; k < next && ok; ++k) ok = steps[k].state < 0;
        for (int o : made)
          for (size_t r : uses.readers[static_cast<size_t>(o)])
            ok = ok && (r == next || r > next || std::count(chain.begin(), chain.end(), r));
        if (!ok) break;
        chain.push_back(next);
        made.insert(steps[next].outputs.begin(), steps[next].outputs.end());
      }
      if (chain.size() < 2) continue;
      Step fused = fusedFrom(steps[i], internal::lstmStackSpec(), "lstm");
      for (const char* name : {"initial_h", "initial_c", "weight_ih", "weight_hh", "bias"}) {
        if (std::string_view(name) == "bias" && !biased) continue;
        StepArg arg{name, {}};
        for (size_t k : chain) arg.refs.push_back(findArg(steps[k], name)->refs[0]);
        fused.args.push_back(std::move(arg));
      }
      for (size_t k : chain) {
        fused.outputs.insert(fused.outputs.end(), steps[k].outputs.begin(), steps[k].outputs.end());
        fused.outputTypes.insert(fused.outputTypes.end(), steps[k].outputTypes.begin(), steps[k].outputTypes.end());
        taken[k] = true;
        drop[k] = k != chain.back();
      }
      steps[chain.back()] = std::move(fused);
    }
  });
}

}  // namespace sonvexa::runtime
