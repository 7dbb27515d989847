/*
 * Scores a handful of text options against a context with a byte-level model and picks the best
 * one. The factory functions end in make, which refuses a model whose inputs or outputs differ
 * from the fixed layout that score relies on. score then encodes the text into three integer
 * arrays, runs the model, checks what comes back and computes its own softmax over the options
 * given. Failures travel as Result errors, those specific to this classifier being built by
 * cuaS1FormsError. A mutex in the manager covers the whole of score.
 */
#include "speech/asr/cua_s1_forms.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "speech/asr/asr_types.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"

namespace sonvexa::asr {

namespace {

// Serves both as the file requested from the hub and as the key looked up in the returned map, so
// the two cannot drift apart.
const std::string kModelFile(models::ModelNames::CuaS1Forms::modelFile);

// A null description, meaning the feature was not found, counts as a mismatch. The shape must be
// equal in every dimension.
bool describedAs(const FeatureDescription* f, DataType type, const Shape& shape) {
  return f != nullptr && f->type == FeatureType::MultiArray && f->dataType == type && f->shape == shape;
}

// Compares the model's description with the arrays that score builds, so that a misfit shows up at
// load time and not at the first prediction.
Result<void> checkModel(const Model& model) {
  const FunctionDescription* f = model.description().function();
  std::set<std::string> names;
  if (f != nullptr)
    for (const auto& in : f->inputs) names.insert(in.name);
  // This also covers a missing function description: names is then empty, differs from the three
  // expected names and ends the check, so f is not null further down. An extra input is refused
  // too, because score supplies just these three.
  if (names != std::set<std::string>{"context_ids", "option_ids", "option_mask"})
    return fail(cuaS1FormsError(CuaS1FormsError::invalidModel, "Unexpected input names"));
  const std::pair<const char*, Shape> inputs[] = {
      {"context_ids", {1, CuaS1FormsManager::contextByteLimit}},
      {"option_ids", {1, CuaS1FormsManager::maximumOptions, CuaS1FormsManager::optionByteLimit}},
      {"option_mask", {1, CuaS1FormsManager::maximumOptions}}};
  for (const auto& [name, shape] : inputs)
    if (!describedAs(f->input(name), DataType::Int32, shape))
      return fail(cuaS1FormsError(CuaS1FormsError::invalidModel, std::string("Unexpected shape or type for ") + name));
  // Unlike the inputs, additional outputs are tolerated; these two merely have to exist with the
  // right type and shape.
  for (const char* name : {"logits", "probabilities"})
    if (!describedAs(f->output(name), DataType::Float32, {1, CuaS1FormsManager::maximumOptions}))
      return fail(cuaS1FormsError(CuaS1FormsError::invalidModel, std::string("Unexpected shape or type for ") + name));
  return {};
}

}  // namespace

// The payload is placed in the message and also passed on separately. For an option count it is
// the number received, for an empty option its zero-based index.
Error cuaS1FormsError(CuaS1FormsError code, const std::string& payload) {
  switch (code) {
    case CuaS1FormsError::invalidOptionCount:
      return Error::of(code, "CUA-S1-FORMS requires 2\u201332 options; received " + payload + ".", payload);
    case CuaS1FormsError::emptyOption: return Error::of(code, "CUA-S1-FORMS option " + payload + " is empty.", payload);
    case CuaS1FormsError::invalidModel: return Error::of(code, "Invalid CUA-S1-FORMS model: " + payload, payload);
    case CuaS1FormsError::invalidOutput: return Error::of(code, "Invalid CUA-S1-FORMS output: " + payload, payload);
    // Leaves the switch for the shared return below, which takes no payload and also gives the
    // function a result for values outside the enumerators.
    case CuaS1FormsError::emptyContext: break;
  }
  return Error::of(code, "CUA-S1-FORMS requires a nonempty context.");
}

Result<std::unique_ptr<CuaS1FormsManager>> CuaS1FormsManager::make(std::shared_ptr<const Model> model) {
  if (!model) return fail(cuaS1FormsError(CuaS1FormsError::invalidModel, "Unexpected input names"));
  // The check must run before the pointer is moved into the manager on the next line. Plain new is
  // used there because std::make_unique cannot reach the private constructor.
  if (auto ok = checkModel(*model); !ok) return fail(ok.error());
  return std::unique_ptr<CuaS1FormsManager>(new CuaS1FormsManager(std::move(model)));
}

Result<std::unique_ptr<CuaS1FormsManager>> CuaS1FormsManager::load(
    const std::optional<std::filesystem::path>& cacheDirectory, ComputeUnits computeUnits,
    const models::ProgressHandler& progress) {
  // value_or evaluates its argument first, so the default directory is worked out even when the
  // caller supplies one.
  const std::filesystem::path dir = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  using Loaded = std::shared_ptr<const Model>;
  // Adapts CompiledModel::load to the hub's loader signature, turning its pointer into a shared
  // pointer to the Model interface and passing errors through unchanged.
  const std::function<Result<Loaded>(const std::filesystem::path&, const ModelConfiguration&)> loader =
      [](const std::filesystem::path& path, const ModelConfiguration& c) -> Result<Loaded> {
    auto m = CompiledModel::load(path, c);
    if (!m) return fail(m.error());
    return Loaded(*m);
  };
  auto loaded = models::ModelHub::loadModels<Loaded>(models::Repo::cuaS1Forms, {kModelFile}, dir, computeUnits, loader,
                                                     std::nullopt, models::DownloadConfig::defaults(), progress);
  if (!loaded) return fail(loaded.error());
  auto it = loaded->find(kModelFile);
  // Covers both an absent entry and an entry holding a null pointer, either of which leaves
  // nothing to hand to make.
  if (it == loaded->end() || !it->second)
    return fail(cuaS1FormsError(CuaS1FormsError::invalidModel, "Downloaded model is missing " + kModelFile));
  return make(it->second);
}

Result<std::unique_ptr<CuaS1FormsManager>> CuaS1FormsManager::loadFrom(const std::string& url,
                                                                       ComputeUnits computeUnits) {
  std::string path = url;
  if (const auto scheme = url.find("://"); scheme != std::string::npos) {
    if (url.rfind("file://", 0) != 0)
      return fail(cuaS1FormsError(CuaS1FormsError::invalidModel, "A local file URL is required"));
    path = url.substr(7);
  }
  // The comparison is case-sensitive. A path ending in a slash has an empty extension and is
  // therefore refused.
  const std::string extension = std::filesystem::path(path).extension().string();
  // Packages need the platform's compiler, which this system lacks: only compiled bundles run.
  if (extension == ".mlpackage")
    return fail(
        cuaS1FormsError(CuaS1FormsError::invalidModel, "Only compiled .mlmodelc models can be loaded on this system"));
  if (extension != ".mlmodelc")
    return fail(cuaS1FormsError(CuaS1FormsError::invalidModel, "Expected a .mlpackage or .mlmodelc URL"));
  auto m = CompiledModel::load(path, MLModelConfigurationUtils::defaultConfiguration(computeUnits));
  if (!m) return fail(m.error());
  return make(*m);
}

Result<CuaS1FormsResult> CuaS1FormsManager::score(const std::string& context, const std::vector<std::string>& options,
                                                  std::stop_token stop) {
  // The lock comes before the stop check, so a call that waited behind another notices a
  // cancellation requested meanwhile. The token is not looked at again after this point.
  std::lock_guard lock(m_lock);
  if (stop.stop_requested()) return failAsr(AsrError::Cancelled);
  if (context.empty()) return fail(cuaS1FormsError(CuaS1FormsError::emptyContext));
  const auto n = static_cast<std::int64_t>(options.size());
  // The upper bound also keeps the row and mask writes below within arrays sized for 32 options.
  if (n < 2 || n > maximumOptions) return fail(cuaS1FormsError(CuaS1FormsError::invalidOptionCount, std::to_string(n)));

  CuaS1FormsResult result;
  // Only the used positions are written below, so the padding zeros in all three arrays have to
  // come from the allocation itself.
  auto contextIds = MultiArray::make({1, contextByteLimit}, DataType::Int32);
  auto optionIds = MultiArray::make({1, maximumOptions, optionByteLimit}, DataType::Int32);
  auto optionMask = MultiArray::make({1, maximumOptions}, DataType::Int32);
  if (!contextIds || !optionIds || !optionMask)
    return fail(!contextIds ? contextIds.error() : !optionIds ? optionIds.error() : optionMask.error());
  // Bytes go in as value + 1, so 0 marks the unused positions; characters may be cut mid-way.
  const std::size_t contextBytes = std::min<std::size_t>(context.size(), contextByteLimit);
  // Exactly 224 bytes still fit; 225 set the flag and lose the last byte.
  result.contextWasTruncated = context.size() > static_cast<std::size_t>(contextByteLimit);
  // The unsigned char cast matters where char is signed: byte 0xC3 would otherwise be read as -61,
  // but here becomes 195 + 1 = 196. Values thus run from 1 to 256 and never collide with the
  // padding 0.
  for (std::size_t i = 0; i < contextBytes; ++i)
    contextIds->dataAs<std::int32_t>()[i] = static_cast<std::int32_t>(static_cast<unsigned char>(context[i])) + 1;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string& option = options[static_cast<std::size_t>(i)];
    if (option.empty()) return fail(cuaS1FormsError(CuaS1FormsError::emptyOption, std::to_string(i)));
    if (option.size() > static_cast<std::size_t>(optionByteLimit)) result.truncatedOptionIndices.push_back(i);
    // Rows lie one after another, 96 entries each, so option 2 begins at entry 192.
    std::int32_t* row = optionIds->dataAs<std::int32_t>() + i * optionByteLimit;
    for (std::size_t b = 0; b < std::min<std::size_t>(option.size(), optionByteLimit); ++b)
      row[b] = static_cast<std::int32_t>(static_cast<unsigned char>(option[b])) + 1;
    // Marks the row as a real option. Rows from n onwards keep 0.
    optionMask->dataAs<std::int32_t>()[i] = 1;
  }

