#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ai/cleanup_mode.h"
#include "ai/local_cleanup_engine.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::dictation {

// Where the clean-up of one dictation runs. Made fresh for each dictation, never stored.
struct CleanupRoute {
  enum class Kind {
    Local,                // the on-device model
    Raw,                  // the mode is Raw: the text as heard
    RawLocalMode,         // Local Mode is on and this mode cannot run here: as heard
    RawLocalUnavailable,  // on-device clean-up is preferred but cannot serve this language now
    Cloud,
  };
  enum class LocalReason { Chosen, LocalMode };
  Kind kind = Kind::Raw;
  std::optional<LocalReason> reason;  // for Local only
  bool operator==(const CleanupRoute&) const = default;
};

// The route for a built-in mode in a language: Raw first, then Local Mode, then the preferred
// engine for plain Cleanup ("cleanupEngine", else this machine for a new install that never
// chose the cloud), else the cloud. Reads the settings; changes nothing. `localAvailability` is
// asked only where the route depends on it, once.
CleanupRoute resolveCleanupRoute(ai::CleanupMode mode,
                                 const std::function<ai::LocalCleanupAvailability()>& localAvailability,
                                 const UserDefaults& defaults);
CleanupRoute resolveCleanupRoute(ai::CleanupMode mode, ai::LocalCleanupAvailability localAvailability,
                                 const UserDefaults& defaults);
// The route as the log names it: "raw", "local(localMode)", "local(chosen)", "rawLocalMode",
// "rawLocalUnavailable" or "cloud".
std::string routeLogName(const CleanupRoute& route);

// Whether a cloud answer may replace the dictation: it must keep the dictation's long numbers
// (a custom mode's answer may drop some) and must not talk about the text instead of being it.
enum class CloudAnswerVerdict { Accepted, ChangedNumber, AnswersAboutText };
struct CloudAnswerContext {
  bool custom = false;
  std::string exampleOutputs;  // a custom mode's written examples; empty for built-in modes
  bool examplesChangeLanguage = false;
};
CloudAnswerVerdict judgeCloudAnswer(const std::string& prepared, const std::string& answer, const std::string& language,
                                    const CloudAnswerContext& context);

// The site read from the browser in front, only when the user lets tabs be read and the program
// in front is a browser.
std::optional<std::string> autoModeBrowserSite(const std::optional<std::string>& app,
                                               const std::optional<std::string>& site, const UserDefaults& defaults);

}  // namespace dorvu::dictation
