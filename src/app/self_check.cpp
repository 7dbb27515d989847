#include "app/self_check.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "ai/local_llm_server.h"
#include "ai/setting_keys.h"
#include "app/notes_services.h"
#include "engines/hand_placed_models.h"
#include "engines/model_installer.h"
#include "engines/model_locations.h"
#include "engines/speech_model.h"
#include "engines/transcriber.h"
#include "platform/serial_queue.h"
#include "platform/paths.h"
#include "platform/pulse/pulse_client.h"
#include "platform/secrets/secret_store.h"
#include "platform/user_defaults.h"
#include "platform/x11/x11_keys.h"
#include "storage/keychain_helper.h"
#include "storage/setting_keys.h"
#include "transcripts/translation_backend.h"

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
  if (line.outcome != Outcome::Ok && !line.detail.empty()) text += ": " + line.detail;
  return text;
}

bool passed(const std::vector<SelfCheckLine>& lines) {
  return std::none_of(lines.begin(), lines.end(), [](const SelfCheckLine& l) { return l.outcome == Outcome::Fail; });
}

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
// A reason quoted inside a sentence loses its own full stop.
std::string quoted(std::string reason) {
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
  return reason;
}
const char* kOutsideSession = "no desktop session here (no DISPLAY or WAYLAND_DISPLAY); run it from the desktop";
}  // namespace

SelfCheckLine folderCheck(const std::string& label, bool writable, const fs::path& folder) {
  return writable ? ok(label) : fail(label, "cannot write in " + folder.string());
}

SelfCheckLine soundServerCheck(const SessionFacts& session, const std::optional<std::string>& connectError) {
  const std::string label = "sound server";
  if (!session.any()) return {Outcome::Skip, label, kOutsideSession};
  if (connectError)
    return fail(label, "none answers (" + quoted(*connectError) +
                           "); start PipeWire or PulseAudio, for example systemctl --user start pipewire-pulse");
  return ok(label);
}

SelfCheckLine microphoneCheck(const SessionFacts& session, const MicrophoneFacts& mic) {
  const std::string label = "microphone level";
  if (!session.any()) return {Outcome::Skip, label, kOutsideSession};
  if (!mic.serverAnswered) return {Outcome::Skip, label, "no sound server to ask"};
  if (mic.defaultSource.empty()) return fail(label, "the sound server names no microphone; plug one in or choose one");
  if (mic.openError) return fail(label, mic.defaultSource + " does not open: " + quoted(*mic.openError));
  if (mic.frames == 0) return fail(label, mic.defaultSource + " sends no sound; is another program holding it?");
  // A muted or zero-volume source delivers exact zeros; even a quiet room is never that still.
  if (mic.peak <= 0) return fail(label, mic.defaultSource + " is silent: unmute it or raise its volume");
  return ok(label);
}

SelfCheckLine keyHookCheck(const SessionFacts& session, const std::optional<std::string>& hookError) {
  const std::string label = "key hook";
  if (!session.any()) return {Outcome::Skip, label, kOutsideSession};
  if (!session.x11) return fail(label, "a Wayland session without X11; global shortcuts need an X11 session for now");
  if (hookError)
    return fail(label, "the X server refused the key watch (" + quoted(*hookError) + "); shortcuts will not work");
  return ok(label);
}

SelfCheckLine keyringCheck(const SessionFacts& session, const KeyringFacts& keyring) {
  const std::string label = "keyring";
  if (!session.any()) return {Outcome::Skip, label, kOutsideSession};
  if (keyring.secretServiceAnswered) return ok(label);
  // The sealed history cannot be opened while the keyring that holds its key is away.
  if (keyring.recordedBackend == "secret-service")
    return fail(label,
                "the key of your history is in the keyring, which does not answer; unlock or start it "
                "(for example gnome-keyring-daemon)");
  return {Outcome::Note, label, "no keyring answers; the store key is kept in a private file instead"};
}

SpeechModelFacts speechModelFacts(const std::string& chosen, const engines::ModelLocations& locations) {
  SpeechModelFacts facts;
  facts.chosen = chosen;
  const auto model = engines::WhisperModel::find(chosen);
  if (!model) {
    // A whisper.cpp file put in place by hand is a model the program uses as it is.
    if (auto placed = engines::handPlacedModel(locations, chosen)) {
      facts.known = true;
      facts.handPlaced = true;
      facts.installed = true;
      facts.loadError = placed->problem;
    }
    return facts;
  }
  facts.known = true;
  facts.sizeText = model->sizeText();
  facts.installed = locations.isInstalled(chosen);
  if (!facts.installed) return facts;
  const fs::path path = locations.filePath(chosen);
  if (model->isParakeet()) {
    if (auto loaded = engines::runtimeLoadTest()(path); !loaded) facts.loadError = loaded.error().message;
    return facts;
  }
  // A whisper model is one file of the ggml or GGUF kind; anything else would fail in the server.
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, 4)) {
    facts.loadError = "the file is empty or unreadable";
    return facts;
  }
  const std::string head(magic, 4);
  if (head != "lmgg" && head != "GGUF") facts.loadError = "the file is not a whisper model";
  return facts;
}

