#pragma once
// The public entry of the StyleTTS2 engine: English text, phonemes or symbol ids spoken in the
// voice of a reference recording, as mono 32-bit samples at 24 kHz.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/tts/styletts2/styletts2_constants.h"
#include "speech/tts/styletts2/styletts2_mel_extractor.h"
#include "speech/tts/styletts2/styletts2_model_store.h"
#include "speech/tts/styletts2/styletts2_phonemizer.h"
#include "speech/tts/styletts2/styletts2_synthesizer.h"

namespace sonvexa::tts {

class StyleTTS2Manager {
 public:
  // What the engine reaches beyond its own files; tests replace them.
  struct Services {
    StyleTTS2ModelStore::ModelLoader loader;        // default: the CPU runtime
    StyleTTS2Phonemizer::WordG2P wordG2P;           // default: the shared English word model
    std::function<Result<void>()> ensureWordModel;  // default: loads the shared word model
  };

  struct ReferenceMel {
    std::vector<float> mel;  // 80 rows of `frames` values
    int frames = 0;
  };

  explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                            ComputeUnits computeUnits = ComputeUnits::All, Services services = {});

  // A manager whose initialize() succeeded.
  static Result<std::unique_ptr<StyleTTS2Manager>> downloadAndCreate(
      std::optional<std::filesystem::path> cacheDirectory = std::nullopt, ComputeUnits computeUnits = ComputeUnits::All,
      Services services = {});

  bool isAvailable() const;
  // Downloads what is missing and loads the models; nothing on a ready manager.
  Result<void> initialize();

  Result<std::vector<float>> synthesize(std::string_view text, const std::filesystem::path& referenceAudio,
                                        float alpha = StyleTTS2Constants::defaultAlpha,
                                        float beta = StyleTTS2Constants::defaultBeta, uint64_t noiseSeed = 0) const;
  // A phoneme string in one pass, without cutting (more than 255 symbols has no bucket).
  Result<std::vector<float>> synthesizeIpa(std::string_view ipa, const std::filesystem::path& referenceAudio,
                                           float alpha = StyleTTS2Constants::defaultAlpha,
                                           float beta = StyleTTS2Constants::defaultBeta, uint64_t noiseSeed = 0) const;
  Result<std::vector<float>> synthesize(const std::vector<int32_t>& tokenIds,
                                        const std::filesystem::path& referenceAudio,
                                        float alpha = StyleTTS2Constants::defaultAlpha,
                                        float beta = StyleTTS2Constants::defaultBeta, uint64_t noiseSeed = 0) const;
  Result<std::vector<float>> synthesize(const std::vector<int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                        int referenceMelFrames, float alpha = StyleTTS2Constants::defaultAlpha,
                                        float beta = StyleTTS2Constants::defaultBeta, uint64_t noiseSeed = 0) const;
  // The recording's mel spectrogram; no frames is returned, not refused.
  Result<ReferenceMel> referenceMel(const std::filesystem::path& from) const;
  // Unloads the models and drops every component; initialize() may run again.
  void cleanup();

 private:
  struct Components {
    std::shared_ptr<StyleTTS2ModelStore> store;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor;
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer;
  };
  Components snapshot() const;
  std::shared_ptr<const StyleTTS2Synthesizer> currentSynthesizer() const;
  Result<ReferenceMel> readReference(const std::filesystem::path& file, const StyleTTS2MelExtractor& extractor) const;
  Result<std::vector<float>> synthesizeEncoded(const std::vector<int32_t>& ids, const std::filesystem::path& reference,
                                               float alpha, float beta, uint64_t seed) const;

  const std::optional<std::filesystem::path> m_directory;
  const ComputeUnits m_computeUnits;
  Services m_services;
  // Guards the component pointers only; calls hold their own references while they run, so a
  // clean-up during a call drops nothing that call is using.
  mutable std::mutex m_lock;
  Components m_components;
};

}  // namespace sonvexa::tts
