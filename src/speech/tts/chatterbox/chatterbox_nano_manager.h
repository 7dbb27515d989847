#pragma once
// The public front of the Chatterbox Nano engine: loads the model set of its output capacity
// once (on the first call that needs it) and synthesises one text per call into 24 kHz samples.
// Calls may come from several threads; the model set is loaded once and then only read, and
// each synthesis keeps its own state.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/tts/chatterbox/chatterbox_nano_models.h"
#include "speech/tts/chatterbox/chatterbox_nano_synthesizer.h"

namespace sonvexa::tts {

class ChatterboxNanoManager {
 public:
  struct Audio {
    std::vector<float> samples;
    int sampleRate = ChatterboxNanoConstants::sampleRate;
  };

  // `directory` is the models directory (absent: the speech cache's "Models" folder); `loader`
  // opens the compiled bundles (absent: the CPU runtime).
  explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity = ChatterboxNanoOutputCapacity::standard,
                                 std::optional<std::filesystem::path> directory = std::nullopt,
                                 ChatterboxNanoModels::ModelLoader loader = {});

  ChatterboxNanoOutputCapacity outputCapacity() const { return m_capacity; }
  bool isLoaded() const;

  // Loads the model set unless it is loaded; `progress` sees the download only.
  Result<void> initialize(const models::ProgressHandler& progress = {});
  Result<Audio> synthesize(const std::string& text, float temperature = ChatterboxNanoConstants::temperature,
                           int topK = ChatterboxNanoConstants::topK, float topP = ChatterboxNanoConstants::topP,
                           float repetitionPenalty = ChatterboxNanoConstants::repetitionPenalty, uint64_t seed = 0);

 private:
  const ChatterboxNanoOutputCapacity m_capacity;
  const std::optional<std::filesystem::path> m_directory;
  const ChatterboxNanoModels::ModelLoader m_loader;
  // Held through a load, so a second caller waits for the first load instead of repeating it.
  mutable std::mutex m_mutex;
  std::optional<ChatterboxNanoModels> m_models;
};

}  // namespace sonvexa::tts
