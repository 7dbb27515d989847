#pragma once

#include <string>

#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

// Failures of the Sortformer models, their state updater and the diarisers built on them.
enum class SortformerError {
  modelLoadFailed,
  preprocessorFailed,
  inferenceFailed,
  invalidState,
  configurationError,
  insufficientChunkLength,
  insufficientPredsLength,
  notInitialized,
  invalidAudioData,
  cancelled,  // the caller's stop token fired before a chunk
};

// The user-facing description: a fixed prefix followed by the text for the cases that carry one.
std::string describe(SortformerError e, const std::string& text = {});
Error sortformerError(SortformerError e, const std::string& text = {});

}  // namespace sonvexa::diarizer
