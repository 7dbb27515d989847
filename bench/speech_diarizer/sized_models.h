#pragma once

#include <filesystem>

namespace sonvexa::diarizer::bench {

// Offline bundles with the real models' interfaces and parameter counts, random weights:
// segmentation ≈ 1.45 M (framing projection, four bidirectional LSTM layers of 128, two linear
// layers; 32 windows of 10 s per prediction), an 80-band FBANK, a 1-D convolutional embedding
// of ≈ 6.6 M parameters with weighted statistics pooling, and PLDA 256 → 128.
void writeSizedModels(const std::filesystem::path& folder);

}  // namespace sonvexa::diarizer::bench
