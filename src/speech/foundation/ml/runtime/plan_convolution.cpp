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

// A depthwise convolution followed by a batch norm with constant statistics is one convolution
// with each channel's weights and bias scaled and shifted. Only convolutions with one input
// channel per output are folded: their weights are small, and wider ones stay in stored form.
void PlanBuilder::foldBatchNorms() {
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    for (size_t i = 0; i < steps.size(); ++i) {
      Step& conv = steps[i];
      if (conv.type != "conv" || conv.spec != internal::findOp("conv") || conv.outputs.size() != 1) continue;
      const int out = conv.outputs[0];
      if (uses.returned[static_cast<size_t>(out)] || uses.readers[static_cast<size_t>(out)].size() != 1) continue;
      const size_t n = uses.readers[static_cast<size_t>(out)][0];
      const Step& bn = steps[n];
      if (bn.type != "batch_norm" || bn.outputs.size() != 1 || slotArg(bn, "x") != out) continue;
      const Tensor* w = constArg(conv, "weight");
      if (!w || !w->dense() || w->storage() != Storage::F32 || w->rank() < 3 || w->dim(1) != 1) continue;
      const int64_t C = w->dim(0), per = w->numel() / std::max<int64_t>(1, C);
      bool ok = true;
      const auto param = [&](const Step& s, std::string_view name, bool required) -> const Tensor* {
        if (!findArg(s, name)) {
          ok = ok && !required;
          return nullptr;
        }
        const Tensor* t = constArg(s, name);
        ok = ok && t && t->storage() == Storage::F32 && t->numel() == C;
        return ok ? t : nullptr;
      };
      const Tensor* bias = param(conv, "bias", false);
      const Tensor* mean = param(bn, "mean", true);
      const Tensor* var = param(bn, "variance", true);
      const Tensor* gamma = param(bn, "gamma", false);
      const Tensor* beta = param(bn, "beta", false);
      double eps = 1e-5;
      if (findArg(bn, "epsilon")) {
        const Tensor* e = constArg(bn, "epsilon");
        ok = ok && e && e->numel() == 1 && e->storage() == Storage::F32;
        if (ok) eps = e->at(0);
      }
      if (!ok) continue;
      Tensor nw = Tensor::uninitialised(w->dtype(), w->shape());
      Tensor nb = Tensor::uninitialised(DType::Fp32, {C});
      // int8 rows with a scale per channel take the norm's scale into theirs and stay int8.
      const std::shared_ptr<const PackedRows>& rows = w->packedSource();
      std::shared_ptr<PackedRows> scaled;
      if (rows && !rows->q.empty() && rows->rows == C && rows->cols == per &&
          rows->scale.size() == static_cast<size_t>(C)) {
        scaled = std::make_shared<PackedRows>(*rows);
      }
      for (int64_t ch = 0; ch < C; ++ch) {
        const double scale = (gamma ? gamma->f32()[ch] : 1.0) / std::sqrt(static_cast<double>(var->f32()[ch]) + eps);
        if (scaled) {
          const float s = static_cast<float>(rows->scale[static_cast<size_t>(ch)] * scale);
          scaled->scale[static_cast<size_t>(ch)] = s;
          for (int64_t j = 0; j < per; ++j)
            nw.f32()[ch * per + j] = s * (static_cast<float>(rows->q[static_cast<size_t>(ch * per + j)]) -
                                          rows->zero[static_cast<size_t>(ch)]);
        } else {
          for (int64_t j = 0; j < per; ++j) nw.f32()[ch * per + j] = static_cast<float>(w->f32()[ch * per + j] * scale);
        }
        nb.f32()[ch] = static_cast<float>(((bias ? bias->f32()[ch] : 0.0) - mean->f32()[ch]) * scale +
                                          (beta ? beta->f32()[ch] : 0.0));
      }
      if (scaled) nw.setPackedSource(std::move(scaled));
      setConstArg(conv, "weight", std::move(nw));
      setConstArg(conv, "bias", std::move(nb));
      conv.outputs = bn.outputs;
      conv.outputTypes = bn.outputTypes;
      drop[n] = true;
    }
  });
}

