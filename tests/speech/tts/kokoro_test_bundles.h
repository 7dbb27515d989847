#pragma once
// Tiny stage bundles with the exact names, types and shapes of the seven Kokoro stages, whose
// outputs are known: the predicted duration of a token is its id times `durationScale` divided
// by the speed, the alignment gives one frame per duration unit, and the audio holds 600
// samples per frame, each half the mean of the chosen voice row's timbre half.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sonvexa::tts::testing {

struct StageBundleOptions {
  double durationScale = 1.0;
  bool postAlbertWithoutD = false;  // a broken postAlbert stage that lacks its "d" output
  int width = 1;                    // rows of the aligned tensors
  // Benchmarks: every stage also runs layers of the real model's widths whose parameters add up
  // to the real 82 M (text stages once per token, frame stages once per frame), folded into the
  // outputs with a zero weight so the known outputs stay as they are.
  bool realSize = false;
};

void writeStageBundles(const std::filesystem::path& folder, const StageBundleOptions& options = {});
void writeRealSizeStageBundles(const std::filesystem::path& folder, const StageBundleOptions& options);
// vocab.json with the given symbol ids.
void writeVocab(const std::filesystem::path& file, const std::map<std::string, int>& ids);
// A voice pack whose row r holds (r + 1) / 1024 in its timbre half and -(r + 1) / 1024 in its
// prosody half, plus `offset`.
std::vector<float> voicePackValues(float offset = 0.0f);
void writeVoicePack(const std::filesystem::path& file, float offset = 0.0f);
std::string voicePackBytes(float offset = 0.0f);
// A whole repository folder: seven stages, vocab.json and the default voice at `voiceFile`.
void writeRepository(const std::filesystem::path& folder, const std::map<std::string, int>& vocab,
                     const std::string& voiceFile = "af_heart.bin", const StageBundleOptions& options = {});
// The English word model's two networks, as G2PEncoder.mlmodelc and G2PDecoder.mlmodelc in
// `folder`: the decoder answers, at each step, the encoder's next input id (read through the
// position ids and only while the causal mask is right), out of `vocabulary` ids.
void writeWordModelBundles(const std::filesystem::path& folder, int vocabulary = 16);
// The whole word model (both networks and g2p_vocab.json) in `folder`: it spells a word of the
// letters a to d as those letters.
void writeWordModel(const std::filesystem::path& folder);
// Samples the test stages give for a voice row (0-based).
float expectedSample(int row, float offset = 0.0f);

// The pieces of a model program's text: the flexible input shapes of `inputs` (name, rank) and
// the program around a body.
std::string flexible(const std::vector<std::pair<std::string, int>>& inputs);
std::string program(const std::string& params, const std::string& attributes, const std::string& body,
                    const std::string& outputs);

}  // namespace sonvexa::tts::testing
