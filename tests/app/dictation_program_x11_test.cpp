// The dictation in the program's own parts on a private desktop (ProgramParts, made as bin/dorvu
// makes them): a stand-in logind on a private system bus, a stand-in whisper-server that answers
// late (so that the user can move to another program first) and a stand-in cloud function that
// answers when the test says. The record key is pressed through XTest; the pill is read as it
// shows.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>

#include "app/app_dictation.h"
#include "app/app_read_aloud.h"
#include "app/selection_capture.h"
#include "app/shortcut_dialogs.h"
#include "app/shortcut_slots.h"
#include "dictionary/dictionary_store.h"
#include "engines/engine_registry.h"
#include "engines/model_locations.h"
#include "engines/parakeet_engine.h"
#include "engines/transcriber.h"
#include "engines/whisper_server.h"
#include "modes/mode_resolution.h"
#include "speech/models/model_hub.h"
#include "storage/history_store.h"
#include "platform/x11/atspi_field_probe.h"
#include "platform/x11/x11_clipboard.h"
#include "support/fake_logind.h"
#include "held_cloud.h"

// After GLib: Qt's "signals" keyword would clash with its structures.
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

#include "app/qt_shortcut_recorder.h"

#include "ui/interface.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/main/main_window.h"
#include "ui/pill/pill_window.h"
#include "readaloud/setting_keys.h"
#include "ui/settings/setting_keys.h"
#include "ui/settings/settings_panes.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "program_on_desktop.h"

namespace dorvu::app {
namespace {

using dictation::AppState;
using test::HeldCloud;
using test::occurrences;
using test::ProgramDesktop;
using test::RunningProgram;

class DictationInTheProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    // Before the program first looks for the system bus.
    s_logind = new dorvu::test::FakeLogind;
    s_cloud = new HeldCloud;
    s_desktop = ProgramDesktop::open({{"whisperModel", "kb-medium"},
                                      {"whisperLanguage", "sv"},
                                      {"onboardingComplete", true},
                                      {"autoModeEnabled", false},
                                      {"currentModeRef", "builtin:Raw"},
                                      {"soundsEnabled", false},
                                      {"pauseMusicWhileDictating", false}},
                                     {"DBUS_SYSTEM_BUS_ADDRESS=" + s_logind->address, "DORVU_DEVELOPER_HOOKS=1",
                                      "DORVU_CLOUD_ENDPOINT=" + s_cloud->endpoint()});
    if (!s_desktop || !s_desktop->ready()) return;
    UserDefaults::standard().set("whisperProgramFolder", s_desktop->bin().string());
    std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, s_desktop->bin() / "whisper-server");
    std::ofstream(model()) << nlohmann::json{{"text", " hej\n"}, {"replyDelayMs", 3000}}.dump();
  }
  static void TearDownTestSuite() {
    delete s_desktop;
    delete s_cloud;
    delete s_logind;
  }
  void SetUp() override {
    if (!s_desktop) GTEST_SKIP() << "Xvfb, openbox, dbus-daemon or pulseaudio is missing (scripts/setup installs them)";
    ASSERT_TRUE(s_desktop->ready()) << "the private desktop did not start";
    ASSERT_TRUE(s_logind->owned()) << "the stand-in logind did not start";
  }

  static std::filesystem::path model() { return s_desktop->models() / "kb-whisper-medium.bin"; }
  // The dictation runs and the history is loaded.
  static bool readyToDictate(RunningProgram& program) {
    AppDictation& dictation = *program.parts->dictation->app;
    return program.runUntil([&] { return dictation.running(); }) && program.runUntil([&] {
      HistoryStore* history = program.delegate().history();
      return history && history->loadApplied();
    });
  }
  // The main window's Dictation menu, as it is about to show.
  static QMenu* dictationMenu(QWidget* window) {
    for (QMenu* m : window->findChild<QMenuBar*>()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
      if (m->title() == "Dictation") {
        emit m->aboutToShow();
        return m;
      }
    return nullptr;
  }
  static std::string toast(RunningProgram& program) {
    auto* t = program.parts->interface->kit->pill().toast();
    return t ? t->title().toStdString() : std::string();
  }

  static ProgramDesktop* s_desktop;
  static dorvu::test::FakeLogind* s_logind;
  static HeldCloud* s_cloud;
};

ProgramDesktop* DictationInTheProgram::s_desktop = nullptr;
dorvu::test::FakeLogind* DictationInTheProgram::s_logind = nullptr;
HeldCloud* DictationInTheProgram::s_cloud = nullptr;

// A press of the record key, or an earlier dictation pasted again, while the selected text is
// being read for a rewrite only says to let that finish: nothing records, nothing is pasted.
TEST_F(DictationInTheProgram, WhileTheSelectionIsReadTheRecordKeyAndAPasteWaitForIt) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  struct Case {
    const char* press;
    std::function<void()> run;
  };
  const Case cases[] = {{"the record key", [&] { dictation.recordKeyDown(); }},
                        {"a recent dictation pasted again", [&] { dictation.perform("copyRecentEntry:hej"); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press);
    // The rewrite key's start: the selection is read off the main thread and comes back through
    // the main loop, which runs again only below.
    dictation.toggleRewrite();
    ASSERT_TRUE(dictation.selection().isCapturing());
    c.run();
    EXPECT_EQ(toast(program), "Finish the current dictation first");
    EXPECT_EQ(dictation.state(), AppState::Idle);
    ASSERT_TRUE(program.runUntil([&] { return !dictation.selection().isCapturing(); }));
  }
}

// Rewrite Selection without the speech model on this computer says so at once: the selection is
// not read (its copy would borrow the clipboard for nothing), since no instruction could be heard.
TEST_F(DictationInTheProgram, ARewriteWithoutTheSpeechModelSaysSoBeforeTheSelectionIsRead) {
  auto& defaults = UserDefaults::standard();
  defaults.set("whisperModel", "kb-large");
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  dictation.toggleRewrite();
  EXPECT_FALSE(dictation.selection().isCapturing());
  EXPECT_EQ(toast(program), "Speech model not downloaded yet");
  EXPECT_EQ(dictation.state(), AppState::Idle);
  defaults.set("whisperModel", "kb-medium");
}