SelfCheckLine speechModelCheck(const SpeechModelFacts& model) {
  const std::string label = "speech model";
  if (!model.known) return fail(label, "the setting names '" + model.chosen + "', which Dorvu does not know");
  if (model.handPlaced && model.loadError)
    return fail(label, model.chosen + " cannot be used: " + quoted(*model.loadError) + "; put a whole ggml-" +
                           model.chosen + ".bin in its place");
  if (!model.installed)
    return {Outcome::Note, label,
            model.chosen + " is not downloaded yet (" + model.sizeText + "); Dorvu fetches it on first use"};
  if (model.loadError)
    return fail(label, model.chosen + " does not load: " + quoted(*model.loadError) + "; remove and download it again");
  return ok(label);
}

SelfCheckLine diskSpaceCheck(const std::optional<std::uint64_t>& freeBytes, const fs::path& folder) {
  const std::string label = "disk space";
  if (!freeBytes) return fail(label, "cannot read the free space of " + folder.string());
  if (*freeBytes < kMinFreeBytes)
    return fail(label, "only " + std::to_string(*freeBytes / 1'000'000) + " MB free for " + folder.string() +
                           "; a speech model needs up to 1 GB");
  return ok(label);
}

// ---- the installed copy ----

namespace {

// Links resolved, so that a file reached through a link out of the installation is seen there.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p : r;
}

bool insideFolder(const fs::path& file, const fs::path& folder) {
  const std::string f = resolved(file).string(), d = resolved(folder).string();
  const std::string prefix = d.ends_with('/') ? d : d + "/";
  return f.rfind(prefix, 0) == 0;
}

bool readsAByte(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  char c = 0;
  return bool(in.read(&c, 1));
}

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

