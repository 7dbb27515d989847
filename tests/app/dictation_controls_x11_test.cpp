// The application's real dictation on a private desktop (Xvfb, openbox, a session bus and a
// PulseAudio daemon), driven as a person drives it: the record key tapped or held and the mode
// keys pressed through XTest, the tray icon's click sent to the delegate as the icon sends it.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>

#include "app/app_dictation.h"
#include "app/shortcut_slots.h"
#include "engines/engine_registry.h"
#include "dictation/dictation_fakes.h"
#include "shell_fixture.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "dictation/desktop_session.h"
#include <X11/Xatom.h>

namespace dorvu::app {
namespace {

using dictation::AppState;
using dictation::test::activePid;
using dictation::test::DesktopSession;

// Runs the main queue while its clock moves on by `step` each turn, until `done` holds; the key
// watch and the recorder answer from threads of their own. False when they never did.
bool runUntil(test::ManualScheduler& main, double step, const std::function<bool()>& done) {
  for (int turn = 0; turn < 2000; ++turn) {
    main.advance(step);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// One desktop for every case: the program reaches its sound server once per process.
class DictationOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "pulseaudio"})
      if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0) return;
    s_session = new DesktopSession;
    if (!s_session->ready()) return;
    std::filesystem::create_directories(s_root.path() / "data" / "models");
    std::ofstream(s_root.path() / "data" / "models" / "kb-whisper-medium.bin") << "stands for the model";
    ::setenv("DORVU_ROOT", s_root.path().c_str(), 1);
    ::setenv("DISPLAY", s_session->display().c_str(), 1);
    ::setenv("PULSE_SERVER", s_session->pulse().server().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete s_session;
    s_session = nullptr;
    ::unsetenv("DORVU_ROOT");
  }

  void SetUp() override {
    if (!s_session) GTEST_SKIP() << "Xvfb, openbox, dbus-daemon or pulseaudio is missing (scripts/setup installs them)";
    ASSERT_TRUE(s_session->ready()) << "the private desktop did not start";
    f.defaults.set("whisperModel", "kb-medium");
    f.defaults.set("soundsEnabled", false);
    f.defaults.set("pauseMusicWhileDictating", false);
    AppDictation::Deps deps{f.main,
                            f.defaults,
                            [this](LogLevel, const std::string& l) { lines.push_back(l); },
                            [] { return nullptr; },
                            [] { return nullptr; },
                            [] { return nullptr; }};
    deps.engines = std::make_shared<engines::TranscriptionEngineRegistry>();
    // Without a pill the dictation's notices are alerts and notifications.
    deps.alert = [this](const std::string& title, const std::string& text) { notices.push_back(title + " | " + text); };
    // The server answers later, on the main loop, as the desktop's does.
    deps.notify = [this](const std::string& title, const std::string& text, std::function<void(bool)> shown) {
      if (notificationServer) notices.push_back(title + " | " + text);
      f.main.post([shown, answered = notificationServer] {
        if (shown) shown(answered);
      });
    };
    deps.engines->registerEngine(engines::WhisperModel::Provider::WhisperLocal, engine);
    // The delegate hears of the dictation as the launch wires it.
    f.make();
    tellDelegate(deps, *f.delegate);
    dictation = std::make_unique<AppDictation>(std::move(deps));
    f.ports.dictation = dictation.get();
    f.delegate->connect(f.ports);
    dictation->watchRecordKeys();
    ASSERT_TRUE(dictation->running()) << testing::PrintToString(lines);
  }
  void TearDown() override {
    dictation.reset();
    f.main.advance(1);
  }

