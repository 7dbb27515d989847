#pragma once

#include <optional>
#include <string>

#include "ai/cleanup_error.h"

namespace dorvu::ai {

// What the dictation delivers after a cloud clean-up: the answer only when it is a usable
// rewrite; otherwise the dictated text as it was, with the short reason for the pill.
struct CleanupDelivery {
  std::string text;
  bool usedAnswer = false;
  std::optional<std::string> reason;  // the pill text when the dictated text is delivered
};

struct MetaCheck {
  std::string context;        // a custom mode's example outputs; empty for built-in modes
  bool checkOverlap = false;  // custom modes
  bool translating = false;
};

CleanupDelivery chooseDelivery(const std::string& dictated, const CleanupOutcome& outcome, const MetaCheck& meta);

}  // namespace dorvu::ai
