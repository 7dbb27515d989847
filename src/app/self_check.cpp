#include "app/self_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "engines/model_installer.h"
#include "engines/model_locations.h"
#include "engines/speech_model.h"
#include "platform/paths.h"
#include "platform/pulse/pulse_client.h"
#include "platform/secrets/secret_store.h"
#include "platform/user_defaults.h"
#include "platform/x11/x11_keys.h"
#include "storage/keychain_helper.h"
#include "storage/setting_keys.h"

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

SelfCheckLine speechModelCheck(const SpeechModelFacts& model) {
  const std::string label = "speech model";
  if (!model.inCatalogue) return fail(label, "the setting names '" + model.chosen + "', which Dorvu does not know");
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

std::vector<SelfCheckLine> runSelfChecks(const SelfCheckProbes& p) {
  std::vector<SelfCheckLine> lines;
  auto writable = [&p](const fs::path& f) { return p.folderWritable && p.folderWritable(f); };
  lines.push_back(folderCheck("settings folder writable", writable(p.settingsFolder), p.settingsFolder));
  lines.push_back(folderCheck("data folder writable", writable(p.dataFolder), p.dataFolder));
  lines.push_back(folderCheck("logs folder writable", writable(p.logsFolder), p.logsFolder));
  const SessionFacts session = p.session ? p.session() : SessionFacts{};
  // Outside a session nothing is asked of the desktop: a probe there could wait on a bus that
  // will never answer.
  const std::optional<std::string> sound =
      session.any() && p.soundServer ? p.soundServer() : std::optional<std::string>("not asked");
  lines.push_back(soundServerCheck(session, sound));
  MicrophoneFacts mic;
  if (session.any() && !sound && p.microphone) mic = p.microphone();
  lines.push_back(microphoneCheck(session, mic));
  lines.push_back(keyHookCheck(session, session.x11 && p.keyHook ? p.keyHook() : std::nullopt));
  lines.push_back(keyringCheck(session, session.any() && p.keyring ? p.keyring() : KeyringFacts{}));
  if (p.speechModel) lines.push_back(speechModelCheck(p.speechModel()));
  lines.push_back(diskSpaceCheck(p.freeBytes ? p.freeBytes(p.dataFolder) : std::nullopt, p.dataFolder));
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

SelfCheckProbes standardSelfCheckProbes() {
  SelfCheckProbes p;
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
    SpeechModelFacts facts;
    UserDefaults& defaults = UserDefaults::standard();
    facts.chosen = defaults.get(settings::kWhisperModel);
    const auto model = engines::WhisperModel::find(facts.chosen);
    facts.inCatalogue = model.has_value();
    if (!model) return facts;
    facts.sizeText = model->sizeText();
    const auto locations = engines::ModelLocations::standard();
    facts.installed = locations.isInstalled(facts.chosen);
    if (!facts.installed) return facts;
    const fs::path path = locations.filePath(facts.chosen);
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
