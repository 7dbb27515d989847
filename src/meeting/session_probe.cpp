#include "meeting/session_probe.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio/meeting_capture.h"
#include "audio/meeting_probe.h"
#include "audio/probe_options.h"
#include "audio/repeating_timer.h"
#include "audio/signal_player.h"
#include "meeting/meeting_session.h"
#include "meeting/probe_keys.h"
#include "meeting/voice_profiles.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/pulse/pulse_client.h"
#include "platform/secrets/secret_store.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"

namespace dorvu::meeting {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex g_slotLock;
std::shared_ptr<VoiceProfiles> g_voices;
// The session of a session run lives as long as the process.
std::shared_ptr<MeetingSession> g_session;

void setVoices(std::shared_ptr<VoiceProfiles> v) {
  std::lock_guard lock(g_slotLock);
  g_voices = std::move(v);
}

// Lines of "trace.txt": seconds since the run's start, one decimal, then the text.
class Trace {
 public:
  Trace(fs::path file, Clock::time_point start) : m_start(start) { m_out.open(file, std::ios::trunc); }
  void line(const std::string& text) {
    double t = std::chrono::duration<double>(Clock::now() - m_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.1f ", t);
    std::lock_guard lock(m_lock);
    m_out << stamp << text << '\n';
    m_out.flush();
  }

 private:
  Clock::time_point m_start;
  std::mutex m_lock;
  std::ofstream m_out;
};

int fatal(const fs::path& out, const std::string& text) {
  std::error_code ec;
  fs::create_directories(out, ec);
  (void)writeFileAtomically(out / "fatal.txt", text);
  std::cerr << text << '\n';
  std::ofstream(out / "done").close();
  return 1;
}

using Keys = ProbeKeys;

// The keyring the application itself uses: the recorded backend when it is the key file, else
// the system's keyring with the key file as its fallback.
std::unique_ptr<SecretStore> applicationKeyring() {
  const fs::path data = paths::dataFolder();
  auto recorded = readWholeFile(data / "keyring-backend", 256);
  if (recorded && std::string(recorded->begin(), recorded->end()) == "file")
    return std::make_unique<FileSecretStore>(data / "keyring.json");
  return openSystemSecretStore(data);
}

Result<Keys> probeKeys() {
  auto keyring = applicationKeyring();
  auto store = probeKey(*keyring, kProbeStoreKeyAccount);
  if (!store) return fail(store.error());
  auto voices = probeKey(*keyring, kProbeVoicesKeyAccount);
  if (!voices) return fail(voices.error());
  return Keys{*store, *voices};
}

struct SessionOptions {
  fs::path out;
  double seconds = 60;
  std::optional<fs::path> signal;
  std::string model = "revovuvavo";
  std::string language = "sv";
  std::vector<double> dictationAt, rebuildAt, fakeDeadAt;
};

SessionOptions readSessionOptions(const std::vector<std::string>& args) {
  namespace probe = audio::probe;
  SessionOptions o;
  o.out = probe::optionValue("--out", args).value_or("");
  if (auto v = probe::optionValue("--seconds", args))
    if (auto n = probe::parseNumber(*v)) o.seconds = *n;
  if (auto v = probe::optionValue("--signal", args)) o.signal = *v;
  if (auto v = probe::optionValue("--model", args)) o.model = *v;
  if (auto v = probe::optionValue("--language", args)) o.language = *v;
  o.dictationAt = probe::optionNumbers("--dictation-at", args);
  o.rebuildAt = probe::optionNumbers("--rebuild-at", args);
  o.fakeDeadAt = probe::optionNumbers("--fake-dead-at", args);
  return o;
}

// Runs the schedule of a started session: faults at whole seconds after the start, the stop
// after the length. Everything runs on `main`; `finished` gets the exit status.
class SessionDriver {
 public:
  SessionDriver(SessionOptions options, SerialQueue& main, Trace& trace, std::shared_ptr<MeetingSession> session,
                std::shared_ptr<std::shared_ptr<audio::MeetingCapture>> capture,
                std::shared_ptr<pulse::PulseClient> client, std::atomic<bool>& dictationBusy,
                std::function<void(int)> finished)
      : m_options(std::move(options)),
        m_main(main),
        m_trace(trace),
        m_session(std::move(session)),
        m_capture(std::move(capture)),
        m_client(std::move(client)),
        m_dictationBusy(dictationBusy),
        m_finished(std::move(finished)) {}

