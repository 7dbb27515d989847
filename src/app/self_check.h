#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The installation and desktop checks of "--self-check": each check is a rule over facts that a
// probe gathered, so that the rules can be tried with made-up facts and the probes stay thin.
namespace dorvu::app {

struct SelfCheckLine {
  // Skip: the check cannot be judged from where it runs. Note: worth knowing, not a fault.
  enum class Outcome { Ok, Fail, Skip, Note };
  Outcome outcome = Outcome::Ok;
  std::string label;
  std::string detail;  // empty for a passing check
  bool operator==(const SelfCheckLine&) const = default;
};

// "ok    label", "FAIL  label: detail", "skip  label: detail", "note  label: detail".
std::string formatLine(const SelfCheckLine& line);
// The last line: "self-check passed", or "self-check FAILED: " with the failed labels.
std::string summaryLine(const std::vector<SelfCheckLine>& lines);
bool passed(const std::vector<SelfCheckLine>& lines);

// ---- the rules ----

SelfCheckLine folderCheck(const std::string& label, bool writable, const std::filesystem::path& folder);

struct SessionFacts {
  bool x11 = false;      // DISPLAY is set
  bool wayland = false;  // WAYLAND_DISPLAY is set
  bool any() const { return x11 || wayland; }
};

// The sound server's answer: its error when none answered.
SelfCheckLine soundServerCheck(const SessionFacts& session, const std::optional<std::string>& connectError);

struct MicrophoneFacts {
  bool serverAnswered = false;
  std::string defaultSource;             // empty: the server names none
  std::optional<std::string> openError;  // the capture stream could not open
  std::int64_t frames = 0;               // frames received while listening
  double peak = 0;                       // the largest absolute sample, 0 to 1
};
SelfCheckLine microphoneCheck(const SessionFacts& session, const MicrophoneFacts& mic);

SelfCheckLine keyHookCheck(const SessionFacts& session, const std::optional<std::string>& hookError);

struct KeyringFacts {
  bool secretServiceAnswered = false;
  // Where the store key was recorded as kept: "keyring", "file" or empty before the first key.
  std::string recordedBackend;
};
SelfCheckLine keyringCheck(const SessionFacts& session, const KeyringFacts& keyring);

struct SpeechModelFacts {
  std::string chosen;  // the setting
  bool inCatalogue = false;
  bool installed = false;
  std::optional<std::string> loadError;  // set when an installed model failed to load
  std::string sizeText;                  // its download size
};
SelfCheckLine speechModelCheck(const SpeechModelFacts& model);

// Below this a speech model no longer fits, with room for recordings.
inline constexpr std::uint64_t kMinFreeBytes = 1'000'000'000;
SelfCheckLine diskSpaceCheck(const std::optional<std::uint64_t>& freeBytes, const std::filesystem::path& folder);

// ---- the probes ----

struct SelfCheckProbes {
  std::filesystem::path settingsFolder, dataFolder, logsFolder;
  std::function<bool(const std::filesystem::path&)> folderWritable;
  std::function<SessionFacts()> session;
  std::function<std::optional<std::string>()> soundServer;
  std::function<MicrophoneFacts()> microphone;
  std::function<std::optional<std::string>()> keyHook;
  std::function<KeyringFacts()> keyring;
  std::function<SpeechModelFacts()> speechModel;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeBytes;
};

// Every check in order; the desktop probes run only inside a desktop session.
std::vector<SelfCheckLine> runSelfChecks(const SelfCheckProbes& probes);
// The probes of this machine and its sound server, display and keyring.
SelfCheckProbes standardSelfCheckProbes();

}  // namespace dorvu::app
