#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/cleanup_error.h"
#include "ai/cleanup_mode.h"
#include "modes/modes_route.h"
#include "platform/uuid.h"

namespace dorvu {

class UserDefaults;

// The texts of the notices around custom modes. A title and a text each.
namespace ModeToasts {

using Texts = std::pair<std::string, std::string>;

// The first time a custom mode rewrites a dictation in an application it is bound to.
Texts firstBinding(const std::string& mode, const std::string& app);
// Adds the mode's id to the list under `key`; true when it was not there yet.
bool markShown(const Uuid& mode, const std::string& key, UserDefaults& defaults);
// A custom mode that could not reach the network; nothing for every other failure.
std::optional<Texts> customModeFailure(const ai::CleanupError& error, bool addedToSession);
// After a mode was saved; `paletteShortcutOn` names Super + K as a way to pick a mode.
Texts savedToast(const std::string& name, const std::vector<std::string>& apps, bool paletteShortcutOn);
Texts holdsUntilSwitch(const std::string& mode, const std::string& app);
// `usesAI`: a custom mode, or a built-in other than Raw (Cleanup only when it runs in the cloud).
Texts keepInAppQuestion(const std::string& mode, const std::string& app, bool usesAI);
Texts boundToApp(const std::string& mode, const std::string& app, const std::optional<std::string>& previousMode);
Texts autoModeCloud(bool cleanupOnThisComputer);

}  // namespace ModeToasts

// Names of apps in a sentence: "A", "A and B", "A, B and C" (or "or" before the last).
std::string joinedAppNames(const std::vector<std::string>& names);
std::string joinedAppNamesWithOr(const std::vector<std::string>& names);

// Whether to suggest a custom mode for an application the user dictates into a lot. Pure.
namespace CustomModeNudgePolicy {

struct Context {
  std::optional<std::string> app;
  int64_t dictationsInApp = 0;
  bool appIsBound = false;
  int64_t activeDays = 0;
  bool alreadyShown = false;
  bool localModeEnabled = false;
  bool canCreate = false;
  std::optional<std::chrono::system_clock::time_point> lastPromptDate;
  std::chrono::system_clock::time_point now{};
  bool sessionIsActive = false;
  bool isRewriteMode = false;
  bool undoToastVisible = false;
  bool hasVisibleSurface = false;
  bool lastDictationFailed = false;
};

inline constexpr int64_t kMinimumDictationsInApp = 20;
inline constexpr int64_t kMinimumActiveDays = 3;

bool shouldShow(const Context& context);

}  // namespace CustomModeNudgePolicy

}  // namespace dorvu