// Rewrite Selection over nothing selected says so on the pill for two seconds, naming the key that
// starts it again; nothing records.
TEST_F(DictationInTheProgram, ARewriteWithNothingSelectedSaysSoForTwoSeconds) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  const ui::Shortcut key = ShortcutSlots::load(ui::ShortcutSlot::Rewrite, UserDefaults::standard());
  ASSERT_FALSE(key.isDisabled);
  dictation.toggleRewrite();
  ASSERT_TRUE(program.runUntil([&] { return toast(program) == "No text selected"; })) << toast(program) << "\n"
                                                                                      << RunningProgram::log();
  const ui::PillToast* shown = program.parts->interface->kit->pill().toast();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->message().toStdString(), "Select text first, then press " + key.displayText() + " to rewrite.");
  EXPECT_EQ(shown->duration(), std::optional<double>(2));
  EXPECT_EQ(dictation.state(), AppState::Idle);
}

// A dictation that starts gives up the translation a reading still waits for: its notice goes,
// and nothing is read when it comes.
TEST_F(DictationInTheProgram, TheRecordKeyGivesUpATranslationForReadingThatIsOnItsWay) {
  auto& defaults = UserDefaults::standard();
  defaults.set("readAloudTranslateTo", "en");
  defaults.set("debugReadAloudText", "Hej och välkommen till Dorvu, det här är en mening på svenska.");
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  AppReadAloud& reading = *program.parts->readAloud->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  reading.readSelectionAloud();
  ASSERT_TRUE(program.runUntil([&] { return s_cloud->asked() == 1; })) << RunningProgram::log();
  EXPECT_EQ(toast(program), "Translating to English\u2026");
  ASSERT_TRUE(reading.readingOrTranslating());

  auto& session = s_desktop->session();
  session.key(XK_Control_R, true);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
  EXPECT_FALSE(reading.readingOrTranslating());
  EXPECT_NE(toast(program), "Translating to English\u2026");
  EXPECT_NE(RunningProgram::log().find("ReadAloud: translation cancelled"), std::string::npos);
  session.key(XK_Control_R, false);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; })) << RunningProgram::log();
  s_cloud->release();
  defaults.remove("debugReadAloudText");
  defaults.remove("readAloudTranslateTo");
}

// The key recorder of the shortcut settings takes the record key itself: pressed and let go while
// it is open, the key is recorded as the new shortcut and starts no dictation; once it has closed
// the key dictates again.
TEST_F(DictationInTheProgram, TheRecordKeyPressedInTheShortcutRecorderIsRecordedNotDictatedWith) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  const std::string ignoredLine = "Record key: the shortcut recorder is open, no recording";
  ASSERT_EQ(RunningProgram::log().find(ignoredLine), std::string::npos);

  // The recorder runs its own loop until it closes: the user's hand works from a timer inside it.
  // Right Ctrl goes down once the recorder has the keyboard and up once the dictation has let the
  // press go by (or, when it never says so, after a while, so that the recorder closes).
  bool down = false, letGo = false, recorderClosed = false;
  std::optional<AppState> whileOpen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  QTimer hand;
  QObject::connect(&hand, &QTimer::timeout, [&] {
    auto* recorder = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!recorder) return;
    const bool late = std::chrono::steady_clock::now() > deadline;
    if (!down && !late) {
      // The X server's focus, not the toolkit's word: Qt calls a window active a moment early.
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(x, &focus, &revert);
      if (!recorder->isActiveWindow() || focus != Window(recorder->winId())) return;
      session.key(XK_Control_R, true);
      down = true;
      return;
    }
    if (!letGo && (late || RunningProgram::log().find(ignoredLine) != std::string::npos)) {
      whileOpen = dictation.state();
      if (down) session.key(XK_Control_R, false);
      letGo = true;
    }
    // A recorder that never had the keyboard is closed by hand.
    if (late && std::chrono::steady_clock::now() > deadline + std::chrono::seconds(5)) recorder->reject();
  });
  hand.start(10);
  program.loop().post([&] {
    program.parts->interface->shortcutDialogs->change(ShortcutDialogs::Slot::Record);
    recorderClosed = true;
  });
  ASSERT_TRUE(program.runUntil([&] { return recorderClosed; }, 60));
  hand.stop();
  EXPECT_NE(RunningProgram::log().find(ignoredLine), std::string::npos) << RunningProgram::log();
  EXPECT_EQ(whileOpen, AppState::Idle);
  // Right Ctrl alone is the key that stands in for Fn: it reads as Fn.
  EXPECT_EQ(recordShortcut(UserDefaults::standard()), (ui::Shortcut{ui::kFnKeyCode, 0, true}))
      << "Right Ctrl was not recorded";

  // The recorder gone, the same key records.
  if (dictation.state() == AppState::Idle) {
    session.key(XK_Control_R, true);
    session.key(XK_Control_R, false);
    EXPECT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
  }
  session.key(XK_Escape, true);
  session.key(XK_Escape, false);
  EXPECT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30)) << RunningProgram::log();
  UserDefaults::standard().remove("shortcut");
  XCloseDisplay(x);
}

