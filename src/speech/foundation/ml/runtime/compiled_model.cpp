/*
 * Adapts compiled bundles to the package's model interface, for a single program or for a pipeline
 * of stages. Loading plans the functions, describes their features and warms small plans. A
 * prediction turns the input arrays into runtime tensors, runs the plan, or the stages in order,
 * and turns the results back into arrays. Whether m_stages is empty decides which path a
 * prediction takes. Conversion avoids copying where layout and element type allow it, so arrays
 * and tensors may share memory and keep each other's storage alive.
 */
#include "speech/foundation/ml/runtime/compiled_model.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace sonvexa {
namespace {

using runtime::DType;
using runtime::RuntimeErrorCode;
using runtime::Tensor;

// A small model's first prediction took 1.3 to 4 times a later one (heap pages, per-thread
// scratch and the pool's threads are made on first use), so its plans run once on zeros at load.
// Large ones are left alone: there a prediction is long next to what its first one sets up,
// and warming would make the load take as long again.
constexpr size_t kWarmConstantBytes = size_t{32} << 20;
constexpr int64_t kWarmInputElements = int64_t{1} << 20;

// A plan with exactly 32 MiB of constants is still warmed. The result is dropped, so a warm-up
// cannot fail the load.
void warmUp(const runtime::ExecutablePlan& plan) {
  if (plan.constantBytes() <= kWarmConstantBytes) (void)plan.warmUp(kWarmInputElements);
}

// An unsupported op or bundle kind stays distinguishable as Unsupported; every other runtime
// error, a missing folder included, becomes LoadFailed.
Unexpected loadFailure(const runtime::RuntimeError& e, const std::filesystem::path& bundle) {
  const bool unsupported = e.code == RuntimeErrorCode::UnsupportedOp || e.code == RuntimeErrorCode::UnsupportedBundle;
  const ModelError code = unsupported ? ModelError::Unsupported : ModelError::LoadFailed;
  return fail(code, std::string(describe(code)), runtime::escapedText(bundle.filename().string()) + ": " + e.message);
}

// Types without a counterpart in the array layer give nullopt, which featureFor turns into an
// Unsupported error.
std::optional<DataType> dataTypeFor(DType t) {
  switch (t) {
    case DType::Fp16: return DataType::Float16;
    case DType::Fp32: return DataType::Float32;
    case DType::Fp64: return DataType::Float64;
    case DType::Int32: return DataType::Int32;
    default: return std::nullopt;
  }
}

// Only inputs are passed with a flexibility; outputs and states leave it null and keep the default
// shape fields.
Result<FeatureDescription> featureFor(const runtime::NamedValue& v, FeatureType type,
                                      const runtime::ShapeFlexibility* flexibility = nullptr) {
  auto dt = dataTypeFor(v.type.dtype);
  // The number of dimensions must be known, though a single extent may be open: {1, -1, 80}
  // passes, an unknown rank does not.
  if (!dt || v.type.unknownRank)
    return fail(ModelError::Unsupported, std::string(describe(ModelError::Unsupported)),
                "feature '" + v.name + "' of type " + v.type.text + " cannot pass the model interface");
  FeatureDescription f;
  f.name = v.name;
  f.type = type;
  f.dataType = *dt;
  f.shape = v.type.dims;  // -1 stays "any size"
  if (flexibility) {
    f.defaultShape = flexibility->defaultShape;
    f.shapeRanges = flexibility->ranges;
    f.enumeratedShapes = flexibility->enumerated;
  }
  return f;
}

// CoreML's placement choices have no meaning here; say once that everything runs on the CPU.
void noteComputeUnits(ComputeUnits units) {
  static std::atomic<bool> said{false};
  // A CPU-only configuration stops at the first test and does not use up the message. The exchange
  // lets one thread log it even when several models load together.
  if (units != ComputeUnits::CpuOnly && !said.exchange(true))
    runtime::runtimeLog(runtime::RuntimeLogLevel::Info,
                        "GPU and accelerator placement is not available on this system; models run on the CPU");
}

// An input array as a runtime tensor: float32/int32 arrays without gaps are used in place,
// others are converted into a new buffer.
Tensor tensorFrom(const MultiArray& a, DType declared) {
  runtime::Shape shape(a.shape().begin(), a.shape().end());
  // The tensor receives the array's storage together with the address, so the memory outlives the
  // caller's handle. It also means that a write through either side is seen by the other.
  if (a.isContiguous() && (a.dataType() == DataType::Float32 || a.dataType() == DataType::Int32))
    return Tensor::wrap(declared, shape, a.storage(), a.data());
  // Every element is written below, so the buffer needs no zeroing first (state caches are large).
  Tensor t = Tensor::uninitialised(declared, shape);
  const int64_t n = a.count();
  // Half-precision arrays without gaps are widened in one bulk call; the rest go element by
  // element.
  if (a.dataType() == DataType::Float16 && a.isContiguous()) {
    runtime::halfToFloat(a.dataAs<const uint16_t>(), t.f32(), static_cast<size_t>(n));
  } else {
    // value() takes a row-major index and applies the strides itself, so a source with gaps ends
    // up packed in the tensor.
    for (int64_t i = 0; i < n; ++i) t.set(i, a.value(i));
  }
  return t;
}

Result<MultiArray> arrayFrom(const Tensor& t, DataType type) {
  Shape shape(t.shape().begin(), t.shape().end());
  const int64_t n = t.numel();
  if (type == DataType::Float32 || type == DataType::Int32) {
    // Hand the result over without copying; the storage keeps the tensor's memory alive.
    auto owner = t.owner();
    // Both types take 4 bytes per element, so shape {2, 3} borrows 24 bytes. An empty result still
    // declares 4 bytes, which keeps the storage size above zero.
    auto storage = ArrayStorage::borrow(const_cast<float*>(t.f32()), static_cast<size_t>(std::max<int64_t>(n, 1)) * 4,
                                        [owner]() {});
    return MultiArray::over(storage, 0, shape, MultiArray::contiguousStrides(shape), type);
  }
  // Float16 and Float64 results need a real conversion, hence an array of their own that shares
  // nothing with the tensor.
  auto a = MultiArray::make(shape, type);
  if (!a) return a;
  if (type == DataType::Float16) {
    runtime::floatToHalf(t.f32(), a->dataAs<uint16_t>(), static_cast<size_t>(n));
  } else {
    for (int64_t i = 0; i < n; ++i) a->setValue(i, t.at(i));
  }
  return a;
}

}  // namespace

