/*
 * Shrinks a plan's step list by removing steps that only move data, in three separate passes. Each
 * pass hands rewriteSteps a callback that matches a pattern, checks that the values it changes are
 * not needed outside it, then edits the surviving steps in place and marks the rest in drop. The
 * use lists are not updated by those edits, so taken, drop or an alias table keeps a later match
 * from relying on a step already changed. Matching compares the spec with the registered op as
 * well as the type name, so a step already given a special kernel is passed over.
 */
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

// Converters move [N, T, C] sequences to [N, C, T] around convolution blocks and back. Where a
// transpose's result only flows through ops that can work on either layout (pointwise and
// depthwise convolutions, splits along the channels, element-wise ops) to transposes back, the
// block runs on the untransposed data instead: pointwise convolutions become linear layers on
// their stored weights, the depthwise one reads channels-last rows, and both transposes go.
void PlanBuilder::toChannelsLast() {
  ExecutablePlan& p = *m_plan;
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    const auto typeOf = [&](int slot) { return this->typeOf(uses, slot); };
    // A missing argument, or one that is not int32, gives an empty list, so callers can tell it
    // from a usable value by size alone.
    const auto intsOf = [](const Tensor* t) {
      std::vector<int64_t> v;
      if (t && t->storage() == Storage::I32)
        for (int64_t k = 0; k < t->numel(); ++k) v.push_back(static_cast<int64_t>(t->at(k)));
      return v;
    };
    // A transpose swapping the last two dims of a rank-3 float value.
    const auto isSwap = [&](const Step& s) {
      if (s.type != "transpose" || s.spec != internal::findOp("transpose") || s.outputs.size() != 1) return false;
      // Negative dims count from the end: [0, -1, -2] becomes [0, 2, 1]. A missing or runtime perm
      // gives an empty list and fails the comparison below.
      std::vector<int64_t> perm = intsOf(constArg(s, "perm"));
      for (auto& d : perm)
        if (d < 0) d += 3;
      const int x = slotArg(s, "x");
      return perm == std::vector<int64_t>{0, 2, 1} && x >= 0 && typeOf(x) && knownFloat3(*typeOf(x)) &&
             knownFloat3(s.outputTypes[0]);
    };
    // Every other argument a constant scalar (modes, limits, epsilons).
    const auto scalarRest = [&](const Step& s, std::initializer_list<std::string_view> data) {
      // A single element means the same in either layout, while a longer constant could belong to
      // one particular axis. Arguments named in data are left for the caller to check.
      for (const auto& a : s.args) {
        if (std::find(data.begin(), data.end(), a.name) != data.end()) continue;
        const Tensor* t = a.refs.size() == 1 && isConstRef(a.refs[0])
                              ? &p.m_constants[static_cast<size_t>(constIndex(a.refs[0]))]
                              : nullptr;
        if (!t || !t->valid() || t->numel() > 1) return false;
      }
      return true;
    };
    static const std::set<std::string_view> kUnary = {"relu", "sigmoid", "silu", "tanh", "gelu",    "exp",
                                                      "sqrt", "abs",     "clip", "erf",  "softplus"};
    static const std::set<std::string_view> kBinary = {"add", "sub", "mul", "real_div", "maximum", "minimum"};
    enum class Role { None, Exit, Pointwise, Depthwise, Split, Unary, Binary };
    // Decides how s can consume v once v's last two dims are swapped; None from one reader rejects
    // the whole region. The types still describe [N, C, T] here, so vd[1] is the channel count and
    // vd[2] the length.
    const auto roleOf = [&](const Step& s, int v) -> Role {
      if (s.state >= 0 || s.activation != Activation::None) return Role::None;
      const std::vector<int64_t>& vd = typeOf(v)->dims;
      if (isSwap(s) && slotArg(s, "x") == v) return Role::Exit;
      if (s.type == "conv" && s.spec == internal::findOp("conv") && slotArg(s, "x") == v && s.outputs.size() == 1 &&
          knownFloat3(s.outputTypes[0])) {
        const Tensor* w = constArg(s, "weight");
        if (!w || !w->valid() || w->rank() != 3 || w->storage() != Storage::F32) return Role::None;
        if (findArg(s, "bias") && !constArg(s, "bias")) return Role::None;
        // Absent groups count as 1, but a groups argument that is not a constant int32 gives an
        // empty list and fails the size test. Absent strides leave their list empty, which the
        // pointwise test accepts as 1.
        const std::vector<int64_t> groups =
            findArg(s, "groups") ? intsOf(constArg(s, "groups")) : std::vector<int64_t>{1};
        const std::vector<int64_t> strides = intsOf(constArg(s, "strides"));
        if (groups.size() != 1 || (findArg(s, "strides") && strides.size() != 1)) return Role::None;
        const int64_t C = vd[1];
        // A linear layer has no stride, padding or groups, so these must have had no effect. A
        // weight [256, 128, 1] over [1, 128, 50] qualifies only if the output length is 50 as
        // well.
        if (w->dim(2) == 1 && groups[0] == 1 && w->dim(1) == C && (strides.empty() || strides[0] == 1) &&
            s.outputTypes[0].dims[2] == vd[2])
          return Role::Pointwise;
        if (w->dense() && groups[0] == C && w->dim(0) == C && w->dim(1) == 1) return Role::Depthwise;
        return Role::None;
      }
      if (s.type == "split" && s.spec == internal::findOp("split") && slotArg(s, "x") == v) {
        // Channels are axis 1 of [N, C, T], or -2 from the end. Only this axis is accepted,
        // because the rewrite below always sets the new axis to 2.
        const std::vector<int64_t> axis = intsOf(constArg(s, "axis"));
        if (axis.size() != 1 || (axis[0] != 1 && axis[0] != -2) || !scalarRest(s, {"x", "split_sizes"}))
          return Role::None;
        if (findArg(s, "split_sizes") && !constArg(s, "split_sizes")) return Role::None;
        for (const auto& t : s.outputTypes)
          if (!knownFloat3(t)) return Role::None;
        return Role::Split;
      }
      // Requiring the output dims to equal v's rules out an operation that broadcasts v to a
      // larger shape.
      if (s.outputs.size() != 1 || !knownFloat3(s.outputTypes[0]) || s.outputTypes[0].dims != vd) return Role::None;
      if (kUnary.count(s.type) && s.spec == internal::findOp(s.type) && slotArg(s, "x") == v && scalarRest(s, {"x"}))
        return Role::Unary;
      if (kBinary.count(s.type) && s.spec == internal::findOp(s.type) && scalarRest(s, {"x", "y"})) return Role::Binary;
      return Role::None;
    };

    // Maps each slot to the one that replaces it, itself by default. Arguments are rewritten only
    // after all regions are found, so that slotArg and the use lists keep agreeing during the
    // search.
    std::vector<int> alias(static_cast<size_t>(p.m_runtimeSlots));
    for (size_t k = 0; k < alias.size(); ++k) alias[k] = static_cast<int>(k);
    std::vector<bool> taken(steps.size(), false);
    for (size_t i = 0; i < steps.size(); ++i) {
      if (taken[i] || !isSwap(steps[i])) continue;
      // A work list that grows while it is walked: every value computed from the transposed one
      // before a transpose back.
      std::vector<int> values = {steps[i].outputs[0]};
      std::set<int> inRegion(values.begin(), values.end());
      std::vector<std::pair<size_t, Role>> members;
      std::set<size_t> seen = {i};
      bool ok = true;
      for (size_t q = 0; q < values.size() && ok; ++q) {
        const int v = values[q];
        // A returned value must keep the layout the plan promises, so it ends the attempt. An
        // exit's output never enters this list and may be returned.
        ok = !uses.returned[static_cast<size_t>(v)] && typeOf(v) && knownFloat3(*typeOf(v));
        for (size_t r : uses.readers[static_cast<size_t>(v)]) {
          if (!ok) break;
          if (!seen.insert(r).second) continue;
          // A step taken by an earlier region has already been dropped or changed layout, so it
          // cannot join a second one.
          const Role role = taken[r] ? Role::None : roleOf(steps[r], v);
          ok = role != Role::None;
          members.emplace_back(r, role);
          // The exit's output is back in the original layout, so its readers are unaffected and
          // the search stops here.
          if (role == Role::Exit) continue;
          for (int o : steps[r].outputs)
            if (inRegion.insert(o).second) values.push_back(o);
        }
      }
      bool exits = false;
      // Binary operands are checked only now that the region is complete: when add(a, b) is first
      // met through a, b may not have joined yet.
      for (const auto& [r, role] : members) {
        exits = exits || role == Role::Exit;
        if (role != Role::Binary) continue;
        // Both operands channels-last, or a constant scalar.
        for (const char* name : {"x", "y"}) {
          const int slot = slotArg(steps[r], name);
          ok = ok && (slot >= 0 ? inRegion.count(slot) != 0
                                : (constArg(steps[r], name) && constArg(steps[r], name)->numel() == 1));
        }
      }
      // Nothing has been modified up to this point, so a region with one unsuitable reader, or
      // with no transpose back, stays exactly as written.
      if (!ok || !exits) continue;
      drop[i] = true;
      taken[i] = true;
      alias[static_cast<size_t>(steps[i].outputs[0])] = slotArg(steps[i], "x");
      for (const auto& [r, role] : members) {
        Step& s = steps[r];
        taken[r] = true;
        if (role == Role::Exit) {
          drop[r] = true;
          // The exit's input slot will now hold channels-last data, which is what the exit used to
          // produce, so its readers can take that slot directly.
          alias[static_cast<size_t>(s.outputs[0])] = slotArg(s, "x");
          continue;
        }
        // The slots stay the same but their contents change layout, so the declared types must
        // follow: [1, 256, 50] becomes [1, 50, 256].
        for (auto& t : s.outputTypes) std::swap(t.dims[1], t.dims[2]);
        if (role == Role::Pointwise) {
          const Tensor* w = constArg(s, "weight");
          // Dropping the trailing dim of 1 keeps the element order, so [out, C, 1] already is the
          // [out, C] matrix a linear layer takes.
          Tensor matrix = w->reshaped({w->dim(0), w->dim(1)});
          std::vector<StepArg> args;
          for (const auto& a : s.args)
            if (a.name == "x" || a.name == "bias") args.push_back(a);
          s.args = std::move(args);
          s.type = "linear";
          s.spec = internal::findOp("linear");
          // quantiseRowProducts reads this mark: once the graph has integer products, such a layer
          // may become one even with m_integerWeightProducts off.
          s.pointwiseConv = true;
          setConstArg(s, "weight", std::move(matrix));
        } else if (role == Role::Depthwise) {
          s.spec = &internal::depthwiseRowsSpec();
        } else if (role == Role::Split) {
          // Channels have moved to the last axis; a stored 1 or -2 would now split along time.
          setConstArg(s, "axis", Tensor::scalarI32(2));
        }
      }
    }
    // Regions can follow one another. With a transpose 3 -> 4, its exit 4 -> 5 and another
    // transpose 5 -> 6, slot 6 resolves through 5 and 4 to 3. The loop ends because each alias
    // leads to the input of the step that made the slot.
    const auto resolve = [&](int r) {
      while (!isConstRef(r) && alias[static_cast<size_t>(r)] != r) r = alias[static_cast<size_t>(r)];
      return r;
    };
    for (Step& s : steps)
      for (auto& a : s.args)
        for (int& r : a.refs) r = resolve(r);
    // A dropped exit may have produced a plan output, so the output slots need the same
    // replacement.
    for (int& r : p.m_outputSlots) r = resolve(r);
  });
}

