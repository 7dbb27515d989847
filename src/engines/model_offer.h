#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dorvu::engines {

// The display name of an offered dictation language ("sv" → "Svenska"); the code itself for
// any other code, matched exactly.
std::string languageName(std::string_view code);

// What a language needs: an installed model serves it, its default model can be downloaded, or
// no catalogue model serves it at all.
struct ModelOffer {
  struct Ready {
    std::string modelId;
    bool operator==(const Ready&) const = default;
  };
  struct Download {
    std::string modelId;
    std::string size;
    bool operator==(const Download&) const = default;
  };
  using Value = std::variant<std::monostate, Ready, Download>;
  using IsInstalled = std::function<bool(std::string_view id)>;

  // `handPlaced`: the usable hand-placed models to consider after the catalogue's; none given:
  // those of the standard folders.
  static Value forLanguage(const std::string& language, const std::string& preferred, const IsInstalled& isInstalled,
                           const std::optional<std::vector<std::string>>& handPlaced = std::nullopt);
  // Title and message of the question before a download.
  static std::pair<std::string, std::string> alertText(const std::string& language, const std::string& modelId,
                                                       const std::string& size, bool forMeeting);
};

// What the row under a language picker shows: nothing unless the language's model can be
// downloaded; then a sentence, and a download button unless that model is already coming.
struct OfferRowContent {
  bool shown = false;
  std::string modelId;
  std::string text;
  std::optional<std::string> button;
  bool operator==(const OfferRowContent&) const = default;
};
OfferRowContent offerRowContent(const std::string& language, const std::string& preferred,
                                const ModelOffer::IsInstalled& isInstalled, bool downloading);

// The installed model to transcribe a language with: the preferred one (of the catalogue, or a
// whisper.cpp file put in place by hand) when it serves the language, else the language's
// default, else the first installed catalogue model that does, else the first hand-placed one
// that does (of `handPlaced`; none given: of the standard folders).
std::optional<std::string> installedModelFor(const std::string& language, const std::string& preferred,
                                             const ModelOffer::IsInstalled& isInstalled,
                                             const std::optional<std::vector<std::string>>& handPlaced = std::nullopt);

}  // namespace dorvu::engines
