#pragma once

#include <memory>

#include "speech/foundation/ml/model.h"

namespace sonvexa::asr::bench {

inline constexpr int kMelBins = 80;
inline constexpr int kMelFrames = 1501;  // 240000 samples at a 160-sample hop, centred
inline constexpr int kEncoderFrames = 188;
inline constexpr int kWidth = 1024;
inline constexpr int kTokenScale = 4;

// Log-mel features of a window, one spectrogram instance per decoding thread.
std::shared_ptr<const Model> melPreprocessor();
// The runtime's synthetic encoder bundle behind the Parakeet encoder's feature names; its hidden
// unit 0 is quantised into token levels that the test joint network reads.
std::shared_ptr<const Model> parakeetEncoder(std::shared_ptr<const Model> compiled);

}  // namespace sonvexa::asr::bench
