#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace dorvu::pulse {
class PulseClient;
}

namespace dorvu::meeting {

// The applications recording from an input right now: key → display name. A call application
// is entered under its id in the call table (so "zoom.real" and "ZoomLauncher" are both "zoom");
// any other program under its binary, or its application name when it gives no binary. Streams
// of server modules and of this process are left out; an unreadable list gives no entries.
using MicrophoneApps = std::map<std::string, std::string>;
MicrophoneApps microphoneApps(pulse::PulseClient& client, int ownPid);

// One row of the table of applications made for calls on Linux.
struct CallApp {
  std::string_view id;
  bool browser;
  std::string_view title;  // the name in a meeting's title; empty for browsers
};
// The row whose binary or application name (case-sensitive) belongs to a call application.
std::optional<CallApp> callAppFor(std::string_view binaryOrName);
std::optional<CallApp> callApp(std::string_view id);

// Decides when a call application has held the microphone long enough to offer recording: 3 s,
// or 10 s for a browser. One stretch of use is offered once; an application unseen for 15 s
// starts over. Times are seconds on any steady clock.
struct CallDetector {
  static constexpr double kDedicated = 3;
  static constexpr double kBrowser = 10;
  static constexpr double kForget = 15;

  std::map<std::string, double> firstSeen, lastSeen;
  std::set<std::string> asked;  // offered, or in use while a meeting was busy

  struct Offer {
    std::string app, name;
    bool operator==(const Offer&) const = default;
  };
  std::optional<Offer> observe(double now, const MicrophoneApps& apps, bool busy);
  // The name for a meeting started from the offer ("<name> meeting"), nothing for a browser.
  static std::optional<std::string> appTitle(const std::string& app, const std::string& name);
};

// While a meeting records: notices that the call application let go of the microphone (after at
// least 60 s of use, gone for 15 s) or that nobody spoke for ten minutes. One sign at a time, then
// quiet for ten minutes.
struct MeetingEndWatcher {
  static constexpr double kCallLength = 60;
  static constexpr double kGone = 15;
  static constexpr double kSilence = 600;
  static constexpr double kQuiet = 600;
  static constexpr double kKeepRecordingQuiet = 1200;

  struct Seen {
    double first = 0, last = 0;
    std::string name;
  };
  struct Reason {
    enum class Kind { CallEnded, Silence };
    Kind kind;
    std::string app, name;  // CallEnded
    int minutes = 0;        // Silence
    bool operator==(const Reason&) const = default;
  };

  explicit MeetingEndWatcher(double recordingStarted) : lastSpeech(recordingStarted) {}

  std::map<std::string, Seen> seen;
  double lastSpeech;
  double quietUntil = -1e300;
  std::optional<Reason> asked;

  std::optional<Reason> observe(double now, const MicrophoneApps& apps);
  // "Keep Recording": quiet for 20 minutes, silence counted from now.
  void keepRecording(double now);
  // A pending question whose cause has gone (someone spoke, the application came back) is
  // withdrawn; true when the caller should dismiss its prompt.
  bool withdrawIfStale(double now, const MicrophoneApps& apps);
};

}  // namespace dorvu::meeting
