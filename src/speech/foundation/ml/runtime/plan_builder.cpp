/*
 * Turns one parsed function into an ExecutablePlan. build() calls run(), which counts how often
 * each name is used, gives parameters slots or state indices, packs stored weight matrices ahead
 * on several threads, and then plans the ops in their listed order. A const becomes a constant of
 * the plan, a foldable op whose operands are constants runs at once, and other ops become steps
 * with runtime slots. m_names maps each value to its slot or constant, so an op can refer only to
 * names defined before it. Pruning and scheduling the finished steps comes last.
 */
#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <unordered_set>

#include "speech/foundation/ml/runtime/internal/plan_builder.h"
#include "speech/foundation/ml/runtime/thread_choice.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime {

namespace {

// The type leads the key, so the same bytes read as another type get another key. The separator
// after each string keeps {"a", "bc"} and {"ab", "c"} apart.
std::string literalKey(const Literal& l) {
  std::string k = l.type.text + "|";
  if (l.blob) return k + "blob:" + l.blob->path + "@" + std::to_string(l.blob->offset);
  for (double v : l.numbers) k += std::to_string(v) + ",";
  for (const auto& s : l.strings) k += s + "\x1f";
  return k;
}

}  // namespace

// Running out of memory while planning becomes an ordinary error that names the function. The plan
// is moved out at the end, so a builder can build only once.
Outcome<std::shared_ptr<const ExecutablePlan>> PlanBuilder::build() {
  try {
    SONVEXA_TRY(run());
  } catch (const std::bad_alloc&) {
    return invalid("function '" + m_fn.name + "': out of memory while preparing constants");
  }
  // The ThreadChoice is made only when there is more than one thread to choose from, the constants
  // stay within a bound and the sizes are fixed.
  if (m_adaptThreads && m_plan->m_threads > 1 && m_plan->constantBytes() <= kAdaptedConstantBytes && fixedSizes())
    m_plan->m_threadChoice = std::make_unique<ThreadChoice>(m_plan->m_threads);
  return std::shared_ptr<const ExecutablePlan>(std::move(m_plan));
}

// Reads up to three digits after "ios": "ios17" gives 17, while "ios1x" stops at the x and falls
// back to 18.
int PlanBuilder::opsetNumber(const std::string& opset) {
  if (opset.size() > 3 && opset.compare(0, 3, "ios") == 0) {
    int v = 0;
    for (size_t i = 3; i < opset.size() && i < 6; ++i) {
      if (opset[i] < '0' || opset[i] > '9') return 18;
      v = v * 10 + (opset[i] - '0');
    }
    return v;
  }
  return 18;  // unknown tags get the newest rules
}

std::string PlanBuilder::where(const Operation& op) const {
  return "function '" + m_fn.name + "', line " + std::to_string(op.line) + ", op " + op.type +
         (op.name.empty() ? "" : " '" + op.name + "'");
}

// Returns a reference, not the bare index; constIndex turns it back. Code that frees a constant
// below empties its entry instead of erasing it, so references stay valid.
int PlanBuilder::addConst(Tensor t) {
  m_plan->m_constants.push_back(std::move(t));
  return constRef(static_cast<int>(m_plan->m_constants.size()) - 1);
}

Outcome<Tensor> PlanBuilder::literalTensor(const Literal& l, bool linearWeight, bool panels) {
  if (l.type.kind == ValueType::Kind::Other) return Tensor::strings({}, {0});
  Shape shape;
  if (!l.type.scalar) {
    if (l.type.unknownRank) return invalid("a constant needs a known shape");
    for (int64_t d : l.type.dims) {
      if (d < 0) return invalid("a constant needs a known shape");
      shape.push_back(d);
    }
  }
  if (l.blob) {
    if (l.type.dtype == DType::String || l.type.dtype == DType::Bool)
      return invalid("a stored constant cannot be of type " + std::string(dtypeName(l.type.dtype)));
    return m_weights.blobTensor(*l.blob, l.type.dtype, shape, linearWeight, panels, m_plan->m_threads);
  }
  if (l.type.dtype == DType::String) return Tensor::strings(l.strings, shape);
  if (l.type.dtype == DType::Fp64 || l.type.dtype == DType::Int64 || l.type.dtype == DType::UInt64 ||
      l.type.dtype == DType::UInt32) {
    // Wide types appear only as small parameters (offsets, sizes); keep them when they fit.
    for (double v : l.numbers)
      if (l.type.dtype != DType::Fp64 && (v > 2147483647.0 || v < -2147483648.0))
        return invalid("integer constant out of range");
  }
  Tensor t = Tensor::allocate(l.type.dtype, shape);
  // Checked before the loop, which would otherwise run past the tensor or leave elements unset: a
  // [2, 3] literal needs exactly six numbers.
  if (static_cast<int64_t>(l.numbers.size()) != t.numel()) return invalid("literal size differs from its type");
  for (size_t i = 0; i < l.numbers.size(); ++i) {
    double v = l.numbers[i];
    if (l.type.dtype == DType::Fp16) v = roundToHalf(static_cast<float>(v));
    t.set(static_cast<int64_t>(i), v);
  }
  return t;
}

