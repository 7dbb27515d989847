#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/voice_action_store.h"

namespace dorvu {

// The words of a phrase or a dictation as the matcher sees them: maximal runs of letters, marks,
// numbers, "-" and "_". Ranges are byte offsets into the text itself, so that a slot text can be
// cut from it with its case and inner punctuation intact.
namespace VoiceActionPhrase {
using Range = std::pair<size_t, size_t>;  // [start, end)
std::vector<Range> wordRanges(std::string_view text);
std::vector<std::string> lowercasedWords(std::string_view text);
}  // namespace VoiceActionPhrase

// Whether a dictated text is a spoken command: a phrase said on its own (perhaps repeated), or a
// phrase that takes text followed by that text. Only words count, from the very start of the
// dictation; no folding of diacritics and no fuzzy comparison, so what the user set up is what
// fires.
namespace VoiceActionMatcher {

struct Trigger {
  std::vector<std::string> words;  // lower-cased, never empty
  bool takesText = false;
  bool operator==(const Trigger&) const = default;
  // None when "{text}" stands anywhere but at the end, or no words remain.
  static std::optional<Trigger> of(std::string_view phrase);
};

struct Hit {
  VoiceAction action;
  std::string matchedPhrase;  // the phrase or alias as stored
  int repetitions = 1;
  std::optional<std::string> slotText;
  std::optional<std::string> punctuationAfterPhrase;  // one character, for a phrase that takes text
};

struct SlotMatch {
  std::string slotText;
  int repetitions = 1;
  std::optional<std::string> punctuation;
};

std::optional<Hit> match(std::string_view text, const std::vector<VoiceAction>& actions);
std::optional<SlotMatch> matchSlot(const std::vector<std::string>& triggerWords, const std::vector<std::string>& words,
                                   const std::vector<VoiceActionPhrase::Range>& ranges, std::string_view text);
// A text wrapped in one pair of quotes, without them and trimmed; anything else unchanged.
std::string unquote(std::string_view text);

}  // namespace VoiceActionMatcher

}  // namespace dorvu
