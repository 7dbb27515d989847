#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/cleanup_mode.h"
#include "platform/interface_text.h"
#include "platform/result.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::readaloud {

class ReadAloudPlan;

// Before a text is read: whether it is mostly in another language than the chosen target, which
// mode asks the cloud for its translation, and the answer as one outcome: the text to read with
// its language, or the untranslated text and why it is read as written.
class ReadAloudTranslator {
 public:
  enum class Why { localMode, failed };
  struct Outcome {
    std::string text;
    std::optional<std::string> language;  // the target after a translation; none: detect it
    std::optional<Why> why;               // set: read as written, for this reason
    static Outcome read(std::string text, std::optional<std::string> language = std::nullopt) {
      return {std::move(text), std::move(language), std::nullopt};
    }
    static Outcome asWritten(std::string text, Why why) { return {std::move(text), std::nullopt, why}; }
    bool operator==(const Outcome&) const = default;
  };
  struct TargetLanguage {
    std::string code;
    LazyText name;  // looked up where it is shown
  };
  // Swedish, Danish, English, Norwegian, in that order.
  static const std::vector<TargetLanguage>& targetLanguages();
  static std::optional<std::string> savedTargetLanguage(const UserDefaults& defaults);
  // Stores a listed code, else the empty text.
  static void saveTargetLanguage(UserDefaults& defaults, const std::string& code);
  // The listed name of a code, else the code itself.
  static std::string languageName(const std::string& code);
  // The pill's reading-language menu names each language in itself ("Svenska", "Norsk").
  static std::string menuTitle(const std::string& code);
  // True when the target is listed and the language with the most characters of the text's
  // pieces (pieces of unclear language left out) is another one.
  static bool needsTranslation(const ReadAloudPlan& plan, const std::string& text,
                               const std::optional<std::string>& target);
  // The cloud's reply as an outcome: an error reads the untranslated text as written; a reply
  // empty after trimming reads it in its own language; else the reply in the target.
  static Outcome finish(const Result<std::string>& reply, const std::string& source, const std::string& target);
  // The built-in translation mode for Swedish and English; none: the read-aloud task body.
  static std::optional<ai::CleanupMode> modeFor(const std::string& target);
};

}  // namespace dorvu::readaloud
