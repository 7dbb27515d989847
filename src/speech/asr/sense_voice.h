#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"

namespace sonvexa::asr {

// Constants of the SenseVoice model family.
struct SenseVoiceConfig {
  static constexpr int featureDim = 560;
  static constexpr std::array<int, 5> buckets{128, 256, 512, 1024, 1800};
  static constexpr int numQueryTokens = 4;
  static constexpr int blankId = 0;
  static constexpr std::int32_t defaultLanguage = 0;
  static constexpr std::int32_t defaultTextNorm = 15;
  static constexpr int sampleRate = 16000;
  static constexpr float waveformScale = 32768.0f;
  static constexpr int maxFrames() { return buckets.back(); }
  // The first bucket holding `frames`, 1800 when none does.
  static int pickBucket(int frames);
};

enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };
std::string_view rawValue(SenseVoiceEncoderPrecision p);
// Exact match of "fp16", "int8" or "fp32".
std::optional<SenseVoiceEncoderPrecision> senseVoicePrecisionFromRawValue(std::string_view raw);

using TokenVocabulary = std::map<std::int64_t, std::string>;

struct SenseVoiceModels {
  std::shared_ptr<const Model> preprocessor;
  std::shared_ptr<const Model> encoder;
  TokenVocabulary vocabulary;

  static std::string encoderName(SenseVoiceEncoderPrecision p);
  static ComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision p);
  // The models root: the package's models folder.
  static std::filesystem::path defaultCacheDirectory();
  static std::set<std::string> requiredModels(SenseVoiceEncoderPrecision p);
  // No required file missing (a compiled bundle counts only when complete).
  static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision p);
  static Result<std::filesystem::path> download(SenseVoiceEncoderPrecision p, bool force = false,
                                                const models::ProgressHandler& progress = {});
  // Through the repository's load-with-recovery policy.
  static Result<SenseVoiceModels> downloadAndLoad(SenseVoiceEncoderPrecision p,
                                                  const models::ProgressHandler& progress = {});
  static Result<SenseVoiceModels> load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision p);
  // "vocab.json" as an array of pieces or an object from decimal ids to pieces.
  static Result<TokenVocabulary> loadVocabulary(const std::filesystem::path& folder);
};

struct SenseVoiceTranscription {
  std::string text;
  std::optional<std::string> language;
  std::vector<std::string> tags;
  bool operator==(const SenseVoiceTranscription&) const = default;
};

// Splits a raw CTC text into its "<|name|>" markers and the text without them.
SenseVoiceTranscription splitSenseVoiceMarkers(const std::string& raw);

// Transcribes whole recordings in one pass; calls on one manager run one at a time.
class SenseVoiceManager {
 public:
  SenseVoiceManager(SenseVoiceModels models, std::int32_t language = SenseVoiceConfig::defaultLanguage,
                    std::int32_t textNorm = SenseVoiceConfig::defaultTextNorm);
  static Result<std::unique_ptr<SenseVoiceManager>> load(SenseVoiceEncoderPrecision p,
                                                         const models::ProgressHandler& progress = {});

  Result<std::string> transcribe(const std::filesystem::path& audioFile);
  Result<std::string> transcribe(std::span<const float> audio);
  Result<SenseVoiceTranscription> transcribeDetailed(std::span<const float> audio);

  Result<MultiArray> runPreprocessor(std::span<const float> audio) const;
  // The CTC logits and the number of valid output frames (features + 4).
  Result<std::pair<MultiArray, std::int64_t>> runEncoder(const MultiArray& features) const;
  std::string ctcDecode(const MultiArray& logits, std::int64_t validFrames) const;

 private:
  SenseVoiceModels m_models;
  std::int32_t m_language;
  std::int32_t m_textNorm;
  std::mutex m_lock;
};

}  // namespace sonvexa::asr
