#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace dorvu {

// Whether a frequently dictated, unfamiliar word may be offered for the personal dictionary
// now. A pure decision: reads no settings and changes nothing; any thread.
namespace VocabularyPromptPolicy {

struct Context {
  using Time = std::chrono::system_clock::time_point;

  int64_t count = 0;  // all forms of the word
  bool isUnknownWord = false;
  bool wasRejected = false;
  bool alreadyInDictionary = false;
  bool isBundledTerm = false;
  std::optional<Time> lastPromptDate;
  Time now{};
  bool sessionIsActive = false;
  bool isRewriteMode = false;
  bool undoToastVisible = false;
  bool hasVisibleSurface = false;
};

// Fixed here whatever minimum the caller asked the ledger for.
inline constexpr int64_t kMinimumCount = 5;

// At most one offer per calendar day of the local time zone.
bool shouldPrompt(const Context& context);

}  // namespace VocabularyPromptPolicy
}  // namespace dorvu
