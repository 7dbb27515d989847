/*
 * Runs through the reasons not to offer a word, where the first that holds answers no; a missing
 * last prompt date lifts only the once-a-day limit.
 */
#include "dictionary/vocabulary_prompt_policy.h"

#include "storage/stats_store.h"

namespace dorvu::VocabularyPromptPolicy {

bool shouldPrompt(const Context& c) {
  if (c.count < kMinimumCount) return false;
  if (!c.isUnknownWord) return false;
  if (c.wasRejected || c.alreadyInDictionary || c.isBundledTerm) return false;
  if (c.sessionIsActive || c.isRewriteMode || c.undoToastVisible) return false;
  if (!c.hasVisibleSurface) return false;
  if (c.lastPromptDate && onSameLocalDay(*c.lastPromptDate, c.now)) return false;
  return true;
}

}  // namespace dorvu::VocabularyPromptPolicy
