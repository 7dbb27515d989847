/*
 * Builds dictation for an X11 desktop, connects its parts and takes them down again. start() opens
 * the X connections first, since those can fail, then makes the sound services, the flow, the
 * paste-again helper and last the shortcut router. Parts owns them all, and they refer to each
 * other by plain reference or pointer, so the order of building and of teardown matters. The flow
 * is created and destroyed on the main scheduler, which is the caller's or a RunLoop owned here.
 * The remaining methods of X11Dictation hand out or use what Parts holds.
 */
#include "dictation/x11_dictation.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <future>
#include <thread>
#include <mutex>

#include "audio/recorder.h"
#include "audio/setting_keys.h"
#include "dictation/audio_ducker.h"
#include "dictation/music_pause.h"
#include "dictation/paste_again.h"
#include "dictation/shortcut_router.h"
#include "dictation/sound_server_recorder.h"
#include "dictation/tone_player.h"
#include "engines/engine_registry.h"
#include "modes/developer_hooks.h"
#include "platform/focus/app_ids.h"
#include "platform/focus/electron_apps.h"
#include "platform/focus/x11_focused_app.h"
#include "platform/interface_text.h"
#include "platform/pulse/pulse_client.h"
#include "platform/user_defaults.h"
#include "platform/x11/atspi_field_probe.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_keys.h"

namespace dorvu::dictation {
namespace {

using SoundServer = std::function<Result<std::shared_ptr<pulse::PulseClient>>()>;

// The output volume of the sound server once one answers; until then nothing is lowered (and a
// volume left lowered by an earlier run stays listed for a later try).
class LazyOutputVolume final : public OutputVolumeControl {
 public:
  explicit LazyOutputVolume(SoundServer server) : m_server(std::move(server)) {}
  std::optional<std::string> defaultOutputUID() override {
    // A null control means no sound server has answered yet; the caller gets the same empty answer
    // as when no output is known.
    auto* c = control();
    return c ? c->defaultOutputUID() : std::nullopt;
  }
  std::optional<float> volume(const std::string& uid) override {
    auto* c = control();
    return c ? c->volume(uid) : std::nullopt;
  }
  bool setVolume(float volume, const std::string& uid) override {
    auto* c = control();
    return c && c->setVolume(volume, uid);
  }

 private:
  // Asks for a server on each call until one answers, then keeps that control. The lock stops two
  // threads from both making one, and the pointer stays good after unlocking because `m_control`
  // is not replaced once set.
  OutputVolumeControl* control() {
    std::lock_guard lock(m_mutex);
    if (!m_control) {
      auto made = m_server();
      if (made && *made) m_control = pulseOutputVolume(*made);
    }
    return m_control.get();
  }
  SoundServer m_server;
  std::mutex m_mutex;
  std::unique_ptr<OutputVolumeControl> m_control;
};

// The desktop's windows through the window manager's active-window property.
class X11Windows final : public WindowFocus {
 public:
  explicit X11Windows(focus::X11FocusedAppSource& focus) : m_focus(focus) {}
  // A window that names no process (Tk, many X programs) is one to come back to all the same.
  std::optional<ExternalWindow> front() override {
    const auto window = m_focus.frontWindow();
    if (!window) return std::nullopt;
    // Process id 0 marks a window whose process is unknown; running() then goes by the window
    // instead.
    return ExternalWindow{m_focus.frontPid().value_or(0), *window, m_focus.frontApp().value_or("")};
  }
  bool activate(const ExternalWindow& window) override { return m_focus.activate(window.window); }
  bool running(const ExternalWindow& w) override {
    // Signal 0 delivers nothing and just tests whether the process exists. EPERM also means it
    // exists, but belongs to a user we may not signal. The check for a positive id matters because
    // kill() takes 0 as the caller's own process group.
    if (w.pid > 0) return ::kill(w.pid, 0) == 0 || errno == EPERM;
    return w.window && m_focus.windowExists(w.window);
  }

