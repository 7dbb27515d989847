/*
 * Builds the Error values of the StyleTTS2 engine, pairing a StyleTTS2Error case with a finished
 * sentence for the user. Each factory goes through one private helper, so kind and text are joined
 * in a single place. The factories only build the value; handing it back through fail() is the
 * caller's step.
 */
#include "speech/tts/styletts2/styletts2_constants.h"

namespace sonvexa::tts::StyleTTS2Errors {

namespace {
Error make(StyleTTS2Error kind, std::string message) { return Error::of(kind, std::move(message)); }
// std::string and std::string_view have no common operator+ before C++26, so views are copied into
// strings before joining. The message therefore never points into the caller's buffer.
std::string str(std::string_view s) { return std::string(s); }
}  // namespace

Error modelFileNotFound(std::string_view file) {
  return make(StyleTTS2Error::modelFileNotFound, "StyleTTS2 model file not found: " + str(file));
}
Error corruptedModel(std::string_view model, std::string_view underlying) {
  return make(StyleTTS2Error::corruptedModel,
              "StyleTTS2 model appears corrupted: " + str(model) + " (" + str(underlying) + ")");
}
Error downloadFailed(std::string_view text) {
  return make(StyleTTS2Error::downloadFailed, "StyleTTS2 download failed: " + str(text));
}
Error unsupportedReferenceAudio(std::string_view text) {
  return make(StyleTTS2Error::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + str(text));
}
// Both counts are only printed; the caller has already decided that the text is too long.
Error textTooLong(int64_t tokenCount, int64_t maxLength) {
  return make(StyleTTS2Error::textTooLong, "Text produced " + std::to_string(tokenCount) +
                                               " tokens; StyleTTS2 max bucket holds " + std::to_string(maxLength) +
                                               ".");
}
Error noBucketAvailable(int64_t tokenCount) {
  // The limit is read from the last table entry, so bucketTokenSizes must stay in ascending order
  // for the message to name the largest bucket: 300 tokens report "max bucket = 256".
  return make(StyleTTS2Error::noBucketAvailable,
              "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                  " tokens (max bucket = " + std::to_string(StyleTTS2Constants::bucketTokenSizes.back()) + ").");
}
Error phonemizationFailed(std::string_view text) {
  return make(StyleTTS2Error::phonemizationFailed, "StyleTTS2 phonemization failed: " + str(text));
}
Error inferenceFailed(std::string_view stage, std::string_view underlying) {
  return make(StyleTTS2Error::inferenceFailed, "StyleTTS2 " + str(stage) + " inference failed: " + str(underlying));
}
Error invalidTensorShape(std::string_view stage, std::string_view expected, std::string_view got) {
  return make(StyleTTS2Error::invalidTensorShape,
              "StyleTTS2 " + str(stage) + " tensor shape mismatch: expected " + str(expected) + ", got " + str(got));
}
Error notInitialized() {
  return make(StyleTTS2Error::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first.");
}

}  // namespace sonvexa::tts::StyleTTS2Errors
