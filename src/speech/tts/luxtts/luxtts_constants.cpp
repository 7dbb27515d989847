/*
 * Turns a LuxTTS error case and up to two pieces of detail into a readable message and a failure
 * value ready to return. luxTtsDegenerateDuration() goes through luxTtsFailure(), which gets its
 * wording from describe().
 */
#include "speech/tts/luxtts/luxtts_constants.h"

namespace sonvexa::tts {

// The meaning of the two strings depends on the case: for degenerateDuration they are the two
// counts, while most other cases ignore the second.
std::string describe(LuxTtsError e, const std::string& text, const std::string& underlying) {
  switch (e) {
    case LuxTtsError::downloadFailed: return "LuxTTS model download failed: " + text;
    case LuxTtsError::modelFileNotFound: return "LuxTTS model file not found: " + text;
    case LuxTtsError::corruptedModel: return "LuxTTS model " + text + " failed to load: " + underlying;
    case LuxTtsError::tokenizerFailed: return "LuxTTS tokenizer failure: " + text;
    case LuxTtsError::invalidPromptAudio: return "LuxTTS prompt audio invalid: " + text;
    case LuxTtsError::inputTooLong: return "LuxTTS input exceeds the model's fixed shape bucket: " + text;
    case LuxTtsError::degenerateDuration:
      return "LuxTTS duration estimate is degenerate: features length " + text + " < token count " + underlying +
             " yields < 1 frame per token, which would collapse every frame onto the pad slot (prompt too short "
             "or too many tokens)";
    case LuxTtsError::inferenceFailed: return "LuxTTS inference failed at " + text + ": " + underlying;
    case LuxTtsError::notInitialized: return "LuxTTS is not initialized. Call initialize() first.";
  }
  // Reached only by a value that matches no enumerator.
  return "LuxTTS failure";
}

Unexpected luxTtsFailure(LuxTtsError e, const std::string& text, const std::string& underlying) {
  // The second detail takes precedence over the first as the failure's last argument, when there
  // is one.
  return fail(e, describe(e, text, underlying), underlying.empty() ? text : underlying);
}

// Does no comparison itself; the caller decides that the estimate is too short. With 40 and 55 the
// message reads "features length 40 < token count 55".
Unexpected luxTtsDegenerateDuration(int featuresLength, int tokensCount) {
  return luxTtsFailure(LuxTtsError::degenerateDuration, std::to_string(featuresLength), std::to_string(tokensCount));
}

}  // namespace sonvexa::tts
