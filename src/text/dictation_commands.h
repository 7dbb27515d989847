#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Spoken editing commands ("new line", "ny rad", "bullet list", "in brackets" ...) turned into the
// formatting they ask for. Pure functions: any text is accepted and nothing is reported; a text
// without commands comes back unchanged with an empty command list.
namespace dorvu::text::DictationCommands {

enum class Command { NewLine, NewParagraph, BulletList, NextBullet, DeleteSentence, Parenthesis };

struct PhraseGroup {
  Command command;
  std::vector<std::string> phrases;  // lower case; a blank stands for any run of white space
};

struct BracketPhrases {
  std::vector<std::string> open;
  std::vector<std::string> close;
};

struct Applied {
  std::string text;
  std::vector<Command> commands;  // in the order applied; Parenthesis first, once, when brackets were made
};

// "sv", "no" and "en" give their own five groups; any other code all fifteen (sv, no, en).
std::vector<PhraseGroup> phrases(std::string_view language);
// "sv"; "da"/"no"/"nb"/"nn"; "en"; any other code the three lists joined.
BracketPhrases bracketPhrases(std::string_view language);

Applied apply(std::string_view text, std::string_view language);
// The brackets step alone: the new text and whether a bracket pair was made.
std::pair<std::string, bool> applyBrackets(std::string_view text, std::string_view language);
// Removes the last sentence (the text after the last ".", "!", "?" or line break before the end).
std::string dropLastSentence(std::string_view text);

}  // namespace dorvu::text::DictationCommands
