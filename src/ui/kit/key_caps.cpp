#include "ui/kit/key_caps.h"

#include "ui/kit/text.h"
#include "ui/main/shortcut.h"

namespace dorvu::ui {

namespace {
// Keys are spelled out in text ("Left Arrow", "Escape", "Keypad Plus") and drawn on their caps as
// the keyboard shows them ("←", "Esc", "+"); modifiers and words stay as written.
std::string capName(std::string_view key) { return keycapOfKeyName(key).value_or(std::string(key)); }

std::vector<std::string> splitPlus(std::string_view s) {
  std::vector<std::string> keys;
  constexpr std::string_view kPlus = " + ";
  size_t start = 0;
  while (true) {
    size_t at = s.find(kPlus, start);
    if (at == std::string_view::npos) {
      keys.push_back(capName(s.substr(start)));
      return keys;
    }
    keys.push_back(capName(s.substr(start, at - start)));
    start = at + kPlus.size();
  }
}
}  // namespace

KeyCapParts keyCapParts(std::string_view s) {
  if (s.empty() || s == "Off" || s == shortcutOffWord()) return {};
  // The interface's words first, then the English ones a text may still carry.
  for (const std::string& lead :
       {shortcutHoldWord(), shortcutDoubleTapWord(), std::string("Hold"), std::string("Double-tap")}) {
    if (s.size() > lead.size() && s.starts_with(lead) && s[lead.size()] == ' ')
      return {lead, splitPlus(s.substr(lead.size() + 1))};
  }
  return {std::nullopt, splitPlus(s)};
}

std::string spokenShortcut(std::string_view text) {
  std::string out;
  constexpr std::string_view kPlus = " + ";
  size_t start = 0;
  while (true) {
    size_t at = text.find(kPlus, start);
    if (at == std::string_view::npos) return out + std::string(text.substr(start));
    out += std::string(text.substr(start, at - start)) + " " + shortcutPlusWord() + " ";
    start = at + kPlus.size();
  }
}

std::optional<SentenceParts> shortcutSentenceParts(std::string_view sentence,
                                                   const std::optional<std::string>& shortcut) {
  if (!shortcut || shortcut->empty() || *shortcut == "Off" || *shortcut == shortcutOffWord()) return std::nullopt;
  size_t at = sentence.find(*shortcut);
  if (at == std::string_view::npos) return std::nullopt;
  return SentenceParts{std::string(trimmed(sentence.substr(0, at))), *shortcut,
                       std::string(sentence.substr(at + shortcut->size()))};
}

}  // namespace dorvu::ui