  auto out = m_model->predict(DictionaryFeatureProvider({{"context_ids", FeatureValue(*contextIds)},
                                                         {"option_ids", FeatureValue(*optionIds)},
                                                         {"option_mask", FeatureValue(*optionMask)}}));
  if (!out) return fail(out.error());
  std::vector<float> logits, probabilities;
  for (const char* name : {"logits", "probabilities"}) {
    const MultiArray* a = out->multiArray(name);
    // The description was checked at load time, but this examines the array actually returned
    // before its values are read.
    if (a == nullptr || a->dataType() != DataType::Float32 || a->shape() != Shape{1, maximumOptions})
      return fail(cuaS1FormsError(CuaS1FormsError::invalidOutput, std::string(name) + " must be float32 [1, 32]"));
    // Chooses the target by first letter, which works as long as the two output names begin
    // differently.
    std::vector<float>& target = name[0] == 'l' ? logits : probabilities;
    for (std::int64_t i = 0; i < a->count(); ++i) target.push_back(static_cast<float>(a->value(i)));
  }
  if (logits.size() != static_cast<std::size_t>(maximumOptions) || probabilities.size() != logits.size())
    return fail(cuaS1FormsError(CuaS1FormsError::invalidOutput, "Unexpected output size"));
  // This has to precede the range check: a NaN compares false with both 0 and 1 and would slip
  // through there.
  for (std::size_t i = 0; i < logits.size(); ++i)
    if (!std::isfinite(logits[i]) || !std::isfinite(probabilities[i]))
      return fail(cuaS1FormsError(CuaS1FormsError::invalidOutput, "Model outputs contain a nonfinite value"));
  for (float p : probabilities)
    if (p < 0 || p > 1)
      return fail(cuaS1FormsError(CuaS1FormsError::invalidOutput, "Probabilities must be between zero and one"));
  // The comparison is exact, so even a tiny probability on an unused row rejects the whole output.
  // With 32 options there are no such rows.
  for (std::size_t i = static_cast<std::size_t>(n); i < probabilities.size(); ++i)
    if (probabilities[i] != 0.0f)
      return fail(cuaS1FormsError(CuaS1FormsError::invalidOutput, "Padded options received probability mass"));

  result.logits.assign(logits.begin(), logits.begin() + n);
  result.rawProbabilities.assign(probabilities.begin(), probabilities.begin() + n);
  // Subtracting the largest logit makes the greatest exponent 0, so exp cannot overflow and the
  // sum is at least 1. Logits 2, 1, 0 give 1, 0.368, 0.135 with sum 1.503, hence probabilities of
  // about 0.665, 0.245 and 0.090.
  const float top = *std::max_element(result.logits.begin(), result.logits.end());
  std::vector<double> e;
  double sum = 0;
  for (float l : result.logits) {
    e.push_back(std::exp(static_cast<double>(l) - top));
    sum += e.back();
  }
  for (double v : e) result.probabilities.push_back(static_cast<float>(v / sum));
  // The first of equal probabilities wins.
  result.selectedIndex =
      std::max_element(result.probabilities.begin(), result.probabilities.end()) - result.probabilities.begin();
  result.selectedOption = options[static_cast<std::size_t>(result.selectedIndex)];
  return result;
}

}  // namespace sonvexa::asr