// `linearWeight`: the value only ever serves as a linear layer's weight, so it may be packed.
Outcome<int> PlanBuilder::refFor(const Argument& a, const Operation& op, bool linearWeight, bool panels) {
  // Every literal operand gets a constant of its own, even if an equal one exists. A failure is
  // reported again with the op's place in front of the message.
  if (a.kind == Argument::Kind::Literal) {
    auto lt = literalTensor(a.literal, linearWeight, panels);
    if (!lt) return runtimeError(lt.error().code, where(op) + ": " + lt.error().message);
    if (linearWeight) packLinearWeight(*lt, panels);
    return addConst(std::move(*lt));
  }
  auto it = m_names.find(a.name);
  if (it == m_names.end()) return invalid(where(op) + ": unknown value '" + a.name + "'");
  return it->second;
}

// Resolves one operand and adds it to the step. A state is looked up first and recorded in
// step.state, as run() puts no states into m_names. Only a lone operand can be packed as a weight;
// elements of a tuple are taken as they are.
Status PlanBuilder::addArg(Step& step, const std::string& name, const Argument& a, const Operation& op) {
  for (const auto& existing : step.args)
    if (existing.name == name) return invalid(where(op) + ": input '" + name + "' given twice");
  StepArg arg{name, {}};
  if (a.kind == Argument::Kind::Name && m_stateIndex.count(a.name)) {
    if (step.state >= 0) return invalid(where(op) + ": two states in one op");
    step.state = m_stateIndex[a.name];
    step.args.push_back(std::move(arg));  // named, but carries no tensor
    return Ok{};
  }
  if (a.kind == Argument::Kind::Tuple) {
    for (const auto& e : a.elements) {
      if (e.kind == Argument::Kind::Tuple) return invalid(where(op) + ": nested tuple");
      auto r = refFor(e, op);
      if (!r) return r.error();
      arg.refs.push_back(*r);
    }
  } else {
    auto r = refFor(a, op, isMatrixWeight(op.type, name), isGemmWeight(op.type, name));
    if (!r) return r.error();
    arg.refs.push_back(*r);
  }
  step.args.push_back(std::move(arg));
  return Ok{};
}

// Counts the reads of each name and finds the weights that may be packed. A name qualifies when
// all its uses are as a weight: with two uses, one of them in an add, the counts are 2 and 1 and
// it stays unpacked. Any other reader would meet the packed form instead of plain elements.
void PlanBuilder::countUses() {
  std::function<void(const Argument&)> visit = [&](const Argument& a) {
    if (a.kind == Argument::Kind::Name) ++m_nameUses[a.name];
    for (const auto& e : a.elements) visit(e);
  };
  std::unordered_map<std::string, int> asLinearWeight, asGemmWeight;
  for (const auto& op : m_fn.ops) {
    for (const auto& [k, a] : op.inputs) {
      visit(a);
      if (isMatrixWeight(op.type, k) && a.kind == Argument::Kind::Name) ++asLinearWeight[a.name];
      if (isGemmWeight(op.type, k) && a.kind == Argument::Kind::Name) ++asGemmWeight[a.name];
    }
    for (const auto& [k, a] : op.attributes) visit(a);
  }
  // The large count also keeps a returned value out of both sets, since it can no longer equal the
  // weight uses.
  for (const auto& o : m_fn.outputs) m_nameUses[o] += 1000000;  // never released
  for (const auto& [name, n] : asLinearWeight)
    if (m_nameUses[name] == n) m_linearOnly.insert(name);
  for (const auto& [name, n] : asGemmWeight)
    if (m_nameUses[name] == n) m_gemmOnly.insert(name);
}

