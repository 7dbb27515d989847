/*
 * Supplies the language tables of the engine and builds its errors. Each public maker composes a
 * full sentence for the user and hands it, with its enum case and a short detail, to make, which
 * forwards them to Error::of. What the detail holds differs by case, so code that reads it must
 * know which case it has.
 */
#include "speech/tts/supertonic3/supertonic3_constants.h"

namespace sonvexa::tts {

namespace Supertonic3Constants {
const std::vector<std::string>& availableLanguages() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // The order here is the order in which unsupportedLanguage lists the codes.
  static const std::vector<std::string> codes{"en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et",
                                              "fi", "fr", "hi", "hr", "hu", "id", "it", "lt", "lv", "nl", "pl",
                                              "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
  return codes;
}
// The manager gives these languages the shorter chunk limit of 57 instead of 70. Both codes also
// appear in availableLanguages.
const std::set<std::string>& cjkLanguages() {
  static const std::set<std::string> codes{"ko", "ja"};
  return codes;
}
}  // namespace Supertonic3Constants

namespace Supertonic3Errors {
namespace {
Error make(Supertonic3Error kind, std::string message, std::string detail) {
  return Error::of(kind, std::move(message), std::move(detail));
}
}  // namespace

std::string formatDims(const std::vector<int64_t>& dims) {
  std::string out = "[";
  // The separator goes before every element but the first, so an empty list gives "[]".
  for (size_t i = 0; i < dims.size(); ++i) out += (i ? ", " : "") + std::to_string(dims[i]);
  return out + "]";
}

Error modelFileNotFound(const std::string& name) {
  return make(Supertonic3Error::ModelFileNotFound, "Supertonic3 model file not found: " + name, name);
}
Error corruptedModel(const std::string& name, const std::string& underlying) {
  // The detail is the underlying reason; the file name is found only in the message.
  // modelFileNotFound keeps the name instead.
  return make(Supertonic3Error::CorruptedModel,
              "Supertonic3 model appears corrupted: " + name + " (" + underlying + ")", underlying);
}
Error downloadFailed(const std::string& text) {
  return make(Supertonic3Error::DownloadFailed, "Supertonic3 download failed: " + text, text);
}
Error unsupportedLanguage(const std::string& code) {
  std::string list;
  // The list is joined from the table on each call, so the message follows any change to the
  // table. It starts "en, ko, ja", and the detail holds only the rejected code.
  for (const auto& c : Supertonic3Constants::availableLanguages()) list += (list.empty() ? "" : ", ") + c;
  return make(Supertonic3Error::UnsupportedLanguage,
              "Supertonic3 unsupported language '" + code + "'. Available: " + list, code);
}
Error voiceStyleLoadFailed(const std::string& path, const std::string& underlying) {
  return make(Supertonic3Error::VoiceStyleLoadFailed,
              "Supertonic3 voice style load failed at " + path + ": " + underlying, underlying);
}
// Both shapes go into the message as text, while the detail names the component that did not fit.
Error voiceStyleShapeMismatch(const std::string& component, const std::vector<int64_t>& expected,
                              const std::vector<int64_t>& got) {
  return make(Supertonic3Error::VoiceStyleShapeMismatch,
              "Supertonic3 voice style " + component + " shape mismatch: expected " + formatDims(expected) + ", got " +
                  formatDims(got),
              component);
}
Error unicodeIndexerLoadFailed(const std::string& text) {
  return make(Supertonic3Error::UnicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + text,
              text);
}
Error configLoadFailed(const std::string& text) {
  return make(Supertonic3Error::ConfigLoadFailed, "Supertonic3 tts.json load failed: " + text, text);
}
// The detail stays empty, so the two numbers can be read only from the message.
Error textTooLong(int64_t charCount, int64_t maxLength) {
  return make(Supertonic3Error::TextTooLong,
              "Supertonic3 input chunk has " + std::to_string(charCount) + " chars; max chunk length is " +
                  std::to_string(maxLength) + ".",
              {});
}
Error inferenceFailed(const std::string& stage, const std::string& underlying) {
  // The detail is the stage, not the underlying text, so a caller can tell which model failed
  // without parsing the message.
  return make(Supertonic3Error::InferenceFailed, "Supertonic3 " + stage + " inference failed: " + underlying, stage);
}
Error invalidTensorShape(const std::string& stage, const std::string& expected, const std::string& got) {
  return make(Supertonic3Error::InvalidTensorShape,
              "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got, stage);
}
Error notInitialized() {
  return make(Supertonic3Error::NotInitialized,
              "Supertonic3 manager has not been initialized. Call initialize() first.", {});
}
Error emptyText() {
  return make(Supertonic3Error::EmptyText, "Supertonic3 received empty text after normalization.", {});
}
Error invalidArgument(const std::string& text) {
  return make(Supertonic3Error::InvalidArgument, "Supertonic3 invalid argument: " + text, text);
}
}  // namespace Supertonic3Errors

}  // namespace sonvexa::tts
