#include "dictionary/vocabulary_prompt_policy.h"

#include <ctime>

namespace dorvu::VocabularyPromptPolicy {

bool sameLocalDay(Context::Time a, Context::Time b) {
  const std::time_t ta = std::chrono::system_clock::to_time_t(a);
  const std::time_t tb = std::chrono::system_clock::to_time_t(b);
  std::tm da{};
  std::tm db{};
  if (localtime_r(&ta, &da) == nullptr || localtime_r(&tb, &db) == nullptr) return false;
  return da.tm_year == db.tm_year && da.tm_yday == db.tm_yday;
}

bool shouldPrompt(const Context& c) {
  if (c.count < kMinimumCount) return false;
  if (!c.isUnknownWord) return false;
  if (c.wasRejected || c.alreadyInDictionary || c.isBundledTerm) return false;
  if (c.sessionIsActive || c.isRewriteMode || c.undoToastVisible) return false;
  if (!c.hasVisibleSurface) return false;
  if (c.lastPromptDate && sameLocalDay(*c.lastPromptDate, c.now)) return false;
  return true;
}

}  // namespace dorvu::VocabularyPromptPolicy