 private:
  focus::X11FocusedAppSource& m_focus;
};

// Runs `work` on the scheduler's thread and waits for it; at once when already there.
void runOn(Scheduler& main, const std::function<void()>& work) {
  // Posting and then waiting on the scheduler's own thread would block for good, as the posted
  // work could not start.
  if (main.isCurrent()) return work();
  std::promise<void> done;
  main.post([&] {
    work();
    done.set_value();
  });
  // The posted function holds references to `work` and `done`, so this frame has to stay until the
  // work has run.
  done.get_future().wait();
}

}  // namespace

// Owns each service and fixes how they end. Members left to automatic destruction go in reverse
// order of declaration, so one that refers to another is declared after it: the ducker after the
// volume, the keeper after the clipboard.
struct X11Dictation::Parts {
  // The key sender and the key watcher are opened with this same ledger.
  std::shared_ptr<x11::OwnKeyLedger> ledger = std::make_shared<x11::OwnKeyLedger>();
  // Set only when the configuration names no scheduler; `main` points here or to the caller's,
  // which must outlive this object.
  std::unique_ptr<RunLoop> ownMain;
  Scheduler* main = nullptr;
  std::unique_ptr<x11::X11Clipboard> clipboard;
  // The user's clipboard is copied here, never on the main loop's thread.
  std::unique_ptr<SerialQueue> snapshots;
  std::unique_ptr<x11::XTestKeySender> keys;
  std::unique_ptr<x11::XInputKeyWatcher> watcher;
  std::unique_ptr<x11::FieldProbe> field;
  std::unique_ptr<focus::X11FocusedAppSource> focus;
  // Asked on the main loop's thread only, by the delivery and the paste of the last dictation.
  focus::ElectronApps electron;
  std::unique_ptr<ClipboardKeeper> keeper;
  std::unique_ptr<SoundServerRecorder> recorder;
  std::unique_ptr<OutputVolumeControl> volume;
  std::unique_ptr<AudioDucker> ducker;
  std::unique_ptr<DuckAndPause> duckAndPause;
  std::unique_ptr<PaplayTonePlayer> tones;
  std::unique_ptr<DictationFlow> flow;
  std::unique_ptr<X11Windows> windows;
  std::unique_ptr<PasteAgain> pasteAgain;
  // Kept, like `recorderOpen`, so that setRecordKeys can build a new router with the same
  // callbacks.
  std::function<void(int)> modeKey;
  std::function<bool()> recorderOpen;
  std::unique_ptr<ShortcutRouter> router;

  std::optional<FrontApp> frontApp() const { return frontAppOf(focus->frontPid(), focus->frontApp()); }
  bool isElectron(const FrontApp& app) { return electron.isElectron(app.pid); }