CompiledModel::CompiledModel(ModelDescription description, ModelConfiguration configuration,
                             std::shared_ptr<runtime::CompiledBundle> bundle,
                             std::map<std::string, std::shared_ptr<const runtime::ExecutablePlan>> plans)
    : Model(std::move(description), std::move(configuration)), m_bundle(std::move(bundle)), m_plans(std::move(plans)) {}

// Plans every function of the program up front, so one function that cannot be planned fails the
// whole load, even if the configuration names another.
Result<std::shared_ptr<CompiledModel>> CompiledModel::load(const std::filesystem::path& path,
                                                           const ModelConfiguration& configuration,
                                                           const RuntimeOptions& options) {
  noteComputeUnits(configuration.computeUnits);
  runtime::ExecutionOptions exec;
  exec.threads = options.threads;
  exec.referenceKernels = options.referenceKernels;
  exec.integerWeightProducts = options.integerWeightProducts;
  exec.adaptThreads = true;
  std::error_code ec;
  // A folder with both model.mil and stage folders loads as a single program, the same choice
  // CompiledBundle::open makes.
  if (const size_t stages = runtime::pipelineStageCount(path);
      stages > 0 && !std::filesystem::exists(path / "model.mil", ec))
    return loadPipeline(path, stages, configuration, exec);
  auto bundle = runtime::CompiledBundle::open(path);
  if (!bundle) return loadFailure(bundle.error(), path);
  ModelDescription description;
  description.defaultFunctionName = (*bundle)->defaultFunction();
  description.metadata = (*bundle)->description().metadata;
  std::map<std::string, std::shared_ptr<const runtime::ExecutablePlan>> plans;
  for (const auto& fn : (*bundle)->program().functions) {
    auto plan = (*bundle)->plan(fn.name, exec);
    if (!plan) return loadFailure(plan.error(), path);
    FunctionDescription f;
    f.name = fn.name;
    // Goes by index because inputs() and inputFlexibility() are matched by position.
    for (size_t i = 0; i < (*plan)->inputs().size(); ++i) {
      const auto& v = (*plan)->inputs()[i];
      auto d = featureFor(v, FeatureType::MultiArray, &(*plan)->inputFlexibility()[i]);
      if (!d) return fail(d.error());
      f.inputs.push_back(*d);
    }
    for (const auto& v : (*plan)->outputs()) {
      auto d = featureFor(v, FeatureType::MultiArray);
      if (!d) return fail(d.error());
      f.outputs.push_back(*d);
    }
    for (const auto& v : (*plan)->states()) {
      auto d = featureFor(v, FeatureType::State);
      if (!d) return fail(d.error());
      f.states.push_back(*d);
    }
    description.functions.push_back(std::move(f));
    plans[fn.name] = *plan;
  }
  (*bundle)->releaseLoadCaches();
  // Expanding weights at load leaves freed fp32 copies in the buffer pool and the heap; hand
  // those pages back.
  runtime::releasePooledBuffers();
  // Must follow the release of the decoded weights and pooled buffers, since only memory already
  // freed can go back to the system.
  malloc_trim(0);
  // Warming comes after the trim; done earlier, the pages it had just brought in could be handed
  // back again.
  for (const auto& [name, plan] : plans) warmUp(*plan);
  // The plans say nothing here about optional inputs, so the flag is copied from the bundle's
  // description by name. That list is applied to the default function alone; inputs of other
  // functions keep the flag's initial value.
  for (const auto& fd : (*bundle)->description().inputs)
    for (auto& f : description.functions)
      if (f.name == description.defaultFunctionName)
        for (auto& in : f.inputs)
          if (in.name == fd.name) in.isOptional = fd.isOptional;
  if (!configuration.functionName.empty() && !description.function(configuration.functionName))
    return fail(ModelError::UnknownFunction, std::string(describe(ModelError::UnknownFunction)),
                path.filename().string() + " has no function '" + configuration.functionName + "'");
  return std::shared_ptr<CompiledModel>(
      new CompiledModel(std::move(description), configuration, *bundle, std::move(plans)));
}

