#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/asr/asr_types.h"
#include "speech/asr/tdt_state.h"
#include "speech/asr/token_filters.h"
#include "speech/asr/vocabulary/phrase_boost.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model.h"

namespace sonvexa::asr {

// Frame-by-frame access to a [1, H, T] or [1, T, H] float32 encoder output. Validated once; each
// copy is pointer arithmetic and one move (or a strided loop), without allocation.
class EncoderFrameView {
 public:
  // Fails with ProcessingFailed naming the bad shape, batch, hidden size, frame count or type.
  static Result<EncoderFrameView> make(const MultiArray& encoderOutput, int validLength, int expectedHiddenSize);

  int hiddenSize() const { return m_hiddenSize; }
  int count() const { return m_count; }
  int timeAxis() const { return m_timeAxis; }
  int hiddenAxis() const { return m_hiddenAxis; }
  std::int64_t timeStride() const { return m_timeStride; }
  std::int64_t hiddenStride() const { return m_hiddenStride; }

  // Copies frame `index` to `destination`, consecutive values `destinationStride` apart; fails
  // with ProcessingFailed for an index outside [0, count) and leaves the destination unchanged.
  Result<void> copyFrame(int index, float* destination, std::int64_t destinationStride) const;

 private:
  int m_hiddenSize = 0;
  int m_count = 0;
  MultiArray m_array;
  int m_timeAxis = 2;
  int m_hiddenAxis = 1;
  std::int64_t m_timeStride = 0;
  std::int64_t m_hiddenStride = 0;
  std::int64_t m_timeBaseOffset = 0;
  const float* m_base = nullptr;
};

// Copies a decoder projection ([1, 1, 640] or [1, 640, 1] float32) into a [1, 640, 1] float32
// step array, made when `destination` is null. Layout faults fail with ProcessingFailed.
Result<MultiArray> prepareDecoderStep(const MultiArray& projection, const MultiArray* destination);

// The joint network's input, offered over two arrays that are rewritten in place between
// predictions.
class ReusableJointInputProvider : public FeatureProvider {
 public:
  ReusableJointInputProvider(MultiArray encoderStep, MultiArray decoderStep);
  std::vector<std::string> featureNames() const override;
  const FeatureValue* featureValue(std::string_view name) const override;
  const MultiArray& encoderStep() const { return m_encoderStep; }
  const MultiArray& decoderStep() const { return m_decoderStep; }

 private:
  MultiArray m_encoderStep;
  MultiArray m_decoderStep;
  FeatureValue m_encoderValue;
  FeatureValue m_decoderValue;
};

struct JointDecisionResult {
  int tokenId = 0;
  float tokenProbability = 0;
  int durationBin = 0;
  std::optional<std::vector<int>> topKIds;
  std::optional<std::vector<float>> topKLogits;
};

// The two per-step model calls and their output checks.
struct TdtModelInference {
  PredictionOptions options;

  // Runs the prediction network on `token`; the state's arrays take the new LSTM state and the
  // "decoder" output is returned ("Invalid decoder output" when missing).
  Result<MultiArray> runDecoderStep(const Model& decoder, int token, MultiArray& targets,
                                    const MultiArray& targetLength, TdtDecoderState& state) const;
  // Copies encoder frame t into the provider's encoder step and runs the joint network.
  Result<JointDecisionResult> runJointDecision(int t, const EncoderFrameView& view, const Model& joint,
                                               const ReusableJointInputProvider& provider, float* encoderStepData,
                                               std::int64_t destinationStride, bool includeTopK) const;
};

Result<std::optional<std::vector<int>>> readInt32Array(const DictionaryFeatureProvider& out, std::string_view name);
Result<std::optional<std::vector<float>>> readFloat32Array(const DictionaryFeatureProvider& out, std::string_view name);

// How one window is decoded within its recording.
struct DecodeContext {
  int carryAdjustment = 0;
  bool isFinal = false;
  int frameOffset = 0;
  std::optional<Language> language;
  std::shared_ptr<const vocabulary::PhraseBoost> phraseBoost;
  std::optional<int> emitFromFrame;
  std::optional<int> startFrame;
  std::stop_token stop;
};

// Greedy decoding of a token-and-duration transducer over one window's encoder frames.
class TdtDecoder {
 public:
  explicit TdtDecoder(AsrConfig config) : m_config(std::move(config)) {}

  // Advances `state` in place. Errors: the view, step and joint messages, "Duration bin index
  // out of range: ", model failures unchanged and Cancelled when the stop token fires; after
  // an error the state must be treated as spent.
  Result<TdtHypothesis> decode(const MultiArray& encoderOutput, int validFrames, int audioFrames,
                               const Model& decoderModel, const Model& jointModel, TdtDecoderState& state,
                               const DecodeContext& context, const Vocabulary* vocabulary,
                               const std::set<int>* punctuationTokenIds) const;

  const AsrConfig& config() const { return m_config; }

 private:
  AsrConfig m_config;
  TdtModelInference m_inference;
};

}  // namespace sonvexa::asr