// openbox keeps Alt+Space for its window menu. Pressed in the key recorder, the keys reach the
// recorder, which holds the keyboard while it is open, and it says that the desktop keeps them;
// other keys pressed after are recorded.
TEST_F(DictationInTheProgram, KeysTheDesktopKeepsAreToldInTheShortcutRecorder) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  const std::string told = "Alt + Space is taken: your desktop keeps it for itself. Press other keys for Home.";
  auto chord = [&](std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) session.key(k, true);
    for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) session.key(*k, false);
  };

  // The user's hand works from a timer inside the recorder's own loop: Alt+Space once the
  // recorder has the keyboard, Ctrl+Alt+R once it has told the first.
  enum class Step { AltSpace, Other, Done } step = Step::AltSpace;
  QString message;
  bool messageFits = false;
  bool recorderClosed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  QTimer hand;
  QObject::connect(&hand, &QTimer::timeout, [&] {
    auto* recorder = dynamic_cast<ShortcutRecorderWindow*>(QApplication::activeModalWidget());
    if (!recorder) return;
    if (std::chrono::steady_clock::now() > deadline) return recorder->reject();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    if (step == Step::AltSpace && recorder->holdsKeyboard() && focus == Window(recorder->winId())) {
      chord({XK_Alt_L, XK_space});
      step = Step::Other;
    } else if (step == Step::Other && !recorder->message().isEmpty()) {
      message = recorder->message();
      messageFits = recorder->height() >= recorder->sizeHint().height();
      chord({XK_Control_L, XK_Alt_L, XK_r});
      step = Step::Done;
    }
  });
  hand.start(10);
  program.loop().post([&] {
    program.parts->interface->shortcutDialogs->change(ShortcutDialogs::Slot::Home);
    recorderClosed = true;
  });
  ASSERT_TRUE(program.runUntil([&] { return recorderClosed; }, 60));
  hand.stop();
  EXPECT_EQ(message.toStdString(), told);
  EXPECT_TRUE(messageFits) << "the recorder grows to the lines of its message";
  namespace F = ui::ModifierFlag;
  EXPECT_EQ(ShortcutSlots::load(ShortcutSlots::Slot::Home, UserDefaults::standard()),
            (ui::Shortcut{15, F::Control | F::Option}))
      << "the keys pressed after are Home's";
  UserDefaults::standard().remove("homeShortcut");
  XCloseDisplay(x);
}

// Ctrl+C is the desktop's Copy: recorded for Home, the keys are refused with the holder named,
// and nothing is stored (a grab of them would take copying from every program).
TEST_F(DictationInTheProgram, TheDesktopsCopyKeysAreRefusedForAShortcut) {
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  const ui::Shortcut before = ShortcutSlots::load(ShortcutSlots::Slot::Home, UserDefaults::standard());

  // The user's hand works from a timer inside the recorder's and the alert's own loops: Ctrl+C
  // once the recorder holds the keyboard, then the alert that follows is read and closed.
  bool pressed = false, closed = false;
  QString heading, reason;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  QTimer hand;
  QObject::connect(&hand, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      heading = box->text();
      reason = box->informativeText();
      box->accept();
      return;
    }
    auto* recorder = dynamic_cast<ShortcutRecorderWindow*>(modal);
    if (!recorder) return;
    if (std::chrono::steady_clock::now() > deadline) return recorder->reject();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    if (!pressed && recorder->holdsKeyboard() && focus == Window(recorder->winId())) {
      session.key(XK_Control_L, true);
      session.key(XK_c, true);
      session.key(XK_c, false);
      session.key(XK_Control_L, false);
      pressed = true;
    }
  });
  hand.start(10);
  program.loop().post([&] {
    program.parts->interface->shortcutDialogs->change(ShortcutDialogs::Slot::Home);
    closed = true;
  });
  ASSERT_TRUE(program.runUntil([&] { return closed; }, 60));
  hand.stop();
  EXPECT_EQ(heading.toStdString(), "Ctrl + C can't be used for Home");
  EXPECT_EQ(reason.toStdString(),
            "Ctrl + C is already used by Copy. Pick another shortcut for Home, or change Copy first.");
  EXPECT_EQ(ShortcutSlots::load(ShortcutSlots::Slot::Home, UserDefaults::standard()), before) << "nothing stored";
  XCloseDisplay(x);
}

// Whether a program other than this one could take these keys now: none holds them.
bool keysFree(Display* x, KeySym key, unsigned modifiers) {
  static int refused = 0;
  refused = 0;
  auto* before = XSetErrorHandler([](Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) ++refused;
    return 0;
  });
  const int code = XKeysymToKeycode(x, key);
  XGrabKey(x, code, modifiers, DefaultRootWindow(x), True, GrabModeAsync, GrabModeAsync);
  XSync(x, False);
  const bool free = refused == 0;
  XUngrabKey(x, code, modifiers, DefaultRootWindow(x));
  XSync(x, False);
  XSetErrorHandler(before);
  return free;
}

// Shortcuts stored before the desktop's editing keys were refused (Ctrl+C for Home, Ctrl+Z for
// undoing a dictation, Ctrl+V for Paste Last) are kept as the user stored them but not grabbed, so
// copying, undoing and pasting go on working in every program; the user is told once, and the log
// names each.
TEST_F(DictationInTheProgram, StoredShortcutsOnTheDesktopsEditingKeysAreNotGrabbed) {
  namespace F = ui::ModifierFlag;
  auto& defaults = UserDefaults::standard();
  using Slot = ShortcutSlots::Slot;
  const std::pair<Slot, ui::Shortcut> stored[] = {
      {Slot::Home, {8, F::Control}}, {Slot::Undo, {6, F::Control}}, {Slot::PasteLast, {9, F::Control}}};
  for (const auto& [slot, keys] : stored) ShortcutSlots::save(slot, keys, defaults);
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  {
    RunningProgram program;
    AppDictation& dictation = *program.parts->dictation->app;
    ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
    // The keys a user's slot still takes: Shift+Super+D, the Dictionary's default.
    ASSERT_TRUE(program.runUntil([&] { return !keysFree(x, XK_d, ShiftMask | Mod4Mask); }))
        << "the program's shortcuts were never grabbed";
    for (KeySym key : {XK_c, XK_z, XK_v}) EXPECT_TRUE(keysFree(x, key, ControlMask)) << XKeysymToString(key);
    EXPECT_EQ(toast(program), "Some shortcuts are not taken");
    const std::string log = RunningProgram::log();
    for (const char* line : {"Shortcuts: Home is set to Ctrl + C, which Copy uses: not grabbed",
                             "Shortcuts: Undo Last Dictation is set to Ctrl + Z, which Undo uses: not grabbed",
                             "Shortcuts: Paste Last Dictation is set to Ctrl + V, which Paste uses: not grabbed"})
      EXPECT_EQ(occurrences(log, line), 1u) << line << "\n" << log;

    // Grabbed again after another change, they are neither taken nor told again.
    program.parts->interface->kit->pill().dismissToast();
    NotificationCenter::defaultCenter().post("DorvuShortcutsDidChange");
    dictation.shortcutsChanged();
    for (KeySym key : {XK_c, XK_z, XK_v}) EXPECT_TRUE(keysFree(x, key, ControlMask)) << XKeysymToString(key);
    EXPECT_EQ(toast(program), "");
    EXPECT_EQ(occurrences(RunningProgram::log(), "Shortcuts: Home is set to Ctrl + C"), 1u);
    for (const auto& [slot, keys] : stored) EXPECT_EQ(ShortcutSlots::load(slot, defaults), keys) << "kept as stored";
  }
  for (const auto& [slot, keys] : stored) defaults.remove(ShortcutSlots::settingsKey(slot));
  XCloseDisplay(x);
}

