/*
 * Picks between the cloud's answer and the words as spoken, ruling out a failed call first, then a
 * blank answer, then one that meta_reply flags.
 */
#include "ai/cleanup_delivery.h"

#include "ai/internal/unicode_text.h"
#include "ai/meta_reply.h"

namespace dorvu::ai {

CleanupDelivery chooseDelivery(const std::string& dictated, const CleanupOutcome& outcome, const MetaCheck& meta) {
  // Must come first: std::get<std::string> below throws when the outcome holds an error.
  if (const auto* error = std::get_if<CleanupError>(&outcome)) return {dictated, false, error->pillText()};
  const std::string& answer = std::get<std::string>(outcome);
  const std::string failed = CleanupError::of(CleanupErrorKind::InvalidResponse).pillText();
  // An empty answer would erase what the user said.
  if (text::trim(answer).empty()) return {dictated, false, failed};
  if (meta_reply::isMetaReply(dictated, answer, meta.context, meta.checkOverlap, meta.translating))
    return {dictated, false, failed};
  return {answer, true, std::nullopt};
}

}  // namespace dorvu::ai
