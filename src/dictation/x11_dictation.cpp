#include "dictation/x11_dictation.h"

#include <unistd.h>

#include <future>

#include "audio/recorder.h"
#include "dictation/audio_ducker.h"
#include "dictation/music_pause.h"
#include "dictation/shortcut_router.h"
#include "dictation/tone_player.h"
#include "engines/engine_registry.h"
#include "platform/focus/app_ids.h"
#include "platform/focus/x11_focused_app.h"
#include "platform/pulse/pulse_client.h"
#include "platform/user_defaults.h"
#include "platform/x11/atspi_field_probe.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_keys.h"

namespace dorvu::dictation {
namespace {

// The microphone recorder of the audio area behind the flow's narrow interface.
class MicRecorder final : public DictationRecorder {
 public:
  MicRecorder(std::shared_ptr<pulse::PulseClient> client, Executor& main, UserDefaults& defaults)
      : m_client(client),
        m_defaults(defaults),
        m_recorder(audio::Recorder::create(audio::Recorder::openMicInput(std::move(client)), main)) {}
  void start(std::function<void(float)> level, std::function<void(bool)> started) override {
    std::optional<std::string> mic;
    if (auto picked = m_defaults.string("selectedMicID"); !picked.empty()) mic = picked;
    m_recorder->start(mic, std::move(level), nullptr, std::move(started));
  }
  std::optional<std::filesystem::path> stop() override { return m_recorder->stop(); }
  void cancel() override { m_recorder->cancel(); }
  bool inputStillOpening() override { return m_recorder->inputStillOpening(); }
  std::string microphoneName() override {
    auto name = m_client->defaultSourceName();
    if (auto picked = m_defaults.string("selectedMicID"); !picked.empty()) return picked;
    auto sources = m_client->sources();
    if (name && sources)
      for (auto& s : *sources)
        if (s.name == *name) return s.description.empty() ? s.name : s.description;
    return name ? *name : "the microphone";
  }

 private:
  std::shared_ptr<pulse::PulseClient> m_client;
  UserDefaults& m_defaults;
  std::shared_ptr<audio::Recorder> m_recorder;
};

// Runs `work` on the scheduler's thread and waits for it; at once when already there.
void runOn(Scheduler& main, const std::function<void()>& work) {
  if (main.isCurrent()) return work();
  std::promise<void> done;
  main.post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace

struct X11Dictation::Parts {
  std::shared_ptr<x11::OwnKeyLedger> ledger = std::make_shared<x11::OwnKeyLedger>();
  std::unique_ptr<RunLoop> ownMain;
  Scheduler* main = nullptr;
  std::unique_ptr<x11::X11Clipboard> clipboard;
  std::unique_ptr<x11::XTestKeySender> keys;
  std::unique_ptr<x11::XInputKeyWatcher> watcher;
  std::unique_ptr<x11::FieldProbe> field;
  std::unique_ptr<focus::X11FocusedAppSource> focus;
  std::unique_ptr<ClipboardKeeper> keeper;
  std::unique_ptr<MicRecorder> recorder;
  std::unique_ptr<OutputVolumeControl> volume;
  std::unique_ptr<AudioDucker> ducker;
  std::unique_ptr<DuckAndPause> duckAndPause;
  std::unique_ptr<PaplayTonePlayer> tones;
  std::unique_ptr<DictationFlow> flow;
  std::unique_ptr<ShortcutRouter> router;

  std::optional<FrontApp> frontApp() const {
    auto pid = focus->frontPid();
    if (!pid) return std::nullopt;
    FrontApp app;
    app.pid = *pid;
    if (auto desktop = focus->frontApp()) {
      app.bundleID = focus::bundleIdForDesktopId(*desktop).value_or(*desktop);
      app.name = *desktop;
    }
    return app;
  }

  ~Parts() {
    // Key events stop first; the flow and everything it calls go on the main loop's thread.
    router.reset();
    watcher.reset();
    // A dictation still recording is dropped, so its microphone closes with the recorder.
    if (main) runOn(*main, [this] {
      if (flow) flow->cancelRecording();
      flow.reset();
    });
    ownMain.reset();
  }
};

X11Dictation::X11Dictation(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}
X11Dictation::~X11Dictation() = default;
DictationFlow& X11Dictation::flow() { return *m_parts->flow; }
Scheduler& X11Dictation::main() { return *m_parts->main; }
ClipboardKeeper& X11Dictation::keeper() { return *m_parts->keeper; }
AudioDucker& X11Dictation::ducker() { return *m_parts->ducker; }
std::optional<FrontApp> X11Dictation::frontApp() { return m_parts->frontApp(); }
std::optional<int> X11Dictation::frontPid() { return m_parts->focus->frontPid(); }

void X11Dictation::setRecordKeys(RecordKeys keys) {
  m_parts->router.reset();
  m_parts->router = std::make_unique<ShortcutRouter>(*m_parts->flow, *m_parts->main, *m_parts->watcher, keys);
}

Result<std::unique_ptr<X11Dictation>> X11Dictation::start(Config c) {
  auto p = std::make_unique<Parts>();
  if (c.main) {
    p->main = c.main;
  } else {
    p->ownMain = std::make_unique<RunLoop>();
    p->main = p->ownMain.get();
  }
  auto clipboard = x11::X11Clipboard::open(c.display);
  if (!clipboard) return fail(clipboard.error());
  p->clipboard = std::move(*clipboard);
  auto keys = x11::XTestKeySender::open(p->ledger, c.display);
  if (!keys) return fail(keys.error());
  p->keys = std::move(*keys);
  auto watcher = x11::XInputKeyWatcher::open(p->ledger, c.display);
  if (!watcher) return fail(watcher.error());
  p->watcher = std::move(*watcher);
  focus::X11FocusConfig fc;
  fc.display = c.display;
  fc.readAccessibility = false;
  auto focusSource = focus::X11FocusedAppSource::open(fc);
  if (!focusSource) return fail(focusSource.error());
  p->focus = std::move(*focusSource);
  p->field = x11::atspiFieldProbe();
  p->keeper = std::make_unique<ClipboardKeeper>(*p->clipboard, *p->main, c.log);
  p->recorder = std::make_unique<MicRecorder>(c.pulse, *p->main, c.defaults);
  p->volume = pulseOutputVolume(c.pulse);
  p->ducker = std::make_unique<AudioDucker>(*p->volume, c.defaults, c.log);
  p->ducker->restoreLeftover();
  p->duckAndPause = std::make_unique<DuckAndPause>(*p->ducker, mpris::sessionMusicControl(), c.defaults, c.log);
  p->tones = std::make_unique<PaplayTonePlayer>(c.dataFolder / "Sounds", c.pulseServer);

  Parts* raw = p.get();
  DictationFlow::Services s{
      *p->main, c.defaults, c.log, *p->recorder, c.engines,
      c.readiness ? c.readiness : [] { return ModelReadiness::Ready; },
      c.dictionary, c.dictationMode, c.findCustomMode, c.cleanup, *p->keeper, *p->keys,
      [raw] { return raw->frontApp(); },
      *p->field, c.history, c.pill, p->tones.get(), p->duckAndPause.get(), int(::getpid()), nullptr};
  runOn(*p->main, [raw, &s] { raw->flow = std::make_unique<DictationFlow>(std::move(s)); });
  p->router = std::make_unique<ShortcutRouter>(*p->flow, *p->main, *p->watcher, c.recordKeys);
  return std::unique_ptr<X11Dictation>(new X11Dictation(std::move(p)));
}

}  // namespace dorvu::dictation