// The engine decodes with the whole dictionary: a spelling with its "Should be" text reaches it
// (the Parakeet engine boosts that text, and the live words show it as it will be pasted).
TEST_F(DictationInTheProgram, TheEngineDecodesWithTheSpellingsThatHaveTheirWrittenForm) {
  // The Parakeet engine's place, taken by one that says what it was given.
  class Listening final : public engines::TranscriptionEngine {
   public:
    std::string engineName() const override { return "listening"; }
    bool accepts(const engines::WhisperModel& model) const override { return model.isParakeet(); }
    void transcribe(const std::filesystem::path&, const engines::WhisperModel&, const std::string&,
                    const std::vector<DictionaryEntry>& dictionary, engines::TranscriptionCompletion done) override {
      {
        std::lock_guard lock(m_lock);
        m_given = dictionary;
        m_asked = true;
      }
      done(std::string("we use git hub"));
    }
    std::optional<std::vector<DictionaryEntry>> given() {
      std::lock_guard lock(m_lock);
      return m_asked ? std::optional(m_given) : std::nullopt;
    }

   private:
    std::mutex m_lock;
    std::vector<DictionaryEntry> m_given;
    bool m_asked = false;
  };
  auto& defaults = UserDefaults::standard();
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  auto engine = std::make_shared<Listening>();
  dictation.engines()->registerEngine(engines::WhisperModel::Provider::Sonvexa, engine);
  // A Parakeet model's folder, so that the model counts as installed.
  const auto folder = s_desktop->models() / "revovuvavo";
  std::filesystem::create_directories(folder);
  for (const auto& name : engines::parakeetModelEntries()) std::ofstream(folder / name) << "";
  DictionaryStore* store = program.delegate().dictionary();
  ASSERT_NE(store, nullptr);
  DictionaryEntry spelling;
  spelling.id = Uuid::random();
  spelling.term = "git hub";
  spelling.replacement = "GitHub";
  spelling.purpose = DictionaryEntry::Purpose::Spelling;
  store->add(spelling);
  defaults.set("whisperModel", "revovuvavo");

  auto& session = s_desktop->session();
  session.key(XK_Control_R, true);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
  session.say(test::tone());
  ASSERT_TRUE(program.runUntil([&] { return !session.saying(); }));
  session.key(XK_Control_R, false);
  ASSERT_TRUE(program.runUntil([&] { return engine->given().has_value(); }, 30)) << RunningProgram::log();
  const auto given = *engine->given();
  EXPECT_TRUE(std::any_of(given.begin(), given.end(), [](const DictionaryEntry& e) {
    return e.replacement == std::optional<std::string>("GitHub");
  })) << "the engine was not given the spelling with its written form";
  const auto phrases = engines::ParakeetEngine::boostPhrases(given, "sv");
  EXPECT_NE(std::find(phrases.begin(), phrases.end(), "GitHub"), phrases.end())
      << "the Parakeet engine's phrase boost of what it was given lacks the written form";
  EXPECT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30)) << RunningProgram::log();
  store->remove(spelling.id);
  defaults.set("whisperModel", "kb-medium");
  std::filesystem::remove_all(folder);
}

// The pill at the top centre of the screen is the user's choice in Settings > Recording: taken at
// once, and with it the pill's notice of the mode auto-mode picked; Floating takes it back.
TEST_F(DictationInTheProgram, TheTopCentreChosenInSettingsMovesThePillAndBringsAutoModesNotice) {
  auto& defaults = UserDefaults::standard();
  // The once-ever hint of how to move the pill would take the notice's place.
  defaults.set("pillHoverHintShown", true);
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  const pid_t field = session.openWindow(DORVU_TEXT_FIELD_WINDOW, s_desktop->root() / "auto.txt", false, "");
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  ui::PillWindow& pill = program.parts->interface->kit->pill();
  ASSERT_TRUE(program.runUntil([&] { return pill.isVisible(); })) << RunningProgram::log();
  EXPECT_EQ(pill.presentation(), ui::PillPresentation::Floating) << "a user who never chose gets the floating pill";

  auto& window = program.parts->interface->kit->mainWindow();
  window.show(ui::SidebarItem::Recording);
  auto pane = [&]() -> ui::RecordingPane* {
    return dynamic_cast<ui::RecordingPane*>(window.window()->findChild<QWidget*>(QStringLiteral("page-recording")));
  };
  ASSERT_TRUE(program.runUntil([&] { return pane() && pane()->placement()->isVisible(); }));
  ui::TabStrip* placement = pane()->placement();
  ASSERT_EQ(placement->titles(), (QStringList{"Off", "Floating", "Top Centre"}));
  EXPECT_EQ(placement->selected(), 1);
  auto choose = [&](int index) {
    QFontMetrics m(ui::Theme::shared().font(ui::Typeface::medium13));
    double left = 2;
    for (int i = 0; i < index; ++i) left += m.horizontalAdvance(placement->titles()[i]) + 28;
    left += (m.horizontalAdvance(placement->titles()[index]) + 28) / 2.0;
    QTest::mouseClick(placement, Qt::LeftButton, {}, QPoint(int(left), placement->height() / 2));
  };
  const QRect screen = pill.screen()->geometry();
  auto atTopCentre = [&] {
    const QRect g = pill.geometry();
    return pill.isVisible() && std::abs(g.center().x() - screen.center().x()) <= 1 && g.top() - screen.top() < 40;
  };
  struct Choice {
    int tab;
    ui::PillPresentation presentation;
    bool atTop;
  };
  for (const Choice& c :
       {Choice{2, ui::PillPresentation::Notch, true}, Choice{1, ui::PillPresentation::Floating, false},
        Choice{2, ui::PillPresentation::Notch, true}}) {
    SCOPED_TRACE(placement->titles()[c.tab].toStdString());
    choose(c.tab);
    EXPECT_EQ(defaults.get(settings::kUseNotchPill), c.atTop);
    EXPECT_EQ(pill.presentation(), c.presentation);
    EXPECT_TRUE(program.runUntil([&] { return pill.isVisible() && atTopCentre() == c.atTop; }))
        << "the pill is at " << pill.geometry().x() << "," << pill.geometry().y();
  }
  window.window()->close();

  // Auto-mode picks the writing mode for the field's program (the developer's stand-in for a
  // writing application); the pill says so as the dictation starts.
  ASSERT_TRUE(test::activate(x, field));
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == field; })) << "the field did not come forward";
  ASSERT_TRUE(program.runUntil([&] { return dictation.modes().tracker().lastExternalApp.has_value(); }));
  defaults.set("debugAutoModeWritingApp", *dictation.modes().tracker().lastExternalApp);
  defaults.set("autoModeEnabled", true);
  // Not a user whose words stayed on this computer before auto-mode came: such a one is asked
  // first, and the dictation runs raw meanwhile.
  defaults.remove("autoModeBefore14");
  session.key(XK_Control_R, true);
  session.key(XK_Control_R, false);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
  // The user speaks: no notice of a silent microphone takes the place of the mode's.
  session.say(test::tone(3));
  auto notice = [&] {
    auto* t = pill.toast();
    return t ? t->message().toStdString() : std::string();
  };
  EXPECT_TRUE(program.runUntil([&] { return notice().starts_with("Auto-mode picked it for "); }, 5))
      << "the notice: " << toast(program) << " | " << notice();
  session.key(XK_Escape, true);
  session.key(XK_Escape, false);
  EXPECT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; })) << RunningProgram::log();
  ASSERT_TRUE(program.runUntil([&] { return !session.saying(); }));

  defaults.remove(settings::kUseNotchPill);
  defaults.remove("debugAutoModeWritingApp");
  defaults.set("autoModeEnabled", false);
  XCloseDisplay(x);
}

