#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "text/dictation_commands.h"

namespace dorvu::dictation {

// The text steps between recognition and clean-up: spoken addresses, the user's dictionary,
// spoken digits and, when on, spoken dictation commands.
struct PreparedText {
  std::string text;
  bool commandsApplied = false;
  std::optional<text::DictationCommands::Command> firstCommand;
};

PreparedText prepareDictatedText(const std::string& recognised, const std::string& language,
                                 const std::vector<DictionaryEntry>& dictionary,
                                 bool dictationCommands);

// The text of a capture for the modes page: addresses and the dictionary; a test of a mode also
// gets the digits and, when on, the dictation commands, as a real dictation would.
std::string prepareCaptureText(const std::string& recognised, const std::string& language,
                               const std::vector<DictionaryEntry>& dictionary, bool test, bool dictationCommands);

// True when the text holds a letter or digit (a lone "?" has none).
bool hasWords(const std::string& text);

}  // namespace dorvu::dictation