  // Also runs when start() gives up halfway, so members may still be null here: resetting an empty
  // pointer does nothing, and the flow is checked before it is used.
  ~Parts() {
    // Key events stop first; the flow and everything it calls go on the main loop's thread.
    router.reset();
    // The router refers to the watcher, so it had to go first.
    watcher.reset();
    // A dictation still recording is dropped, so its microphone closes with the recorder.
    if (main)
      runOn(*main, [this] {
        // It holds references to the flow and the keeper, so it goes before both.
        pasteAgain.reset();
        if (flow) flow->cancelRecording();
        flow.reset();
        // Its answers come back on the main loop: it goes while that still runs.
        recorder.reset();
        keeper.reset();
      });
    // A copy of the clipboard under way ends by its deadline; what it posts finds no keeper.
    snapshots.reset();
    // Comes after the steps above because they still need its thread: runOn waits for work there,
    // and a clipboard copy may still post to it.
    ownMain.reset();
  }
};

X11Dictation::X11Dictation(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}
X11Dictation::~X11Dictation() = default;
DictationFlow& X11Dictation::flow() { return *m_parts->flow; }
Scheduler& X11Dictation::main() { return *m_parts->main; }
ClipboardKeeper& X11Dictation::keeper() { return *m_parts->keeper; }
AudioDucker& X11Dictation::ducker() { return *m_parts->ducker; }
PasteAgain& X11Dictation::pasteAgain() { return *m_parts->pasteAgain; }
WindowFocus& X11Dictation::windows() { return *m_parts->windows; }
std::optional<FrontApp> X11Dictation::frontApp() { return m_parts->frontApp(); }
std::optional<int> X11Dictation::frontPid() { return m_parts->focus->frontPid(); }
std::optional<unsigned long> X11Dictation::frontWindow() { return m_parts->focus->frontWindow(); }

std::vector<std::pair<int, unsigned>> X11Dictation::refusedKeys() const { return m_parts->router->refused(); }

// Tells whether something outside this program has the key. False means the key is free or already
// ours.
bool X11Dictation::desktopHolds(int code, unsigned mask) {
  // Our own key comes first, since it is in use but not by the desktop.
  if (m_parts->router->holds(code, mask)) return false;
  if (std::ranges::count(m_parts->router->refused(), std::pair{code, mask}) > 0) return true;
  // A trial grab settles the rest. It is released at once, so asking leaves the key as it was.
  if (!m_parts->watcher->grab(code, mask)) return true;
  m_parts->watcher->ungrab(code, mask);
  return false;
}

void X11Dictation::playNoticeTone() {
  if (m_parts->tones) m_parts->tones->play(Tone::Notice);
}

void X11Dictation::setRecordKeys(RecordKeys keys) {
  // Reset before the new router is made: a plain assignment would build the new one while the old
  // one still used the watcher. The flow is left alone.
  m_parts->router.reset();
  m_parts->router = std::make_unique<ShortcutRouter>(*m_parts->flow, *m_parts->main, *m_parts->watcher, keys,
                                                     m_parts->modeKey, m_parts->recorderOpen);
}

// Each failed open returns its error, and the Parts built so far are torn down by their
// destructor. Sound is not among these failures: a server that does not answer does not stop the
// start.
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
  p->snapshots = std::make_unique<SerialQueue>("app.dorvu.clipboard-snapshot");
  p->keeper = std::make_unique<ClipboardKeeper>(*p->clipboard, *p->main, *p->snapshots, c.log);
  p->keeper->onWaitingChanged = c.clipboardWaits;
  SoundServer sound;
  // A client given directly wins over a connect function, and the shared client is the last
  // resort. All three become one function, so the recorder and the volume control can ask for the
  // server when they need it.
  if (c.pulse) sound = [client = c.pulse]() -> Result<std::shared_ptr<pulse::PulseClient>> { return client; };
  else if (c.connectSound) sound = c.connectSound;
  else sound = [] { return pulse::sharedPulseClient(); };
  p->recorder = std::make_unique<SoundServerRecorder>(sound, *p->main, c.defaults, c.microphoneLost);
  p->volume = std::make_unique<LazyOutputVolume>(sound);
  p->ducker = std::make_unique<AudioDucker>(*p->volume, c.defaults, c.log);
  // Tried before the flow exists, so a volume still lowered from an earlier run is dealt with
  // before a new dictation can lower it again.
  p->ducker->restoreLeftover();
  p->duckAndPause = std::make_unique<DuckAndPause>(*p->ducker, mpris::sessionMusicControl(), c.defaults, c.log);
  p->tones = std::make_unique<PaplayTonePlayer>(c.dataFolder / "Sounds", c.pulseServer);

