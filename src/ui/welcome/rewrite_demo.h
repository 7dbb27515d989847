#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/interface_text.h"

// The rewrite step's demonstration as a function of time: a twelve-second loop in which a
// sentence is selected, the rewrite keys are pressed, the pill records while the spoken
// instruction appears word by word, then rewrites, and the sentence is replaced. The example's
// three texts ship with the program ("rewrite-demo.json" among the guide's files), in Swedish at
// the top level and, under "languages", in Norwegian ("no") and English ("en"): the guide shows
// the one of the dictation language chosen.
namespace dorvu::ui {

struct RewriteDemoTexts {
  std::string sample;       // the selected text
  std::string instruction;  // what the user says
  std::string result;       // what replaces the selection
  static constexpr const char* kFileName = "rewrite-demo.json";
  // The example's table for a dictation language: "sv", "no" for the Norwegian codes, else "en".
  static std::string tableOf(const std::optional<std::string>& language);
  // The program's example for a dictation language, read once; the built-in one when the file
  // cannot be read or lacks the language.
  static const RewriteDemoTexts& shared(const std::optional<std::string>& language = std::string("sv"));
  static RewriteDemoTexts builtIn(const std::string& table = "sv");
  // Every table of the file: "sv" from the top level, the others from "languages" (at most
  // eight); a table whose three texts are not all texts of at most 400 bytes is left out. Empty
  // when the top level is such a table.
  static std::map<std::string, RewriteDemoTexts> parseTables(const std::string& contents);
  // The instruction split at single spaces, empty pieces dropped.
  std::vector<std::string> instructionWords() const;
};

struct RewriteDemoFrame {
  enum class Pill { Hidden, Recording, Rewriting };
  double selected = 0;  // the share of the sample shown selected, from its first character
  bool keysDown = false;
  Pill pill = Pill::Hidden;
  int saidWords = 0;
  bool replaced = false;
  friend bool operator==(const RewriteDemoFrame&, const RewriteDemoFrame&) = default;

  static constexpr double kLoopSeconds = 12;
  static constexpr double kStillSeconds = 9;  // the picture under reduced motion or a preview
  static RewriteDemoFrame at(double time, int wordCount);
  // The keys are bright from the full selection until the replacement.
  bool keysLit() const { return selected >= 1 && !replaced; }
  // How many of the sample's characters show selected: halves away from zero.
  size_t selectedCharacters(size_t characterCount) const;
};

namespace RewriteStepTexts {
inline constexpr LazyText title = i18ncLazy("Welcome guide heading", "Change text you already wrote");
inline constexpr LazyText caption = i18nLazy("A real run of Rewrite: this text, this instruction and this result.");
inline constexpr LazyText localModeNote =
    i18ncLazy("Welcome guide", "Rewrite goes through the cloud, so it is off while Local Mode is on.");
inline constexpr LazyText offSubtitle = i18ncLazy(
    "Good to know card", "Select text, choose Rewrite Selection in the tray menu, and dictate how to change it.");
}  // namespace RewriteStepTexts

// The subtitle for the rewrite shortcut's display text; none when the shortcut is off.
std::string rewriteHintText(const std::optional<std::string>& shortcut);
// The said line: the first `words` words between typographic quotation marks.
std::string saidLine(const std::vector<std::string>& words, int count);
std::string rewriteDemoAccessibleText(const RewriteDemoTexts& texts);

}  // namespace dorvu::ui
