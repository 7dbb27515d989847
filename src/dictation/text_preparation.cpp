/*
 * Runs recognised speech through the text steps in a fixed order, each working on the result of
 * the one before. Real dictations and mode tests share the full path; a plain capture stops after
 * the dictionary. A voice action can end the path early, before digits and commands are touched.
 */
#include "dictation/text_preparation.h"

#include "platform/unicode_text.h"
#include "text/dictation_commands.h"
#include "text/spoken_addresses.h"
#include "text/spoken_digits.h"

namespace dorvu::dictation {

PreparedText prepareDictatedText(const std::string& recognised, const std::string& language,
                                 const DictionaryPass& dictionary, bool dictationCommands,
                                 const VoiceActionStep& voiceAction, const DictionaryPass& uncounted,
                                 const LogSink& log) {
  const auto tell = [&log](const std::string& line) {
    if (log) log(LogLevel::Info, line);
  };
  PreparedText out;
  const auto addresses = text::SpokenAddresses::apply(recognised, language);
  if (addresses.count > 0) tell("Spoken addresses: " + std::to_string(addresses.count) + " written");
  std::string text = addresses.text;
  if (dictionary) text = dictionary(text);
  if (voiceAction) {
    const DictionaryPass& again = uncounted ? uncounted : dictionary;
    // The second question is put only if the first was answered false and an address was written,
    // so an action that ran is not started again.
    out.endedAsVoiceAction =
        voiceAction(text) || (addresses.count > 0 && voiceAction(again ? again(recognised) : recognised));
    // `out.text` is still empty here, so the caller must look at the flag and not at the text.
    if (out.endedAsVoiceAction) return out;
  }
  auto digits = text::SpokenDigits::apply(text, language);
  if (digits.written > 0) tell("Spoken digits: " + std::to_string(digits.written) + " written");
  text = std::move(digits.text);
  if (dictationCommands) {
    auto applied = text::DictationCommands::apply(text, language);
    out.commandsApplied = !applied.commands.empty();
    if (out.commandsApplied) {
      out.firstCommand = applied.commands.front();
      tell("Dictation commands: " + std::to_string(applied.commands.size()) + " applied");
      text = std::move(applied.text);
    }
  }
  out.text = std::move(text);
  return out;
}

std::string prepareCaptureText(const std::string& recognised, const std::string& language,
                               const DictionaryPass& dictionary, bool test, bool dictationCommands) {
  // No voice action is passed, so testing a mode cannot set one off.
  if (test) return prepareDictatedText(recognised, language, dictionary, dictationCommands).text;
  std::string text = text::SpokenAddresses::apply(recognised, language).text;
  return dictionary ? dictionary(text) : text;
}

bool hasWords(const std::string& text) {
  // The loop has no increment because decode moves `i` past the character it read.
  for (size_t i = 0; i < text.size();)
    if (unicode::isLetterOrNumber(unicode::decode(text, i))) return true;
  return false;
}

}  // namespace dorvu::dictation
