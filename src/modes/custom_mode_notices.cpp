/*
 * Builds the translated title and text of each custom mode notice and decides when a custom mode
 * may be suggested. Most functions only turn their arguments into texts, with savedToast using
 * joinedAppNamesWithOr for its applications. markShown is the exception that keeps state: it reads
 * and rewrites a list of mode ids in the settings. shouldShow stores nothing and takes even the
 * current time from its context.
 */
#include "modes/custom_mode_notices.h"

#include <algorithm>

#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "storage/stats_store.h"

namespace dorvu {

namespace ModeToasts {

Texts firstBinding(const std::string& mode, const std::string& app) {
  // Names go in through placeholders, so a translation can place them where its grammar needs
  // them.
  return {i18nc("Custom mode toast (title, then text)", "%1 is on in %2", mode, app),
          i18nc("Custom mode toast (title, then text)", "Your text is rewritten by AI here. Change it in Modes.")};
}

bool markShown(const Uuid& mode, const std::string& key, UserDefaults& defaults) {
  // Rebuilt from the string entries alone: a missing value or one that is no array counts as
  // empty, and entries of other types are gone after the next write.
  std::vector<std::string> shown;
  if (const auto v = defaults.value(key); v && v->is_array())
    for (const auto& s : *v)
      if (s.is_string()) shown.push_back(s.get<std::string>());
  // Matched as text, so stored ids must keep the form str() gives; in another form the mode would
  // count as not shown yet.
  const std::string id = mode.str();
  // Returns before the write, so a repeated call leaves the setting untouched.
  if (std::find(shown.begin(), shown.end(), id) != shown.end()) return false;
  shown.push_back(id);
  defaults.set(key, nlohmann::json(shown));
  return true;
}

std::optional<Texts> customModeFailure(const ai::CleanupError& error, bool addedToSession) {
  if (error.kind != ai::CleanupErrorKind::Network) return std::nullopt;
  // A timeout is also of the Network kind and is told apart by its transport error; every other
  // transport error shares the second title.
  const std::string title = error.transport == http::TransportError::TimedOut
                                ? i18nc("Custom mode toast title", "That took too long")
                                : i18nc("Custom mode toast title", "No connection");
  return Texts{title, addedToSession ? i18nc("Custom mode toast: Added or Pasted as dictated", "Added as dictated.")
                                     : i18nc("Custom mode toast: Added or Pasted as dictated", "Pasted as dictated.")};
}

Texts savedToast(const std::string& name, const std::vector<std::string>& apps, bool paletteShortcutOn) {
  // Bound applications decide first, and the shortcut matters only without any. With "Mail" and
  // "Notes" the text names "Mail or Notes".
  if (!apps.empty())
    return {i18nc("Custom mode toast (title, then text)", "%1 is saved", name),
            i18nc("Custom mode toast (title, then text)",
                  "Next time you dictate in %1, Dorvu writes it this way by itself.", joinedAppNamesWithOr(apps))};
  return {i18nc("Custom mode toast (title, then text)", "%1 is saved", name),
          paletteShortcutOn ? i18nc("Custom mode toast (title, then text)",
                                    "It has no app yet. Pick it from the tray icon or with Super + K when you want it.")
                            : i18nc("Custom mode toast (title, then text)",
                                    "It has no app yet. Pick it from the tray icon when you want it.")};
}

Texts holdsUntilSwitch(const std::string& mode, const std::string& app) {
  return {i18nc("Custom mode toast (title, then text)", "%1 in %2", mode, app),
          i18nc("Custom mode toast (title, then text)", "Until you switch app.")};
}

Texts keepInAppQuestion(const std::string& mode, const std::string& app, bool usesAI) {
  return {i18nc("Custom mode toast (title, then text)", "Use %1 in %2 from now on?", mode, app),
          usesAI ? i18nc("Custom mode toast (title, then text)",
                         "What you dictate in %1 is then processed by AI. Your voice never leaves this computer.", app)
                 : i18nc("Custom mode toast (title, then text)", "For now it holds until you switch app.")};
}

Texts boundToApp(const std::string& mode, const std::string& app, const std::optional<std::string>& previousMode) {
  return {i18nc("Custom mode toast (title, then text)", "%1 in %2 from now on", mode, app),
          previousMode ? i18nc("Custom mode toast (title, then text)", "%1 moves here from %2.", app, *previousMode)
                       : i18nc("Custom mode toast (title, then text)", "Change it in Modes.")};
}

Texts autoModeCloud(bool cleanupOnThisComputer) {
  return {i18nc("Custom mode toast (title, then text)", "Auto-mode can use Cloud AI now"),
          cleanupOnThisComputer
              ? i18nc("Custom mode toast (title, then text)", "Mail apps get Email. Cleanup stays on this computer.")
              : i18nc("Custom mode toast (title, then text)",
                      "Chat apps get Cleanup with Cloud AI, mail apps Email. Change it in Modes.")};
}

}  // namespace ModeToasts

namespace {
// All names but the last, joined with ", "; the caller puts the last one after them.
std::string allButLast(const std::vector<std::string>& names) {
  // Written as `i + 1 < size` because `size - 1` would wrap around on an empty list. "A", "B", "C"
  // give "A, B".
  std::string out;
  for (size_t i = 0; i + 1 < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}
}  // namespace

std::string joinedAppNames(const std::vector<std::string>& names) {
  // Handles zero and one name here, as back() below needs a list that is not empty. The joining
  // word sits inside the translated string, which is why "and" and "or" have a function each.
  if (names.size() < 2) return names.empty() ? std::string() : names.front();
  return i18nc("List of app names: the last one joined with and", "%1 and %2", allButLast(names), names.back());
}

std::string joinedAppNamesWithOr(const std::vector<std::string>& names) {
  if (names.size() < 2) return names.empty() ? std::string() : names.front();
  return i18nc("List of app names: the last one joined with or", "%1 or %2", allButLast(names), names.back());
}

namespace CustomModeNudgePolicy {

bool shouldShow(const Context& c) {
  // Each line can only rule the suggestion out; the order of the tests does not change the answer.
  if (c.alreadyShown || c.localModeEnabled || !c.canCreate || !c.app) return false;
  // The minimums themselves are enough: 20 dictations on 3 active days pass, 19 dictations or 2
  // days do not.
  if (c.dictationsInApp < kMinimumDictationsInApp || c.appIsBound || c.activeDays < kMinimumActiveDays) return false;
  if (c.sessionIsActive || c.isRewriteMode || c.undoToastVisible || c.lastDictationFailed) return false;
  if (!c.hasVisibleSurface) return false;
  // Compares calendar days, not elapsed time: a prompt at 23:50 does not block one at 00:10,
  // twenty minutes later, but one at 08:00 blocks until midnight. Without an earlier prompt this
  // test passes.
  return !(c.lastPromptDate && onSameLocalDay(*c.lastPromptDate, c.now));
}

}  // namespace CustomModeNudgePolicy

}  // namespace dorvu
