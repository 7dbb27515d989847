#pragma once

#include <functional>
#include <optional>
#include <string>

#include "text/dictation_commands.h"

namespace dorvu::dictation {

// The text steps between recognition and clean-up: spoken addresses, the user's dictionary,
// spoken digits and, when on, spoken dictation commands.
struct PreparedText {
  std::string text;
  bool commandsApplied = false;
  std::optional<text::DictationCommands::Command> firstCommand;
};

// The dictionary step: the text with the user's dictionary applied.
using DictionaryPass = std::function<std::string(const std::string& text)>;

PreparedText prepareDictatedText(const std::string& recognised, const std::string& language,
                                 const DictionaryPass& dictionary, bool dictationCommands);

// The text of a capture for the modes page: addresses and the dictionary; a test of a mode also
// gets the digits and, when on, the dictation commands, as a real dictation would.
std::string prepareCaptureText(const std::string& recognised, const std::string& language,
                               const DictionaryPass& dictionary, bool test, bool dictationCommands);

// True when the text holds a letter or a number by Unicode's character properties (a lone "?",
// "…" or "¿?" has none). Damaged UTF-8 counts as no word.
bool hasWords(const std::string& text);

}  // namespace dorvu::dictation