// Attention as converters write it moves heads with transposes ([B, T, H, D] <-> [B, H, T, D])
// before and after its products. A product whose operand is such a transpose read by nothing
// else reads the untransposed value in place, and one whose result only feeds such a transpose
// writes the transposed layout directly; the transposes go.
void PlanBuilder::foldHeadTransposes() {
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    const auto isHeadSwap = [&](const Step& s) {
      if (s.type != "transpose" || s.spec != internal::findOp("transpose") || s.outputs.size() != 1 ||
          slotArg(s, "x") < 0)
        return false;
      const Tensor* perm = constArg(s, "perm");
      if (!perm || perm->storage() != Storage::I32 || perm->numel() != 4) return false;
      static const int64_t kSwap[] = {0, 2, 1, 3};
      // Each entry may count from either end, so [0, 2, 1, 3] and [0, -2, -3, 3] both match.
      for (int64_t k = 0; k < 4; ++k)
        if (static_cast<int64_t>(perm->at(k)) != kSwap[k] && static_cast<int64_t>(perm->at(k)) != kSwap[k] - 4)
          return false;
      const ValueType& t = s.outputTypes[0];
      return !t.unknownRank && t.dims.size() == 4 && storageOf(t.dtype) == Storage::F32;
    };
    // A flag may be left out or be a one-element constant; one known only at run time rules the
    // product out.
    const auto flag = [&](const Step& s, std::string_view name) {
      if (!findArg(s, name)) return true;
      const Tensor* t = constArg(s, name);
      return t && t->numel() == 1;
    };
    // An operand's declared rank (a constant's own) when it is a float matrix or more, else -1.
    const auto rankOf = [&](const Step& s, const char* name) -> int64_t {
      if (const Tensor* t = constArg(s, name)) return t->storage() == Storage::F32 && t->rank() >= 2 ? t->rank() : -1;
      const int v = slotArg(s, name);
      const ValueType* t = v >= 0 ? typeOf(uses, v) : nullptr;
      if (!t || t->unknownRank || t->scalar || storageOf(t->dtype) != Storage::F32 || t->dims.size() < 2) return -1;
      return static_cast<int64_t>(t->dims.size());
    };
    for (size_t i = 0; i < steps.size(); ++i) {
      Step& mm = steps[i];
      if (mm.type != "matmul" || mm.spec != internal::findOp("matmul") || mm.outputs.size() != 1 ||
          mm.outputTypes[0].unknownRank || mm.outputTypes[0].dims.size() != 4 || !flag(mm, "transpose_x") ||
          !flag(mm, "transpose_y"))
        continue;
      // The heads product takes operands of rank 2 to 4 (fewer dims broadcast as leading 1s), as
      // converters write them: a rank-3 key or positional table against a rank-4 query.
      const int64_t rx = rankOf(mm, "x"), ry = rankOf(mm, "y");
      // rankOf's -1, for an operand that is not float or whose rank is unknown, is refused here
      // too.
      if (rx < 2 || rx > 4 || ry < 2 || ry > 4) continue;
      bool any = false;
      for (const char* name : {"x", "y"}) {
        const int v = slotArg(mm, name);
        const int at = v >= 0 ? uses.producer[static_cast<size_t>(v)] : -1;
        bool folded = false;
        // The drop test matters when an earlier product has absorbed this transpose as its output.
        // The use lists still name the transpose as producer, but its input slot is no longer
        // written, so reading that slot would find nothing.
        if (at >= 0 && !drop[static_cast<size_t>(at)] && isHeadSwap(steps[static_cast<size_t>(at)]) &&
            uses.onlyFor(v, i)) {
          for (auto& a : mm.args)
            if (a.name == name) a.refs = {slotArg(steps[static_cast<size_t>(at)], "x")};
          drop[static_cast<size_t>(at)] = true;
          folded = any = true;
        }
        // Recorded for both operands, folded or not, so that the heads kernel gets a complete set
        // of flags. They are removed again below if nothing folds.
        setConstArg(mm, std::string(name) + "_heads", Tensor::scalarBool(folded));
      }
      const int out = mm.outputs[0];
      const auto& readers = uses.readers[static_cast<size_t>(out)];
      bool outHeads = false;
      // The product's own output slot stops being written after this fold, so the transpose must
      // be its only reader and the plan must not return it.
      if (!uses.returned[static_cast<size_t>(out)] && readers.size() == 1 && isHeadSwap(steps[readers[0]]) &&
          slotArg(steps[readers[0]], "x") == out) {
        Step& t = steps[readers[0]];
        // Taking over the transpose's output slot means that the steps reading it need no change.
        mm.outputs = t.outputs;
        mm.outputTypes = t.outputTypes;
        drop[readers[0]] = true;
        outHeads = any = true;
      }
      setConstArg(mm, "out_heads", Tensor::scalarBool(outHeads));
      if (any) {
        // The type stays "matmul" and only the spec changes, so the integer product passes, which
        // compare the spec with the registered matmul, leave this step alone.
        mm.spec = &internal::matmulHeadsSpec();
      } else {
        std::erase_if(mm.args, [](const StepArg& a) {
          return a.name == "x_heads" || a.name == "y_heads" || a.name == "out_heads";
        });
      }
    }
  });
}

