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
#include "speech/tts/luxtts/luxtts_g2p.h"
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
    // Makes the English converter; the default reads the package's pronunciation data.
    std::function<Result<LuxTtsG2p>()> g2pLoader;
  };

  LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                std::optional<ComputeUnits> computeUnitsOverride = {}, Options options = {});

  // A manager whose `initialize` has succeeded.
  static Result<std::unique_ptr<LuxTtsManager>> downloadAndCreate(
      std::optional<std::filesystem::path> cacheDirectory, std::string variant,
      std::optional<ComputeUnits> computeUnitsOverride = {});

  Result<void> initialize(const models::ProgressHandler& progress = {});
  bool isAvailable() const;
  const std::string& variant() const { return m_variant; }

  // The English converter, made on first use and kept for the manager's life (also across
  // `cleanup`).
  Result<std::shared_ptr<const LuxTtsG2p>> englishG2p();

  // English text spoken in the voice of the recording whose transcript is `promptText`.
  Result<LuxTtsSynthesisResult> synthesize(const std::string& text, const std::filesystem::path& promptAudio,
                                           const std::string& promptText, float speed = LuxTtsConstants::defaultSpeed,
                                           uint64_t seed = LuxTtsConstants::defaultSeed);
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
  std::mutex m_g2pMutex;  // held while the converter loads, so it loads once
  std::shared_ptr<const LuxTtsG2p> m_g2p;
};

}  // namespace sonvexa::tts
