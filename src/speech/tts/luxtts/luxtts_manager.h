#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/tts/luxtts/luxtts_constants.h"
#include "speech/tts/luxtts/luxtts_model_store.h"
#include "speech/tts/luxtts/luxtts_synthesizer.h"

namespace sonvexa::tts {

// The public LuxTTS entry: English voice cloning. Given a short recording and what is said in
// it, speaks new text (or phonemes, or token ids) in that voice at 48 kHz. `initialize`
// downloads and loads the models; the synthesis calls need a ready engine.
class LuxTtsManager {
 public:
  // Seams for tests; empty members take the real downloader and runtime.
  struct Options {
    LuxTtsModelStore::ModelLoader loader;
    LuxTtsModelStore::Fetcher fetcher;
  };

  LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                std::optional<ComputeUnits> computeUnitsOverride = {}, Options options = {});

  // A manager whose `initialize` has succeeded.
  static Result<std::unique_ptr<LuxTtsManager>> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                                  std::string variant,
                                                                  std::optional<ComputeUnits> computeUnitsOverride = {});

  Result<void> initialize(const models::ProgressHandler& progress = {});
  bool isAvailable() const;
  const std::string& variant() const { return m_variant; }

  Result<LuxTtsSynthesisResult> synthesizePhonemes(const std::string& phonemes,
                                                   const std::filesystem::path& promptAudio,
                                                   const std::string& promptPhonemes,
                                                   float speed = LuxTtsConstants::defaultSpeed,
                                                   uint64_t seed = LuxTtsConstants::defaultSeed);
  Result<LuxTtsSynthesisResult> synthesizeTokenIds(const std::vector<int>& tokenIds,
                                                   const std::filesystem::path& promptAudio,
                                                   const std::vector<int>& promptTokenIds,
                                                   float speed = LuxTtsConstants::defaultSpeed,
                                                   uint64_t seed = LuxTtsConstants::defaultSeed);
  void cleanup();

 private:
  std::shared_ptr<LuxTtsModelStore> currentStore() const;

  const std::optional<std::filesystem::path> m_directory;
  const std::string m_variant;
  const std::optional<ComputeUnits> m_override;
  const Options m_options;

  mutable std::mutex m_mutex;
  std::shared_ptr<LuxTtsModelStore> m_store;
  std::shared_ptr<const LuxTtsSynthesizer> m_synthesizer;
};

}  // namespace sonvexa::tts