// Pads, reshapes, slices and transposes in a row (relative-position attention's shift is pad,
// reshape, slice, reshape, slice) only move elements: the whole chain is one gather through a
// table of source positions, made at load by running the chain on the positions themselves.
void PlanBuilder::foldIndexChains() {
  ExecutablePlan& p = *m_plan;
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    static const std::set<std::string_view> kMoves = {"pad",       "reshape", "slice_by_index", "slice_by_size",
                                                      "transpose", "squeeze", "expand_dims"};
    const auto knownFloat = [](const ValueType& t) {
      return !t.unknownRank && !t.scalar && storageOf(t.dtype) == Storage::F32 &&
             std::all_of(t.dims.begin(), t.dims.end(), [](int64_t d) { return d >= 0; });
    };
    const auto movesOnly = [&](const Step& s) {
      if (!kMoves.count(s.type) || s.spec != internal::findOp(s.type) || s.outputs.size() != 1 || s.state >= 0 ||
          slotArg(s, "x") < 0 || !knownFloat(s.outputTypes[0]))
        return false;
      // Every parameter must be fixed at load, otherwise one table could not serve every run.
      for (const auto& a : s.args)
        if (a.name != "x" && (a.refs.size() != 1 || !isConstRef(a.refs[0]))) return false;
      if (s.type == "pad") {
        // Padding made of x's own elements, or zeros (which a negative index stands for).
        const Tensor* mode = constArg(s, "mode");
        // An absent mode counts as constant, and an absent fill value passes as zero. A non-zero
        // fill has no source position, so it is refused.
        const bool constant =
            !mode || (mode->storage() == Storage::Str && mode->numel() == 1 && mode->str()[0] == "constant");
        const Tensor* value = constArg(s, "constant_val");
        if (constant && value && (value->storage() == Storage::Str || value->at(0) != 0.0)) return false;
      }
      return true;
    };
    const auto copies = [](const Step& s) {
      return s.type == "pad" || s.type == "transpose" || s.type.rfind("slice", 0) == 0;
    };
    std::vector<Tensor> tables;  // every layer of a model makes the same table: one copy is kept
    for (size_t i = 0; i < steps.size(); ++i) {
      if (drop[i] || !movesOnly(steps[i])) continue;
      std::vector<size_t> chain = {i};
      for (;;) {
        const int out = steps[chain.back()].outputs[0];
        const auto& readers = uses.readers[static_cast<size_t>(out)];
        // The values between links disappear with the chain, so each needs a single reader, and
        // that reader must take it as x.
        if (readers.size() != 1 || !uses.onlyFor(out, readers[0]) || !movesOnly(steps[readers[0]]) ||
            slotArg(steps[readers[0]], "x") != out)
          break;
        chain.push_back(readers[0]);
      }
      // A single copy has its own kernel; views cost nothing.
      if (std::count_if(chain.begin(), chain.end(), [&](size_t k) { return copies(steps[k]); }) < 2) continue;
      const int in = slotArg(steps[i], "x");
      const ValueType* inType = typeOf(uses, in);
      if (!inType || !knownFloat(*inType)) continue;
      const Shape inShape(inType->dims.begin(), inType->dims.end());
      const int64_t size = shapeNumel(inShape);
      if (size >= (int64_t{1} << 24)) continue;  // positions must stay exact as floats
      // Position + 1 travels through the chain; the padding's zeros come out as 0.
      std::vector<Tensor> values(static_cast<size_t>(p.m_runtimeSlots));
      // Only the chain's input has to be filled: movesOnly ensured that the other arguments are
      // constants, and each result is stored before the next step reads it.
      values[static_cast<size_t>(in)] = Tensor::uninitialised(DType::Fp32, inShape);
      for (int64_t k = 0; k < size; ++k) values[static_cast<size_t>(in)].f32()[k] = static_cast<float>(k + 1);
      bool ran = true;
      for (size_t k : chain) {
        auto r = p.runStep(steps[k], &values, nullptr);
        if (!r || r->size() != 1) {
          ran = false;
          break;
        }
        values[static_cast<size_t>(steps[k].outputs[0])] = std::move((*r)[0]);
      }
      // The steps are still untouched here, so a chain whose trial run failed simply remains as
      // written.
      if (!ran) continue;
      const Tensor& moved = values[static_cast<size_t>(steps[chain.back()].outputs[0])];
      Tensor index = Tensor::uninitialised(DType::Int32, moved.shape());
      // Three elements travel as [1, 2, 3]. One zero padded in front gives [0, 1, 2, 3], and
      // slicing off the last gives [0, 1, 2], stored as [-1, 0, 1]: a zero, then x[0] and x[1].
      for (int64_t k = 0; k < moved.numel(); ++k) index.i32()[k] = static_cast<int32_t>(moved.f32()[k]) - 1;
      // Shapes are compared first, so memcmp only sees tables of equal length. The input size is
      // not compared, since each gather stores its own.
      const auto same = std::find_if(tables.begin(), tables.end(), [&](const Tensor& t) {
        return t.shape() == index.shape() &&
               std::memcmp(t.i32(), index.i32(), static_cast<size_t>(index.numel()) * 4) == 0;
      });
      if (same != tables.end()) index = *same;  // shares the elements
      else tables.push_back(index);
      // At least two copying steps were counted, so first and last are different steps. The gather
      // takes the first one's place and x but writes the last one's slot, leaving later readers
      // unchanged.
      Step& first = steps[i];
      const Step& last = steps[chain.back()];
      first.outputs = last.outputs;
      first.outputTypes = last.outputTypes;
      std::erase_if(first.args, [](const StepArg& a) { return a.name != "x"; });
      first.type = "index_gather";
      first.spec = &internal::indexGatherSpec();
      setConstArg(first, "indices", std::move(index));
      setConstArg(first, "size", Tensor::scalarI32(static_cast<int32_t>(size)));
      // Starts at 1 because chain[0] is now the gather itself.
      for (size_t k = 1; k < chain.size(); ++k) drop[chain[k]] = true;
    }
  });
}

}  // namespace sonvexa::runtime
