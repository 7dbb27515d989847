/*
 * Checks an installed copy and yields one line per check: first where the program sits, then its
 * resources, its tools and its translation. Finding tools, running them and asking about
 * translation go through replaceable probes, while resource files are read directly. Each line is
 * handed to the listener as soon as it is known and is also collected, and the verdict and summary
 * are worked out from that collection. Only a Fail outcome counts against the result.
 */
#include "app/self_check.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "ai/local_llm_server.h"
#include "ai/setting_keys.h"
#include "app/notes_services.h"
#include "engines/transcriber.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "transcripts/translation_backend.h"

// POSIX leaves this declaration to the program; the spawned tool gets the same environment through
// it.
extern char** environ;

namespace dorvu::app {

namespace fs = std::filesystem;
using Outcome = SelfCheckLine::Outcome;

std::string formatLine(const SelfCheckLine& line) {
  // Every prefix is six wide so that the labels line up.
  std::string prefix;
  switch (line.outcome) {
    case Outcome::Ok: prefix = "ok    "; break;
    case Outcome::Fail: prefix = "FAIL  "; break;
    case Outcome::Skip: prefix = "skip  "; break;
    case Outcome::Note: prefix = "note  "; break;
  }
  std::string text = prefix + line.label;
  // The detail of a passed check is dropped. A Fail with label "resource x" and detail "not found"
  // reads "FAIL  resource x: not found".
  if (line.outcome != Outcome::Ok && !line.detail.empty()) text += ": " + line.detail;
  return text;
}

// Notes and skips pass, and so does an empty list.
bool passed(const std::vector<SelfCheckLine>& lines) {
  return std::none_of(lines.begin(), lines.end(), [](const SelfCheckLine& l) { return l.outcome == Outcome::Fail; });
}

// Two failures labelled "a" and "b" give "self-check FAILED: a, b".
std::string summaryLine(const std::vector<SelfCheckLine>& lines) {
  std::string failed;
  for (const auto& l : lines)
    if (l.outcome == Outcome::Fail) failed += (failed.empty() ? "" : ", ") + l.label;
  return failed.empty() ? "self-check passed" : "self-check FAILED: " + failed;
}

namespace {
SelfCheckLine ok(std::string label) { return {Outcome::Ok, std::move(label), {}}; }
SelfCheckLine fail(std::string label, std::string detail) {
  return {Outcome::Fail, std::move(label), std::move(detail)};
}
}  // namespace

// ---- the installed copy ----

namespace {

// Links resolved, so that a file reached through a link out of the installation is seen there.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  // The weak form accepts a path whose last parts don't exist; on any other error the path is
  // compared as it was given.
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p : r;
}

bool insideFolder(const fs::path& file, const fs::path& folder) {
  const std::string f = resolved(file).string(), d = resolved(folder).string();
  // The closing slash keeps "/opt/app2/x" from counting as inside "/opt/app". A folder that
  // already ends in one, such as "/", gets no second.
  const std::string prefix = d.ends_with('/') ? d : d + "/";
  return f.rfind(prefix, 0) == 0;
}

// Reading a byte shows that the file can be opened and isn't empty; existence alone would show
// neither.
bool readsAByte(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  char c = 0;
  return bool(in.read(&c, 1));
}

// Any name but llama-server is taken as one of the two whisper programs, and the text names the
// other as the alternative.
std::string toolMissing(std::string_view tool) {
  if (tool == "llama-server")
    return "not found (DORVU_LLAMA_SERVER, the folder of llamaServerFolder, beside the program, PATH); notes, "
           "clean-up and translation on this computer need it";
  const std::string other = tool == "whisper-cli" ? "whisper-server" : "whisper-cli";
  return "not found (the folder of whisperProgramFolder, beside the program, /usr/local/bin, PATH); the whisper "
         "models need it or " +
         other;
}

}  // namespace