// A 2-D `conv` fanning one input channel out to many (a subsampler's first layer, with its
// activation), whose result only a depthwise `conv` reads, becomes one step that takes the
// channels through both in turn (see op_conv_then_depthwise): the first result, tens of
// megabytes for ten seconds of audio, is never written out whole.
void PlanBuilder::fuseConvThenDepthwise() {
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    const auto isConv = [](const Step& s) {
      return s.type == "conv" && s.spec == internal::findOp("conv") && s.outputs.size() == 1 &&
             !s.outputTypes[0].unknownRank && s.outputTypes[0].dims.size() == 4 &&
             storageOf(s.outputTypes[0].dtype) == Storage::F32;
    };
    const auto constantsBut = [](const Step& s, std::string_view name) {
      for (const auto& a : s.args)
        if (a.name != name && (a.refs.size() != 1 || !isConstRef(a.refs[0]))) return false;
      return true;
    };
    for (size_t i = 0; i < steps.size(); ++i) {
      Step& first = steps[i];
      if (drop[i] || !isConv(first) || !constantsBut(first, "x")) continue;
      const int x = slotArg(first, "x"), mid = first.outputs[0];
      const ValueType* xt = x >= 0 ? typeOf(uses, x) : nullptr;
      const Tensor* w = constArg(first, "weight");
      const Tensor* groups = constArg(first, "groups");
      if (!xt || xt->unknownRank || xt->dims.size() != 4 || xt->dims[1] != 1 || !w || w->rank() != 4 ||
          (groups && (groups->numel() != 1 || groups->at(0) != 1)))
        continue;
      const auto& readers = uses.readers[static_cast<size_t>(mid)];
      if (readers.size() != 1 || !uses.onlyFor(mid, readers[0])) continue;
      const size_t j = readers[0];
      const Step& second = steps[j];
      const int64_t C = w->dim(0);
      const Tensor* w2 = constArg(second, "weight");
      const Tensor* groups2 = constArg(second, "groups");
      if (drop[j] || !isConv(second) || second.activation != Activation::None || slotArg(second, "x") != mid ||
          !constantsBut(second, "x") || !w2 || w2->rank() != 4 || w2->dim(0) != C || w2->dim(1) != 1 || !groups2 ||
          groups2->numel() != 1 || groups2->at(0) != static_cast<double>(C))
        continue;
      for (const auto& a : second.args)
        if (a.name != "x") first.args.push_back(StepArg{"dw_" + a.name, a.refs});
      first.spec = &internal::convThenDepthwiseSpec();
      first.outputs = second.outputs;
      first.outputTypes = second.outputTypes;
      drop[j] = true;
    }
  });
}

