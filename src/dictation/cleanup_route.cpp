/*
 * Decides where a dictation's clean-up runs, whether a cloud answer may be taken and whether a
 * browser's site may be used. The functions keep no state and work only from their arguments and
 * the stored settings. In each of them the first check that applies returns, so the order of the
 * checks is their precedence.
 */
#include "dictation/cleanup_route.h"

#include "ai/meta_reply.h"
#include "dictation/setting_keys.h"
#include "modes/auto_mode_policy.h"
#include "modes/setting_keys.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "text/digit_runs.h"

namespace dorvu::dictation {

CleanupRoute resolveCleanupRoute(ai::CleanupMode mode,
                                 const std::function<ai::LocalCleanupAvailability()>& localAvailability,
                                 const UserDefaults& defaults) {
  using K = CleanupRoute::Kind;
  using R = CleanupRoute::LocalReason;
  // A call rather than a stored value: Raw and Cloud routes return without asking for the
  // availability.
  auto onMachine = [&] { return localAvailability() == ai::LocalCleanupAvailability::Available; };
  if (mode == ai::CleanupMode::Raw) return {K::Raw, std::nullopt};
  // Local Mode wins over every engine preference: nothing leaves the machine.
  if (defaults.get(settings::kLocalModeEnabled)) {
    // Under Local Mode any mode other than Cleanup ends as raw text, even when the local engine is
    // available.
    if (mode == ai::CleanupMode::Cleanup && onMachine()) return {K::Local, R::LocalMode};
    return {K::RawLocalMode, std::nullopt};
  }
  if (mode == ai::CleanupMode::Cleanup) {
    const std::string engine = defaults.get(settings::kCleanupEngine);
    // "local" always prefers this machine and "claude" never does. Any other value does so only
    // for an install marked "new" without a recorded cloud choice.
    const bool preferMachine =
        engine == "local" || (engine != "claude" && defaults.get(settings::kAutoModeInstall) == "new" &&
                              !defaults.get(settings::kClaudeCleanupChosen));
    // An unavailable local engine leads to the raw text, not to the cloud: a preference for this
    // machine is never swapped for sending the text away.
    if (preferMachine)
      return onMachine() ? CleanupRoute{K::Local, R::Chosen} : CleanupRoute{K::RawLocalUnavailable, {}};
  }
  return {K::Cloud, std::nullopt};
}

CleanupRoute resolveCleanupRoute(ai::CleanupMode mode, ai::LocalCleanupAvailability localAvailability,
                                 const UserDefaults& defaults) {
  return resolveCleanupRoute(
      mode, [localAvailability] { return localAvailability; }, defaults);
}

// The reason is looked at for Local only; a Local route without one is named "local(chosen)".
std::string routeLogName(const CleanupRoute& route) {
  using K = CleanupRoute::Kind;
  switch (route.kind) {
    case K::Raw: return "raw";
    case K::Local: return route.reason == CleanupRoute::LocalReason::LocalMode ? "local(localMode)" : "local(chosen)";
    case K::RawLocalMode: return "rawLocalMode";
    case K::RawLocalUnavailable: return "rawLocalUnavailable";
    case K::Cloud: return "cloud";
  }
  // Reached only by a value outside the enumeration.
  return "cloud";
}

CloudAnswerVerdict judgeCloudAnswer(const std::string& prepared, const std::string& answer, const std::string& language,
                                    const CloudAnswerContext& c) {
  // A changed number is refused whatever else the answer does.
  if (!text::DigitRuns::sameNumbers(prepared, answer, language, c.custom)) return CloudAnswerVerdict::ChangedNumber;
  // Comes second, so an answer that fails both checks is reported as ChangedNumber.
  if (ai::meta_reply::isMetaReply(prepared, answer, c.exampleOutputs, c.custom, c.examplesChangeLanguage))
    return CloudAnswerVerdict::AnswersAboutText;
  return CloudAnswerVerdict::Accepted;
}

std::optional<std::string> autoModeBrowserSite(const std::optional<std::string>& app,
                                               const std::optional<std::string>& site, const UserDefaults& defaults) {
  // With the setting off the site is dropped before the program in front is even looked at.
  if (!site || !defaults.get(settings::kAutoModeReadsBrowserTabs)) return std::nullopt;
  return AutoModePolicy::isBrowser(app) ? site : std::nullopt;
}

}  // namespace dorvu::dictation
