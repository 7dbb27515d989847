#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"
#include "speech/models/model_variants.h"

namespace sonvexa::asr {

using models::CanaryPrecision;

struct CanaryConfig {
  static constexpr int sampleRate = 16000;
  static constexpr int maxSamples = 240000;
  static constexpr double chunkOverlapSeconds = 3.0;
  static constexpr int chunkOverlapSamples = 48000;
  static constexpr int melDim = 128;
  static constexpr int melFrames = 1501;
  static constexpr int encoderHidden = 1024;
  static constexpr int encoderFrames = 188;
  static constexpr int maxDecoderSteps = 128;
  static constexpr int vocabSize = 16384;
  static constexpr int eosId = 3;
  static constexpr int padId = 2;
  static constexpr int bosId = 4;
  static constexpr std::array<std::int32_t, 10> promptEnTranscribePnc{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
};

// The id-to-piece vocabulary: a JSON object of decimal ids to pieces; other keys are skipped.
struct CanaryTokenizer {
  std::map<std::int64_t, std::string> idToToken;
  static Result<CanaryTokenizer> load(const std::filesystem::path& vocabPath);
};

struct CanaryModels {
  std::shared_ptr<const Model> preprocessor, encoder, decoder, projection;
  CanaryTokenizer tokenizer;

  static std::string encoderName(CanaryPrecision p);
  static std::string decoderName(CanaryPrecision p);
  static ComputeUnits computeUnits(CanaryPrecision p);
  static std::filesystem::path defaultCacheDirectory();
  static std::set<std::string> requiredModels(CanaryPrecision p);
  // Every required file is there and whole: compiled bundles complete (no partial file, no
  // empty file) and a non-empty vocabulary. A truncated download does not pass.
  static bool modelsExist(const std::filesystem::path& folder, CanaryPrecision p);
  static Result<std::filesystem::path> download(CanaryPrecision p, bool force = false,
                                                const models::ProgressHandler& progress = {});
  static Result<CanaryModels> load(const std::filesystem::path& folder, CanaryPrecision p);
  // Through the repository's load-with-recovery policy: a bundle that fails to load is deleted,
  // fetched again and loaded once more.
  static Result<CanaryModels> downloadAndLoad(CanaryPrecision p, const models::ProgressHandler& progress = {});
};

// Joins two token lists on their longest common run (from the last `maxOverlap` tokens of the
// first and the first `maxOverlap` of the second) when it is at least `minOverlap` long.
std::vector<std::int64_t> mergeTokenRuns(const std::vector<std::int64_t>& existing,
                                         const std::vector<std::int64_t>& incoming, std::size_t maxOverlap,
                                         std::size_t minOverlap);

// Removes every "<|...|>" marker (the "<\|[^|]*\|>" pattern); nothing else changes.
std::string removeModelMarkers(const std::string& text);

class CanaryManager {
 public:
  CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);
  static Result<std::unique_ptr<CanaryManager>> load(CanaryPrecision p, const models::ProgressHandler& progress = {});

  Result<std::string> transcribe(const std::filesystem::path& audioFile);
  Result<std::string> transcribe(std::span<const float> audio);
  Result<std::vector<std::int64_t>> transcribeWindow(std::span<const float> window);
  std::string decodeText(const std::vector<std::int64_t>& tokens) const;

  // The decoder's token buffer: the last extent of its "input_ids", 128 when not declared.
  std::int64_t decoderLength() const;

 private:
  Result<std::vector<std::int64_t>> windowTokens(std::span<const float> window);
  CanaryModels m_models;
  std::vector<std::int32_t> m_prompt;
  std::mutex m_lock;
};

}  // namespace sonvexa::asr