// After a folded op, constants it consumed that nothing else reads are freed at once, so that
// decompressing a large model holds one temporary at a time.
void PlanBuilder::releaseConsumed(const Operation& op) {
  std::function<void(const Argument&)> visit = [&](const Argument& a) {
    if (a.kind == Argument::Kind::Name) {
      // Steps left for run time do not lower the count, so a constant that one of them also reads
      // never reaches zero and stays. The entry is emptied in place, which leaves the indices in
      // other references right.
      auto it = m_names.find(a.name);
      if (--m_nameUses[a.name] == 0 && it != m_names.end() && isConstRef(it->second))
        m_plan->m_constants[static_cast<size_t>(constIndex(it->second))] = Tensor();
    }
    for (const auto& e : a.elements) visit(e);
  };
  for (const auto& [k, a] : op.inputs) visit(a);
  for (const auto& [k, a] : op.attributes) visit(a);
}

Status PlanBuilder::defineOutput(const Operation& op, size_t i, int ref) {
  const std::string& name = op.outputs[i].name;
  // A second definition is refused rather than replacing the first, because ops planned earlier
  // may already hold the first reference.
  if (m_names.count(name)) return invalid(where(op) + ": value '" + name + "' defined twice");
  m_names[name] = ref;
  return Ok{};
}

// A const op's value argument, or null.
const Argument* PlanBuilder::constValue(const Operation& op) {
  const Argument* val = nullptr;
  for (const auto& [k, a] : op.attributes)
    if (k == "val") val = &a;
  // Looked at after the attributes, so a "val" among the inputs wins.
  for (const auto& [k, a] : op.inputs)
    if (k == "val") val = &a;
  return val;
}

// Decodes and packs the stored float matrices that only linear products read on the plan's
// threads, one matrix a thread at a time, the largest first, each written (its pages first
// touched) by the thread that packs it; `held` (by op) keeps them in the store until their
// const op takes them from there. Anything that fails here is left to that op, which refuses
// it as it would have.
void PlanBuilder::packStoredWeights(std::vector<Tensor>& held) {
  struct Job {
    size_t op;
    const BlobRef* blob;
    DType dtype;
    Shape shape;
    bool panels;
  };
  // A matrix that an op folded at load reads (a product of two constants) is gone once that
  // op has run; decoded ahead, it would be there beside every other weight at once.
  std::unordered_set<std::string> constant, readByFold;
  for (const auto& op : m_fn.ops) {
    bool folds = op.type == "const";
    if (!folds) {
      // The same test that plan() applies: foldable, with outputs, and all operands known. Ops
      // come in order, so `constant` already holds the folded results an op may read, and chains
      // of folds are followed.
      const OpSpec* spec = internal::findOp(op.type);
      std::vector<std::string> read;
      std::function<bool(const Argument&)> known = [&](const Argument& a) {
        if (a.kind == Argument::Kind::Name) return read.push_back(a.name), constant.count(a.name) != 0;
        return std::all_of(a.elements.begin(), a.elements.end(), known);
      };
      folds = spec && spec->foldable && !op.outputs.empty();
      for (const auto& [k, a] : op.inputs) folds = known(a) && folds;
      for (const auto& [k, a] : op.attributes) folds = known(a) && folds;
      if (folds) readByFold.insert(read.begin(), read.end());
    }
    if (folds)
      for (const auto& o : op.outputs) constant.insert(o.name);
  }
  std::vector<Job> jobs;
  for (size_t i = 0; i < m_fn.ops.size(); ++i) {
    const Operation& op = m_fn.ops[i];
    if (op.type != "const" || op.outputs.size() != 1 || !m_linearOnly.count(op.outputs[0].name) ||
        readByFold.count(op.outputs[0].name))
      continue;
    const Argument* val = constValue(op);
    if (!val || val->kind != Argument::Kind::Literal || !val->literal.blob) continue;
    const ValueType& type = val->literal.type;
    if (type.kind != ValueType::Kind::Tensor || type.scalar || type.unknownRank || !isFloat(type.dtype)) continue;
    if (std::any_of(type.dims.begin(), type.dims.end(), [](int64_t d) { return d < 0; })) continue;
    Shape shape(type.dims.begin(), type.dims.end());
    if (shapeNumel(shape) < internal::kSmallestPacked) continue;
    jobs.push_back({i, &*val->literal.blob, type.dtype, std::move(shape), m_gemmOnly.count(op.outputs[0].name) != 0});
  }
  // With fewer than two jobs or a single thread `held` stays empty, which is why run() checks its
  // size before clearing an entry.
  if (jobs.size() < 2 || m_plan->m_threads <= 1) return;
  // Starting with the largest keeps a big matrix from being picked up last and running on alone;
  // the stable sort leaves equal sizes in op order.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const Job& a, const Job& b) { return shapeNumel(a.shape) > shapeNumel(b.shape); });
  held.resize(m_fn.ops.size());
  // Each job fills only its own op's entry, and `held` was sized beforehand, so the threads need
  // no lock on it. The inner thread count is 1 because the matrices are already spread over the
  // threads.
  parallelFor(static_cast<int64_t>(jobs.size()), 1, m_plan->m_threads, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) {
      const Job& job = jobs[static_cast<size_t>(i)];
      try {
        auto t = m_weights.blobTensor(*job.blob, job.dtype, job.shape, true, job.panels, 1);
        if (t) held[job.op] = std::move(*t);
      } catch (...) {
        // Out of memory, say: the op meets it again and the plan fails there.
      }
    }
  });
  m_weights.letGoOfFiles();
}

