/*
 * Builds the engine's error messages and packs them, with their kind and raw text, into the common
 * Error type.
 */
#include "speech/tts/neutts/neutts_constants.h"

namespace sonvexa::tts {

std::string neuTtsErrorDescription(NeuTtsError kind, std::string_view text) {
  const std::string t(text);
  std::string d;
  // There is no default case, so a new kind needs its own line or its message ends after the
  // prefix. PromptTooLong uses the text as the whole message, and NoSpeechGenerated ignores it.
  switch (kind) {
    case NeuTtsError::UnknownSpeaker:
      d = "Unknown speaker '" + t + "'. Available: " + joinedNames(NeuTtsConstants::speakers);
      break;
    case NeuTtsError::UnknownEmotion:
      d = "Unknown emotion '" + t + "'. Available: " + joinedNames(NeuTtsConstants::emotions);
      break;
    case NeuTtsError::MissingSpecialToken: d = "Special token " + t + " missing from tokenizer vocabulary"; break;
    case NeuTtsError::PromptTooLong: d = t; break;
    case NeuTtsError::MalformedTokenizerJson: d = "Malformed tokenizer.json: " + t; break;
    case NeuTtsError::InvalidSpeakerSample: d = "Invalid speaker sample: " + t; break;
    case NeuTtsError::MissingOutput: d = "Model output '" + t + "' missing or has unexpected type"; break;
    case NeuTtsError::NoSpeechGenerated: d = "The language model produced no speech tokens"; break;
    case NeuTtsError::InvalidCache: d = "Key/value cache does not fit: " + t; break;
    case NeuTtsError::FileError: d = "File error: " + t; break;
    case NeuTtsError::ModelLoadFailed: d = "Model loading failed: " + t; break;
    case NeuTtsError::PredictionFailed: d = "Inference failed: " + t; break;
    case NeuTtsError::DownloadFailed: d = "Download failed: " + t; break;
  }
  return "NeuTTS-2E: " + d;
}

Error neuTtsError(NeuTtsError kind, std::string text) {
  // The description must be built before text is moved. Inside the call below, the unspecified
  // order of argument evaluation could let it read a moved-from string.
  std::string description = neuTtsErrorDescription(kind, text);
  return Error::of(kind, std::move(description), std::move(text));
}

}  // namespace sonvexa::tts