// Joins the stages into one function called "main". With stage 0 taking a and giving b, and stage
// 1 taking a and b and giving c, the pipeline has the input a and, by default, the output c.
Result<std::shared_ptr<CompiledModel>> CompiledModel::loadPipeline(const std::filesystem::path& path, size_t count,
                                                                   const ModelConfiguration& configuration,
                                                                   const runtime::ExecutionOptions& exec) {
  std::vector<Stage> stages;
  FunctionDescription f;
  f.name = "main";
  // Names given by the stages seen so far. A stage input found here is fed from inside the
  // pipeline and is not asked of the caller.
  std::set<std::string> produced;
  for (size_t i = 0; i < count; ++i) {
    const auto folder = path / ("model" + std::to_string(i));
    auto bundle = runtime::CompiledBundle::open(folder);
    if (!bundle) return loadFailure(bundle.error(), path);
    // The empty name selects each stage's default function.
    auto plan = (*bundle)->plan("", exec);
    if (!plan) return loadFailure(plan.error(), path);
    // Stages are run without a state store, so one that needs a state has to be refused at load.
    if (!(*plan)->states().empty())
      return fail(ModelError::Unsupported, std::string(describe(ModelError::Unsupported)),
                  path.filename().string() + ": pipeline stage model" + std::to_string(i) + " keeps a state");
    for (size_t k = 0; k < (*plan)->inputs().size(); ++k) {
      const auto& v = (*plan)->inputs()[k];
      // An input shared by several stages is listed once, with the type and shape of the first
      // stage that takes it.
      if (produced.count(v.name) || f.input(v.name)) continue;
      auto d = featureFor(v, FeatureType::MultiArray, &(*plan)->inputFlexibility()[k]);
      if (!d) return fail(d.error());
      f.inputs.push_back(*d);
    }
    // Added only after the stage's own inputs were examined, so a stage that reads and gives the
    // same name still takes the first value from the caller.
    for (const auto& v : (*plan)->outputs()) produced.insert(v.name);
    (*bundle)->releaseLoadCaches();
    stages.push_back({*bundle, *plan});
  }
  // The pipeline gives what its last stage gives, unless its own description names outputs.
  std::vector<std::string> wanted;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path / "metadata.json", ec)) {
    std::ifstream in(path / "metadata.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto d = runtime::parseMetadataJson(text.str());
    if (!d) return loadFailure(d.error(), path);
    for (const auto& o : d->outputs) wanted.push_back(o.name);
  }
  // Also covers a metadata.json that is present but lists no outputs.
  if (wanted.empty())
    for (const auto& v : stages.back().plan->outputs()) wanted.push_back(v.name);
  for (const auto& name : wanted) {
    const runtime::NamedValue* found = nullptr;
    for (const auto& st : stages)
      for (const auto& v : st.plan->outputs())
        if (v.name == name) found = &v;
    if (!found)
      return fail(ModelError::LoadFailed, std::string(describe(ModelError::LoadFailed)),
                  path.filename().string() + ": no stage of the pipeline gives output '" + name + "'");
    auto d = featureFor(*found, FeatureType::MultiArray);
    if (!d) return fail(d.error());
    f.outputs.push_back(*d);
  }
  // "main" is the only name a pipeline answers to, whatever its stages call their functions.
  if (!configuration.functionName.empty() && configuration.functionName != "main")
    return fail(ModelError::UnknownFunction, std::string(describe(ModelError::UnknownFunction)),
                path.filename().string() + " has no function '" + configuration.functionName + "'");
  ModelDescription description;
  description.defaultFunctionName = "main";
  description.functions.push_back(std::move(f));
  for (const auto& st : stages) warmUp(*st.plan);
  // Taken before the stages are moved into the model. The plan map stays empty because predictions
  // go through m_stages.
  auto first = stages.front().bundle;
  std::shared_ptr<CompiledModel> model(new CompiledModel(std::move(description), configuration, first, {}));
  model->m_stages = std::move(stages);
  return model;
}