// The order matters: the use counts decide what may be packed, and parameters must have their
// slots before an op names them. The input, slot and flexibility lists grow together, so index i
// means the same input in each.
Status PlanBuilder::run() {
  countUses();
  for (const auto& p : m_fn.params) {
    if (m_names.count(p.name) || m_stateIndex.count(p.name)) return invalid("parameter '" + p.name + "' twice");
    if (p.type.kind == ValueType::Kind::State) {
      if (p.type.unknownRank) return invalid("state '" + p.name + "' needs a fixed shape");
      for (int64_t d : p.type.dims)
        if (d < 0) return invalid("state '" + p.name + "' needs a fixed shape");
      m_stateIndex[p.name] = static_cast<int>(m_plan->m_states.size());
      m_plan->m_states.push_back(p);
    } else if (p.type.kind == ValueType::Kind::Tensor) {
      const int slot = m_plan->m_runtimeSlots++;
      m_names[p.name] = slot;
      m_plan->m_inputs.push_back(p);
      m_plan->m_inputSlots.push_back(slot);
      auto flex = flexibilityOf(p);
      if (!flex) return flex.error();
      m_plan->m_inputFlex.push_back(std::move(*flex));
    } else {
      return invalid("parameter '" + p.name + "' has an unsupported type " + p.type.text);
    }
  }
  std::vector<Tensor> packedAhead;
  packStoredWeights(packedAhead);
  for (size_t i = 0; i < m_fn.ops.size(); ++i) {
    SONVEXA_TRY(plan(m_fn.ops[i]));
    // Now the plan's (or, folded away, gone as it would have been).
    if (i < packedAhead.size()) packedAhead[i] = Tensor();
  }
  for (const auto& name : m_fn.outputs) {
    auto it = m_names.find(name);
    if (it == m_names.end()) return invalid("function '" + m_fn.name + "' returns unknown value '" + name + "'");
    NamedValue nv{name, {}};
    // Parameters have no entry in m_types, so a parameter returned directly takes its type from
    // the inputs in the loop below.
    nv.type = m_types.count(name) ? m_types[name] : ValueType{};
    for (size_t i = 0; i < m_plan->m_inputs.size(); ++i)
      if (m_plan->m_inputs[i].name == name) nv.type = m_plan->m_inputs[i].type;
    m_plan->m_outputs.push_back(nv);
    m_plan->m_outputSlots.push_back(it->second);
  }
  return pruneAndSchedule();
}

