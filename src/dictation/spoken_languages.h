#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::dictation {

// A dictation language as the pickers offer it.
struct OfferedLanguage {
  std::string code;
  std::string name;
  bool operator==(const OfferedLanguage&) const = default;
};

// The 13 dictation languages on offer, in picker order.
const std::vector<OfferedLanguage>& offeredLanguages();

// The languages the user also speaks besides `main`, read from the setting "dictationAlsoSpeak"
// (codes separated by commas): offered codes only, each once, never the main one. Codes are
// matched exactly, so "en, de" gives only "en".
std::vector<std::string> alsoSpokenLanguages(const std::optional<std::string>& setting, std::string_view main);

// The offered languages with the user's own first (the main one, then the also-spoken ones),
// then the others in picker order.
std::vector<OfferedLanguage> languageChoices(std::string_view main, const std::vector<std::string>& also);

// The speech models the languages need, each once, in the languages' order.
std::vector<std::string> speechModelIDs(const std::vector<std::string>& languages);

// The speech models to fetch, in order: the main language's, then those of the also-spoken
// languages, each once (the ten languages of one model add a single entry).
std::vector<std::string> modelDownloadOrder(std::string_view main, const std::vector<std::string>& also);

// The models the also-spoken languages need beyond the selected one; the caller keeps those not
// installed to offer their download.
std::vector<std::string> extraSpeechModelIDs(std::string_view main, const std::vector<std::string>& also,
                                             std::string_view selected);

}  // namespace dorvu::dictation