// Gives the tool's exit status, -1 when it can't be started or waited for, and nothing when the
// time runs out.
ToolResult toolExitStatus(const fs::path& tool, std::chrono::milliseconds timeout) {
  std::error_code ec;
  if (!fs::is_regular_file(tool, ec) || ::access(tool.c_str(), X_OK) != 0) return -1;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The help text is thrown away, so it neither mixes with the report nor blocks the tool on a
  // full pipe.
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The argument array needs writable characters, so these strings must live until the spawn call
  // returns.
  std::string path = tool.string(), help = "--help";
  char* argv[] = {path.data(), help.data(), nullptr};
  pid_t pid = 0;
  const int started = posix_spawn(&pid, path.c_str(), &files, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  if (started != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Without waiting, the call returns 0 while the tool still runs, which lets the loop watch the
    // deadline.
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      // An exit with 3 returns 3; a tool killed by SIGSEGV, signal 11, returns 139.
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Ended by a signal: the status a shell would give.
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    if (ended < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Ended and reaped before the check goes on: a tool that ignores the request to end is
      // ended outright, and none is left running after it.
      ::kill(pid, SIGTERM);
      // Allows about one second, 20 waits of 50 ms, and leaves early once the tool has been
      // reaped.
      for (int i = 0; i < 20 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // If the loop above already reaped the tool, this call returns -1 rather than 0, so no
      // signal goes to a process number that is no longer ours.
      if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<SelfCheckLine> installationChecks(const InstallationProbes& p,
                                              const std::function<void(const SelfCheckLine&)>& written) {
  std::vector<SelfCheckLine> lines;
  auto add = [&](SelfCheckLine line) {
    // The listener comes first because the next statement moves the line away.
    if (written) written(line);
    lines.push_back(std::move(line));
  };
  // A program at /opt/x/bin/prog gives /opt/x/bin here, then /opt/x as the top and
  // /opt/x/share/dorvu for the resources.
  const fs::path bin = p.program.parent_path();
  const std::string installed = "runs from an installation";
  add(bin.filename() == "bin" ? ok(installed) : fail(installed, bin.string()));

  const fs::path top = bin.parent_path();
  const fs::path resources = top / "share" / "dorvu";
  std::error_code ec;
  const std::string beside = "resources beside the program";
  const bool found = fs::is_directory(resources, ec);
  add(found ? ok(beside) : fail(beside, resources.string()));
  // Without the folder there is just its own failure, not a further one for every file in it.
  if (found) {
    for (const char* name : kInstalledResources) {
      const std::string label = std::string("resource ") + name;
      const fs::path file = resources / name;
      // The link itself is examined, not its target, so a dangling link counts as present and
      // fails the reading check below instead of being reported as not found.
      if (!fs::exists(fs::symlink_status(file, ec))) {
        // Phrase boosting then spells with the speech model's own vocabulary.
        if (std::string_view(name) == kOptionalTokenizer)
          add({Outcome::Note, label, "not installed; phrase boosting spells with the speech model's vocabulary"});
        else add(fail(label, "not found"));
        continue;
      }
      add(insideFolder(file, top) && readsAByte(file) ? ok(label) : fail(label, file.string()));
    }
  }

  for (const char* tool : kTools) {
    const std::string label = std::string(tool) + " --help";
    // With no probe set, every tool counts as not found.
    const auto path = p.findTool ? p.findTool(tool) : std::nullopt;
    // A tool that isn't there is only a note; one that is there but doesn't run properly is a
    // failure.
    if (!path) {
      add({Outcome::Note, label, toolMissing(tool)});
      continue;
    }
    const ToolResult r = p.runTool ? p.runTool(*path) : toolExitStatus(*path);
    // An empty result never equals 0, so a timeout goes to the failure branch.
    if (r == 0) add(ok(label));
    else add(fail(label, "exit " + (r ? std::to_string(*r) : std::string("timeout")) + " at " + path->string()));
  }

  if (p.translation) {
    const std::string label = "Translation offers Norwegian and Swedish";
    const InstallationProbes::Translation t = p.translation();
    // There are three answers: none, which becomes a note with the reason, then yes and no.
    if (!t.offered) add({Outcome::Note, label, t.missing});
    else if (*t.offered) add(ok(label));
    else add(fail(label, "the notes model here does not translate Norwegian and Swedish into English"));
  }
  return lines;
}

std::vector<SelfCheckLine> runSelfChecks(const SelfCheckProbes& p) {
  return installationChecks(p.installation, p.written);
}

// ---- the probes of this machine ----

namespace {

InstallationProbes installedCopy() {
  InstallationProbes p;
  std::error_code ec;
  // On Linux this link points to the running executable. If it can't be read the path is empty,
  // and the installation check fails.
  p.program = fs::read_symlink("/proc/self/exe", ec);
  const fs::path bin = p.program.parent_path();
  // Where the program itself finds each tool: a llama-server named by the environment or the
  // setting counts as found, so that one missing there fails.
  p.findTool = [bin](const std::string& tool) -> std::optional<fs::path> {
    const UserDefaults& defaults = UserDefaults::standard();
    if (tool != "llama-server")
      return engines::Transcriber::findProgram(tool, engines::Transcriber::standardProgramFolders(defaults));
    const fs::path server = ai::LocalLLMServer::locateServer(defaults, bin.string());
    const char* env = std::getenv("DORVU_LLAMA_SERVER");
    // An empty variable counts as unset. A named server is returned without looking whether it
    // exists, and running it then gives -1.
    if ((env && *env) || !defaults.get(settings::kLlamaServerFolder).empty()) return server;
    // A server nobody named must be executable to count; otherwise the check ends in a note.
    if (::access(server.c_str(), X_OK) == 0) return server;
    return std::nullopt;
  };
  p.runTool = [](const fs::path& tool) { return toolExitStatus(tool); };
  // The backend the program translates with: the notes model, run by llama-server.
  p.translation = [bin] {
    static ManualQueue* main = new ManualQueue;  // the answer may outlive this call
    transcripts::LocalTranslationBackend::Services s{
        *main, [] { return installedNotesModel(UserDefaults::standard()).has_value(); }};
    // Fails at once, so nothing here can set a model to work.
    s.generate = [](const std::string&, const std::string&, int, const std::function<bool()>&) -> Result<std::string> {
      return sonvexa::fail(transcripts::TranslationError::Unavailable, "Not asked.",
                           "the self-check asks no translation");
    };
    s.serverFound = [bin] {
      std::error_code ec;
      return fs::exists(ai::LocalLLMServer::locateServer(UserDefaults::standard(), bin.string()), ec);
    };
    auto backend = std::make_shared<transcripts::LocalTranslationBackend>(std::move(s));
    InstallationProbes::Translation t;
    // Shown only when no answer about the languages comes back.
    t.missing = backend->unavailableReason().value_or("");
    t.offered = transcripts::TranslationAvailability::offeredBlocking(backend, {{"no", "en"}, {"sv", "en"}});
    return t;
  };
  return p;
}

}  // namespace

// Leaves the listener unset; a caller who wants lines while the checks run sets it before starting
// them.
SelfCheckProbes standardSelfCheckProbes() {
  SelfCheckProbes p;
  p.installation = installedCopy();
  return p;
}

}  // namespace dorvu::app