// The reading-controls hint is told once, on the pill: a reading while the pill is switched off
// does not count it as told, and the first reading with the pill back shows it there.
TEST_F(DictationInTheProgram, TheReadingControlsHintCountsAsShownOnlyWhereThePillShowedIt) {
  auto& defaults = UserDefaults::standard();
  defaults.remove("readAloudControlsHintShown");
  defaults.set("showFloatingPill", false);
  defaults.set("debugReadAloudText", "Hej.");
  // The slot starts off; the hint names its keys once the user has chosen some.
  ShortcutSlots::save(ui::ShortcutSlot::ReadAloud, {15, ui::ModifierFlag::Option | ui::ModifierFlag::Shift}, defaults);
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  AppReadAloud& reading = *program.parts->readAloud->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  const auto readings = [] {
    const std::string log = RunningProgram::log();
    size_t n = 0;
    for (size_t at = log.find("ReadAloud: started ("); at != std::string::npos;
         at = log.find("ReadAloud: started (", at + 1))
      ++n;
    return n;
  };
  const size_t before = readings();
  reading.readSelectionAloud();
  ASSERT_TRUE(program.runUntil([&] { return readings() == before + 1; }, 30)) << RunningProgram::log();
  EXPECT_FALSE(defaults.get(settings::kReadAloudControlsHintShown)) << "no pill, so not told";
  reading.perform("stopReading");
  ASSERT_TRUE(program.runUntil([&] { return !reading.readingOrTranslating(); }));

  defaults.set("showFloatingPill", true);
  program.delegate().pillVisibilitySettingChanged();
  ui::PillWindow& pill = program.parts->interface->kit->pill();
  ASSERT_TRUE(program.runUntil([&] { return pill.isVisible(); })) << RunningProgram::log();
  reading.readSelectionAloud();
  ASSERT_TRUE(program.runUntil([&] { return readings() == before + 2; }, 30)) << RunningProgram::log();
  EXPECT_TRUE(defaults.get(settings::kReadAloudControlsHintShown));
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->message().toStdString(), "Pause or stop on the pill. Esc stops.");
  const std::string key = ShortcutSlots::load(ui::ShortcutSlot::ReadAloud, defaults).displayText();
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(pill.toast()->title().toStdString(), key + " pauses");
  reading.perform("stopReading");
  ASSERT_TRUE(program.runUntil([&] { return !reading.readingOrTranslating(); }));

  // While the shortcuts are blocked the hint offers no key that would not be heard.
  program.delegate().setShortcutsBlocked(true);
  defaults.remove("readAloudControlsHintShown");
  reading.readSelectionAloud();
  ASSERT_TRUE(program.runUntil([&] { return readings() == before + 3; }, 30)) << RunningProgram::log();
  ASSERT_TRUE(pill.toast());
  EXPECT_EQ(pill.toast()->title().toStdString(), "Reading aloud");
  reading.perform("stopReading");
  ASSERT_TRUE(program.runUntil([&] { return !reading.readingOrTranslating(); }));
  program.delegate().setShortcutsBlocked(false);
  defaults.remove("debugReadAloudText");
  defaults.remove("readAloudControlsHintShown");
  defaults.remove("readAloudShortcut");
}

