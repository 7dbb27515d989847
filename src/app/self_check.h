#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The installation and desktop checks of "--self-check": each check is a rule over facts that a
// probe gathered, so that the rules can be tried with made-up facts and the probes stay thin.
namespace dorvu::engines {
struct ModelLocations;
}  // namespace dorvu::engines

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
  bool known = false;  // in the catalogue, or a whisper.cpp file put in place by hand
  bool installed = false;
  std::optional<std::string> loadError;  // set when an installed model failed to load
  std::string sizeText;                  // its download size
  bool handPlaced = false;
};
// What the setting's model is and whether its files would load, from the folders of `locations`.
SpeechModelFacts speechModelFacts(const std::string& chosen, const engines::ModelLocations& locations);
SelfCheckLine speechModelCheck(const SpeechModelFacts& model);

// Below this a speech model no longer fits, with room for recordings.
inline constexpr std::uint64_t kMinFreeBytes = 1'000'000'000;
SelfCheckLine diskSpaceCheck(const std::optional<std::uint64_t>& freeBytes, const std::filesystem::path& folder);

// ---- the installed copy ----

// The program's files as an installation lays them out: the program in a "bin" folder, its
// resources in "share/dorvu" beside that folder, each of them inside the installation (a link
// that points out of it does not count).
inline constexpr const char* kInstalledResources[] = {"CHANGELOG.md", "CHANGELOG.sv.md", "parakeet-tokenizer.json",
                                                      "Welcome/meeting-demo-levels.json", "notes.js"};
// Left out of an installation, it is only noted: each speech model's vocabulary stands in for it.
inline constexpr const char* kOptionalTokenizer = "parakeet-tokenizer.json";
// The programs that run the models, started with "--help".
inline constexpr const char* kTools[] = {"whisper-server", "whisper-cli", "llama-server"};

// A tool's exit status, or none when it still ran at the deadline (it is then asked to end and
// not waited for). -1: the file is not an executable file, or it did not start.
using ToolResult = std::optional<int>;
ToolResult toolExitStatus(const std::filesystem::path& tool,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

struct InstallationProbes {
  std::filesystem::path program;  // the running executable, links resolved
  // Where the program finds a tool; none when it finds none.
  std::function<std::optional<std::filesystem::path>(const std::string& tool)> findTool;
  std::function<ToolResult(const std::filesystem::path& tool)> runTool;
  // Whether Norwegian and Swedish are translated here; none while nothing here translates, with
  // what is missing.
  struct Translation {
    std::optional<bool> offered;
    std::string missing;
  };
  std::function<Translation()> translation;
};

// "runs from an installation", "resources beside the program", one line per resource, one per
// tool (a tool not found is noted, not failed: none ships with the program), and the languages
// that translation needs. The resource lines are left out without the resource folder.
// `written` is told each line as soon as its check is made.
std::vector<SelfCheckLine> installationChecks(const InstallationProbes& probes,
                                              const std::function<void(const SelfCheckLine&)>& written = {});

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
  // The installed copy's checks come first; absent: they are not made.
  std::optional<InstallationProbes> installation;
  // Told every line as soon as its check is made (a tool may take its time).
  std::function<void(const SelfCheckLine&)> written;
};

// Every check in order; the desktop probes run only inside a desktop session.
std::vector<SelfCheckLine> runSelfChecks(const SelfCheckProbes& probes);
// The probes of this machine and its sound server, display and keyring.
SelfCheckProbes standardSelfCheckProbes();

}  // namespace dorvu::app
