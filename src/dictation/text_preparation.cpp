#include "dictation/text_preparation.h"

#include "platform/unicode_text.h"
#include "text/dictation_commands.h"
#include "text/spoken_addresses.h"
#include "text/spoken_digits.h"

namespace dorvu::dictation {

PreparedText prepareDictatedText(const std::string& recognised, const std::string& language,
                                 const DictionaryPass& dictionary, bool dictationCommands,
                                 const VoiceActionStep& voiceAction) {
  PreparedText out;
  const auto addresses = text::SpokenAddresses::apply(recognised, language);
  std::string text = addresses.text;
  if (dictionary) text = dictionary(text);
  if (voiceAction) {
    out.endedAsVoiceAction =
        voiceAction(text) || (addresses.count > 0 && voiceAction(dictionary ? dictionary(recognised) : recognised));
    if (out.endedAsVoiceAction) return out;
  }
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
                               const DictionaryPass& dictionary, bool test, bool dictationCommands) {
  if (test) return prepareDictatedText(recognised, language, dictionary, dictationCommands).text;
  std::string text = text::SpokenAddresses::apply(recognised, language).text;
  return dictionary ? dictionary(text) : text;
}

bool hasWords(const std::string& text) {
  for (size_t i = 0; i < text.size();)
    if (unicode::isLetterOrNumber(unicode::decode(text, i))) return true;
  return false;
}

}  // namespace dorvu::dictation