// No voice on the computer (no eSpeak NG, no Kokoro): the reading offers the Kokoro voice on the
// pill instead of a bare failure; its Download starts that voice's download, which here, offline,
// says it could not.
TEST_F(DictationInTheProgram, ReadingWithNoVoiceOnTheComputerOffersOneOnThePill) {
  auto& defaults = UserDefaults::standard();
  defaults.set("debugSystemVoiceProgram", "/nonexistent/espeak-ng");
  defaults.set("debugReadAloudText", "Hello and welcome, this is a short sentence in English for you.");
  defaults.set("readAloudControlsHintShown", true);
  sonvexa::models::ModelHub::setOfflineMode(true);
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  AppReadAloud& reading = *program.parts->readAloud->app;
  ui::PillWindow& pill = program.parts->interface->kit->pill();
  ASSERT_TRUE(program.runUntil([&] { return dictation.running() && pill.isVisible(); })) << RunningProgram::log();
  reading.readSelectionAloud();
  const auto toastTitled = [&pill](const std::string& title) {
    return pill.toast() && pill.toast()->isVisible() && pill.toast()->title().toStdString() == title;
  };
  ASSERT_TRUE(program.runUntil([&] { return toastTitled("No voice on this computer to read with"); }, 30))
      << (pill.toast() ? pill.toast()->title().toStdString() : "no toast") << "\n"
      << RunningProgram::log();
  ui::PillToast* offer = pill.toast();
  EXPECT_EQ(offer->message().toStdString(), "Download the Kokoro voice (English) and Dorvu reads on this computer.");
  EXPECT_EQ(offer->mark().symbol, "exclamationmark.triangle.fill") << "the text was not read: no check mark";
  EXPECT_NE(RunningProgram::log().find("ReadAloud: no voice on this computer for en"), std::string::npos);
  // The primary button sits at the right of the toast's button row; the click lands on what is there.
  const QPoint primary(300, offer->height() - 21);
  QWidget* download = offer->childAt(primary);
  ASSERT_TRUE(download) << "nothing to press at the primary button's place";
  QTest::mouseClick(download, Qt::LeftButton, {}, download->mapFrom(offer, primary));
  ASSERT_TRUE(program.runUntil([&] { return toastTitled("Couldn't download the Kokoro voice (English)"); }, 30))
      << RunningProgram::log();
  EXPECT_NE(RunningProgram::log().find("ReadAloud: downloading the Kokoro voice (English)"), std::string::npos);
  sonvexa::models::ModelHub::setOfflineMode(false);
  defaults.remove("debugSystemVoiceProgram");
  defaults.remove("debugReadAloudText");
  defaults.remove("readAloudControlsHintShown");
  defaults.remove("readAloudLocalVoice");
}

TEST_F(DictationInTheProgram, ADictationWaitingForTheUsersPasteHoldsTheSleepUntilTheClipboardIsBack) {
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  // What the user had copied, offered by a program of its own; two programs' fields, the
  // dictation begun over the first.
  auto user = x11::X11Clipboard::open(session.display());
  ASSERT_TRUE(user);
  const std::string copied = "copied by the user";
  ASSERT_TRUE((*user)->write({{"UTF8_STRING", x11::Bytes(copied.begin(), copied.end())}}));
  auto clipboard = [&] {
    auto bytes = (*user)->read("UTF8_STRING");
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  };
  const pid_t first = session.openWindow(DORVU_TEXT_FIELD_WINDOW, s_desktop->root() / "first.txt", false, "");
  const pid_t second = session.openWindow(DORVU_TEXT_FIELD_WINDOW, s_desktop->root() / "second.txt", false, "");

  // An earlier program of these tests may have held a lock of its own (a paste no window read
  // waits for the user's): this program's is the next one.
  const size_t earlier = s_logind->locksAsked();
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  ASSERT_TRUE(test::activate(x, first));
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == first; })) << "the first field did not come forward";

  session.key(XK_Control_R, true);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
  session.say(test::tone());
  ASSERT_TRUE(program.runUntil([&] { return !session.saying(); }));
  session.key(XK_Control_R, false);
  // While the server works on the recording, the user moves on to the other program.
  const auto requests = model().string() + ".requests";
  ASSERT_TRUE(program.runUntil([&] { return std::filesystem::exists(requests); })) << RunningProgram::log();
  ASSERT_TRUE(test::activate(x, second));
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == second; }));

  // The text waits on the clipboard, and the computer's sleep waits for it.
  ASSERT_TRUE(program.runUntil([&] { return s_logind->locksAsked() == earlier + 1; })) << "no delay lock was taken\n"
                                                                                       << RunningProgram::log();
  const auto lock = s_logind->lock(earlier);
  EXPECT_EQ(lock.what, "sleep");
  EXPECT_EQ(lock.who, "Dorvu");
  EXPECT_EQ(lock.why, "Giving your clipboard back");
  EXPECT_EQ(lock.mode, "delay");
  EXPECT_NE(clipboard().find("hej"), std::string::npos) << clipboard();
  EXPECT_FALSE(s_logind->released(earlier, 0));
  EXPECT_EQ(dorvu::test::slurp(s_desktop->root() / "second.txt"), "") << "not pasted where the user went";

  // The computer goes to sleep: the clipboard comes back, then the lock goes.
  s_logind->prepareForSleep(true);
  EXPECT_TRUE(program.runUntil([&] { return s_logind->released(earlier, 0); })) << RunningProgram::log();
  EXPECT_EQ(clipboard(), copied);
  s_logind->prepareForSleep(false);
  EXPECT_TRUE(program.quit(20));
  EXPECT_EQ(s_logind->locksAsked(), earlier + 1);
  XCloseDisplay(x);
}

