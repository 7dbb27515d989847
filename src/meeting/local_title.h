#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/uuid.h"
#include "storage/transcript.h"

namespace dorvu {
class TranscriptStore;
}

namespace dorvu::meeting {

// A short title for a finished meeting from the local language model, in place of the automatic
// one. A title that names anything the meeting never said is dropped, and a title the user, the
// calendar or the notes gave meanwhile is never replaced.
struct LocalTitle {
  struct Services {
    // The local model's reply, or nothing when it failed or ran out of time. Blocking.
    std::function<std::optional<std::string>(const std::string& system, const std::string& user, int maxTokens,
                                             const nlohmann::json& format, double timeoutSeconds)>
        generate;
    // The English name of a language code for the prompt; nothing for codes the model is not asked in.
    std::function<std::optional<std::string>(const std::string& code)> languageName;
    bool notesOnThisComputer = false;
    // Asked once the reply has come: a cancelled suggestion is not applied.
    std::function<bool()> cancelled;
  };

  static constexpr int kLeastWords = 30;
  static constexpr int kMaxTokens = 40;
  static constexpr double kTimeout = 60;
  static constexpr size_t kPromptCharacters = 6000;
  static constexpr size_t kTitleCharacters = 80;

  // {"type": "object", "properties": {"title": {"type": "string"}}, "required": ["title"]}
  static const nlohmann::json& schema();
  // The system and user texts; nothing for a language without a name.
  static std::optional<std::pair<std::string, std::string>> prompt(
      const Transcript& t, const std::function<std::optional<std::string>(const std::string&)>& languageName);
  // The title of a JSON reply, trimmed of blanks, quotes and closing marks; nothing without one
  // or with more than ten words. At most 80 characters.
  static std::optional<std::string> parse(const std::string& reply);

  // The model's title for a meeting worth one, when it names nothing the meeting never said.
  // Blocking: call it off the main executor.
  static std::optional<std::string> suggestion(const Transcript& t, const Services& services);
  // Puts the title on the stored meeting unless its title was given otherwise meanwhile; true
  // when it did. Main executor.
  static bool apply(TranscriptStore& store, const Uuid& id, const std::string& title);
};

}  // namespace dorvu::meeting
