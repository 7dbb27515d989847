#pragma once
// The public entry of the Supertonic-3 engine: multilingual text with a caller-supplied voice
// style to mono float samples at the configuration's rate (44.1 kHz by default), chunk by chunk
// with silence between the chunks.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model.h"
#include "speech/tts/supertonic3/supertonic3_model_store.h"
#include "speech/tts/supertonic3/supertonic3_synthesizer.h"
#include "speech/tts/supertonic3/supertonic3_types.h"

namespace sonvexa::tts {

class Supertonic3Manager {
 public:
  struct Options {
    // Tests hand in their stage models and a fixed repository folder.
    Supertonic3ModelStore::ModelLoader loader;
    Supertonic3ModelStore::Fetcher fetcher;
    // The noise seed; none draws one from the system's random source.
    std::optional<uint64_t> seed;
  };

  explicit Supertonic3Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                              ComputeUnits computeUnits = ComputeUnits::All,
                              Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultChoice(),
                              Options options = {});

  static Result<std::unique_ptr<Supertonic3Manager>> downloadAndCreate(
      std::optional<std::filesystem::path> cacheDirectory, ComputeUnits computeUnits = ComputeUnits::All,
      Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultChoice(), Options options = {});

  // Downloads what is missing, loads the models and reads the unicode indexer; nothing when
  // already ready.
  Result<void> initialize();
  bool isAvailable() const;

  struct Synthesis {
    std::vector<float> samples;
    float duration = 0;  // the chunks' predicted durations plus the silence once per join
  };
  Result<Synthesis> synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                               int totalSteps, float speed, float silenceDuration);

  void cleanup();
  // Restarts the noise from a seed, so the next calls reproduce earlier audio.
  void reseed(uint64_t seed);
  // The store of the ready engine, or null.
  std::shared_ptr<Supertonic3ModelStore> store() const;

  static std::string computeUnitsName(ComputeUnits units);

 private:
  AppLogger m_logger{"Supertonic3Manager"};
  const std::optional<std::filesystem::path> m_directory;
  const ComputeUnits m_computeUnits;
  const Supertonic3VectorEstimator m_vectorEstimator;
  Options m_options;

  mutable std::mutex m_mutex;
  std::shared_ptr<Supertonic3ModelStore> m_store;
  std::optional<Supertonic3Synthesizer> m_synthesizer;
  std::mutex m_randomMutex;
  Supertonic3Random m_random;
};

}  // namespace sonvexa::tts
