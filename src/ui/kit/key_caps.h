#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// A shortcut's spelled-out text ("Alt + Space", "Hold Fn", "Off") taken apart for key caps, and
// a sentence split around the shortcut it mentions.
namespace dorvu::ui {

struct KeyCapParts {
  std::optional<std::string> lead;  // "Hold", "Double-tap"
  std::vector<std::string> keys;
  friend bool operator==(const KeyCapParts&, const KeyCapParts&) = default;
};

KeyCapParts keyCapParts(std::string_view spelledOut);
// The accessibility label: " + " read as " plus " in the interface's language.
std::string spokenShortcut(std::string_view text);

struct SentenceParts {
  std::string before;  // trimmed of spaces and tabs
  std::string shortcut;
  std::string after;  // as it stands
  friend bool operator==(const SentenceParts&, const SentenceParts&) = default;
};
std::optional<SentenceParts> shortcutSentenceParts(std::string_view sentence,
                                                   const std::optional<std::string>& shortcut);

}  // namespace dorvu::ui
