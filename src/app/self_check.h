#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The checks of "--self-check" that an installed copy is complete: each check is a rule over facts
// that a probe gathered, so that the rules can be tried with made-up facts and the probes stay thin.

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
  InstallationProbes installation;
  // Told every line as soon as its check is made (a tool may take its time).
  std::function<void(const SelfCheckLine&)> written;
};

// Every check in order.
std::vector<SelfCheckLine> runSelfChecks(const SelfCheckProbes& probes);
// The probes of this installation.
SelfCheckProbes standardSelfCheckProbes();

}  // namespace dorvu::app