ToolResult toolExitStatus(const fs::path& tool, std::chrono::milliseconds timeout) {
  std::error_code ec;
  if (!fs::is_regular_file(tool, ec) || ::access(tool.c_str(), X_OK) != 0) return -1;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = tool.string(), help = "--help";
  char* argv[] = {path.data(), help.data(), nullptr};
  pid_t pid = 0;
  const int started = posix_spawn(&pid, path.c_str(), &files, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  if (started != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Ended by a signal: the status a shell would give.
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    if (ended < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Ended and reaped before the check goes on: a tool that ignores the request to end is
      // ended outright, and none is left running after it.
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 20 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
    if (written) written(line);
    lines.push_back(std::move(line));
  };
  const fs::path bin = p.program.parent_path();
  const std::string installed = "runs from an installation";
  add(bin.filename() == "bin" ? ok(installed) : fail(installed, bin.string()));

  const fs::path top = bin.parent_path();
  const fs::path resources = top / "share" / "dorvu";
  std::error_code ec;
  const std::string beside = "resources beside the program";
  const bool found = fs::is_directory(resources, ec);
  add(found ? ok(beside) : fail(beside, resources.string()));
  if (found) {
    for (const char* name : kInstalledResources) {
      const std::string label = std::string("resource ") + name;
      const fs::path file = resources / name;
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
    const auto path = p.findTool ? p.findTool(tool) : std::nullopt;
    if (!path) {
      add({Outcome::Note, label, toolMissing(tool)});
      continue;
    }
    const ToolResult r = p.runTool ? p.runTool(*path) : toolExitStatus(*path);
    if (r == 0) add(ok(label));
    else add(fail(label, "exit " + (r ? std::to_string(*r) : std::string("timeout")) + " at " + path->string()));
  }

  if (p.translation) {
    const std::string label = "Translation offers Norwegian and Swedish";
    const InstallationProbes::Translation t = p.translation();
    if (!t.offered) add({Outcome::Note, label, t.missing});
    else if (*t.offered) add(ok(label));
    else add(fail(label, "the notes model here does not translate Norwegian and Swedish into English"));
  }
  return lines;
}

std::vector<SelfCheckLine> runSelfChecks(const SelfCheckProbes& p) {
  std::vector<SelfCheckLine> lines;
  if (p.installation) lines = installationChecks(*p.installation, p.written);
  auto add = [&](SelfCheckLine line) {
    if (p.written) p.written(line);
    lines.push_back(std::move(line));
  };
  auto writable = [&p](const fs::path& f) { return p.folderWritable && p.folderWritable(f); };
  add(folderCheck("settings folder writable", writable(p.settingsFolder), p.settingsFolder));
  add(folderCheck("data folder writable", writable(p.dataFolder), p.dataFolder));
  add(folderCheck("logs folder writable", writable(p.logsFolder), p.logsFolder));
  const SessionFacts session = p.session ? p.session() : SessionFacts{};
  // Outside a session nothing is asked of the desktop: a probe there could wait on a bus that
  // will never answer.
  const std::optional<std::string> sound =
      session.any() && p.soundServer ? p.soundServer() : std::optional<std::string>("not asked");
  add(soundServerCheck(session, sound));
  MicrophoneFacts mic;
  if (session.any() && !sound && p.microphone) mic = p.microphone();
  add(microphoneCheck(session, mic));
  add(keyHookCheck(session, session.x11 && p.keyHook ? p.keyHook() : std::nullopt));
  add(keyringCheck(session, session.any() && p.keyring ? p.keyring() : KeyringFacts{}));
  if (p.speechModel) add(speechModelCheck(p.speechModel()));
  add(diskSpaceCheck(p.freeBytes ? p.freeBytes(p.dataFolder) : std::nullopt, p.dataFolder));
  return lines;
}

// ---- the probes of this machine ----

namespace {

bool folderWritable(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  const fs::path probe = folder / ".dorvu-self-check";
  {
    std::ofstream out(probe, std::ios::trunc);
    if (!(out << "ok")) return false;
  }
  fs::remove(probe, ec);
  return true;
}

bool nonEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

MicrophoneFacts listen(pulse::PulseClient& client) {
  MicrophoneFacts facts;
  facts.serverAnswered = true;
  auto source = client.defaultSourceName();
  if (!source || source->empty()) return facts;
  facts.defaultSource = *source;
  std::atomic<std::int64_t> frames{0};
  std::atomic<float> peak{0};
  pulse::CaptureCallbacks callbacks;
  callbacks.onBlock = [&frames, &peak](pulse::StreamBlock&& b) {
    float loudest = peak.load();
    for (float s : b.interleaved) loudest = std::max(loudest, std::fabs(s));
    peak.store(loudest);
    frames += std::int64_t(b.interleaved.size()) / std::max(1, b.channels);
  };
  auto stream = client.openCapture(*source, std::move(callbacks));
  if (!stream) {
    facts.openError = stream.error().message;
    return facts;
  }
  // Half a second of sound, within two seconds of waiting for it to start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (frames.load() < 8000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stream->reset();
  facts.frames = frames.load();
  facts.peak = peak.load();
  return facts;
}

}  // namespace

namespace {

InstallationProbes installedCopy() {
  InstallationProbes p;
  std::error_code ec;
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
    if ((env && *env) || !defaults.get(settings::kLlamaServerFolder).empty()) return server;
    if (::access(server.c_str(), X_OK) == 0) return server;
    return std::nullopt;
  };
  p.runTool = [](const fs::path& tool) { return toolExitStatus(tool); };
  // The backend the program translates with: the notes model, run by llama-server.
  p.translation = [bin] {
    static ManualQueue* main = new ManualQueue;  // the answer may outlive this call
    transcripts::LocalTranslationBackend::Services s{
        *main, [] { return installedNotesModel(UserDefaults::standard()).has_value(); }};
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
    t.missing = backend->unavailableReason().value_or("");
    t.offered = transcripts::TranslationAvailability::offeredBlocking(backend, {{"no", "en"}, {"sv", "en"}});
    return t;
  };
  return p;
}

}  // namespace

SelfCheckProbes standardSelfCheckProbes() {
  SelfCheckProbes p;
  p.installation = installedCopy();
  p.settingsFolder = paths::settingsFolder();
  p.dataFolder = paths::dataFolder();
  p.logsFolder = paths::logsFolder();
  p.folderWritable = folderWritable;
  p.session = [] { return SessionFacts{nonEmpty("DISPLAY"), nonEmpty("WAYLAND_DISPLAY")}; };
  auto client = std::make_shared<std::shared_ptr<pulse::PulseClient>>();
  p.soundServer = [client]() -> std::optional<std::string> {
    auto connected = pulse::sharedPulseClient();
    if (!connected) return connected.error().message;
    *client = *connected;
    return std::nullopt;
  };
  p.microphone = [client]() -> MicrophoneFacts {
    if (!*client) return {};
    return listen(**client);
  };
  p.keyHook = []() -> std::optional<std::string> {
    auto hook = x11::XInputKeyWatcher::open(std::make_shared<x11::OwnKeyLedger>());
    if (!hook) return hook.error().message;
    return std::nullopt;
  };
  p.keyring = [] {
    KeyringFacts k;
    k.secretServiceAnswered = SecretServiceStore::connect() != nullptr;
    // Bounded, and never waiting on a FIFO in the record's place.
    k.recordedBackend = KeychainHelper::readBackendRecord(paths::dataFolder() / "keyring-backend").name.value_or("");
    return k;
  };
  p.speechModel = [] {
    return speechModelFacts(UserDefaults::standard().get(settings::kWhisperModel), engines::ModelLocations::standard());
  };
  p.freeBytes = [](const fs::path& folder) -> std::optional<std::uint64_t> {
    std::error_code ec;
    fs::path existing = folder;
    while (!existing.empty() && !fs::exists(existing, ec)) existing = existing.parent_path();
    const auto info = fs::space(existing.empty() ? fs::path("/") : existing, ec);
    if (ec) return std::nullopt;
    return info.available;
  };
  return p;
}

}  // namespace dorvu::app