// The status panel's rows and the menu bar's Dictation menu, in the running program: the last
// dictation copied onto the desktop's clipboard as cleaned and as said, and a recent one pasted
// from the main window's menu into the field the user came from.
TEST_F(DictationInTheProgram, ThePanelAndTheDictationMenuCopyAndPasteTheLastDictations) {
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  auto user = x11::X11Clipboard::open(session.display());
  ASSERT_TRUE(user);
  auto clipboard = [&] {
    auto bytes = (*user)->read("UTF8_STRING");
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  };
  const auto fieldFile = s_desktop->root() / "recent-field.txt";
  const pid_t field = session.openWindow(DORVU_TEXT_FIELD_WINDOW, fieldFile, false, "");

  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::Interface& kit = *program.parts->interface->kit;
  ASSERT_TRUE(readyToDictate(program)) << RunningProgram::log();
  HistoryStore* history = program.delegate().history();
  for (const auto& [raw, clean] : {std::pair{"call anna at nine", "Call Anna at nine."},
                                   std::pair{"um so the the meeting is at ten", "The meeting is at ten."}}) {
    HistoryEntry e;
    e.id = Uuid::random().str();
    e.timestamp = std::chrono::system_clock::now();
    e.rawText = raw;
    e.cleanText = clean;
    history->append(e);
  }

  // The panel's rows, chosen as the panel runs them.
  struct RowCase {
    const char* row;
    const char* clipboard;
    const char* toast;
  };
  for (const RowCase& c : {RowCase{"copy", "The meeting is at ten.", "Copied"},
                           RowCase{"copyRaw", "um so the the meeting is at ten", "Copied, before cleanup"}}) {
    SCOPED_TRACE(c.row);
    const ui::StatusPanelModel model = kit.statusPanelModel();
    const auto row =
        std::find_if(model.actions.begin(), model.actions.end(), [&](const auto& r) { return r.id == c.row; });
    ASSERT_NE(row, model.actions.end());
    row->action();
    EXPECT_TRUE(program.runUntil([&] { return clipboard() == c.clipboard; })) << clipboard();
    EXPECT_EQ(toast(program), c.toast);
  }

  // The main window's Dictation menu, opened over the field the user was typing in.
  ASSERT_TRUE(test::activate(x, field));
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == field; }));
  // The program looks at the window in front once a second.
  ASSERT_TRUE(program.runUntil([&] { return dictation.modes().tracker().lastExternalApp.has_value(); }))
      << RunningProgram::log();
  kit.mainWindow().show(ui::SidebarItem::Home);
  QWidget* window = kit.mainWindow().window();
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == ::getpid(); })) << "the main window is in front";
  QMenu* menu = dictationMenu(window);
  ASSERT_NE(menu, nullptr);
  QAction* raw = nullptr;
  QMenu* recent = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text().startsWith("Copy Before Cleanup")) raw = a;
    if (a->text().startsWith("Paste a Recent Dictation")) recent = a->menu();
  }
  ASSERT_TRUE(raw && recent);
  (*user)->write({{"UTF8_STRING", x11::Bytes{'x'}}});
  raw->trigger();
  EXPECT_TRUE(program.runUntil([&] { return clipboard() == "um so the the meeting is at ten"; })) << clipboard();
  QAction* anna = nullptr;
  for (QAction* a : recent->actions())
    if (a->text() == "Call Anna at nine.") anna = a;
  ASSERT_NE(anna, nullptr) << "the older dictation is listed";
  anna->trigger();
  EXPECT_TRUE(program.runUntil([&] { return test::activePid(x) == field; })) << "the field gets the focus back";
  EXPECT_TRUE(program.runUntil([&] { return dorvu::test::slurp(fieldFile) == "Call Anna at nine."; }))
      << dorvu::test::slurp(fieldFile) << "\n"
      << RunningProgram::log();
  EXPECT_TRUE(program.quit(20));
  XCloseDisplay(x);
}

// The status panel opened right after a dictation stays open when the paste's undo window ends
// under it, and Paste Last Dictation clicked after that pastes the dictation again.
TEST_F(DictationInTheProgram, ThePanelOpenedRightAfterADictationStaysOpenPastTheUndoWindow) {
  auto& session = s_desktop->session();
  const auto fieldFile = s_desktop->root() / "panel-field.txt";
  const pid_t field = session.openWindow(DORVU_TEXT_FIELD_WINDOW, fieldFile, false, "");
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::Interface& kit = *program.parts->interface->kit;
  ASSERT_TRUE(readyToDictate(program)) << RunningProgram::log();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == field; }));
  dictation.injectTranscript("hej");
  // With a space after it or not, as the field lets the caret be read.
  ASSERT_TRUE(program.runUntil([&] { return dorvu::test::slurp(fieldFile).starts_with("hej"); }))
      << dorvu::test::slurp(fieldFile) << "\n"
      << RunningProgram::log();
  using Undoable = ui::StatusPanelInputs::Undoable;
  ASSERT_EQ(program.delegate().statusPanelInputs().undoable, Undoable::Dictation);

  kit.toggleStatusPanelAtTray();
  ui::StatusPanelController& panel = kit.statusPanel();
  auto row = [&](const char* id) -> QWidget* {
    return panel.window() ? panel.window()->findChild<QWidget*>(QString("panelRow-") + id) : nullptr;
  };
  ASSERT_TRUE(program.runUntil([&] { return panel.isOpen() && panel.window()->isVisible() && row("undo"); }));
  // The window ends ten seconds after the paste; the panel drops its undo row then.
  ASSERT_TRUE(
      program.runUntil([&] { return program.delegate().statusPanelInputs().undoable != Undoable::Dictation; }, 30));
  EXPECT_TRUE(program.runUntil([&] { return !panel.isOpen() || !row("undo"); }, 10));
  // The window manager gives the focus back to the field then, and the program stops being the
  // active one, which the toolkit takes as a reason to close every pop-up.
  program.runUntil([&] { return !panel.isOpen() || QGuiApplication::applicationState() != Qt::ApplicationActive; }, 10);
  ASSERT_TRUE(panel.isOpen()) << "the panel closed by itself\n" << RunningProgram::log();
  QWidget* paste = row("paste");
  ASSERT_TRUE(paste) << "the last dictation's row is listed";
  QTest::mouseClick(paste, Qt::LeftButton, {}, paste->rect().center());
  EXPECT_TRUE(program.runUntil([&] { return !panel.isOpen(); })) << "the click on the row was eaten";
  // The dictation is pasted into this test's own field before the program ends, so no paste is
  // left to land in another test's window.
  EXPECT_TRUE(program.runUntil([&] {
    const std::string text = dorvu::test::slurp(fieldFile);
    return text.find("hej", text.find("hej") + 3) != std::string::npos;
  })) << dorvu::test::slurp(fieldFile)
      << "\n"
      << RunningProgram::log();
  EXPECT_TRUE(program.quit(20));
  XCloseDisplay(x);
}

