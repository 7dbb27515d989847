#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log_sink.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

// Crash reports stay on this machine: when the user opted in ("crashReportingEnabled"), a crash
// leaves a report in the state folder, scrubbed of anything personal. Nothing is sent anywhere.
namespace CrashReporting {

struct Event {
  std::string message;
  std::string level = "error";  // debug, info, warning, error, fatal
  std::map<std::string, std::string> tags;
  std::optional<std::vector<std::string>> breadcrumbs;  // earlier log lines
  std::optional<nlohmann::json> request;
  std::optional<nlohmann::json> extra;  // an object
  std::vector<std::string> stack;
};

std::string releaseName(const std::string& version, const std::string& build);
// This program's build number, "?" when the build named none.
std::string buildNumber();
// This program's release name: its version and its build number.
std::string programReleaseName();

// Breadcrumbs and request go; extra strings of 200 characters or more go (they can be dictated
// text); the home folder in any remaining text becomes "~" and key-like tokens are masked.
Event scrub(Event event, const std::string& homeFolder);
std::string scrubText(const std::string& text, const std::string& homeFolder);

// Writes the event as "report-<stamp>.json" in `folder`; the file's path, or nothing.
std::optional<std::filesystem::path> writeReport(const Event& event, const std::filesystem::path& folder,
                                                 const std::string& release);

// The settings' test action: a local report when reporting is on, else a warning in the log.
// Answers what the user reads of it: where the report went, or why there is none.
std::string sendTestEvent(const UserDefaults& defaults, const std::filesystem::path& folder, const std::string& release,
                          const std::string& homeFolder, const LogSink& log);

// The dictation's start watchdog found the microphone input stuck: a local report tagged
// "audio-input-stuck", only when reporting is on and at most once per run. True when written.
bool reportStuckMicrophone(const UserDefaults& defaults, const std::filesystem::path& folder,
                           const std::string& release, const std::string& homeFolder, const LogSink& log);

// Installs the handler of fatal signals; it writes the signal and the raw stack addresses (no
// text of the program's) to "crash-pending.txt" in `folder` and lets the crash go on.
void installCrashHandler(const std::filesystem::path& folder, const std::string& release);
// A pending crash of an earlier run becomes a scrubbed report; its path, or nothing.
std::optional<std::filesystem::path> collectPendingCrash(const std::filesystem::path& folder,
                                                         const std::string& homeFolder);

}  // namespace CrashReporting

}  // namespace dorvu::app
