#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "speech/foundation/ml/model.h"

namespace sonvexa::streaming {

enum class RnntDecoderError { MissingOutput };

// Greedy RNN-transducer decoding of streaming chunks for the end-of-utterance models: stops at
// the model's end-of-utterance token. The prediction network's state and the last token carry
// over from chunk to chunk, so a stream decodes as one sequence. One owner at a time.
class RnntDecoder {
 public:
  static constexpr std::int32_t kBlankId = 1026;
  static constexpr std::int32_t kEouId = 1024;
  static constexpr int kMaxSymbolsPerStep = 2;
  static constexpr int kHiddenSize = 640;
  static constexpr int kLayers = 1;

  struct DecodeResult {
    std::vector<std::int64_t> tokenIds;
    std::vector<std::int64_t> tokenFrames;  // index in the given encoder output
    bool eouDetected = false;
  };

  // A fused model, when given, replaces the two networks (one prediction per step).
  RnntDecoder(std::shared_ptr<const Model> decoderModel, std::shared_ptr<const Model> jointModel,
              std::shared_ptr<const Model> fusedModel = nullptr);

  void resetState();
  // Decodes frames `skipFrames` up to min(T, validOutLen) of a [1, D, T] float output.
  // Fails with MissingOutput naming the first missing output, or with a model's own error.
  Result<DecodeResult> decodeWithEOU(const MultiArray& encoderOutput, std::int64_t timeOffset, std::int64_t skipFrames,
                                     std::optional<std::int64_t> validOutLen);

  std::int32_t lastToken() const { return m_lastToken; }
  const MultiArray& hState() const { return m_hState; }
  const MultiArray& cState() const { return m_cState; }
  bool usesFusedModel() const { return m_fused != nullptr; }

 private:
  struct Step {
    std::int32_t token;
    MultiArray h, c;
  };
  Result<Step> step(const MultiArray& encoderStep) const;
  // The token "token_id" of `tokenOut` names and the state "h_out"/"c_out" of `stateOut`.
  static Result<Step> stepFrom(const DictionaryFeatureProvider& tokenOut, const DictionaryFeatureProvider& stateOut);

  std::shared_ptr<const Model> m_decoder, m_joint, m_fused;
  MultiArray m_hState, m_cState;
  std::int32_t m_lastToken = kBlankId;
};

}  // namespace sonvexa::streaming
