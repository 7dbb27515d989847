#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "speech/asr/asr_types.h"
#include "speech/foundation/ml/multi_array.h"
#include "speech/streaming/streaming_recognizer_base.h"

namespace sonvexa::streaming {

// Encoder frames of both Nemotron families last 80 ms.
inline constexpr double kNemotronFrameSeconds = 0.08;

// An int32 array of that shape whose first element is `v` (token, length and prompt inputs).
Result<MultiArray> int32Array(const Shape& shape, std::int32_t v);
// The encoder's "mel" of one chunk, [1, f, m]: the carried frames first, the chunk's own from
// column p on, zeros after.
Result<MultiArray> makeEncoderMelInput(const MultiArray& mel, const std::optional<MultiArray>& melCache, std::int64_t f,
                                       std::int64_t m, std::int64_t p);
// The last min(frames, p) frames of the chunk's own spectrogram, carried into the next input.
Result<MultiArray> makeMelCacheTail(const MultiArray& mel, std::int64_t f, std::int64_t p);

// The stream both cache-aware Nemotron recognisers keep between chunks: the encoder caches
// and carried mel frames, the prediction network's state and last token, and the tokens with
// their timings since the last finish. `Config` is the family's geometry (cache shapes, decoder
// size, blank id).
template <class Config>
class NemotronRecognizerBase : public StreamingRecognizerBase {
 public:
  static constexpr int kMaxSymbolsPerFrame = 10;

  using StreamingRecognizerBase::loadModels;
  Config config() const;
  std::int64_t processedChunks() const;
  std::int64_t absoluteFrameBase() const;
  std::vector<asr::TokenTiming> getTokenTimings() const;
  // The text of finish() with the timings of the utterance it closed.
  std::pair<Result<std::string>, std::vector<asr::TokenTiming>> finishWithTokenTimings();
  // Recreates the encoder caches and the decoder state.
  Result<void> resetStates();

 protected:
  using StreamingRecognizerBase::StreamingRecognizerBase;

  // Fresh encoder caches, no carried mel frames, zero decoder state.
  virtual Result<void> resetStatesLocked();
  Result<void> resetEncoderCachesLocked();
  // Zero recurrent state, and the blank as the last token.
  Result<void> resetDecoderStateLocked();
  // A geometry whose encoder input cannot be laid out (no bins or frames, or more carried
  // frames than the input holds) is refused before any tensor is made.
  Result<void> checkEncoderGeometryLocked() const;
  // Forgets audio, tokens and stream position, then the states; a failure of those is logged,
  // never returned, so that a reset always leaves a usable recogniser.
  Result<void> resetLocked() override;
  void releaseStreamStateLocked();
  void appendTokenTimingLocked(std::int64_t id, std::string piece, std::int64_t frame);
  // Ends the utterance: its timings become finishWithTokenTimings()'s, the token lists empty.
  void closeUtteranceLocked();

  Config m_config;
  std::vector<std::int64_t> m_accumulatedTokenIds;
  std::vector<asr::TokenTiming> m_accumulatedTokenTimings;
  std::int64_t m_absoluteFrameBase = 0;
  std::int64_t m_processedChunks = 0;
  std::vector<asr::TokenTiming> m_lastFinishTokenTimings;
  std::optional<MultiArray> m_cacheChannel, m_cacheTime, m_cacheLen, m_melCache, m_hState, m_cState;
  std::int32_t m_lastToken = static_cast<std::int32_t>(Config{}.blankIdx);
};

}  // namespace sonvexa::streaming