  bool logged(const std::string& start, size_t from = 0) const {
    return std::any_of(lines.begin() + long(from), lines.end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }

  // Holds Right Ctrl over a tone loud enough to be transcribed, and lets go.
  void dictateTone() {
    std::vector<float> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
    s_session->key(XK_Control_R, true);
    ASSERT_TRUE(runUntil(f.main, 0.05, [&] { return dictation->state() == AppState::Recording && micOpen(); }));
    s_session->say(tone);
    ASSERT_TRUE(runUntil(f.main, 0, [&] { return !s_session->saying(); }));
    s_session->key(XK_Control_R, false);
  }
  // The recorder has the microphone open once the sound server lists its stream.
  static bool micOpen() {
    std::string out;
    s_session->pulse().pactl({"list", "short", "source-outputs"}, &out);
    return !out.empty();
  }

  static DesktopSession* s_session;
  static test::TempDir s_root;
  std::shared_ptr<dictation::test::FakeEngine> engine = std::make_shared<dictation::test::FakeEngine>(true);
  test::ShellFixture f;
  std::vector<std::string> lines;
  std::vector<std::string> notices;
  // Whether a notification server answers the notifications.
  bool notificationServer = true;
  std::unique_ptr<AppDictation> dictation;
};

DesktopSession* DictationOnX11::s_session = nullptr;
test::TempDir DictationOnX11::s_root;

TEST_F(DictationOnX11, ALeftClickOnTheTrayStopsEveryKindOfRunningDictation) {
  struct Case {
    const char* start;
    // XTest keys pressed (true) and released (false), in order, to start the dictation.
    std::vector<std::pair<KeySym, bool>> keys;
    // How far the clock moves each turn while the start is awaited: a tap must not turn into a
    // hold, which the clock's quarter second would make of it.
    double step;
    // Keys still held at the click, let go of before the next case.
    std::vector<KeySym> heldAfter;
  };
  const std::vector<Case> cases = {
      {"Right Ctrl tapped", {{XK_Control_R, true}, {XK_Control_R, false}}, 0, {}},
      {"Right Ctrl held", {{XK_Control_R, true}}, 0.05, {XK_Control_R}},
      {"Ctrl+2, the Raw mode's key",
       {{XK_Control_L, true}, {XK_2, true}, {XK_2, false}, {XK_Control_L, false}},
       0.05,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const size_t from = lines.size();
    for (const auto& [key, press] : c.keys) s_session->key(key, press);
    ASSERT_TRUE(runUntil(f.main, c.step, [&] { return dictation->state() == AppState::Recording; }))
        << testing::PrintToString(lines);
    f.delegate->statusItemClicked(false);
    EXPECT_NE(f.trace.find("log Menu bar icon: left click while recording, stopping the recording"), -1);
    // The clock stands still from here: the stop needs no delay, and the recorder's start
    // watchdog must not end the recording instead.
    EXPECT_TRUE(runUntil(f.main, 0, [&] { return dictation->state() == AppState::Idle; }))
        << "the click left the dictation recording; " << testing::PrintToString(lines);
    EXPECT_TRUE(logged("recording peak level", from)) << "the recording was stopped and judged, not cancelled";
    for (KeySym key : c.heldAfter) s_session->key(key, false);
    f.trace.lines.clear();
  }
}

// The dictionary key while a dictation records only says to finish it first: nothing is read
// from the selection and the quick-add stays shut. At rest the selection is read.
TEST_F(DictationOnX11, TheDictionaryKeyWaitsForTheDictation) {
  int quickAdds = 0;
  const auto quickAdd = [&quickAdds](std::optional<std::string>) { ++quickAdds; };
  s_session->key(XK_Control_R, true);
  s_session->key(XK_Control_R, false);
  ASSERT_TRUE(runUntil(f.main, 0, [&] { return dictation->state() == AppState::Recording; }))
      << testing::PrintToString(lines);
  notices.clear();
  dictation->captureForDictionary(quickAdd);
  EXPECT_FALSE(dictation->selection().isCapturing());
  EXPECT_NE(std::find(notices.begin(), notices.end(), "Finish the current dictation first | "), notices.end())
      << testing::PrintToString(notices);
  f.delegate->statusItemClicked(false);
  ASSERT_TRUE(runUntil(f.main, 0, [&] { return dictation->state() == AppState::Idle; }));
  EXPECT_EQ(quickAdds, 0);
  dictation->captureForDictionary(quickAdd);
  EXPECT_TRUE(dictation->selection().isCapturing() || quickAdds == 1) << "at rest the selection is read";
  ASSERT_TRUE(runUntil(f.main, 0, [&] { return quickAdds == 1; }));
}

// The mode keys are grabbed on the whole desktop: over a window of this process, as over another
// program's text field, Ctrl+2 picks Raw and starts a dictation in it.
TEST_F(DictationOnX11, AModeKeyStartsADictationOverItsOwnWindowAndAnotherProgramsAlike) {
  Display* x = XOpenDisplay(s_session->display().c_str());
  ASSERT_TRUE(x);
  const Window own = XCreateSimpleWindow(x, DefaultRootWindow(x), 100, 100, 400, 300, 0, 0, 0xffffff);
  const long pid = ::getpid();
  XChangeProperty(x, own, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapRaised(x, own);
  XSync(x, False);
  for (const bool ownWindow : {true, false}) {
    SCOPED_TRACE(ownWindow ? "a window of Dorvu's own" : "another program's text field");
    long frontPid = pid;
    if (!ownWindow) frontPid = s_session->openWindow(DORVU_TEXT_FIELD_WINDOW, s_root.path() / "field.txt", false, "");
    ASSERT_TRUE(runUntil(f.main, 0, [&] {
      if (activePid(x) == frontPid) return true;
      // The window manager gives a window mapped later than another's no focus of its own: asked
      // for, as a pager asks.
      if (ownWindow) dictation::test::activateWindow(x, own);
      return false;
    })) << "the window did not come forward";
    f.defaults.set("currentModeRef", "builtin:Cleanup");
    for (auto [key, press] : {std::pair{XK_Control_L, true}, {XK_2, true}, {XK_2, false}, {XK_Control_L, false}})
      s_session->key(key, press);
    ASSERT_TRUE(runUntil(f.main, 0.05, [&] { return dictation->state() == AppState::Recording; }))
        << testing::PrintToString(lines);
    EXPECT_EQ(f.defaults.string("currentModeRef"), "builtin:Raw");
    dictation->recordKeyUp();
    EXPECT_TRUE(runUntil(f.main, 0, [&] { return dictation->state() == AppState::Idle; }));
  }
  XDestroyWindow(x, own);
  XCloseDisplay(x);
}

// openbox keeps Alt+Space for its window menu, as GNOME and Xfce do: a record shortcut there is
// never heard. The user is notices, with the key named and one that works; the guide proposes
// another combination; and the undo shortcut the user chose is the one grabbed and named.
TEST_F(DictationOnX11, ARecordShortcutTheDesktopHoldsIsToldWithAKeyThatWorks) {
  namespace F = ui::ModifierFlag;
  const ui::Shortcut altSpace{49, F::Option, false, false, false};
  EXPECT_TRUE(dictation->desktopHolds(altSpace)) << "openbox's default configuration binds Alt+Space";
  EXPECT_FALSE(dictation->desktopHolds({49, F::Control | F::Option, false, false, false}));

  ShortcutSlots::save(ShortcutSlots::Slot::Record, altSpace, f.defaults);
  const size_t from = lines.size();
  dictation->shortcutsChanged();
  EXPECT_TRUE(logged("Event tap installed, but another program holds the record shortcut Alt + Space", from))
      << testing::PrintToString(lines);
  EXPECT_FALSE(logged("Event tap installed. Shortcut: Alt + Space", from)) << "a held key is not reported installed";
  ASSERT_EQ(notices.size(), 1u) << testing::PrintToString(notices);
  EXPECT_EQ(
      notices[0],
      "Alt + Space is taken | Your desktop keeps Alt + Space for itself, so it can't start a dictation. Use Right "
      "Ctrl instead, or choose other keys for Record.");
  // Grabbed again (a change elsewhere in the settings), the same key is not notices twice.
  dictation->shortcutsChanged();
  EXPECT_EQ(notices.size(), 1u);
  // The record key the notice offers works.
  ShortcutSlots::save(ShortcutSlots::Slot::Record, ui::Shortcut{ui::kFnKeyCode, 0, true, false, false}, f.defaults);
  dictation->shortcutsChanged();
  s_session->key(XK_Control_R, true);
  EXPECT_TRUE(runUntil(f.main, 0.05, [&] { return dictation->state() == AppState::Recording; }))
      << testing::PrintToString(lines);
  s_session->key(XK_Control_R, false);
  dictation->recordKeyUp();
  EXPECT_TRUE(runUntil(f.main, 0, [&] { return dictation->state() == AppState::Idle; }));
}

// With the stand-in key's hold recording beside the combination, the notice names the
// combination the desktop holds, not the hold, and says that the hold still records.
TEST_F(DictationOnX11, AHeldCombinationBesideTheHoldOfTheStandInKeyIsToldByItsName) {
  namespace F = ui::ModifierFlag;
  f.defaults.set("holdFnEnabled", true);
  ShortcutSlots::save(ShortcutSlots::Slot::Record, ui::Shortcut{49, F::Option, false, false, false}, f.defaults);
  const size_t from = lines.size();
  dictation->shortcutsChanged();
  EXPECT_TRUE(logged("Event tap installed, but another program holds the record shortcut Alt + Space", from))
      << testing::PrintToString(lines);
  ASSERT_EQ(notices.size(), 1u) << testing::PrintToString(notices);
  EXPECT_EQ(notices[0],
            "Alt + Space is taken | Your desktop keeps Alt + Space for itself, so it can't start a dictation. Holding "
            "Right Ctrl still records, or choose other keys for Record.");
  // It does.
  s_session->key(XK_Control_R, true);
  EXPECT_TRUE(runUntil(f.main, 0.05, [&] { return dictation->state() == AppState::Recording; }))
      << testing::PrintToString(lines);
  s_session->key(XK_Control_R, false);
  dictation->recordKeyUp();
  EXPECT_TRUE(runUntil(f.main, 0, [&] { return dictation->state() == AppState::Idle; }));
  f.defaults.remove("holdFnEnabled");
  f.defaults.remove("shortcut");
}

// Without a pill, auto-mode's widening is still announced after a dictation, as a desktop
// notification: the questions that need the pill are what it skips.
TEST_F(DictationOnX11, WithoutAPillAutoModesCloudIsAnnouncedAfterADictation) {
  f.defaults.set("currentModeRef", "builtin:Raw");
  f.defaults.set("autoModeInstall", "new");
  f.defaults.set("autoModeEnabled", true);
  f.defaults.set("localModeEnabled", false);
  f.main.advance(0);
  // The cloud chosen since: due now, though no settings change opens the gate any more.
  f.defaults.set("claudeCleanupChosen", true);
  f.main.advance(0);
  ASSERT_TRUE(notices.empty()) << testing::PrintToString(notices);
  // No notification server answers: nothing was shown, so it is still due.
  notificationServer = false;
  dictateTone();
  ASSERT_TRUE(runUntil(f.main, 0, [&] { return dictation->state() == AppState::Idle; }))
      << testing::PrintToString(lines);
  f.main.advance(1.7);
  EXPECT_FALSE(f.defaults.boolValue("autoModeWidenedAnnounced", false));
  notificationServer = true;
  dictateTone();
  ASSERT_TRUE(runUntil(f.main, 0, [&] { return dictation->state() == AppState::Idle; }))
      << testing::PrintToString(lines);
  f.main.advance(1.7);
  EXPECT_NE(
      std::find(notices.begin(), notices.end(),
                "Auto-mode can use Cloud AI now | Chat apps get Cleanup with Cloud AI, mail apps Email. Change it in "
                "Modes."),
      notices.end())
      << testing::PrintToString(notices);
  EXPECT_TRUE(f.defaults.boolValue("autoModeWidenedAnnounced", false));
  for (const char* key : {"autoModeInstall", "autoModeEnabled", "localModeEnabled", "claudeCleanupChosen",
                          "autoModeWidenedAnnounced", "currentModeRef"})
    f.defaults.remove(key);
}

TEST_F(DictationOnX11, TheUndoShortcutIsTheOneTheSettingsHold) {
  namespace F = ui::ModifierFlag;
  // Ctrl+Alt+U (key code 32 is U) instead of Ctrl+Alt+Z.
  ShortcutSlots::save(ShortcutSlots::Slot::Undo, ui::Shortcut{32, F::Control | F::Option, false, false, false},
                      f.defaults);
  dictation->shortcutsChanged();
  auto chord = [](KeySym key) {
    for (KeySym k : {KeySym(XK_Control_L), KeySym(XK_Alt_L), key}) s_session->key(k, true);
    for (KeySym k : {key, KeySym(XK_Alt_L), KeySym(XK_Control_L)}) s_session->key(k, false);
  };
  chord(XK_u);
  ASSERT_TRUE(runUntil(f.main, 0, [&] { return !notices.empty(); })) << testing::PrintToString(lines);
  EXPECT_EQ(notices.back(), "Nothing to undo | Ctrl + Alt + U undoes a dictation for 10 seconds after it lands.");
  // Off: nothing is grabbed, so nothing answers either key.
  ShortcutSlots::save(ShortcutSlots::Slot::Undo, ui::Shortcut{-1, 0, false, false, true}, f.defaults);
  dictation->shortcutsChanged();
  EXPECT_FALSE(dictation->desktopHolds({6, F::Control | F::Option, false, false, false}));
  auto undoNotices = [this] {
    return std::count_if(notices.begin(), notices.end(),
                         [](const std::string& t) { return t.starts_with("Nothing to undo"); });
  };
  const auto before = undoNotices();
  chord(XK_z);
  chord(XK_u);
  // The record key still answers afterwards, so every key above has been read by then.
  s_session->key(XK_Control_R, true);
  EXPECT_TRUE(runUntil(f.main, 0.05, [&] { return dictation->state() == AppState::Recording; }));
  s_session->key(XK_Control_R, false);
  dictation->recordKeyUp();
  EXPECT_TRUE(runUntil(f.main, 0, [&] { return dictation->state() == AppState::Idle; }));
  EXPECT_EQ(undoNotices(), before) << testing::PrintToString(notices);
}

// The status panel offers the undo while the undo window of a pasted dictation is open, its row
// takes the text back out of the field, and the row goes with the window.
TEST_F(DictationOnX11, ThePanelsUndoRowFollowsTheUndoWindowAndTakesTheTextBack) {
  f.defaults.set("currentModeRef", "builtin:Raw");
  engine->text = "hej";
  const auto field = s_root.path() / "undo-field.txt";
  const long pid = s_session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "Hello");
  Display* x = XOpenDisplay(s_session->display().c_str());
  ASSERT_TRUE(x);
  ASSERT_TRUE(runUntil(f.main, 0, [&] { return activePid(x) == pid; }));
  XCloseDisplay(x);
  using Undoable = ui::StatusPanelInputs::Undoable;
  const Undoable nothing{};  // "None", which the X11 headers' macro hides
  EXPECT_EQ(f.delegate->statusPanelInputs().undoable, nothing);
  dictateTone();
  ASSERT_TRUE(runUntil(f.main, 0, [&] { return test::slurp(field) == "Hello hej"; }))
      << test::slurp(field) << testing::PrintToString(lines);
  ASSERT_TRUE(runUntil(f.main, 0, [&] { return dictation->state() == AppState::Idle; }));
  EXPECT_EQ(f.delegate->statusPanelInputs().undoable, Undoable::Dictation);
  // The row's action as the panel sends it.
  EXPECT_TRUE(dictation->perform("undo"));
  EXPECT_TRUE(runUntil(f.main, 0, [&] { return test::slurp(field) == "Hello"; })) << test::slurp(field);
  EXPECT_EQ(f.delegate->statusPanelInputs().undoable, nothing);

  // A second dictation's window runs out unused: the row goes with it.
  dictateTone();
  ASSERT_TRUE(runUntil(f.main, 0, [&] { return test::slurp(field) == "Hello hej"; })) << test::slurp(field);
  ASSERT_TRUE(runUntil(f.main, 0, [&] { return f.delegate->statusPanelInputs().undoable == Undoable::Dictation; }));
  EXPECT_TRUE(runUntil(f.main, 0.5, [&] { return f.delegate->statusPanelInputs().undoable == nothing; }));
}

// Last of the suite: it takes the shared desktop's microphone away.
// The microphone unplugged while Right Ctrl is held: the recorder finds no microphone left (the
// sound server's fallback default is the speakers' monitor, which is none) and the delegate
// tells the user, once, that the recording stopped.
TEST_F(DictationOnX11, AMicrophoneUnpluggedWhileDictatingIsToldOnce) {
  std::signal(SIGPIPE, SIG_IGN);  // the feeder's pipe loses its reader with the source
  f.ui.pill = true;               // the notice goes to the pill
  s_session->key(XK_Control_R, true);
  ASSERT_TRUE(runUntil(f.main, 0.05, [&] { return dictation->state() == AppState::Recording && micOpen(); }))
      << testing::PrintToString(lines);
  auto& pulse = s_session->pulse();
  const auto source = pulse.moduleIndex("module-pipe-source");
  ASSERT_FALSE(source.empty());
  ASSERT_EQ(pulse.pactl({"unload-module", source}), 0);
  EXPECT_TRUE(runUntil(f.main, 0, [&] { return f.trace.find("ui.toast The microphone stopped") >= 0; }))
      << testing::PrintToString(f.trace.snapshot());
  s_session->key(XK_Control_R, false);
  runUntil(f.main, 0, [&] { return dictation->state() == AppState::Idle; });
  std::vector<app::Toast> told;
  for (const auto& t : f.ui.toasts)
    if (t.title.rfind("The microphone", 0) == 0 || t.title.rfind("Switched to", 0) == 0) told.push_back(t);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].subtitle, "An audio device changed while you dictated. Dictate the rest again.");
}

}  // namespace
}  // namespace dorvu::app
