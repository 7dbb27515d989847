#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "speech/foundation/ml/model.h"

namespace sonvexa::vad::testing {

// Thresholds of the tiny energy detectors: a 256 ms chunk (or 10 ms frame) whose mean square
// lies above kSpeechMeanSquare reads as speech.
inline constexpr double kSpeechMeanSquare = 6e-6;

// A Silero-shaped bundle: audio_input [1, 4160], hidden_state and cell_state [1, 128] →
// vad_output [1, 1] (a sigmoid of the chunk's log energy, context samples left out),
// new_hidden_state (hidden halved plus half the probability) and new_cell_state (cell + 1, so
// it counts the chunks it has seen).
void writeSileroBundle(const std::filesystem::path& bundle);

// The FSMN pair: "FsmnVadPreprocessor.mlmodelc" (waveform [1, N], N a multiple of 160 → log
// energy of each 10 ms frame in column 0 of [1, N/160, 400]) and "FsmnVad.mlmodelc" (feats at
// the four bucket lengths → scores [1, B, 2], column 0 the non-speech score).
void writeFsmnBundles(const std::filesystem::path& folder);

// A Silero-shaped model in the process whose probability is the first sample of the chunk
// (audio_input[64]); its hidden state counts the chunks seen. `outputs` renames or drops the
// outputs (default: the three real names).
std::shared_ptr<Model> probabilityEchoModel(std::vector<std::string> outputs = {"vad_output", "new_hidden_state",
                                                                                "new_cell_state"});

// A Silero-shaped model in the process whose probability mixes the chunk, the context before it
// and the carried hidden state: p = 0.4·audio_input[64] + 0.2·audio_input[0] + 0.4·hidden[0];
// the new hidden state is p, the new cell state the cell + 1.
std::shared_ptr<Model> recurrentProbabilityModel();

// Speech fixture built with espeak-ng and sox: speech.wav (16 kHz mono) and the speech stretches
// in seconds. False when the tools are missing.
struct SpeechStretch {
  double start, end;
};
bool haveSpeechTools();
bool makeSpeech(const std::filesystem::path& folder, std::vector<SpeechStretch>& stretches);

}  // namespace sonvexa::vad::testing
