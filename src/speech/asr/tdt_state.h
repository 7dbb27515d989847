#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "speech/foundation/ml/feature_provider.h"
#include "speech/foundation/ml/multi_array.h"
#include "speech/foundation/result.h"

namespace sonvexa::asr {

// Width of the prediction network's state and projection.
inline constexpr int kDecoderWidth = 640;

// The prediction network's recurrent state plus what lets the next window continue where the
// last one stopped. The arrays are handles: copying the value shares them, and a decode advances
// them in place, so a state that must survive a decode is copied with `copy()` first.
struct TdtDecoderState {
  MultiArray hiddenState;  // [layers, 1, 640] float32
  MultiArray cellState;
  std::optional<int> lastToken;
  std::optional<MultiArray> predictorOutput;
  std::optional<int> timeJump;
  std::int64_t phraseBoostState = 0;  // node of the phrase-boost trie

  // A zeroed state. An allocation failure (or a layer count no array can hold) comes back as an
  // error; nothing here stops the process.
  static Result<TdtDecoderState> make(int decoderLayers);
  // Independent arrays with the same values; the cached predictor output is not carried over,
  // so the first decode of the copy runs the decoder for `lastToken` again.
  Result<TdtDecoderState> copy() const;
  // Takes "h_out" and "c_out" of one decoder prediction into the state's own arrays; a missing
  // output leaves its array as it was.
  void update(const DictionaryFeatureProvider& outputs);
  // Zero arrays and no carried context, keeping the arrays.
  void reset();
};

struct TdtHypothesis {
  float score = 0;
  std::vector<int> ySequence;
  std::optional<TdtDecoderState> decState;
  std::vector<int> timestamps;
  std::vector<int> tokenDurations;
  std::vector<float> tokenConfidences;
  std::vector<int> suppressedTokens;
  std::vector<int> suppressedTimestamps;
  std::optional<int> lastToken;
};

}  // namespace sonvexa::asr
