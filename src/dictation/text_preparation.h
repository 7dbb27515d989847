#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/log_sink.h"
#include "text/dictation_commands.h"

namespace dorvu::dictation {

// The text steps between recognition and clean-up: spoken addresses, the user's dictionary,
// spoken digits and, when on, spoken dictation commands.
struct PreparedText {
  std::string text;
  // A voice action took the dictation: nothing is to be typed.
  bool endedAsVoiceAction = false;
  bool commandsApplied = false;
  std::optional<text::DictationCommands::Command> firstCommand;
};

// The dictionary step: the text with the user's dictionary applied.
using DictionaryPass = std::function<std::string(const std::string& text)>;

// Whether a text is a voice action; true when one ran and the dictation ends there.
using VoiceActionStep = std::function<bool(const std::string& text)>;

// The voice-action step comes after the addresses and the dictionary; when the addresses changed
// the text and no action took it, it is asked once more with the text as recognised (a phrase
// such as "sök efter dorvu punkt se" must still be found), through `uncounted` (the dictionary
// without use counts; nothing: `dictionary`). The addresses, digits and commands written are
// logged to `log`.
PreparedText prepareDictatedText(const std::string& recognised, const std::string& language,
                                 const DictionaryPass& dictionary, bool dictationCommands,
                                 const VoiceActionStep& voiceAction = {}, const DictionaryPass& uncounted = {},
                                 const LogSink& log = {});

// The text of a capture for the modes page: addresses and the dictionary; a test of a mode also
// gets the digits and, when on, the dictation commands, as a real dictation would.
std::string prepareCaptureText(const std::string& recognised, const std::string& language,
                               const DictionaryPass& dictionary, bool test, bool dictationCommands);

// True when the text holds a letter or a number by Unicode's character properties (a lone "?",
// "…" or "¿?" has none). Damaged UTF-8 counts as no word.
bool hasWords(const std::string& text);

}  // namespace dorvu::dictation