// Merges the limits from the function with those from m_described and checks them against the
// declared type. With an unknown rank or a scalar there are no dims to compare, so the result is
// returned unchecked.
Outcome<ShapeFlexibility> PlanBuilder::flexibilityOf(const NamedValue& p) const {
  ShapeFlexibility flex;
  if (auto it = m_fn.flexibleShapes.find(p.name); it != m_fn.flexibleShapes.end()) flex = it->second;
  if (auto it = m_described.find(p.name); it != m_described.end()) flex.merge(it->second);
  if (p.type.unknownRank || p.type.scalar) return flex;
  const auto fits = [&](const std::vector<int64_t>& shape) {
    if (shape.size() != p.type.dims.size()) return false;
    // A negative dim accepts any size: a type of [1, -1, 80] fits [1, 50, 80] but not [1, 50, 64].
    for (size_t i = 0; i < shape.size(); ++i)
      if (p.type.dims[i] >= 0 && shape[i] != p.type.dims[i]) return false;
    return true;
  };
  const auto refuse = [&](const std::string& what) {
    return invalid("input '" + p.name + "': the declared " + what + " does not fit its type " + p.type.text);
  };
  if (!flex.defaultShape.empty() && !fits(flex.defaultShape)) return refuse("default shape");
  for (const auto& e : flex.enumerated)
    if (!fits(e)) return refuse("shape " + shapeText(Shape(e.begin(), e.end())));
  if (!flex.ranges.empty()) {
    if (flex.ranges.size() != p.type.dims.size()) return refuse("size ranges");
    for (size_t i = 0; i < flex.ranges.size(); ++i) {
      const int64_t fixed = p.type.dims[i];
      // A negative upper bound means no limit: a fixed size of 512 passes a range of 1 to -1 and
      // fails one of 1 to 256.
      if (fixed >= 0 && (fixed < flex.ranges[i].first || (flex.ranges[i].second >= 0 && fixed > flex.ranges[i].second)))
        return refuse("size range of dimension " + std::to_string(i));
    }
  }
  return flex;
}

// Turns one op into a constant, a folded result or a step. Operands are resolved before the
// outputs are defined, so an op cannot read its own result.
Status PlanBuilder::plan(const Operation& op) {
  if (op.type == "const") {
    const Argument* val = constValue(op);
    if (!val || val->kind != Argument::Kind::Literal || op.outputs.size() != 1)
      return invalid(where(op) + ": const needs one literal value and one output");
    auto r = refFor(*val, op, m_linearOnly.count(op.outputs[0].name) != 0, m_gemmOnly.count(op.outputs[0].name) != 0);
    if (!r) return r.error();
    if (val->literal.type.kind == ValueType::Kind::Tensor &&
        !fitsType(m_plan->m_constants[static_cast<size_t>(constIndex(*r))], op.outputs[0].type))
      return invalid(where(op) + ": value does not fit the declared type " + op.outputs[0].type.text);
    m_types[op.outputs[0].name] = op.outputs[0].type;
    return defineOutput(op, 0, *r);
  }
  const OpSpec* spec = internal::findOp(op.type);
  if (!spec) {
    if (const char* why = internal::refusedOpReason(op.type))
      return runtimeError(RuntimeErrorCode::UnsupportedOp,
                          "unsupported op '" + op.type + "' (" + where(op) + "): " + why);
    return runtimeError(RuntimeErrorCode::UnsupportedOp, "unknown op '" + op.type + "' (" + where(op) + ")");
  }
  Step step;
  step.spec = spec;
  step.type = op.type;
  step.name = op.name;
  step.line = op.line;
  const size_t constsBefore = m_plan->m_constants.size();
  for (const auto& [k, a] : op.inputs) SONVEXA_TRY(addArg(step, k, a, op));
  // Older compressed-weight ops carry their operands as attributes.
  for (const auto& [k, a] : op.attributes) SONVEXA_TRY(addArg(step, k, a, op));
  // The literals this op added, as a half-open range: with 10 constants before and two literals
  // the range is 10 to 12. fold() frees exactly these.
  m_literalsOfStep = {constsBefore, m_plan->m_constants.size()};
  for (auto req : spec->required) {
    bool found = false;
    for (const auto& a : step.args) found = found || a.name == req;
    if (!found) return invalid(where(op) + ": missing input '" + std::string(req) + "'");
  }
  // The two checks below tie states to the three state ops in both directions, so no other step
  // carries a state index.
  const bool stateOp = spec->type == "read_state" || spec->type == "write_state" || spec->type == "coreml_update_state";
  if (stateOp && step.state < 0) return invalid(where(op) + ": input is not a state");
  if (!stateOp && step.state >= 0) return invalid(where(op) + ": a state can only be read or written");
  bool allConst = true;
  for (const auto& a : step.args) {
    const bool mustBeConst = std::find(spec->constant.begin(), spec->constant.end(), a.name) != spec->constant.end();
    for (int r : a.refs) {
      allConst = allConst && isConstRef(r);
      if (mustBeConst && !isConstRef(r)) return invalid(where(op) + ": input '" + a.name + "' must be a constant");
      // Strings are let through only where the op demands a constant, so an ordinary tensor
      // operand is never text.
      if (!mustBeConst && isConstRef(r) &&
          m_plan->m_constants[static_cast<size_t>(constIndex(r))].storage() == Storage::Str)
        return invalid(where(op) + ": input '" + a.name + "' cannot be a string");
    }
  }
  for (const auto& o : op.outputs) {
    step.outputTypes.push_back(o.type);
    m_types[o.name] = o.type;
  }
  if (spec->foldable && allConst && !op.outputs.empty()) return fold(op, step);
  for (size_t i = 0; i < op.outputs.size(); ++i) {
    const int slot = m_plan->m_runtimeSlots++;
    step.outputs.push_back(slot);
    SONVEXA_TRY(defineOutput(op, i, slot));
  }
  m_plan->m_steps.push_back(std::move(step));
  return Ok{};
}

