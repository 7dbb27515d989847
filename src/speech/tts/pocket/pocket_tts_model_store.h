#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "speech/foundation/ml/model.h"
#include "speech/tts/pocket/pocket_tts_generator.h"
#include "speech/tts/pocket/pocket_tts_settings.h"
#include "speech/tts/pocket/pocket_tts_state_engine.h"
#include "speech/tts/pocket/pocket_tts_voice_cloner.h"

namespace sonvexa::tts {

// Everything the engine loads for one language, precision, placement and set of compute
// units: the stage models, their feature names, the constants and the voices used so far.
// Calls are serialised by one lock; loading happens once.
class PocketTtsModelStore {
 public:
  // Opens one compiled bundle; the default opens it with the CPU runtime.
  using ModelLoader = std::function<Result<std::shared_ptr<const Model>>(const std::filesystem::path& bundle,
                                                                         const ModelConfiguration& configuration)>;

  PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      PocketTtsComputeUnits computeUnits = {}, ModelLoader loader = {});

  // Threads per prediction the default loader gives a bundle, out of `available` (0: one per
  // hardware thread). The fused flow decoder runs on one: its eight steps are a few hundred
  // products of 512 values whose weights stay in the cache, and handing each to helpers costs
  // more than the product (on a busy machine a late helper stalls a whole frame).
  static int threadsFor(const std::filesystem::path& bundle, int available = 0);

  PocketTtsLanguage language() const { return m_language; }
  PocketTtsPrecision precision() const { return m_precision; }
  PocketTtsModelPlacement placement() const { return m_placement; }

  // Makes the pack present (downloading when needed) and loads it; nothing once loaded.
  Result<void> loadIfNeeded();
  // The pack in `languageRoot` as it stands, without downloads.
  Result<void> loadFrom(const std::filesystem::path& languageRoot);

  // The predefined voice of that name (fetched when missing), cached by the name as given.
  Result<PocketTtsVoiceData> voiceData(const std::string& name);
  Result<PocketTtsConstantsBundle> constants() const;
  Result<PocketTtsStreamingGenerator::Models> generatorModels() const;
  Result<std::filesystem::path> repoDir() const;

  // One loaded item each, or ModelNotFound naming it; they never load anything.
  Result<std::shared_ptr<const Model>> condStep() const;
  Result<std::shared_ptr<const Model>> condPrefill() const;
  bool hasCondPrefill() const;
  Result<std::shared_ptr<const Model>> flowlmStep() const;
  Result<std::shared_ptr<const Model>> flowDecoder() const;
  Result<std::shared_ptr<const Model>> mimiDecoder() const;
  Result<PocketTtsStateModels> stateModels() const;
  Result<PocketTtsLayerKeys> condKeys() const;
  std::optional<PocketTtsLayerKeys> condPrefillKeys() const;
  Result<PocketTtsLayerKeys> flowlmKeys() const;
  Result<PocketTtsMimiKeys> mimiDecoderKeys() const;
  Result<std::shared_ptr<const Model>> mimiEncoder() const;

  // Voice cloning: the pack's own Mimi encoder when it has one, else the shared one (then with
  // the pack's speaker projection when both projection files are valid).
  Result<void> loadMimiEncoderIfNeeded();
  bool isMimiEncoderAvailable() const;
  Result<PocketTtsVoiceData> cloneVoice(const std::filesystem::path& audioFile);
  Result<PocketTtsVoiceData> cloneVoice(const std::vector<float>& samples);
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjection();
  // The file's floats when it holds exactly `count` of them; otherwise none (with a warning
  // when it was readable).
  static std::optional<std::vector<float>> readProjectionFile(const std::filesystem::path& file, size_t count);

  // One request as a frame stream; the stream owns its generation thread.
  Result<std::unique_ptr<PocketTtsFrameStream>> stream(const std::string& text, const std::string& voice, uint64_t seed,
                                                       float temperature = PocketTtsConstants::temperature,
                                                       size_t capacity = PocketTtsFrameStream::kDefaultCapacity);
  // A whole utterance: 24 kHz samples and their 16-bit WAV data.
  struct Utterance {
    std::vector<float> samples;
    std::vector<uint8_t> wav;
    int frames = 0;
  };
  Result<Utterance> synthesize(const std::string& text, const std::string& voice, uint64_t seed,
                               float temperature = PocketTtsConstants::temperature);

 private:
  Result<void> loadLocked(const std::filesystem::path& languageRoot);
  Result<void> loadStatePipeline(const std::filesystem::path& languageRoot);
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionLocked();
  Result<std::pair<std::shared_ptr<const Model>, std::optional<PocketTtsVoiceCloner::SpeakerProjection>>>
  encoderForCloning();

  const PocketTtsLanguage m_language;
  const std::optional<std::filesystem::path> m_directory;
  const PocketTtsPrecision m_precision;
  const PocketTtsModelPlacement m_placement;
  const PocketTtsComputeUnits m_computeUnits;
  ModelLoader m_loader;

  mutable std::mutex m_mutex;
  std::optional<PocketTtsStreamingGenerator::Models> m_models;
  std::optional<PocketTtsStateModels> m_stateModels;
  std::shared_ptr<const Model> m_mimiDecoder;  // in both placements
  std::optional<PocketTtsMimiKeys> m_mimiKeys;
  std::shared_ptr<const Model> m_mimiEncoder;
  bool m_mimiEncoderIsPackLocal = false;
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> m_speakerProjection;
  std::optional<PocketTtsConstantsBundle> m_constants;
  std::optional<std::filesystem::path> m_root;
  std::map<std::string, PocketTtsVoiceData> m_voices;
};

}  // namespace sonvexa::tts