  void begin() {
    m_trace.line("recording");
    if (m_options.signal) {
      m_player = std::make_unique<audio::SignalPlayer>(*m_options.signal, m_main);
      m_player->start();
    }
    m_timer = std::make_unique<audio::RepeatingTimer>(m_main, std::chrono::seconds(1), std::chrono::seconds(1),
                                                      [this] { tick(); });
  }

  ~SessionDriver() {
    m_timer.reset();
    if (m_player) m_player->end();
  }

 private:
  void tick() {
    if (m_stopping) return;
    double t = double(++m_tick);
    auto capture = *m_capture;
    for (double v : m_options.rebuildAt)
      if (v == t && capture) {
        m_trace.line("rebuild");
        capture->forceRebuild();
      }
    for (double v : m_options.fakeDeadAt)
      if (v == t && capture) {
        m_trace.line("fake-dead");
        capture->simulateDeadTap();
      }
    for (double v : m_options.dictationAt)
      if (v == t) dictation();
    if (t >= m_options.seconds) stop();
  }

  void dictation() {
    m_trace.line("dictation-start");
    m_dictationBusy = true;
    audio::meeting_probe::measureDefaultMicrophone(
        m_client, 10, m_mainOwner, [this](int64_t frames, std::optional<std::string> error, double rms) {
          m_dictationBusy = false;
          m_trace.line("dictation-end frames=" + std::to_string(frames) + " rms=" + std::to_string(rms) +
                       (error ? " error=" + *error : ""));
        });
  }

  void stop() {
    m_stopping = true;
    m_timer->cancel();
    if (m_player) {
      m_player->setLoop(false);
      m_player->kill();
    }
    m_trace.line("stopping");
    m_session->stop([this] {
      m_trace.line("stopped");
      m_finished(0);
    });
  }

  SessionOptions m_options;
  SerialQueue& m_main;
  Trace& m_trace;
  std::shared_ptr<MeetingSession> m_session;
  std::shared_ptr<std::shared_ptr<audio::MeetingCapture>> m_capture;
  std::shared_ptr<pulse::PulseClient> m_client;
  std::atomic<bool>& m_dictationBusy;
  // Measurements answer through a weak handle; they outlive the run only as dropped answers.
  std::shared_ptr<Executor> m_mainOwner = std::make_shared<SerialQueue>("app.dorvu.meeting.probe");
  std::unique_ptr<audio::SignalPlayer> m_player;
  std::unique_ptr<audio::RepeatingTimer> m_timer;
  int64_t m_tick = 0;
  bool m_stopping = false;
  std::function<void(int)> m_finished;
};

}  // namespace

int probeFatal(const fs::path& out, const std::string& text) { return fatal(out, text); }
Result<ProbeKeys> readProbeKeys() { return probeKeys(); }

std::shared_ptr<VoiceProfiles> probeVoiceProfiles() {
  std::lock_guard lock(g_slotLock);
  return g_voices;
}

int runSessionProbe(const std::vector<std::string>& args) {
  audio::probe::keepOutputPrivate();
  DorvuLogger::isQuiet = true;
  SessionOptions options = readSessionOptions(args);
  const fs::path out = options.out;
  std::atomic<bool> dictationBusy{false};
  auto start = Clock::now();
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out, ec);
  auto keys = probeKeys();
  if (!keys) return fatal(out, "keys: " + keys.error().message);
  auto client = pulse::sharedPulseClient();
  if (!client) return fatal(out, "start: " + client.error().message);

  SerialQueue main("app.dorvu.main");
  TranscriptStore::KeyProvider storeKey = [k = keys->store] { return std::optional(k); };
  std::unique_ptr<TranscriptStore> store;
  auto voices = std::make_shared<VoiceProfiles>(out / "voices.json", [k = keys->voices] { return std::optional(k); });
  setVoices(voices);
  Trace trace(out / "trace.txt", start);
  auto captureBox = std::make_shared<std::shared_ptr<audio::MeetingCapture>>();
  std::unique_ptr<SessionDriver> driver;
  std::promise<int> result;
  std::string failure;