// A residual block's `add(x = h, y = conv(h))` (the convolution with its activation, read by
// nothing but the sum) becomes the convolution adding h to each block of its result while that
// is in cache, on the thread that made it: the sum, a separate step, ran on one thread and read
// every value back from the caches of the threads that wrote it, a tenth of a beat tracker's
// prediction on seven threads. The other operand must exist before the convolution runs and
// have the result's shape; the sum's two terms commute exactly, so the values are the same.
void PlanBuilder::fuseResidualAdds() {
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& add = steps[i];
      if (!isPlainAdd(add)) continue;
      const ValueType& t = add.outputTypes[0];
      if (t.unknownRank || t.dims.empty() || storageOf(t.dtype) != Storage::F32 ||
          std::any_of(t.dims.begin(), t.dims.end(), [](int64_t d) { return d < 0; }))
        continue;
      for (const char* name : {"y", "x"}) {
        const int made = slotArg(add, name), other = slotArg(add, name[0] == 'y' ? "x" : "y");
        if (made < 0 || other < 0 || made == other || !uses.onlyFor(made, i)) continue;
        const int at = uses.producer[static_cast<size_t>(made)];
        if (at < 0 || drop[static_cast<size_t>(at)] || uses.producer[static_cast<size_t>(other)] >= at) continue;
        Step& conv = steps[static_cast<size_t>(at)];
        if (conv.type != "conv" || conv.spec != internal::findOp("conv") || conv.outputs.size() != 1 ||
            findArg(conv, "residual"))
          continue;
        const ValueType* mt = typeOf(uses, made);
        const ValueType* ot = typeOf(uses, other);
        if (!mt || !ot || mt->unknownRank || ot->unknownRank || mt->dims != t.dims || ot->dims != t.dims ||
            storageOf(mt->dtype) != Storage::F32 || storageOf(ot->dtype) != Storage::F32)
          continue;
        conv.args.push_back(StepArg{"residual", {other}});
        conv.outputs = add.outputs;
        conv.outputTypes = add.outputTypes;
        drop[i] = true;
        break;
      }
    }
  });
}

// Consecutive 1-D convolutions with few output channels, each reading the one before's result
// (a beat tracker's dilated stack, with their activations and residual sums), become one step
// that runs them as one hand-out with a short wait between layers (see op_conv_stack): a layer
// each as its own hand-out cost the helpers' joining and the pool's fixed cost a dozen times a
// prediction. A residual must be the layer's own input or a value made before the stack. Runs
// after the steps are checked: every layer has passed the convolution's own checks.
// The most a stack's results may take together (see fuseConvStacks).
constexpr int64_t kConvStackBytes = int64_t{16} << 20;

