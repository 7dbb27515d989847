#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sonvexa::asr::testing {

// Frame energy above this mean square (in float samples) counts as speech in the tiny models.
inline constexpr double kSpeechMeanSquare = 6e-6;

// The tiny SenseVoice pair and its vocabulary in `folder`:
// - "SenseVoicePreprocessor": waveform [1, N] → features [1, N/960, 560], column 0 the log
//   energy of 300 ms around each 60 ms frame (so short gaps inside a sentence stay speech);
// - `encoderName`: speech at the five bucket lengths, speech_lengths, language and textnorm →
//   ctc_logits [1, B + 4, 8]: the four query frames name the language (id 1 + language),
//   "<|NEUTRAL|>", "<|Speech|>" and the text normalisation (id textnorm − 10), then per frame
//   "▁speech" when it is loud, else blank;
// - "vocab.json": <blank>, <|en|>, <|zh|>, <|NEUTRAL|>, <|Speech|>, <|woitn|>, ▁speech, <|withitn|>.
void writeSenseVoiceModels(const std::filesystem::path& folder, const std::string& encoderName = "SenseVoiceSmall");

// The tiny Paraformer set in `folder`: the same energy preprocessor (60 ms frames); an encoder
// whose channels 0 and 1 are the speech gate of the frame and of the frame before; CIF weights
// relu(gate − previous gate), so each speech stretch adds up to one token; a decoder whose
// token rows are "你@@", "▁好", then "世界"; and "vocab.json" (<blank>, <s>, </s> first).
void writeParaformerModels(const std::filesystem::path& folder, const std::string& encoderName = "ParaformerEncoder",
                           const std::string& decoderName = "ParaformerDecoder");

// The tiny Canary set for `precision` ("fp16", "int8" or "int4" bundle names) in `folder`:
// the preprocessor's 10 ms log energies, an encoder whose [1, 1024, 188] half-float output
// is the speech gate of each 80 ms frame, a decoder whose hidden state holds the used length
// and the count of speech frames, and a projection that, when speech was heard, says
// "▁Hello" after the ten-token prompt, then "▁world.", then the end token. The vocabulary
// also holds a language marker "<|en|>" (id 64).
void writeCanaryModels(const std::filesystem::path& folder, const std::string& precision = "fp16");

// The tiny Cohere pair and vocabulary in `folder`: an encoder giving the speech gate of each
// group of eight mel frames as hidden_states [1, 438, 8], and a cache-external decoder (file of
// variant v2) with half-float caches that counts its steps in k_cache_0 (one mark per position)
// and, after the prompt, writes "▁la" and "▁li" in turn while steps × `framesPerToken` stay
// below the number of unmasked speech frames, then the end token.
void writeCohereModels(const std::filesystem::path& folder, double framesPerToken = 4.0);

// The tiny option scorer "cua_s1_forms_fp16_options32.mlmodelc" in `folder`: the logit of an
// option is minus the difference between the context's and the option's byte counts, −10000
// for padding rows; the probabilities are their softmax. With `contextShape` other inputs or
// shapes can be declared for the model check.
void writeOptionScorer(const std::filesystem::path& folder, int contextLength = 224);

// Speech fixture built with espeak-ng and sox (two sentences with silence around them):
// folder/speech.wav at 16 kHz mono. False when the tools are missing or fail.
bool haveSpeechTools();
bool makeSpeech(const std::filesystem::path& folder);
// The two speech stretches of the fixture in seconds (start, end).
std::vector<std::pair<double, double>> speechStretches(const std::filesystem::path& folder);

void writeText(const std::filesystem::path& file, const std::string& text);

}  // namespace sonvexa::asr::testing