// Read Selection Aloud chosen in the status panel reads what is selected in the program the user
// was in, which is in front again once the panel has gone: every time, not only when the window
// manager was quick about it.
TEST_F(DictationInTheProgram, ReadSelectionAloudFromThePanelReadsTheFieldsSelection) {
  auto& session = s_desktop->session();
  auto& defaults = UserDefaults::standard();
  defaults.set("readAloudControlsHintShown", true);
  const auto fieldFile = s_desktop->root() / "read-field.txt";
  const pid_t field =
      session.openWindow(DORVU_TEXT_FIELD_WINDOW, fieldFile, false, "Read this sentence aloud, please.", true);
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  AppReadAloud& reading = *program.parts->readAloud->app;
  ui::Interface& kit = *program.parts->interface->kit;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  const auto readings = [] { return occurrences(RunningProgram::log(), "ReadAloud: started ("); };
  const auto nothingSelected = [&] {
    auto* t = kit.pill().toast();
    return t && t->title().toStdString() == "Select some text to read";
  };
  ui::StatusPanelController& panel = kit.statusPanel();
  auto row = [&](const char* id) -> QWidget* {
    return panel.window() ? panel.window()->findChild<QWidget*>(QString("panelRow-") + id) : nullptr;
  };
  constexpr int kRuns = 20;
  int read = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == field; })) << "the field is not in front";
    const size_t before = readings();
    kit.toggleStatusPanelAtTray();
    ASSERT_TRUE(program.runUntil([&] { return panel.isOpen() && panel.window()->isVisible() && row("read"); }));
    QWidget* readRow = row("read");
    QTest::mouseClick(readRow, Qt::LeftButton, {}, readRow->rect().center());
    ASSERT_TRUE(program.runUntil([&] { return readings() > before || nothingSelected(); }, 30))
        << RunningProgram::log();
    if (readings() > before) ++read;
    if (nothingSelected()) kit.pill().dismissToast();
    reading.perform("stopReading");
    ASSERT_TRUE(program.runUntil([&] { return !reading.readingOrTranslating(); }));
  }
  EXPECT_EQ(read, kRuns) << RunningProgram::log();
  defaults.remove("readAloudControlsHintShown");
  EXPECT_TRUE(program.quit(20));
  XCloseDisplay(x);
}

// A Tk window names no process on its window: Paste Last and a recent entry from the program's
// own menu still go back into it, with the space the dictation was delivered with.
TEST_F(DictationInTheProgram, PasteLastFromTheMenuGoesBackIntoATkWindowWithItsSpace) {
  if (std::system("command -v wish >/dev/null") != 0)
    GTEST_SKIP() << "wish is not installed (scripts/setup installs it)";
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  auto activeTitle = [x]() -> std::string {
    const auto active = test::windowProperty(x, DefaultRootWindow(x), "_NET_ACTIVE_WINDOW");
    char* name = nullptr;
    std::string title;
    if (!active.empty() && active[0] && XFetchName(x, Window(active[0]), &name) && name) title = name;
    if (name) XFree(name);
    return title;
  };
  const auto fieldFile = s_desktop->root() / "spaced-field.txt";
  const pid_t field = session.openWindow(DORVU_TEXT_FIELD_WINDOW, fieldFile, false, "Hello");

  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ui::Interface& kit = *program.parts->interface->kit;
  ASSERT_TRUE(readyToDictate(program)) << RunningProgram::log();
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == field; }));
  const auto& tracker = dictation.modes().tracker();
  ASSERT_TRUE(program.runUntil([&] { return tracker.lastExternalApp.has_value(); })) << RunningProgram::log();
  auto probe = x11::atspiFieldProbe();
  ASSERT_TRUE(program.runUntil([&] {
    const auto look = probe->look(field);
    return look && !look->element.empty();
  })) << "the field did not come up on the accessibility bus";
  // Delivered after the field's word, so with a space before it.
  dictation.injectTranscript("hej");
  ASSERT_TRUE(program.runUntil([&] { return dorvu::test::slurp(fieldFile) == "Hello hej"; }))
      << dorvu::test::slurp(fieldFile) << "\n"
      << RunningProgram::log();

  const auto tkFile = s_desktop->root() / "tk-field.txt";
  const auto script = s_desktop->root() / "tk-field.tcl";
  std::ofstream(script) << "wm title . tk-field\nentry .e -width 40\npack .e\n.e insert 0 Tk\n.e icursor end\n"
                           "focus -force .e\nproc save {} { set f [open {"
                        << tkFile.string() << "} w]; puts -nonewline $f [.e get]; close $f; after 100 save }\nsave\n";
  session.openProgram({"wish", script.string()});
  ASSERT_TRUE(program.runUntil([&] { return activeTitle() == "tk-field" && std::filesystem::exists(tkFile); }));
  // The program looks at the window in front once a second: the field's application is gone.
  const auto fieldApp = tracker.lastExternalApp;
  ASSERT_TRUE(program.runUntil([&] { return tracker.lastExternalApp != fieldApp; })) << RunningProgram::log();

  struct Pick {
    const char* what;
    std::string expected;
  };
  for (const Pick& pick : {Pick{"Paste Last Dictation", "Tk hej"}, Pick{"hej", "Tk hej hej"}}) {
    SCOPED_TRACE(pick.what);
    kit.mainWindow().show(ui::SidebarItem::Home);
    QWidget* window = kit.mainWindow().window();
    // In front as the window manager and the toolkit both see it: a window still being mapped
    // would take the focus back from the one the paste returns to.
    ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == ::getpid() && window->isActiveWindow(); }))
        << "the main window is in front";
    QMenu* menu = dictationMenu(window);
    ASSERT_NE(menu, nullptr);
    QAction* chosen = nullptr;
    for (QAction* a : menu->actions()) {
      if (a->text().startsWith(pick.what)) chosen = a;
      if (a->text().startsWith("Paste a Recent Dictation"))
        for (QAction* r : a->menu()->actions())
          if (r->text() == pick.what) chosen = r;
    }
    ASSERT_NE(chosen, nullptr);
    chosen->trigger();
    EXPECT_TRUE(program.runUntil([&] { return activeTitle() == "tk-field"; })) << "the Tk window gets the focus back";
    EXPECT_TRUE(program.runUntil([&] { return dorvu::test::slurp(tkFile) == pick.expected; }))
        << dorvu::test::slurp(tkFile) << "\n"
        << RunningProgram::log();
    EXPECT_EQ(dorvu::test::slurp(fieldFile), "Hello hej") << "pasted into the window before";
  }
  EXPECT_TRUE(program.quit(20));
  XCloseDisplay(x);
}

}  // namespace
}  // namespace dorvu::app
