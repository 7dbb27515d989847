#pragma once
// The multilingual Chatterbox engine's public front: loads the model set once (fetching it when
// the cache lacks it), then turns each text into mono 24 kHz samples. Calls may overlap: the
// loaded models are only read, and they are kept for the manager's lifetime.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/result.h"
#include "speech/models/download_types.h"
#include "speech/tts/chatterbox/chatterbox_models.h"
#include "speech/tts/chatterbox/chatterbox_synthesizer.h"

namespace sonvexa::tts {

class ChatterboxManager {
 public:
  struct Audio {
    std::vector<float> samples;
    int sampleRate = ChatterboxConstants::sampleRate;
  };

  // `directory`: the models folder (default: the synthesis cache's "Models"); `loader` opens
  // the stage bundles (default: the runtime).
  explicit ChatterboxManager(std::optional<std::filesystem::path> directory = std::nullopt,
                             ChatterboxModels::ModelLoader loader = {}, ChatterboxCacheGeometry geometry = {});

  // Loads the models unless already loaded; a failure leaves the manager without models, and
  // the next call tries again.
  Result<void> initialize(const models::ProgressHandler& progress = {});
  // Loads first when needed. The language is any case of a supported code.
  Result<Audio> synthesize(const std::string& text,
                           const std::string& language = std::string(ChatterboxConstants::defaultLanguage),
                           const ChatterboxSampling& sampling = {});
  bool isAvailable() const;

  // The line logged after a synthesis: duration, tokens and stage times.
  static std::string summaryLine(const ChatterboxSynthesisResult& result);
  static const AppLogger& logger();

 private:
  std::optional<ChatterboxModels> loadedModels() const;

  const std::optional<std::filesystem::path> m_directory;
  const ChatterboxModels::ModelLoader m_loader;
  const ChatterboxCacheGeometry m_geometry;
  mutable std::mutex m_mutex;
  std::optional<ChatterboxModels> m_models;
};

}  // namespace sonvexa::tts
