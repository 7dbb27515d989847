#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::ai {

// The built-in modes, in menu order.
enum class CleanupMode { Cleanup, Raw, Email, AiPrompt, TranslateToEn, TranslateToSv };

// Stored names: "Cleanup", "Raw", "Email", "AI Prompt", "Translate → EN", "Translate → SV".
std::string rawValue(CleanupMode mode);
std::optional<CleanupMode> cleanupModeFromRaw(std::string_view raw);
// The name the interface shows: the stored name in the interface's language.
std::string displayName(CleanupMode mode);
// The name the cloud function knows the mode by; nothing for Raw, which is never sent.
std::optional<std::string> wireName(CleanupMode mode);

// What the cloud reads of a custom mode.
struct CustomModeText {
  struct Example {
    std::string said;
    std::string written;
  };
  std::string instruction;
  std::vector<Example> examples;
};

}  // namespace dorvu::ai
