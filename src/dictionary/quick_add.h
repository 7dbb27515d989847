#pragma once

#include <optional>
#include <string>

namespace dorvu {

// What the dictionary shortcut does with the text selected in another application.
struct QuickAddDecision {
  enum class Kind {
    Add,      // `text` is a word or short name to add at once
    Prefill,  // `text` goes into the entry editor's term field first
    None,     // nothing usable: the dictionary page opens without a term
  };
  Kind kind = Kind::None;
  std::string text;

  static QuickAddDecision add(std::string t) { return {Kind::Add, std::move(t)}; }
  static QuickAddDecision prefill(std::string t) { return {Kind::Prefill, std::move(t)}; }
  static QuickAddDecision none() { return {}; }
  bool operator==(const QuickAddDecision&) const = default;
};

// Cleans the quotes, brackets and sentence punctuation a selection drags along at its ends and
// decides: at most 40 characters in at most 3 words, one line, with a letter and no "@" or
// "://" is an add; anything else is handed to prefillDecision. No selection gives None.
QuickAddDecision quickAddDecision(const std::optional<std::string>& selection);
// The words of the text joined by single spaces; Prefill when that is 1 to 120 characters,
// else None.
QuickAddDecision prefillDecision(const std::string& text);

}  // namespace dorvu