// Keeps one table of tensors by name, filled first with the caller's inputs and then with each
// stage's outputs. Every stage picks its inputs from it, so a value may skip stages or be read by
// several.
Result<DictionaryFeatureProvider> CompiledModel::evaluatePipeline(const FunctionDescription& function,
                                                                  const FeatureProvider& inputs,
                                                                  std::vector<runtime::RunCache>* caches) const {
  // Resizing keeps caches filled by an earlier prediction; clearing them would lose the reuse.
  if (caches) caches->resize(m_stages.size());
  std::map<std::string, Tensor> values;
  for (const auto& d : function.inputs) {
    const FeatureValue* fv = inputs.featureValue(d.name);
    if (!fv || !fv->multiArray()) continue;
    DType declared = DType::Fp32;
    // Walks the stages backwards so that the earliest one that takes the input sets its type last.
    // If stage 0 declares Fp16 and stage 2 Int32, the result is Fp16.
    for (auto st = m_stages.rbegin(); st != m_stages.rend(); ++st)
      for (const auto& v : st->plan->inputs())
        if (v.name == d.name) declared = v.type.dtype;
    values[d.name] = tensorFrom(*fv->multiArray(), declared);
  }
  for (size_t i = 0; i < m_stages.size(); ++i) {
    const runtime::ExecutablePlan& plan = *m_stages[i].plan;
    std::map<std::string, Tensor> in;
    for (const auto& v : plan.inputs()) {
      auto it = values.find(v.name);
      if (it == values.end()) continue;  // an optional input left out; the stage says so if needed
      Tensor t = it->second;
      // When both types share a storage kind, only the declared type changes and the elements stay
      // as they are. Otherwise the tensor goes on unchanged and the plan judges it.
      if (runtime::storageOf(t.dtype()) == runtime::storageOf(v.type.dtype)) t.setDType(v.type.dtype);
      in[v.name] = std::move(t);
    }
    auto out = plan.run(in, nullptr, caches ? &(*caches)[i] : nullptr);
    if (!out) {
      // A rejected input is kept apart from a failure during the run, so callers can tell their
      // own mistake from the model's.
      const ModelError code =
          out.error().code == RuntimeErrorCode::InvalidInput ? ModelError::InvalidInput : ModelError::PredictionFailed;
      return fail(code, std::string(describe(code)), "stage model" + std::to_string(i) + ": " + out.error().message);
    }
    // Replaces a value of the same name, so later stages and the final result see the newest one.
    for (auto& [name, t] : *out) values[name] = std::move(t);
  }
  DictionaryFeatureProvider result;
  for (const auto& o : function.outputs) {
    auto found = values.find(o.name);
    if (found == values.end()) continue;
    auto a = arrayFrom(found->second, o.dataType);
    if (!a) return fail(a.error());
    result.set(o.name, FeatureValue(std::move(*a)));
  }
  return result;
}

// Load builds its plans with the same options, so the first one speaks for the model; 1 is the
// answer when there is none.
int CompiledModel::threads() const {
  if (!m_stages.empty() && m_stages.front().plan) return m_stages.front().plan->threads();
  return m_plans.empty() ? 1 : m_plans.begin()->second->threads();
}

Result<DictionaryFeatureProvider> CompiledModel::evaluate(const FunctionDescription& function,
                                                          const FeatureProvider& inputs, ModelState* state) const {
  // The state is not passed on, since loadPipeline refuses stages that keep one.
  if (!m_stages.empty()) return evaluatePipeline(function, inputs, nullptr);
  return evaluatePlan(function, inputs, state, nullptr);
}

Result<DictionaryFeatureProvider> CompiledModel::evaluateReusing(const FunctionDescription& function,
                                                                 const FeatureProvider& inputs,
                                                                 PredictionReuse& reuse) const {
  // One cache per stage (a single bundle has one); a prediction of another function starts it afresh.
  auto& caches = reuse.held<std::vector<runtime::RunCache>>(this);
  if (!m_stages.empty()) return evaluatePipeline(function, inputs, &caches);
  // Leaves an existing first cache in place and creates one on first use.
  caches.resize(1);
  // Predictions with reuse run without a state.
  return evaluatePlan(function, inputs, nullptr, &caches.front());
}