  main.sync([&] {
    store = std::make_unique<TranscriptStore>(
        TranscriptStore::Deps{main, out / "store", storeKey, DorvuLogger::shared()}, true);
    MeetingSession::Dependencies deps;
    deps.store = store.get();
    deps.model = [model = options.model](const std::string&) { return std::optional(model); };
    deps.makeSource = [&trace, captureBox, client = *client](const audio::MeetingFiles& files) {
      audio::MeetingCaptureConfig config;
      config.client = client;
      auto capture = audio::MeetingCapture::create(files, config);
      capture->onEvent = [&trace](const std::string& name, const json& details) {
        if (name != "second") trace.line("capture " + name + " " + details.dump());
      };
      *captureBox = capture;
      return std::static_pointer_cast<audio::MeetingAudioSource>(capture);
    };
    g_session = MeetingSession::create(main, std::move(deps));
    driver = std::make_unique<SessionDriver>(options, main, trace, g_session, captureBox, *client, dictationBusy,
                                             [&](int status) { result.set_value(status); });
    g_session->startForProbe(options.language, "Probe", [&](Result<Uuid> id) {
      if (!id) {
        failure = id.error().message;
        result.set_value(1);
        return;
      }
      trace.line("meeting " + id->str());
      driver->begin();
    });
  });
  int status = result.get_future().get();
  main.sync([&] { driver.reset(); });
  // Every transcript write queued so far reaches the disk before the process ends.
  std::future<void> drained;
  main.sync([&] { drained = store->drained(); });
  drained.get();
  main.sync([&] {
    g_session.reset();
    store.reset();
  });
  if (status != 0) return fatal(out, "start: " + failure);
  std::ofstream(out / "done").close();
  return status;
}

int runRecoveryProbe(const std::vector<std::string>& args) {
  audio::probe::keepOutputPrivate();
  DorvuLogger::isQuiet = true;
  const fs::path out = audio::probe::optionValue("--out", args).value_or("");
  auto keys = probeKeys();
  if (!keys) return fatal(out, "keys: " + keys.error().message);
  const fs::path root = out / "store";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fatal(out, "recover: no probe store in " + out.string());

  SerialQueue main("app.dorvu.main");
  TranscriptStore::KeyProvider storeKey = [k = keys->store] { return std::optional(k); };
  std::unique_ptr<TranscriptStore> store;
  std::shared_ptr<MeetingSession> session;
  auto voices = std::make_shared<VoiceProfiles>(out / "voices.json", [k = keys->voices] { return std::optional(k); });
  setVoices(voices);
  std::promise<std::vector<MeetingSession::Recovered>> recovered;
  main.sync([&] {
    store =
        std::make_unique<TranscriptStore>(TranscriptStore::Deps{main, root, storeKey, DorvuLogger::shared()}, false);
    MeetingSession::Dependencies deps;
    deps.store = store.get();
    session = MeetingSession::create(main, std::move(deps));
    store->whenLoaded([&] { recovered.set_value(session->recoverInterrupted()); });
  });
  auto found = recovered.get_future().get();
  std::future<void> drained;
  main.sync([&] { drained = store->drained(); });
  drained.get();

  std::ofstream log(out / "recovery.jsonl", std::ios::trunc);
  for (const auto& r : found)
    log << json{{"event", "recovered"},
                {"id", r.id.str()},
                {"seconds", r.seconds},
                {"repaired", r.repaired},
                {"from_tracks", r.fromTracks}}
               .dump()
        << '\n';
  std::vector<MeetingSession::NotRecovered> lost;
  main.sync([&] { lost = session->notRecovered(); });
  for (const auto& n : lost)
    log << json{{"event", "not_recovered"}, {"id", n.id.str()}, {"reason", n.reason}}.dump() << '\n';
  log << json{{"event", "finish"},
              {"recovered", found.size()},
              {"not_recovered", lost.size()},
              {"voices", voices->profiles().size()},
              {"voices_readable", voices->readable()}}
             .dump()
      << '\n';
  log.close();
  main.sync([&] {
    session.reset();
    store.reset();
  });
  // Found but not brought back is a failed recovery, told as such and not as nothing found.
  if (!lost.empty()) {
    std::string which;
    for (const auto& n : lost) which += (which.empty() ? "" : "; ") + n.id.str() + " (" + n.reason + ")";
    return fatal(out, "recover: " + std::to_string(lost.size()) + " interrupted meeting(s) in " + root.string() +
                          " could not be recovered: " + which);
  }
  if (found.empty()) return fatal(out, "recover: no interrupted meeting in " + root.string());
  std::ofstream(out / "done").close();
  return 0;
}

}  // namespace dorvu::meeting
