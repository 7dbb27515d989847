#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "speech/tts/pocket/pocket_tts_model_store.h"
#include "speech/tts/pocket/pocket_tts_session.h"

namespace sonvexa::tts {

// The engine's public front: prepares the models once, then synthesises texts by voice name
// into WAV data, samples or a frame stream. Each call draws a fresh seed unless a fixed one is
// set, so tests (and callers that need it) get reproducible audio.
class PocketTtsManager {
 public:
  PocketTtsManager(std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice),
                   PocketTtsLanguage language = PocketTtsLanguage::English,
                   std::optional<std::filesystem::path> directory = std::nullopt,
                   PocketTtsPrecision precision = PocketTtsPrecision::Int8,
                   PocketTtsModelPlacement placement = PocketTtsModelPlacement::Gpu,
                   PocketTtsComputeUnits computeUnits = {}, PocketTtsModelStore::ModelLoader loader = {});

  bool isAvailable() const { return m_initialized; }
  PocketTtsLanguage language() const { return m_language; }
  Result<void> initialize();
  // Loads the pack already in `languageRoot` without downloading (for packs placed by hand).
  Result<void> initializeFrom(const std::filesystem::path& languageRoot);

  Result<std::vector<uint8_t>> synthesize(const std::string& text, const std::optional<std::string>& voice = {},
                                          float temperature = PocketTtsConstants::temperature, bool deEss = false,
                                          int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
  Result<std::vector<uint8_t>> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                          float temperature = PocketTtsConstants::temperature, bool deEss = false,
                                          int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
  Result<PocketTtsSynthesizer::SynthesisResult> synthesizeDetailed(
      const std::string& text, const std::optional<std::string>& voice = {},
      float temperature = PocketTtsConstants::temperature, bool deEss = false,
      int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
  Result<std::unique_ptr<PocketTtsFrameStream>> synthesizeStreaming(
      const std::string& text, const std::optional<std::string>& voice = {},
      float temperature = PocketTtsConstants::temperature,
      int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
  Result<std::unique_ptr<PocketTtsFrameStream>> synthesizeStreaming(
      const std::string& text, const PocketTtsVoiceData& voiceData, float temperature = PocketTtsConstants::temperature,
      int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
  // Replaces the file with the WAV data through a temporary name.
  Result<void> synthesizeToFile(const std::string& text, const std::filesystem::path& output,
                                const std::optional<std::string>& voice = {},
                                float temperature = PocketTtsConstants::temperature, bool deEss = false,
                                int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);

  // A started session for queued texts; the caller's seed (if any) is passed on.
  Result<std::shared_ptr<PocketTtsSession>> makeSession(const std::optional<std::string>& voice = {},
                                                        float temperature = PocketTtsConstants::temperature,
                                                        std::optional<uint64_t> seed = std::nullopt);
  Result<std::shared_ptr<PocketTtsSession>> makeSession(const PocketTtsVoiceData& voiceData,
                                                        float temperature = PocketTtsConstants::temperature,
                                                        std::optional<uint64_t> seed = std::nullopt);

  // Voice cloning works before initialize(): it loads only the Mimi encoder.
  bool isVoiceCloningAvailable() const { return m_store.isMimiEncoderAvailable(); }
  Result<PocketTtsVoiceData> cloneVoice(const std::filesystem::path& audioFile);
  Result<PocketTtsVoiceData> cloneVoice(const std::vector<float>& samples);
  Result<void> saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) const {
    return PocketTtsVoiceCloner::saveVoice(voice, file);
  }
  Result<PocketTtsVoiceData> cloneVoiceToFile(const std::filesystem::path& audioFile,
                                              const std::filesystem::path& voiceFile);
  Result<PocketTtsVoiceData> loadClonedVoice(const std::filesystem::path& file) const {
    return PocketTtsVoiceCloner::loadVoice(file);
  }
  PocketTtsModelStore& store() { return m_store; }

  void setDefaultVoice(std::string voice);
  // A fixed seed for every following call; nullopt returns to a fresh seed per call.
  void setSeed(std::optional<uint64_t> seed);
  void cleanup() { m_initialized = false; }

 private:
  Result<void> checkInitialized() const;
  std::optional<uint64_t> nextSeed();
  std::string voiceOr(const std::optional<std::string>& voice);

  PocketTtsModelStore m_store;
  const PocketTtsLanguage m_language;
  std::atomic<bool> m_initialized{false};
  std::mutex m_mutex;
  std::string m_defaultVoice;
  std::optional<uint64_t> m_seed;
  std::mt19937_64 m_seeds{std::random_device{}()};
};

}  // namespace sonvexa::tts
