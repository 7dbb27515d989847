/*
 * Turns a SortformerError and an optional detail text into a readable message and a ready-made
 * Error. The last three cases in describe drop the text, yet sortformerError still hands it to
 * Error::of next to the message.
 */
#include "speech/diarizer/sortformer_error.h"

namespace sonvexa::diarizer {

std::string describe(SortformerError e, const std::string& text) {
  switch (e) {
    case SortformerError::modelLoadFailed: return "Failed to load Sortformer model: " + text;
    case SortformerError::preprocessorFailed: return "Preprocessor failed: " + text;
    case SortformerError::inferenceFailed: return "Inference failed: " + text;
    case SortformerError::invalidState: return "Invalid state: " + text;
    case SortformerError::configurationError: return "Configuration error: " + text;
    case SortformerError::insufficientChunkLength: return "Insufficient chunk length: " + text;
    case SortformerError::insufficientPredsLength: return "Insufficient preds length: " + text;
    case SortformerError::notInitialized: return "Sortformer diarizer not initialized. Call initialize() first.";
    case SortformerError::invalidAudioData: return "Invalid audio data provided.";
    case SortformerError::cancelled: return "The diarization was cancelled.";
  }
  // Reached only by a value outside the listed enumerators; with no default case, compilers can
  // warn when a new one is left out.
  return "Sortformer error";
}

Error sortformerError(SortformerError e, const std::string& text) { return Error::of(e, describe(e, text), text); }

}  // namespace sonvexa::diarizer
