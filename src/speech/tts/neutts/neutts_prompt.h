#pragma once
// The prompt the NeuTTS-2E language model reads: speaker transcript, optional emotion token, the
// text, then the speaker's reference codes as speech tokens; and the way back from generated
// tokens to codec codes.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"
#include "speech/tts/neutts/neutts_tokenizer.h"

namespace sonvexa::tts {

namespace NeuTtsPrompt {

inline constexpr std::string_view textPromptStart = "<|TEXT_PROMPT_START|>";
inline constexpr std::string_view textPromptEnd = "<|TEXT_PROMPT_END|>";
inline constexpr std::string_view speechGenerationStart = "<|SPEECH_GENERATION_START|>";
inline constexpr std::string_view speechGenerationEnd = "<|SPEECH_GENERATION_END|>";
inline constexpr std::string_view speechZero = "<|speech_0|>";

// A built-in speaker's reference recording as codec codes, with its transcript.
struct SpeakerReference {
  std::vector<int> codes;
  std::string text;
  bool operator==(const SpeakerReference&) const = default;
};

// Reads "codes" (integers) and "text" (a string), both required; other keys are ignored.
// Fails with InvalidSpeakerSample naming what is wrong.
Result<SpeakerReference> parseSpeakerReference(std::string_view json);
Result<SpeakerReference> loadSpeakerReference(const std::filesystem::path& file);
std::string encodeSpeakerReference(const SpeakerReference& reference);

// Curly quotes become straight ones, then NFKC.
std::string normalize(std::string_view text);

// Token ids: TEXT_PROMPT_START, transcript and text tokens (with the emotion token between them
// unless neutral), TEXT_PROMPT_END, SPEECH_GENERATION_START, the reference codes as speech tokens.
// Fails with UnknownEmotion, MissingSpecialToken or PromptTooLong (over 768 tokens).
Result<std::vector<int>> build(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                               const SpeakerReference& reference, std::string_view emotion);

// Codec codes of the generated tokens: those in the speech range, offset by speech_0.
Result<std::vector<int>> speechCodes(const std::vector<int>& tokens, const NeuTtsBpeTokenizer& tokenizer);

}  // namespace NeuTtsPrompt

}  // namespace sonvexa::tts
