/*
 * Declares the Paraformer recogniser: its fixed sizes, the loaded set of networks with their
 * vocabulary, the integrate-and-fire step and the manager that ties them together. Callers
 * normally obtain a manager from its static load, which downloads what is needed, and then call
 * one of the transcribe methods. The numeric helpers are free functions that depend on their
 * arguments alone, while the manager keeps the models and a lock. The sizes in the configuration
 * bind the steps to one another, so changing one affects several of them.
 */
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
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"

namespace sonvexa::asr {

struct ParaformerConfig {
  static constexpr int featureDim = 560;
  static constexpr int encoderDim = 512;
  // Must stay in ascending order, because pickEncoderBucket returns the first entry that is large
  // enough.
  static constexpr std::array<int, 5> encoderBuckets{128, 256, 512, 1024, 1800};
  // Also the cap on the frames front keeps, so the larger buckets are not reached through the
  // transcribe methods.
  static constexpr int decoderEncFrames = 512;
  static constexpr int decoderMaxTokens = 128;
  static constexpr int blankId = 0;
  static constexpr int sosId = 1;
  // The highest special id: decoding drops every id up to and including this one.
  static constexpr int eosId = 2;
  static constexpr float cifThreshold = 1.0f;
  static constexpr float cifTailThreshold = 0.45f;
  // buildSegments writes 16000 directly for its window and duration, so the two have to agree.
  static constexpr int sampleRate = 16000;
  static constexpr float waveformScale = 32768.0f;
  static int pickEncoderBucket(int frames);
};

enum class ParaformerPrecision { fp16, int8 };
std::string_view rawValue(ParaformerPrecision p);
std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view raw);

// Holds the networks through shared pointers to const, so copies of this struct share them, while
// each copy has its own vocabulary.
struct ParaformerModels {
  std::shared_ptr<const Model> preprocessor, encoder, cifAlphas, decoder;
  // Token id to piece text. Ids may be missing, so readers look them up with find.
  std::map<std::int64_t, std::string> vocabulary;

  static std::set<std::string> requiredFiles(ParaformerPrecision p);
  static std::filesystem::path defaultCacheDirectory();
  static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision p);
  static Result<std::filesystem::path> download(ParaformerPrecision p, bool force = false,
                                                const models::ProgressHandler& progress = {});
  static Result<ParaformerModels> load(const std::filesystem::path& folder, ParaformerPrecision p);
  static Result<ParaformerModels> downloadAndLoad(ParaformerPrecision p, const models::ProgressHandler& progress = {});
  static Result<std::map<std::int64_t, std::string>> loadVocabulary(const std::filesystem::path& folder);
};

// Times are in seconds from the start of the audio. Equality compares the doubles exactly.
struct TimestampedSegment {
  double startTime = 0;
  double endTime = 0;
  std::string text;
  bool operator==(const TimestampedSegment&) const = default;
};

// Continuous integrate-and-fire: one embedding per time the summed weights reach 1.
struct CifResult {
  // Runs parallel to fireIndices: entry i of both belongs to token i.
  std::vector<std::vector<float>> embeddings;
  // Frame index of each fire; a token completed by the tail weight has the frame count here, which
  // is not a valid frame.
  std::vector<std::int64_t> fireIndices;
};
CifResult cifIntegrateAndFire(const std::vector<std::vector<float>>& frames, const std::vector<float>& alphas);

// Helpers of the timed segments.
std::vector<std::int64_t> firePositions(const std::vector<float>& weights, float threshold);
std::vector<float> frameEnergies(std::span<const float> samples, int sampleRate, double windowSeconds);
std::vector<float> movingAverage(const std::vector<float>& values, int window);
float percentile(const std::vector<float>& values, double p);

// The transcribe methods take the lock; the public step methods and buildSegments are const and do
// not, so calling them directly is not serialised with a running transcription. The mutex also
// makes the object neither copyable nor movable, which is why load returns a unique_ptr.
class ParaformerManager {
 public:
  explicit ParaformerManager(ParaformerModels models) : m_models(std::move(models)) {}
  static Result<std::unique_ptr<ParaformerManager>> load(ParaformerPrecision p,
                                                         const models::ProgressHandler& progress = {});

  Result<std::string> transcribe(const std::filesystem::path& audioFile);
  Result<std::string> transcribe(std::span<const float> audio);
  Result<std::vector<TimestampedSegment>> transcribeWithTimestamps(const std::filesystem::path& audioFile);
  Result<std::vector<TimestampedSegment>> transcribeWithTimestamps(std::span<const float> audio);

  std::vector<TimestampedSegment> buildSegments(const MultiArray& logits, std::int64_t tokenCount,
                                                const std::vector<float>& alphas, std::span<const float> audio) const;
  Result<MultiArray> runPreprocessor(std::span<const float> audio) const;
  Result<MultiArray> runEncoder(const MultiArray& features, std::int64_t validFrames, int bucket) const;
  Result<std::vector<float>> runCifAlphas(const MultiArray& encoderOutput, std::int64_t validFrames) const;
  Result<MultiArray> runDecoder(const std::vector<std::vector<float>>& encoderRows, std::int64_t validFrames,
                                const std::vector<std::vector<float>>& acousticEmbeddings,
                                std::int64_t tokenCount) const;
  std::string decodeText(const MultiArray& logits, std::int64_t tokenCount) const;

 private:
  // What both kinds of transcription need before decoding: one alpha and one encoder row per kept
  // frame, and the tokens already cut to the decoder's limit.
  struct Front {
    std::vector<float> alphas;
    std::vector<std::vector<float>> rows;
    CifResult cif;
  };
  Result<Front> front(std::span<const float> audio) const;
  std::vector<std::int64_t> tokenIds(const MultiArray& logits, std::int64_t tokenCount) const;

  ParaformerModels m_models;
  // Not recursive, so a method that holds it must not call a transcribe method.
  std::mutex m_lock;
};

}  // namespace sonvexa::asr
