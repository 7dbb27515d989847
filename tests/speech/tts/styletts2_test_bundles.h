#pragma once
// Compiled StyleTTS2 stage bundles for the CPU runtime, with the real feature names, types and
// shapes. Each stage runs chains of linear layers over its rows (tokens, positions or frames)
// whose result is folded into its outputs with a zero weight, so the outputs stay simple:
// every token lasts `framesPerToken` frames, the style passes through, and the waveform has 300
// samples per frame. With the default widths the stages are tiny; the benchmark passes widths
// of the sizes it argues for.
#include <filesystem>
#include <vector>

namespace sonvexa::tts::styletts2_test {

struct BundleWidths {
  int textChannels = 8;     // G: text encoder channels
  int bertHidden = 8;       // Hb
  int dEnChannels = 8;      // C
  int prosodyChannels = 8;  // Cd
  int framesPerToken = 2;   // durations come out as this many frames
  // Hidden layers per stage (each a pair of widths, applied `repeats` times).
  std::vector<int> textLayers = {8, 16, 8};
  int textRepeats = 1;
  std::vector<int> bertLayers = {8, 16, 8};
  int bertRepeats = 1;
  std::vector<int> refLayers = {8, 16, 8};
  std::vector<int> samplerLayers = {8, 16, 8};
  int samplerRepeats = 1;
  std::vector<int> durationLayers = {8, 16, 8};
  std::vector<int> f0Layers = {8, 16, 8};
  std::vector<int> decoderPreLayers = {8, 16, 8};
  std::vector<int> decoderLayers = {8, 16, 8};
  int decoderRepeats = 1;
};

// The eight default bundles and the three buckets' BERT and sampler bundles in `folder`.
void writeCompiledStages(const std::filesystem::path& folder, const BundleWidths& widths = {});

}  // namespace sonvexa::tts::styletts2_test
