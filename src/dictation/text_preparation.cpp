#include "dictation/text_preparation.h"

#include "dictionary/replacement_engine.h"
#include "text/dictation_commands.h"
#include "text/spoken_addresses.h"
#include "text/spoken_digits.h"

namespace dorvu::dictation {

PreparedText prepareDictatedText(const std::string& recognised, const std::string& language,
                                 const std::vector<DictionaryEntry>& dictionary,
                                 bool dictationCommands) {
  PreparedText out;
  std::string text = text::SpokenAddresses::apply(recognised, language).text;
  text = ReplacementEngine::apply(text, language, dictionary, {}).text;
  text = text::SpokenDigits::apply(text, language).text;
  if (dictationCommands) {
    auto applied = text::DictationCommands::apply(text, language);
    out.commandsApplied = !applied.commands.empty();
    if (out.commandsApplied) out.firstCommand = applied.commands.front();
    text = std::move(applied.text);
  }
  out.text = std::move(text);
  return out;
}

std::string prepareCaptureText(const std::string& recognised, const std::string& language,
                               const std::vector<DictionaryEntry>& dictionary, bool test, bool dictationCommands) {
  if (test) return prepareDictatedText(recognised, language, dictionary, dictationCommands).text;
  std::string text = text::SpokenAddresses::apply(recognised, language).text;
  return ReplacementEngine::apply(text, language, dictionary, {}).text;
}

bool hasWords(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80 || std::isalnum(c)) return true;
  return false;
}

}  // namespace dorvu::dictation