// Runs one function's plan with the caller's state buffers attached. The order matters: states are
// bound before the run, and converted ones are copied back only once it has succeeded.
Result<DictionaryFeatureProvider> CompiledModel::evaluatePlan(const FunctionDescription& function,
                                                              const FeatureProvider& inputs, ModelState* state,
                                                              runtime::RunCache* cache) const {
  const auto it = m_plans.find(function.name);
  if (it == m_plans.end())
    return fail(ModelError::UnknownFunction, std::string(describe(ModelError::UnknownFunction)), function.name);
  const runtime::ExecutablePlan& plan = *it->second;
  std::map<std::string, Tensor> in;
  for (const auto& v : plan.inputs()) {
    const FeatureValue* fv = inputs.featureValue(v.name);
    if (!fv || !fv->multiArray()) continue;  // the interface has already checked required inputs
    in[v.name] = tensorFrom(*fv->multiArray(), v.type.dtype);
  }
  // The state's buffers are used in place: a step updates only what it writes, and the caller's
  // arrays keep their identity. A buffer in another layout or element type works on a converted
  // copy that goes back after a successful prediction.
  runtime::StateStore store;
  // Positions in the store of the states that work on a copy and must be written back.
  std::vector<size_t> converted;
  if (state) {
    // Follows the states the plan declares, so each of them needs a buffer; one that is missing
    // ends the prediction before anything runs.
    for (const auto& s : plan.states()) {
      MultiArray* b = state->buffer(s.name);
      if (!b)
        return fail(ModelError::InvalidState, std::string(describe(ModelError::InvalidState)),
                    "no buffer '" + s.name + "'");
      const runtime::Shape shape(b->shape().begin(), b->shape().end());
      const bool contiguous = b->isContiguous();
      const auto storage = runtime::storageOf(s.type.dtype);
      // Half-precision buffers without gaps are attached as they are, which spares large caches a
      // widening and rounding on every step.
      if (contiguous && b->dataType() == DataType::Float16 && s.type.dtype == DType::Fp16) {
        store.addHalf(s.name, shape, b->dataAs<uint16_t>(), b->storage());
      } else if (contiguous && ((b->dataType() == DataType::Float32 && storage == runtime::Storage::F32) ||
                                (b->dataType() == DataType::Int32 && storage == runtime::Storage::I32))) {
        store.add(s.name, Tensor::wrap(s.type.dtype, shape, b->storage(), b->data()));
      } else {
        // The size before the add is the position the new state will take: with two states already
        // stored, this one is recorded as 2.
        converted.push_back(store.size());
        Tensor t = tensorFrom(*b, s.type.dtype);
        if (t.b8() == b->data()) t = t.clone();  // wrapped, not converted: keep the caller's array until success
        // Counts 4 bytes per element, the size in the working copy and not in the caller's array;
        // 1000 elements add 4000.
        runtime::stateTraffic().read += static_cast<size_t>(t.numel()) * 4;
        store.add(s.name, std::move(t));
      }
    }
  }
  auto out = plan.run(in, state ? &store : nullptr, cache);
  if (!out) {
    const ModelError code =
        out.error().code == RuntimeErrorCode::InvalidInput ? ModelError::InvalidInput : ModelError::PredictionFailed;
    return fail(code, std::string(describe(code)), function.name + ": " + out.error().message);
  }
  // Reached only after a successful run, so on failure these buffers keep their old values.
  // setValue writes through the caller's own strides and element type, rounding where that type is
  // float16.
  for (size_t i : converted) {
    MultiArray* b = state->buffer(store.name(i));
    const Tensor t = store.value(i, DType::Fp32);
    for (int64_t k = 0; k < t.numel(); ++k) b->setValue(k, t.at(k));
    runtime::stateTraffic().written += static_cast<size_t>(t.numel()) * 4;
  }
  DictionaryFeatureProvider result;
  for (const auto& o : function.outputs) {
    auto found = out->find(o.name);
    // An output the run did not give is left out of the result without an error.
    if (found == out->end()) continue;
    // The element type comes from the function's description; Float32 and Int32 results share the
    // run's memory instead of being copied.
    auto a = arrayFrom(found->second, o.dataType);
    if (!a) return fail(a.error());
    result.set(o.name, FeatureValue(std::move(*a)));
  }
  return result;
}

}  // namespace sonvexa
