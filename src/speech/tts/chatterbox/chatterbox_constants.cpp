/*
 * Builds the engine's error values and holds its two language lists. An Error made here pairs a
 * full sentence for people with a short detail for code: the bare text for the general builder,
 * and "count/limit" for the two length limits, which have builders of their own. The
 * unsupported-language message takes its list from the same set that supportedLanguages returns,
 * so the two cannot drift apart.
 */
#include "speech/tts/chatterbox/chatterbox_constants.h"

#include <cstdio>

namespace sonvexa::tts {

// The set is built on the first call, which C++ makes thread-safe, and the returned reference
// stays valid until the program ends.
const std::set<std::string>& ChatterboxConstants::supportedLanguages() {
  static const std::set<std::string> kSet{"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                          "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
  return kSet;
}

const std::set<std::string>& ChatterboxConstants::unsupportedLanguages() {
  static const std::set<std::string> kSet{"zh", "ja", "he", "ko", "ru"};
  return kSet;
}

namespace {

std::string supportedList() {
  std::string out;
  for (const auto& code : ChatterboxConstants::supportedLanguages()) {  // a std::set iterates sorted
    // The separator goes before each code but the first, so the text reads "ar, da, de" with no
    // comma left at the end.
    if (!out.empty()) out += ", ";
    out += code;
  }
  return out;
}

}  // namespace

// Each sentence quotes the text, so it is given away as the detail only after the switch has
// finished with it.
Error chatterboxError(ChatterboxError kind, std::string text) {
  std::string description;
  switch (kind) {
    case ChatterboxError::DownloadFailed: description = "Chatterbox download failed: " + text; break;
    case ChatterboxError::ModelNotFound: description = "Chatterbox model not found: " + text; break;
    case ChatterboxError::MalformedAsset: description = "Chatterbox asset is malformed: " + text; break;
    case ChatterboxError::UnsupportedLanguage:
      description = "Chatterbox language '" + text +
                    "' is not yet supported by the speech package's text front end "
                    "(needs language-specific text preprocessing). Supported: " +
                    supportedList();
      break;
    // The two length kinds get the generic sentence here; the builders below word them with their
    // counts.
    case ChatterboxError::TextTooLong:
    case ChatterboxError::GenerationTooLong:
    case ChatterboxError::ProcessingFailed: description = "Chatterbox synthesis failed: " + text; break;
  }
  return Error::of(kind, std::move(description), std::move(text));
}

// 300 tokens against a limit of 222 give the detail "300/222".
Error chatterboxTextTooLong(int64_t tokens, int64_t max) {
  std::string description = "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is " +
                            std::to_string(max) +
                            " (the prefill window minus the voice's conditioning); split the text";
  return Error::of(ChatterboxError::TextTooLong, std::move(description),
                   std::to_string(tokens) + "/" + std::to_string(max));
}

Error chatterboxGenerationTooLong(int64_t tokens, int64_t max) {
  char seconds[32];
  // The seconds come from the limit, not from the tokens generated: a limit of 250 at 25 tokens
  // per second prints "10.0". Even the largest int64_t divided by 25 fits the 32 bytes.
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(max) / ChatterboxConstants::speechTokensPerSecond);
  std::string description = "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " +
                            std::to_string(max) + " \u2248 " + seconds +
                            " s of audio (the flow bucket minus the voice's prompt tokens); split the text "
                            "or load ChatterboxNanoOutputCapacity.extended (Nano only)";
  return Error::of(ChatterboxError::GenerationTooLong, std::move(description),
                   std::to_string(tokens) + "/" + std::to_string(max));
}

}  // namespace sonvexa::tts
