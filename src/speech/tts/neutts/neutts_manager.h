#pragma once
// The public entry of the NeuTTS-2E engine: loads the model set on first use and runs one
// synthesis per call with a built-in speaker and emotion.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"
#include "speech/models/download_types.h"
#include "speech/tts/neutts/neutts_constants.h"
#include "speech/tts/neutts/neutts_models.h"

namespace sonvexa::tts {

class NeuTtsManager {
 public:
  struct Audio {
    std::vector<float> samples;  // as the codec gave them
    int sampleRate = NeuTtsConstants::sampleRate;
  };

  // `directory`: the base models folder; none means the synthesis cache's "Models" folder.
  explicit NeuTtsManager(std::optional<std::filesystem::path> directory = std::nullopt);

  // Loads the model set unless it is loaded; a failure leaves the manager retryable.
  Result<void> initialize(const models::ProgressHandler& progress = {});
  // Loads first when needed. Callers without a preference pass the defaults of NeuTtsConstants.
  Result<Audio> synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                           int topK, std::uint64_t seed);
  bool isReady() const;

 private:
  std::optional<std::filesystem::path> m_directory;
  mutable std::mutex m_mutex;  // guards m_models only; syntheses share the read-only handles
  std::optional<NeuTtsModels> m_models;
};

}  // namespace sonvexa::tts
