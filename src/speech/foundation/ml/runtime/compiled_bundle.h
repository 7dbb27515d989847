#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "speech/foundation/ml/runtime/executor.h"
#include "speech/foundation/ml/runtime/mil_program.h"
#include "speech/foundation/ml/runtime/model_description.h"
#include "speech/foundation/ml/runtime/outcome.h"

namespace sonvexa::runtime {

enum class RuntimeLogLevel { Info, Warning, Error };
// Writes through the speech package's logger under the runtime's category.
void runtimeLog(RuntimeLogLevel level, const std::string& message);

// A compiled model bundle (.mlmodelc folder) opened for execution: its program parsed, its
// description read and checked against the program. Functions are planned on demand and share
// the bundle's decoded weights.
class CompiledBundle {
 public:
  // Fails with BundleNotFound, IncompleteBundle (a required file missing, a download unfinished),
  // UnsupportedBundle (not a program bundle),
  // MalformedProgram or MalformedDescription.
  static Outcome<std::shared_ptr<CompiledBundle>> open(const std::filesystem::path& folder);

  const std::filesystem::path& folder() const { return m_folder; }
  const Program& program() const { return *m_program; }
  const BundleDescription& description() const { return m_description; }
  std::string defaultFunction() const;

  // The planned function; later calls with the same function and execution options return the
  // same plan. Fails with UnsupportedOp (naming the op), InvalidProgram or MalformedWeights.
  Outcome<std::shared_ptr<const ExecutablePlan>> plan(const std::string& function, const ExecutionOptions& options);

  // Drops the decoded-weight cache and the file maps once the wanted functions are planned, so
  // the plans alone hold the weights. A function planned later decodes its weights again.
  void releaseLoadCaches();

  // Resolves a weight path written in the program to a file inside the bundle.
  Outcome<std::filesystem::path> resolveWeightPath(const std::string& path) const;

 private:
  CompiledBundle() = default;

  std::filesystem::path m_folder;
  std::shared_ptr<const Program> m_program;
  BundleDescription m_description;
  std::unique_ptr<WeightStore> m_weights;
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<const ExecutablePlan>> m_plans;
};

// The number of stage bundles (model0/, model1/, ...) of a pipeline bundle; 0 for other folders.
size_t pipelineStageCount(const std::filesystem::path& folder);

// Drops every parsed program kept for reuse (tests; memory pressure).
void clearParsedProgramCache();

}  // namespace sonvexa::runtime
