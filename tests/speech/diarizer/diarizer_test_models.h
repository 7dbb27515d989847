#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sonvexa::diarizer::testing {

// Voice-band profiles of the test voices (fixtures/voice_profiles.json).
struct VoiceProfiles {
  std::vector<double> mu;                     // mean band shape of the three voices
  std::vector<std::vector<double>> profiles;  // each voice's shape minus mu
  double withinStd = 1;
  double betweenVar = 1;
};
VoiceProfiles loadVoiceProfiles(const std::filesystem::path& json);

// Writes the four offline bundles ("Segmentation", "FBank", "Embedding", "PldaRho") and
// "plda-parameters.json" into `folder`, with the real models' input and output names:
// - FBank: 271-sample Hann frames, power spectrum, 40 log-mel bands → fbank_features [1, 589, 40];
// - Segmentation: speech from smoothed frame energy, the local speaker slot from the nearest
//   smoothed voice-band profile → segments [1, 589, 7] (powerset, no overlap classes);
// - Embedding: the mask-weighted mean band shape minus mu, rotated into 256 values;
// - PldaRho: the inverse rotation scaled to unit within-voice spread (batch 32), psi the
//   between-voice variance in that space.
// Also writes "wespeaker_v2.mlmodelc", the chunked diarizer's embedding model of the same
// construction (waveform [3, 160000], mask [3, 589] → embedding [3, 256]); the chunked diarizer
// takes "Segmentation.mlmodelc" as its segmentation model.
void writeOfflineTestModels(const std::filesystem::path& folder, const VoiceProfiles& profiles);

// An offline Sortformer bundle (mel [1, 128, 3072] fp32 and mel_length [1] int32 →
// speaker_preds [1, 384, 4]) in which speaker k is the sigmoid of the mean log-mel level of the
// three mel bands around toneHz[k] plus `bias`, averaged over each output frame's 8 mel frames.
// `predsName` renames the output (to test a model without the expected one).
void writeOfflineSortformerTestModel(const std::filesystem::path& bundle, const std::vector<double>& toneHz,
                                     double bias, const std::string& predsName = "speaker_preds");

// A small LS-EEND bundle with the real model's inputs and outputs and its metadata under
// "config" (`configJson`, written as given): chunkSize 4, 2 speakers, 16 mel bands, context 2,
// subsampling 2, convDelay 1, 4 units in 2 heads, one encoder and one decoder layer, kernel 3,
// 3 decoder slots. Speaker k is sigmoid(gain × (mean normalised level of the mel band nearest
// toneHz[k] − 1)) over each output frame's two core mel frames. Every state output is its input plus
// one, except dec_scale_new, which adds the number of valid mask entries.
// `probsName` renames the probability output.
std::string lseendTestConfigJson(bool snakeCase = true);
void writeLseendTestModel(const std::filesystem::path& bundle, const std::vector<double>& toneHz, double gain,
                          const std::string& configJson, const std::string& probsName = "probs");

// A streaming Sortformer bundle for the default preset (chunk [1, 112, 128], cache [1, 188, 512],
// FIFO [1, 40, 512] and their int32 lengths). Each chunk frame's embedding starts with its four
// speaker probabilities (speaker k: sigmoid of the mean log-mel level of the three bands around
// toneHz[k] plus 8, over the frame's 8 mel frames), zeros after; speaker_preds are the first four
// values of the valid cache rows, the valid FIFO rows and the chunk rows, in that order, so the
// model reports for stored frames what it reported when they were new. Output names carry
// `suffix` ("" or "_out"); `metadata` is written as creator-defined entries when not empty.
void writeStreamingSortformerTestModel(const std::filesystem::path& bundle, const std::vector<double>& toneHz,
                                       const std::string& suffix = "",
                                       const std::map<std::string, std::string>& metadata = {});

// A monolithic Nemotron 3 bundle for the fast32 preset ("Nemotron3Diarizer_fast32.mlmodelc" in
// `folder`, with a 512-value "learnable_sil_emb.bin" of -1): each encoder frame's embedding
// starts with its eight speaker probabilities (speaker k < toneHz.size(): sigmoid of the mean
// log-mel level of the three bands around toneHz[k] plus 8 over its 8 mel frames; the other
// speakers stay near 0); speaker_preds are the first eight values of the valid cache rows, FIFO
// rows and chunk rows, and speaker_preds_10ms repeats every row eight times.
void writeNemotron3TestModel(const std::filesystem::path& folder, const std::vector<double>& toneHz);

// A PLDA parameters file for a psi vector.
std::string pldaParametersJson(const std::vector<float>& psi);

}  // namespace sonvexa::diarizer::testing
