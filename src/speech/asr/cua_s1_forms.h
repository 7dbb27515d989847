#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"

namespace sonvexa::asr {

enum class CuaS1FormsError { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };
// The descriptions: "CUA-S1-FORMS requires 2–32 options; received N.", "CUA-S1-FORMS option I is
// empty.", "Invalid CUA-S1-FORMS model: …", "Invalid CUA-S1-FORMS output: …" and
// "CUA-S1-FORMS requires a nonempty context.".
Error cuaS1FormsError(CuaS1FormsError code, const std::string& payload = {});

struct CuaS1FormsResult {
  std::int64_t selectedIndex = 0;
  std::string selectedOption;
  std::vector<float> probabilities;     // softmax of the live logits
  std::vector<float> rawProbabilities;  // the model's own, for the options given
  std::vector<float> logits;
  bool contextWasTruncated = false;
  std::vector<std::int64_t> truncatedOptionIndices;
};

// Picks one of 2 to 32 short text options for a context with a small byte-level classifier.
// Calls on one manager run one at a time.
class CuaS1FormsManager {
 public:
  static constexpr int contextByteLimit = 224;
  static constexpr int optionByteLimit = 96;
  static constexpr int maximumOptions = 32;

  // Checks the model's inputs and outputs; a model that does not fit is refused.
  static Result<std::unique_ptr<CuaS1FormsManager>> make(std::shared_ptr<const Model> model);
  // From the package's models folder (or `cacheDirectory`), fetched under the repository's
  // load-with-recovery policy.
  static Result<std::unique_ptr<CuaS1FormsManager>> load(const std::optional<std::filesystem::path>& cacheDirectory,
                                                         ComputeUnits computeUnits,
                                                         const models::ProgressHandler& progress = {});
  // A local compiled bundle: a path or a "file://" address ending in ".mlmodelc".
  static Result<std::unique_ptr<CuaS1FormsManager>> loadFrom(const std::string& url, ComputeUnits computeUnits);

  Result<CuaS1FormsResult> score(const std::string& context, const std::vector<std::string>& options,
                                 std::stop_token stop = {});

 private:
  explicit CuaS1FormsManager(std::shared_ptr<const Model> model) : m_model(std::move(model)) {}
  std::shared_ptr<const Model> m_model;
  std::mutex m_lock;
};

}  // namespace sonvexa::asr
