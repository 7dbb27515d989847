#pragma once

#include <filesystem>
#include <memory>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/ml/runtime/compiled_bundle.h"

namespace sonvexa {

struct RuntimeOptions {
  int threads = 0;                // threads per prediction; 0: one per hardware thread
  bool referenceKernels = false;  // plain reference kernels (tests)
  // Weight-only int8 products in integers, x quantised row by row (see ExecutionOptions).
  bool integerWeightProducts = true;
};

// A compiled model bundle (.mlmodelc) run by our CPU runtime behind the package's model
// interface. A pipeline bundle runs its stage bundles (model0/, model1/, ...) in order, each stage
// taking its inputs by name from the caller's inputs and the earlier stages' outputs. Every function of the bundle is
// planned at load, so an unknown op or a damaged weight file is refused before the first prediction. Predictions from
// several threads at once are safe; each stateful caller keeps its own state.
class CompiledModel final : public Model {
 public:
  // Fails with ModelError::LoadFailed (missing, incomplete or malformed bundle) or
  // ModelError::Unsupported (an op or element type the runtime does not handle); the detail
  // names the file, function and op.
  static Result<std::shared_ptr<CompiledModel>> load(const std::filesystem::path& bundle,
                                                     const ModelConfiguration& configuration = {},
                                                     const RuntimeOptions& options = {});

  const runtime::CompiledBundle& bundle() const { return *m_bundle; }
  // The threads a prediction runs on at most (its first function's, or first stage's, plan).
  int threads() const;

 protected:
  Result<DictionaryFeatureProvider> evaluate(const FunctionDescription& function, const FeatureProvider& inputs,
                                             ModelState* state) const override;
  Result<DictionaryFeatureProvider> evaluateReusing(const FunctionDescription& function, const FeatureProvider& inputs,
                                                    PredictionReuse& reuse) const override;

 private:
  struct Stage {
    std::shared_ptr<runtime::CompiledBundle> bundle;
    std::shared_ptr<const runtime::ExecutablePlan> plan;
  };

  CompiledModel(ModelDescription description, ModelConfiguration configuration,
                std::shared_ptr<runtime::CompiledBundle> bundle,
                std::map<std::string, std::shared_ptr<const runtime::ExecutablePlan>> plans);
  static Result<std::shared_ptr<CompiledModel>> loadPipeline(const std::filesystem::path& bundle, size_t stages,
                                                             const ModelConfiguration& configuration,
                                                             const runtime::ExecutionOptions& options);
  // `caches`: one per stage, or null.
  Result<DictionaryFeatureProvider> evaluatePipeline(const FunctionDescription& function, const FeatureProvider& inputs,
                                                     std::vector<runtime::RunCache>* caches) const;
  Result<DictionaryFeatureProvider> evaluatePlan(const FunctionDescription& function, const FeatureProvider& inputs,
                                                 ModelState* state, runtime::RunCache* cache) const;

  std::shared_ptr<runtime::CompiledBundle> m_bundle;  // the first stage of a pipeline
  std::map<std::string, std::shared_ptr<const runtime::ExecutablePlan>> m_plans;
  std::vector<Stage> m_stages;  // pipelines only
};

}  // namespace sonvexa