void PlanBuilder::fuseConvStacks() {
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    static const std::set<std::string_view> kArgs = {"x",   "weight",    "bias",   "strides", "pad_type",
                                                     "pad", "dilations", "groups", "residual"};
    // The layer's [stride, dilation, pad type, pad begin, pad end, groups, activation], or empty.
    const auto layout = [&](const Step& s) -> std::vector<int32_t> {
      if (s.spec != internal::findOp("conv") || s.outputs.size() != 1 || s.state >= 0 || !knownFloat3(s.outputTypes[0]))
        return {};
      for (const auto& a : s.args)
        if (!kArgs.count(a.name) || a.refs.size() != 1 ||
            (a.name != "x" && a.name != "residual" && !isConstRef(a.refs[0])))
          return {};
      const int x = slotArg(s, "x");
      const ValueType* xt = x >= 0 ? typeOf(uses, x) : nullptr;
      const Tensor* w = constArg(s, "weight");
      if (!xt || !knownFloat3(*xt) || !w || w->rank() != 3 || (findArg(s, "bias") && !constArg(s, "bias"))) return {};
      const auto ints = [&](const char* name, size_t count, int64_t fallback, std::vector<int64_t>& out) {
        const Tensor* t = constArg(s, name);
        out.assign(count, fallback);
        if (!findArg(s, name)) return true;
        if (!t || t->storage() == Storage::Str || t->numel() != static_cast<int64_t>(count)) return false;
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<int64_t>(t->at(static_cast<int64_t>(i)));
        return true;
      };
      std::vector<int64_t> stride, dil, pad, groups;
      if (!ints("strides", 1, 1, stride) || !ints("dilations", 1, 1, dil) || !ints("groups", 1, 1, groups) ||
          !ints("pad", 2, 0, pad))
        return {};
      int32_t type = 0;
      if (findArg(s, "pad_type")) {
        const Tensor* t = constArg(s, "pad_type");
        if (!t || t->storage() != Storage::Str || t->numel() != 1) return {};
        static const char* const kTypes[] = {"valid", "custom", "same", "same_lower"};
        type = -1;
        for (int32_t i = 0; i < 4; ++i)
          if (t->str()[0] == kTypes[i]) type = i;
        if (type < 0) return {};
      }
      // The layers the direct kernel takes: the stack is for them.
      // Depthwise ones have a kernel of their own.
      if (stride[0] != 1 || groups[0] < 1 || w->dim(0) % groups[0] != 0 || w->dim(0) / groups[0] > 24 ||
          w->dim(2) > 32 || (groups[0] > 1 && w->dim(1) == 1))
        return {};
      const auto fits = [](int64_t v) { return v >= 0 && v <= std::numeric_limits<int32_t>::max(); };
      if (!fits(dil[0]) || !fits(pad[0]) || !fits(pad[1]) || !fits(groups[0])) return {};
      return {1,
              static_cast<int32_t>(dil[0]),
              type,
              static_cast<int32_t>(pad[0]),
              static_cast<int32_t>(pad[1]),
              static_cast<int32_t>(groups[0]),
              static_cast<int32_t>(s.activation)};
    };
    for (size_t i = 0; i < steps.size();) {
      std::vector<int32_t> first = layout(steps[i]);
      if (first.empty()) {
        ++i;
        continue;
      }
      std::vector<std::vector<int32_t>> layouts = {first};
      const bool biased = findArg(steps[i], "bias") != nullptr;
      // Every layer's result lives until the stack is done (each would otherwise go once the next
      // layer has read it): a long input's stack is cut into several.
      const auto bytes = [](const Step& s) {
        const auto& d = s.outputTypes[0].dims;
        return d[0] * d[1] * d[2] * 4;
      };
      int64_t held = bytes(steps[i]);
      size_t end = i + 1;
      for (; end < steps.size(); ++end) {
        const Step& s = steps[end];
        std::vector<int32_t> l = layout(s);
        const int residual = slotArg(s, "residual");
        if (l.empty() || (findArg(s, "bias") != nullptr) != biased || slotArg(s, "x") != steps[end - 1].outputs[0] ||
            (residual >= 0 && residual != steps[end - 1].outputs[0] &&
             uses.producer[static_cast<size_t>(residual)] >= static_cast<int>(i)) ||
            held + bytes(s) > kConvStackBytes)
          break;
        held += bytes(s);
        layouts.push_back(std::move(l));
      }
      if (end - i < 2) {
        i = end;
        continue;
      }
      Step fused = fusedFrom(steps[i], internal::convStackSpec(), "conv");
      StepArg weight{"weight", {}}, bias{"bias", {}}, lay{"layout", {}}, residual{"residual", {}};
      Tensor residualOf = Tensor::allocate(DType::Int32, {static_cast<int64_t>(end - i)});
      for (size_t k = i; k < end; ++k) {
        const Step& s = steps[k];
        weight.refs.push_back(findArg(s, "weight")->refs[0]);
        if (biased) bias.refs.push_back(findArg(s, "bias")->refs[0]);
        Tensor t = Tensor::allocate(DType::Int32, {7});
        std::copy(layouts[k - i].begin(), layouts[k - i].end(), t.i32());
        lay.refs.push_back(addConst(std::move(t)));
        const int r = slotArg(s, "residual");
        int32_t& from = residualOf.i32()[k - i];
        if (r < 0) {
          from = -1;
        } else if (r == slotArg(s, "x")) {
          from = -2;
        } else {
          from = static_cast<int32_t>(residual.refs.size());
          residual.refs.push_back(r);
        }
        fused.outputs.push_back(s.outputs[0]);
        fused.outputTypes.push_back(s.outputTypes[0]);
        drop[k] = k + 1 != end;
      }
      fused.args.push_back(std::move(weight));
      if (biased) fused.args.push_back(std::move(bias));
      fused.args.push_back(std::move(lay));
      if (!residual.refs.empty()) fused.args.push_back(std::move(residual));
      fused.args.push_back(StepArg{"residual_of", {addConst(std::move(residualOf))}});
      steps[end - 1] = std::move(fused);
      i = end;
    }
  });
}

}  // namespace sonvexa::runtime