Status PlanBuilder::fold(const Operation& op, Step& step) {
  // Identical compressed weights in several functions decode once.
  std::string key;
  const bool cacheable = op.type.rfind("constexpr_", 0) == 0;
  if (cacheable) {
    key = "op:" + op.type;
    for (const auto& [k, a] : op.inputs) key += "|" + k + "=" + argKey(a);
    for (const auto& [k, a] : op.attributes) key += "|" + k + "=" + argKey(a);
  }
  // A result that only feeds linear layers as their weight is packed before the next op
  // folds, so the expanded fp32 form of the whole model never exists at once.
  const bool linearWeight = op.outputs.size() == 1 && m_linearOnly.count(op.outputs[0].name) != 0;
  const bool panels = linearWeight && m_gemmOnly.count(op.outputs[0].name) != 0;
  std::vector<Tensor> outs;
  Tensor cached;
  // A hit skips running the op, yet still passes through packing for this function's use of the
  // weight.
  if (cacheable && op.outputs.size() == 1 && m_weights.lookup(key, cached, linearWeight)) {
    outs.push_back(cached);
    if (linearWeight) packLinearWeight(outs[0], panels, false, m_plan->m_threads);
  } else {
    step.packedResult = linearWeight;
    auto r = m_plan->runStep(step, nullptr, nullptr);
    if (!r) return runtimeError(RuntimeErrorCode::InvalidProgram, r.error().message);
    outs = std::move(*r);
    // A slice may be a view of its input: a folded one gets its own elements, so that a small
    // window does not keep a large constant table alive for the plan's lifetime.
    if (op.type == "slice_by_index" || op.type == "slice_by_size" || op.type == "split")
      for (Tensor& t : outs) t = t.clone();
    if (linearWeight && outs.size() == 1) packLinearWeight(outs[0], panels, false, m_plan->m_threads);
    // Remembered after packing, so what a later function finds is the form made here.
    if (cacheable && outs.size() == 1) m_weights.remember(key, outs[0]);
  }
  // Results are added before anything is released, and the literal range was fixed before they
  // were: with literals at 10 and 11 the result takes 12 and survives the loop below.
  for (size_t i = 0; i < op.outputs.size(); ++i) SONVEXA_TRY(defineOutput(op, i, addConst(std::move(outs[i]))));
  releaseConsumed(op);
  // Literal operands belong to this op alone (quantised data, palettes): free them now.
  for (size_t i = m_literalsOfStep.first; i < m_literalsOfStep.second; ++i) m_plan->m_constants[i] = Tensor();
  return Ok{};
}

// Builds the operand's part of the cache key that fold() puts together. Tuples nest in brackets,
// so a tuple holding one literal and that literal alone give different keys.
std::string PlanBuilder::argKey(const Argument& a) {
  if (a.kind == Argument::Kind::Literal) return literalKey(a.literal);
  if (a.kind == Argument::Kind::Tuple) {
    std::string k = "(";
    for (const auto& e : a.elements) k += argKey(e) + ",";
    return k + ")";
  }
  return "@" + a.name;  // names only occur here for other constants of this function
}

}  // namespace sonvexa::runtime