  // The callbacks below capture this plain pointer because `p` itself is moved away at the end.
  // The Parts object stays at the same address, so the pointer remains good.
  Parts* raw = p.get();
  // These values are matched to the fields of Services by position, so their order must follow its
  // declaration. Without a readiness callback the model counts as ready.
  DictationFlow::Services s{*p->main,
                            c.defaults,
                            c.log,
                            *p->recorder,
                            c.engines,
                            c.readiness ? c.readiness : [] { return ModelReadiness::Ready; },
                            c.dictionary,
                            c.dictationMode,
                            c.findCustomMode,
                            c.cleanup,
                            *p->keeper,
                            *p->keys,
                            [raw] { return raw->frontApp(); },
                            *p->field,
                            c.history,
                            c.pill,
                            p->tones.get(),
                            p->duckAndPause.get(),
                            int(::getpid()),
                            nullptr};
  // Hooks set by name from here on must be in place before `s` is moved into the flow; a later
  // assignment would not reach it.
  s.liveWords = c.liveWords;
  s.decodingDictionary = c.decodingDictionary;
  s.downloadPercent = c.downloadPercent;
  s.afterPaste = c.afterPaste;
  s.learnSpeed = c.learnSpeed;
  if (DeveloperHooks::allowed()) s.debugRecordingsFolder = c.dataFolder / "debug-recordings";
  s.countDictation = c.countDictation;
  s.customModeRuns = c.customModeRuns;
  s.customModeRewrote = c.customModeRewrote;
  s.recordDictionaryUse = c.recordDictionaryUse;
  s.captureIsTest = c.captureIsTest;
  s.captured = c.captured;
  s.customModeFailed = c.customModeFailed;
  // The recorder is captured as a plain pointer, which holds because the teardown destroys the
  // flow before the recorder.
  s.microphoneOpened = [opened = c.microphoneOpened, told = c.soundServer, recorder = p->recorder.get()](bool ok) {
    if (told) {
      using S = Config::SoundServer;
      // The reason is asked for only after a failure.
      const auto why = ok ? std::nullopt : recorder->whyNotStarted();
      // The first match wins. An input still opening counts as not answering whatever the reason
      // says. The reasons are told apart by their translated titles, so both sides must use the
      // same text keys. A failure with some other reason, or none, is reported as Answers, so it
      // is not blamed on the sound server.
      told(ok                                              ? S::Answers
           : recorder->inputStillOpening()                 ? S::NotAnswering
           : why && why->title == i18n(kAudioNotAnswering) ? S::NotAnswering
           : why && why->title == i18n(kNoSoundServer)     ? S::Gone
                                                           : S::Answers);
    }
    if (opened) opened(ok);
  };
  s.delivered = c.delivered;
  s.refused = c.refused;
  s.transcriptionFailed = c.transcriptionFailed;
  s.inputStuck = c.inputStuck;
  s.applyDictionary = c.applyDictionary;
  s.tryVoiceAction = c.tryVoiceAction;
  s.queueAutoCloudAsk = c.queueAutoCloudAsk;
  s.undoOutcome = c.undoOutcome;
  s.undoWindowChanged = c.undoWindowChanged;
  s.undoShortcut = c.undoShortcut;
  s.observeVocabulary = c.observeVocabulary;
  // Recordings an earlier run or a crash left behind, an hour old or more.
  s.sweepRecordings = [] { std::thread([] { audio::Recorder::removeOldRecordings(3600); }).detach(); };
  s.ownFieldTakesText = c.ownFieldTakesText;
  s.recordKeyPressed = c.recordKeyPressed;
  s.capturingSelection = c.capturingSelection;
  s.shortcutRecorderOpen = c.shortcutRecorderOpen;
  s.isElectron = [raw](const FrontApp& app) { return raw->isElectron(app); };
  s.frontWindow = [raw] { return raw->focus->frontWindow(); };
  // Built on the main scheduler's thread, where it is also destroyed. Capturing `s` by reference
  // works because runOn returns only when the work is done.
  runOn(*p->main, [raw, &s] { raw->flow = std::make_unique<DictationFlow>(std::move(s)); });
  p->windows = std::make_unique<X11Windows>(*p->focus);
  // Made after the flow, the keeper and the windows, since it takes references to all three.
  p->pasteAgain = std::make_unique<PasteAgain>(
      PasteAgain::Services{*p->main, c.defaults, c.log, *p->flow, *p->keeper, *p->keys, *p->windows,
                           [raw] { return raw->frontApp(); }, c.pill, int(::getpid()), c.capturingSelection,
                           c.ownFieldTakesText, [raw](const FrontApp& app) { return raw->isElectron(app); }});
  p->modeKey = c.modeKey;
  p->recorderOpen = c.shortcutRecorderOpen;
  // Comes last, so a key press cannot reach the flow before everything it uses exists; the
  // teardown begins with the router for the same reason.
  p->router =
      std::make_unique<ShortcutRouter>(*p->flow, *p->main, *p->watcher, c.recordKeys, p->modeKey, p->recorderOpen);
  return std::unique_ptr<X11Dictation>(new X11Dictation(std::move(p)));
}

}  // namespace dorvu::dictation
