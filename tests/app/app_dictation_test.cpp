// The application's side of dictation that needs no display: the record keys read from the
// stored shortcut, the pill's messages without a pill, and the mode each dictation runs in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QElapsedTimer>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/app_dictation.h"
#include "app/dictation_modes.h"
#include "app/share_picker.h"
#include "dictionary/dictation_rules.h"
#include "dictionary/dictionary_store.h"
#include "engines/engine_registry.h"
#include "engines/parakeet_engine.h"
#include "engines/transcriber.h"
#include "modes/app_mode_bindings.h"
#include "modes/mode_store.h"
#include "platform/secrets/secret_store.h"
#include "platform/user_defaults.h"
#include "shell_fakes.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/pill/pill_menus.h"
#include "ui/pill/pill_window.h"
#include "ui/qt_test_main.h"

namespace dorvu::app {
namespace {

namespace k = x11::keys;
using ai::CleanupMode;

void storeShortcut(UserDefaults& d, const nlohmann::json& j) {
  const std::string text = j.dump();
  d.setData("shortcut", std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(RecordShortcut, StoredValuesAndWhatTheyReadAs) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // raw bytes under "shortcut"
    ui::Shortcut expected;
  };
  const ui::Shortcut fn{ui::kFnKeyCode, 0, true, false, false};
  const ui::Shortcut altSpace{49, ui::ModifierFlag::Option, false, false, false};
  const std::vector<Case> cases = {
      {"absent: the Fn stand-in", std::nullopt, fn},
      {"Alt+Space without the optional flags", R"({"keyCode":49,"modifiers":524288})", altSpace},
      {"double-tap Fn", R"({"keyCode":-1,"modifiers":0,"isDoubleTapFn":true})", {-1, 0, false, true, false}},
      {"a switched-off record slot reads as Alt+Space",
       R"({"keyCode":2,"modifiers":524288,"isFnKey":false,"isDoubleTapFn":false,"isDisabled":true})", altSpace},
      {"no modifiers: unreadable", R"({"keyCode":49})", fn},
      {"negative modifiers: unreadable", R"({"keyCode":49,"modifiers":-1})", fn},
      {"a flag of the wrong type: unreadable", R"({"keyCode":49,"modifiers":0,"isFnKey":"yes"})", fn},
      {"not JSON", "{keyCode", fn},
  };
  for (const auto& c : cases) {
    dorvu::test::TempDir dir;
    UserDefaults d{dir / "settings.json", {}};
    if (c.stored) d.setData("shortcut", std::vector<uint8_t>(c.stored->begin(), c.stored->end()));
    EXPECT_EQ(recordShortcut(d), c.expected) << c.name;
  }
}

TEST(RecordShortcut, KeysOnTheDisplayForEachKindOfShortcut) {
  struct Case {
    const char* name;
    ui::Shortcut shortcut;
    bool holdFn;
    std::optional<int> standIn;  // stored "fnStandInKey"
    std::optional<dictation::RecordKeys> expected;
  };
  auto lone = [](int code, bool swallow = false, bool doubleTap = false) {
    dictation::RecordKeys r;
    r.loneKey = code;
    r.swallowLoneKey = swallow;
    r.doubleTap = doubleTap;
    return r;
  };
  auto combo = [](int code, unsigned mask, int lone = 0) {
    dictation::RecordKeys r;
    r.loneKey = lone;
    r.holdOnly = lone != 0;  // the stand-in for Fn beside a combination only records while held
    r.combination = std::pair{code, mask};
    return r;
  };
  const std::vector<Case> cases = {
      {"Fn: Right Ctrl", {ui::kFnKeyCode, 0, true, false, false}, false, std::nullopt, lone(k::kRightCtrl)},
      {"Fn with Right Alt as its stand-in", {ui::kFnKeyCode, 0, true, false, false}, false, 61, lone(k::kRightAlt)},
      {"a left-hand stand-in is refused", {ui::kFnKeyCode, 0, true, false, false}, false, 58, lone(k::kRightCtrl)},
      {"double-tap Fn", {-1, 0, false, true, false}, false, std::nullopt, lone(k::kRightCtrl, false, true)},
      {"Right Super alone", {54, 0, false, false, false}, false, std::nullopt, lone(k::kRightMeta)},
      {"F5 alone is swallowed", {96, 0, false, false, false}, false, std::nullopt, lone(63, true)},
      {"Alt+Space", {49, ui::ModifierFlag::Option, false, false, false}, false, std::nullopt, combo(57, x11::kAltMask)},
      {"Ctrl+Shift+D with hold-Fn",
       {2, ui::ModifierFlag::Control | ui::ModifierFlag::Shift, false, false, false},
       true,
       std::nullopt,
       combo(32, x11::kControlMask | x11::kShiftMask, k::kRightCtrl)},
      {"Super+K, caps lock's bit ignored",
       {40, ui::ModifierFlag::Command | (1u << 16), false, false, false},
       false,
       std::nullopt,
       combo(37, x11::kSuperMask)},
      {"Left Alt alone records nothing", {58, 0, false, false, false}, false, std::nullopt, std::nullopt},
      {"a plain letter would steal the key", {0, 0, false, false, false}, false, std::nullopt, std::nullopt},
      {"off", {-1, 0, false, false, true}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    dorvu::test::TempDir dir;
    UserDefaults d{dir / "settings.json", {}};
    d.set("holdFnEnabled", c.holdFn);
    if (c.standIn) d.set("fnStandInKey", *c.standIn);
    EXPECT_EQ(recordKeysFor(c.shortcut, d), c.expected) << c.name;
  }
}

TEST(RecordShortcut, TheHintNamesTheKeyThatStandsForFn) {
  dorvu::test::TempDir dir;
  UserDefaults d{dir / "settings.json", {}};
  EXPECT_EQ(recordShortcutText(d), "Right Ctrl");
  d.set("fnStandInKey", 61);
  EXPECT_EQ(recordShortcutText(d), "Right Alt");
  storeShortcut(d, {{"keyCode", 49}, {"modifiers", 524288}});
  EXPECT_EQ(recordShortcutText(d), ui::Shortcut({49, ui::ModifierFlag::Option}).displayText());
  d.set("holdFnEnabled", true);
  EXPECT_EQ(recordShortcutText(d), "Hold Right Alt");
  storeShortcut(d, {{"keyCode", -1}, {"modifiers", 0}, {"isDoubleTapFn", true}});
  EXPECT_EQ(recordShortcutText(d), "Double-tap Right Alt");
}

// The stand-in key recorded on its own (pressed in the recorder) is Fn, with Fn's rules: no hold
// beside it, and the texts name the key alone. Another right-hand key alone stays itself.
TEST(RecordShortcut, TheStandInKeyRecordedAloneIsFn) {
  const ui::Shortcut fn{ui::kFnKeyCode, 0, true, false, false};
  dorvu::test::TempDir dir;
  UserDefaults d{dir / "settings.json", {}};
  d.set("holdFnEnabled", true);
  storeShortcut(d, {{"keyCode", 62}, {"modifiers", 0}});
  EXPECT_EQ(recordShortcut(d), fn);
  EXPECT_EQ(recordShortcutText(d), "Right Ctrl") << "no hold beside it";
  auto keys = recordKeysFor(recordShortcut(d), d);
  ASSERT_TRUE(keys);
  EXPECT_FALSE(keys->holdOnly) << "a tap toggles";
  d.set("fnStandInKey", 61);
  EXPECT_EQ(recordShortcut(d), (ui::Shortcut{62, 0})) << "Right Ctrl is no stand-in now";
  storeShortcut(d, {{"keyCode", 61}, {"modifiers", 0}});
  EXPECT_EQ(recordShortcut(d), fn);
  storeShortcut(d, {{"keyCode", 61}, {"modifiers", int64_t(ui::ModifierFlag::Shift)}});
  EXPECT_NE(recordShortcut(d), fn) << "with another key held it is a combination";
}

// Live words belong to the pill where a notch would hold it; the floating pill records without.
TEST(LiveWords, OfferedOnlyForThePillAtTheTopCentre) {
  struct Case {
    const char* name;
    bool shown, atNotch, switchedOff, offered;
  };
  for (const Case& c : {Case{"at the top centre", true, true, false, true}, Case{"floating", true, false, false, false},
                        Case{"no pill", false, true, false, false}, Case{"switched off", true, true, true, false}}) {
    dorvu::test::TempDir dir;
    UserDefaults d{dir / "settings.json", {}};
    if (c.switchedOff) d.set("liveNotchTextDisabled", true);
    EXPECT_EQ(liveWordsOffered(d, c.shown, c.atNotch), c.offered) << c.name;
  }
}

TEST(PillBridge, WithoutAPillOnlyFinalMessagesBecomeNotifications) {
  std::vector<std::pair<std::string, std::string>> posted;
  PillBridge bridge(
      nullptr, [] { return false; }, [&](const std::string& t, const std::string& b) { posted.emplace_back(t, b); });
  bridge.showToast("Transcription failed. Try again", "", 3);
  bridge.showToast("Writing as Formal…", "", 3);
  bridge.showToast("✓ Pasted", "into Editor", 2);
  bridge.showToast("", "  ", 2);
  bridge.showToast("", "No signal from the microphone", 2);
  bridge.showToast("Pasted as dictated", "Waiting for the model…\n", 2);
  // Pill-only calls do nothing without a pill.
  bridge.setState(dictation::Pill::State::Recording);
  bridge.setLevel(0.5f);
  EXPECT_EQ(posted, (std::vector<std::pair<std::string, std::string>>{{"Transcription failed. Try again", ""},
                                                                      {"", "No signal from the microphone"}}));
}

TEST(RecentCloudTurns, OnlyTheRecentCloudCleanedDictationsGoAlongOldestFirst) {
  using namespace std::chrono;
  const auto now = system_clock::time_point(seconds(2'000'000'000));
  auto entry = [&](const std::string& text, int secondsAgo, std::optional<std::string> mode = "Cleanup",
                   bool localOnly = false) {
    HistoryEntry e;
    e.rawText = text;
    e.cleanText = text + ".";
    e.timestamp = now - seconds(secondsAgo);
    e.modeName = mode;
    if (localOnly) e.localOnly = true;
    return e;
  };
  struct Case {
    const char* name;
    std::vector<HistoryEntry> newestFirst;
    std::function<void(UserDefaults&)> settings;
    std::vector<std::string> expectedRaw;
  };
  const std::vector<Case> cases = {
      {"oldest first", {entry("c", 10), entry("b", 20), entry("a", 30)}, nullptr, {"a", "b", "c"}},
      {"only the three newest are looked at",
       {entry("d", 10), entry("c", 20), entry("b", 30), entry("a", 40)},
       nullptr,
       {"b", "c", "d"}},
      {"ten minutes at most", {entry("new", 10), entry("old", 601)}, nullptr, {"new"}},
      {"raw and local-only ones stay out; no mode name counts",
       {entry("raw", 10, "Raw"), entry("local", 20, "Cleanup", true), entry("none", 30, std::nullopt)},
       nullptr,
       {"none"}},
      {"a fresh install that never chose the cloud sends none",
       {entry("a", 10)},
       [](UserDefaults& d) { d.set("autoModeInstall", "new"); },
       {}},
      {"nothing from before the cloud was chosen",
       {entry("after", 10), entry("before", 100)},
       [&](UserDefaults& d) {
         d.set("claudeCleanupChosen", true);
         d.set("claudeCleanupChosenAt", duration<double>((now - seconds(50)).time_since_epoch()).count());
       },
       {"after"}},
  };
  for (const auto& c : cases) {
    dorvu::test::TempDir dir;
    UserDefaults d{dir / "settings.json", {}};
    if (c.settings) c.settings(d);
    std::vector<std::string> raw;
    for (const auto& t : recentCloudTurns(c.newestFirst, d, now)) {
      raw.push_back(t.userText);
      EXPECT_EQ(t.assistantText, t.userText + ".");
    }
    EXPECT_EQ(raw, c.expectedRaw) << c.name;
  }
}

// Runs Qt's events for `ms` milliseconds.
void runEvents(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The widgets' application, made once for the tests that draw.
void ensureQt() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "app_dictation_tests";
  static char* argv[] = {name, nullptr};
  // Made once and never destroyed: at exit Qt's thread data is gone before static destructors.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

// An application's dictation over a real mode store, its data folder a temporary one. The end
// waits for the store's writes before the folder goes.
struct AppDictationWorld {
  struct Options {
    bool autoModeInTabs = false;  // auto-mode on, reading the browser's tabs
    bool openStore = true;        // false: the test makes `store` itself
    bool pill = false;            // a pill shown for the dictation (needs ensureQt)
  };
  AppDictationWorld() : AppDictationWorld(Options{}) {}
  explicit AppDictationWorld(Options o) {
    if (o.autoModeInTabs) {
      defaults.set("autoModeEnabled", true);
      defaults.set("autoModeReadsBrowserTabs", true);
    }
    if (o.openStore) {
      store = std::make_unique<ModeStore>(storeDeps());
      store->waitForIO();
      main.advance(0);
    }
    if (o.pill) presentPill();
  }
  ~AppDictationWorld() {
    if (store) store->waitForIO();
    main.advance(0);
    ::unsetenv("DORVU_ROOT");
  }
  ModeStore::Deps storeDeps() { return {main, keychain, defaults, logger, dir.path()}; }
  void presentPill() {
    pill.emplace();
    pill->present();
  }
  // The store's modes, the pill when there is one, no history or dictionary, an empty registry
  // of engines.
  AppDictation::Deps deps() {
    AppDictation::Deps d{
        main, defaults, nullptr, [] { return nullptr; }, [] { return nullptr; }, [this] { return store.get(); }};
    if (pill) {
      d.pill = &*pill;
      d.hasPill = [] { return true; };
    }
    d.engines = std::make_shared<engines::TranscriptionEngineRegistry>();
    return d;
  }

  dorvu::test::TempDir dir;
  // Set before the rest is made, as the program has it before it reads a folder.
  bool rootSet = ::setenv("DORVU_ROOT", dir.path().c_str(), 1) == 0;
  dorvu::test::ManualScheduler main;
  UserDefaults defaults{dir / "settings.json", {}};
  DorvuLogger logger{DorvuLogger::Options{dir / "logs", true}};
  KeychainHelper keychain{std::make_unique<FileSecretStore>(dir / "keyring.json"), dir / "keyring-backend", logger};
  std::unique_ptr<ModeStore> store;
  std::optional<ui::PillWindow> pill;
};

TEST(PillBridge, TheDictationsFacesAndAFinishedOneReturnsThePillToRest) {
  ensureQt();
  ui::PillWindow pill;
  pill.present();
  int notified = 0;
  PillBridge bridge(
      &pill, [] { return true; }, [&](const std::string&, const std::string&) { ++notified; });
  bridge.setState(dictation::Pill::State::Recording);
  EXPECT_EQ(pill.state(), ui::PillState::Recording);
  bridge.setState(dictation::Pill::State::Processing);
  EXPECT_EQ(pill.state(), ui::PillState::Processing);
  bridge.setProcessingLabel("Writing as Formal…");
  EXPECT_TRUE(pill.visibleTexts().contains("Writing as Formal…"));
  // The paste's check mark: shown in the processing face, then the pill rests.
  bridge.showToast("✓", "", 0.3);
  EXPECT_TRUE(pill.visibleTexts().contains("✓")) << pill.visibleTexts().join("|").toStdString();
  runEvents(500);
  EXPECT_EQ(pill.state(), ui::PillState::Idle);
  // A failure with a reason gets its card as well.
  bridge.setState(dictation::Pill::State::Processing);
  bridge.showToast("Pasted as dictated", "Cloud AI is busy", 0.3);
  ASSERT_NE(pill.toast(), nullptr);
  EXPECT_EQ(pill.toast()->message().toStdString(), "Cloud AI is busy");
  runEvents(500);
  EXPECT_EQ(pill.state(), ui::PillState::Idle);
  EXPECT_EQ(notified, 0);
}

// The dictation's notices carry their own symbols, drawn by the pill, in their own colour or in
// the toast's green.
TEST(PillBridge, ANoticeShowsItsOwnSymbolInItsColour) {
  ensureQt();
  ui::PillWindow pill;
  pill.present();
  PillBridge bridge(
      &pill, [] { return true; }, [](const std::string&, const std::string&) {});
  struct Case {
    const char* title;
    const char* symbol;
    std::optional<AccentColor> tint;
  };
  const Case cases[] = {
      {"Copied", "doc.on.doc", std::nullopt},
      {"Nothing to paste yet", "doc.on.clipboard", std::nullopt},
      {"Local Mode is on", "lock.fill", std::nullopt},
      {"Pasted as dictated", "desktopcomputer", std::nullopt},
      {"Pasted as dictated", "number", std::nullopt},
      {"Pasted as dictated", "text.bubble", std::nullopt},
      {"History isn't being saved", "exclamationmark.triangle", std::nullopt},
      {"Test Mic isn't picking anything up", "mic.slash", AccentColor{0.9, 0.45, 0.35}},
      {"Long recording", "clock", AccentColor{0.95, 0.72, 0.32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    EXPECT_TRUE(ui::knowsSymbol(c.symbol)) << "the pill has no drawing of it";
    bridge.showMarkedToast(c.title, "detail", 4, c.symbol, c.tint);
    ASSERT_NE(pill.toast(), nullptr);
    EXPECT_EQ(pill.toast()->title().toStdString(), c.title);
    EXPECT_EQ(pill.toast()->mark().kind, ui::PillToastMark::Kind::Symbol);
    EXPECT_EQ(pill.toast()->mark().symbol, c.symbol);
    EXPECT_EQ(pill.toast()->duration(), 4);
    EXPECT_EQ(pill.toast()->tint().has_value(), c.tint.has_value());
    if (c.tint) {
      const QColor drawn = ui::Theme::shared().color(*pill.toast()->tint());
      EXPECT_NEAR(drawn.redF(), c.tint->red, 0.01);
      EXPECT_NEAR(drawn.greenF(), c.tint->green, 0.01);
      EXPECT_NEAR(drawn.blueF(), c.tint->blue, 0.01);
    }
    pill.dismissToast();
  }
  EXPECT_TRUE(ui::knowsSymbol("hand.draw")) << "the pill hint's symbol";

  // A notice with no time of its own stays until it is dismissed, led by its symbol.
  for (const std::optional<double> seconds : {std::optional<double>(5), std::optional<double>()}) {
    SCOPED_TRACE(seconds ? "for a time" : "until dismissed");
    bridge.showNotice("Summarizing your session\u2026", "Your summary will be ready to save in a moment.", seconds,
                      "wand.and.stars");
    ASSERT_NE(pill.toast(), nullptr);
    EXPECT_EQ(pill.toast()->mark().symbol, "wand.and.stars");
    EXPECT_EQ(pill.toast()->duration(), seconds);
    pill.dismissToast();
  }
}

// Auto-mode's pick is told on the pill only where the pill stands in for the notch, at the top
// of the screen; the floating pill shows the mode on its chip instead.
TEST(AppDictation, AutoModesPickIsToldOnThePillAtTheTopOnly) {
  ensureQt();
  AppDictationWorld w{{.autoModeInTabs = true, .pill = true}};
  {
    AppDictation dictation(w.deps());
    const std::optional<std::string> browser = "com.apple.Safari";
    for (const bool top : {false, true}) {
      SCOPED_TRACE(top ? "at the top" : "floating");
      w.pill->setPresentation(top ? ui::PillPresentation::Notch : ui::PillPresentation::Floating);
      w.pill->dismissToast();
      dictation.modes().announceAutoModePick(browser, std::nullopt);  // the manual mode, Raw
      dictation.modes().announceAutoModePick(browser, std::string("mail.google.com"));
      if (!top) {
        EXPECT_EQ(w.pill->toast(), nullptr);
        continue;
      }
      ASSERT_NE(w.pill->toast(), nullptr);
      EXPECT_EQ(w.pill->toast()->title().toStdString(), "Email");
      EXPECT_EQ(w.pill->toast()->message().toStdString(), "Auto-mode picked it for mail.google.com.");
    }
  }
}

// A mode notice is a card of its own beside the pill for its two seconds, with no mark: it never
// takes the pill's face, whatever the pill is doing.
TEST(AppDictation, AModeNoticeIsAPlainCardForItsOwnTime) {
  ensureQt();
  AppDictationWorld w{{.pill = true}};
  {
    AppDictation dictation(w.deps());
    for (const auto face : {ui::PillState::Idle, ui::PillState::Processing}) {
      SCOPED_TRACE(face == ui::PillState::Idle ? "at rest" : "at work");
      w.pill->dismissToast();
      w.pill->setState(face);
      dictation.modes().selectBuiltIn(ai::CleanupMode::Email, false);
      ASSERT_NE(w.pill->toast(), nullptr);
      EXPECT_EQ(w.pill->toast()->title().toStdString(), "Email");
      EXPECT_EQ(w.pill->toast()->message().toStdString(),
                "Leads with the ask. Tone-matched sign-off. Picks up the recipient name.");
      EXPECT_EQ(w.pill->toast()->duration(), std::optional<double>(2));
      EXPECT_EQ(w.pill->toast()->mark().kind, ui::PillToastMark::Kind::None);
    }
  }
}

// The custom-mode notices on the pill: "Local Mode is on" is led by its lock; "50 modes" and a
// first binding have no symbol and are plain cards, the binding's in the mode's colour.
TEST(AppDictation, ACustomModeNoticeShowsItsSymbolWhenItHasOne) {
  ensureQt();
  AppDictationWorld w{{.pill = true}};
  {
    AppDictation dictation(w.deps());
    CustomMode mail;
    mail.id = Uuid::random();
    mail.name = "Mail voice";
    mail.accent = ModeAccent::Purple;
    mail.appBindings = {"org.kde.kmail2"};
    struct Case {
      const char* title;  // the start of it: the application's name comes from its desktop entry
      std::function<void()> raise;
      const char* symbol;  // empty: none
      bool tinted;
    };
    const std::vector<Case> cases{
        {"Local Mode is on",
         [&] {
           w.defaults.set("localModeEnabled", true);
           dictation.customModes().newMode(std::nullopt);
           w.defaults.set("localModeEnabled", false);
         },
         "lock.fill", false},
        {"50 modes",
         [&] {
           w.store->updateModes([](std::vector<CustomMode>& modes) {
             for (int i = 0; i < 50; ++i) {
               CustomMode m;
               m.id = Uuid::random();
               m.name = "Mode " + std::to_string(i);
               modes.push_back(m);
             }
           });
           dictation.customModes().newMode(std::nullopt);
           w.store->updateModes([](std::vector<CustomMode>& modes) { modes.clear(); });
         },
         "", false},
        {"Mail voice is on in ",
         [&] { dictation.customModes().announceFirstBinding(mail, std::string("org.kde.kmail2")); }, "", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.title);
      w.pill->dismissToast();
      c.raise();
      ASSERT_NE(w.pill->toast(), nullptr);
      EXPECT_TRUE(w.pill->toast()->title().toStdString().starts_with(c.title))
          << w.pill->toast()->title().toStdString();
      EXPECT_EQ(w.pill->toast()->mark().kind,
                *c.symbol ? ui::PillToastMark::Kind::Symbol : ui::PillToastMark::Kind::None);
      EXPECT_EQ(w.pill->toast()->mark().symbol, c.symbol);
      EXPECT_EQ(w.pill->toast()->tint().has_value(), c.tinted);
    }
  }
}

// A notice of the modes pages is a mode notice: on a free pill with the page's buttons for the
// page's time (none: until dismissed), no mark; behind a question on the pill it is dropped.
TEST(AppDictation, AModesPageNoticeIsAModeNotice) {
  ensureQt();
  AppDictationWorld w{{.pill = true}};
  {
    AppDictation dictation(w.deps());
    struct Case {
      const char* name;
      std::optional<double> seconds;
      size_t buttons;
    };
    const std::vector<Case> cases{{"for a while", 5.0, 0}, {"until dismissed", std::nullopt, 1}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "behind a question" : "on a free pill");
        w.pill->dismissToast();
        QCoreApplication::processEvents();
        if (asked) {
          ui::PillToastOptions question;
          question.title = "Use Email in Safari from now on?";
          question.actions = {{"Not now", false, [] {}}, {"Use it", true, [] {}}};
          ASSERT_TRUE(w.pill->showToast(std::move(question)));
        }
        std::vector<ui::PillToastAction> actions;
        for (size_t i = 0; i < c.buttons; ++i) actions.push_back({"Undo", false, [] {}});
        dictation.modesPageNotice("Mode deleted", "Its apps go back to auto-mode.", std::move(actions), c.seconds);
        ASSERT_NE(w.pill->toast(), nullptr);
        if (asked) {
          EXPECT_EQ(w.pill->toast()->title().toStdString(), "Use Email in Safari from now on?") << "the question stays";
          EXPECT_EQ(w.pill->waitingToasts(), 0u) << "the notice does not wait behind the question";
          continue;
        }
        EXPECT_EQ(w.pill->toast()->title().toStdString(), "Mode deleted");
        EXPECT_EQ(w.pill->toast()->message().toStdString(), "Its apps go back to auto-mode.");
        EXPECT_EQ(w.pill->toast()->duration(), c.seconds);
        EXPECT_EQ(w.pill->toast()->mark().kind, ui::PillToastMark::Kind::None);
        EXPECT_EQ(w.pill->toastAwaitsAnswer(), c.buttons > 0);
      }
    }
  }
}

// A mode notice that meets a question on the pill is dropped: the question stays, and nothing
// comes after it is answered. With the pill free the same notices show.
TEST(AppDictation, AModeNoticeMeetingAQuestionOnThePillIsDropped) {
  ensureQt();
  AppDictationWorld w{{.autoModeInTabs = true, .pill = true}};
  w.pill->setPresentation(ui::PillPresentation::Notch);
  {
    AppDictation dictation(w.deps());
    const std::optional<std::string> browser = "com.apple.Safari";
    struct Case {
      const char* name;
      std::function<void()> notice;
      std::string title;
    };
    const std::vector<Case> cases{
        {"auto-mode's pick",
         [&] {
           dictation.modes().announceAutoModePick(browser, std::nullopt);
           dictation.modes().announceAutoModePick(browser, std::string("mail.google.com"));
         },
         "Email"},
        {"a pick by hand", [&] { dictation.modes().selectBuiltIn(ai::CleanupMode::Email, false); }, "Email"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "behind a question" : "on a free pill");
        w.pill->dismissToast();
        w.defaults.set("cleanupMode", std::string("raw"));
        if (asked) {
          ui::PillToastOptions question;
          question.title = "Use Email in Safari from now on?";
          question.actions = {{"Not Now", false, [] {}}, {"Use It", true, [] {}}};
          ASSERT_TRUE(w.pill->showToast(std::move(question)));
          ASSERT_TRUE(w.pill->toastAwaitsAnswer());
        }
        c.notice();
        ASSERT_NE(w.pill->toast(), nullptr);
        if (!asked) {
          EXPECT_EQ(w.pill->toast()->title().toStdString(), c.title);
          continue;
        }
        EXPECT_EQ(w.pill->toast()->title().toStdString(), "Use Email in Safari from now on?") << "the question stays";
        EXPECT_EQ(w.pill->waitingToasts(), 0u) << "the notice waits behind the question";
        w.pill->dismissToast();
        QCoreApplication::processEvents();
        EXPECT_EQ(w.pill->toast(), nullptr) << "the notice came after the question";
      }
    }
  }
}

// A custom mode chosen in an earlier run shows on the pill from the start: the pill's mode is
// worked out again once the modes file has loaded, and after every change of the modes and
// bindings, a burst of them refreshing once; an open status panel follows as well.
TEST(AppDictation, TheChosenCustomModeShowsOnThePillOnceItsFileHasLoaded) {
  ensureQt();
  AppDictationWorld w{{.openStore = false}};
  CustomMode haiku;
  haiku.id = Uuid::random();
  haiku.name = "Haiku";
  haiku.instruction = "Write it as a haiku.";
  haiku.accent = ModeAccent::Purple;
  {
    // The earlier run: the mode made and chosen, its file written.
    ModeStore earlier(w.storeDeps());
    earlier.waitForIO();
    w.main.advance(0);
    earlier.updateModes([&](std::vector<CustomMode>& modes) { modes.push_back(haiku); });
    earlier.waitForIO();
    w.main.advance(0);
  }
  ModeRef::saveCurrent(ModeRef::custom(haiku.id), w.defaults);

  // This run: the store reads its file on its own queue while the launch goes on.
  w.store = std::make_unique<ModeStore>(w.storeDeps());
  w.presentPill();
  int panelRefreshes = 0;
  AppDictation::Deps deps = w.deps();
  deps.refreshStatusPanel = [&] { ++panelRefreshes; };
  {
    AppDictation dictation(std::move(deps));
    ASSERT_TRUE(dictation.wireCustomModes());
    // The key hook's install shows the mode before the file has been read: the chosen mode is
    // not known yet.
    dictation.modes().refreshModeDisplay();
    EXPECT_EQ(w.pill->modeLabel(), "Raw");
    w.store->waitForIO();
    w.main.advance(0);
    EXPECT_EQ(w.pill->modeLabel(), "Haiku") << "the pill kept the mode of the unread file";
    EXPECT_EQ(dictation.modes().dictationMode(std::nullopt), ModeRef::custom(haiku.id));

    // Three changes in one turn of the main loop: one refresh.
    const int before = panelRefreshes;
    w.store->updateModes([](std::vector<CustomMode>& modes) { modes[0].name = "Haiku, short"; });
    w.store->bind("org.example.Notes", ModeRef::builtIn(CleanupMode::Email));
    w.store->updateModes([](std::vector<CustomMode>& modes) { modes[0].userDescription = "Three lines."; });
    EXPECT_EQ(panelRefreshes, before) << "refreshed before the turn ended";
    w.main.advance(0);
    EXPECT_EQ(panelRefreshes, before + 1);
    EXPECT_EQ(w.pill->modeLabel(), "Haiku, short");
    // A change the pill does not show (the bind question's counts) refreshes nothing.
    w.store->recordPick("org.example.Notes", ModeRef::builtIn(CleanupMode::Raw));
    w.main.advance(0);
    EXPECT_EQ(panelRefreshes, before + 1);
    // A pick from the panel refreshes the open panel at once.
    dictation.modes().selectBuiltIn(CleanupMode::Email, true);
    EXPECT_EQ(panelRefreshes, before + 2);
    EXPECT_EQ(w.pill->modeLabel(), "Email");
  }
}

Uuid uuid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return *Uuid::parse(buf);
}

// The modes of a dictation over a real mode store in a temporary folder.
struct ModesWorld {
  dorvu::test::TempDir dir;
  dorvu::test::ManualScheduler main;
  UserDefaults defaults{dir / "settings.json", {}};
  DorvuLogger logger{DorvuLogger::Options{dir / "logs", true}};
  KeychainHelper keychain{std::make_unique<FileSecretStore>(dir / "keyring.json"), dir / "keyring-backend", logger};
  std::unique_ptr<ModeStore> store;
  bool idle = true;
  ai::LocalCleanupAvailability local = ai::LocalCleanupAvailability::ModelNotReady;
  std::vector<DictationModes::Notice> notices;
  std::vector<std::string> shownLabels;
  std::vector<std::string> lines;
  std::unique_ptr<DictationModes> modes;

  ModesWorld() {
    defaults.set("autoModeInstall", "existing");
    store = std::make_unique<ModeStore>(ModeStore::Deps{main, keychain, defaults, logger, dir.path()});
    store->waitForIO();
    main.advance(0);
    modes = std::make_unique<DictationModes>(DictationModes::Services{
        defaults, [this] { return store.get(); }, [this](const std::string&) { return local; }, [this] { return idle; },
        [this](const DictationModes::Notice& n) { notices.push_back(n); },
        [this](const ModeDisplay& d) { shownLabels.push_back(d.pillLabel); },
        [](const std::string& app) { return app == "org.example.Notes" ? std::string("Notes") : app; },
        [this](LogLevel, const std::string& line) { lines.push_back(line); }});
  }
  // The pill's prompts, the delayed work and the notifications, for the questions and the
  // announcement.
  void withPill(bool pill = true) {
    DictationModes::Services s{
        defaults,
        [this] { return store.get(); },
        [this](const std::string&) { return local; },
        [this] { return idle; },
        [this](const DictationModes::Notice& n) { notices.push_back(n); },
        [this](const ModeDisplay& d) { shownLabels.push_back(d.pillLabel); },
        [](const std::string& app) { return app == "org.example.Notes" ? std::string("Notes") : app; },
        [this](LogLevel, const std::string& line) { lines.push_back(line); }};
    s.prompt = [this, pill](const DictationModes::Prompt& p) {
      if (pill) prompts.push_back(p);
      return pill;
    };
    s.after = [this](double seconds, std::function<void()> work) { main.after(seconds, std::move(work)); };
    s.toastAwaitsAnswer = [this] { return awaiting; };
    s.notify = [this](const std::string& t, const std::string& b, std::function<void(bool)> shown) {
      notified.emplace_back(t, b);
      if (shown) shown(true);
    };
    s.hasPill = [pill] { return pill; };
    s.pillAtTop = [this] { return atTop; };
    modes = std::make_unique<DictationModes>(std::move(s));
  }
  bool atTop = true;
  // Runs the action of the prompt's button.
  void press(const DictationModes::Prompt& p, const std::string& button) {
    for (auto& [title, action] : p.actions)
      if (title == button && action) action();
  }
  std::vector<DictationModes::Prompt> prompts;
  std::vector<std::pair<std::string, std::string>> notified;
  bool awaiting = false;
  ~ModesWorld() {
    store->waitForIO();
    main.advance(0);
  }
  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

TEST(DictationModes, AutoModesCloudPickIsHeldAndAskedForAnEarlierLocalUser) {
  ModesWorld w;
  w.defaults.set("autoModeEnabled", true);
  w.defaults.set("autoModeBefore14", nlohmann::json{{"localMode", true}});
  const std::optional<std::string> mail = "org.mozilla.thunderbird";
  const auto r = w.modes->resolve(mail, std::nullopt, true);
  EXPECT_EQ(r, (ModeResolution{ModeRef::builtIn(CleanupMode::Email), ModeResolution::Source::Auto}));
  EXPECT_EQ(w.modes->holdDecision(r, mail, std::nullopt), DictationModes::Hold::HoldAndAsk);
  EXPECT_EQ(w.modes->dictationMode(mail), ModeRef::builtIn(CleanupMode::Raw));
  // Local Mode on now keeps it on this machine anyway: nothing to hold.
  w.defaults.set("localModeEnabled", true);
  EXPECT_EQ(w.modes->holdDecision(r, mail, std::nullopt), DictationModes::Hold::Proceed);
  w.defaults.set("localModeEnabled", false);

  w.modes->queueAutoCloudAsk(mail);
  w.modes->queueAutoCloudAsk(mail);  // once per application
  auto q = w.modes->takeAutoCloudQuestion();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->text.title, "Use Email in org.mozilla.thunderbird?");
  EXPECT_FALSE(w.modes->takeAutoCloudQuestion());
  // Asking bound the application to Raw: the next dictation there resolves by binding, unheld.
  const auto bound = w.modes->resolve(mail, std::nullopt, true);
  EXPECT_EQ(bound, (ModeResolution{ModeRef::builtIn(CleanupMode::Raw), ModeResolution::Source::Binding}));
  w.modes->answerAlways(*q);
  EXPECT_EQ(w.modes->dictationMode(mail), ModeRef::builtIn(CleanupMode::Email));
  // The question on the pill: the sparkles, twelve seconds, the two answers.
  int always = 0;
  const ui::PillToastOptions toast = autoCloudQuestionToast(q->text, [&] { ++always; });
  EXPECT_EQ(toast.title, q->text.title);
  EXPECT_EQ(toast.message, q->text.subtitle);
  EXPECT_EQ(toast.symbol, "sparkles");
  EXPECT_TRUE(toast.showsSymbol);
  EXPECT_EQ(toast.duration, std::optional<double>(12.0));
  ASSERT_EQ(toast.actions.size(), 2u);
  EXPECT_EQ(toast.actions[0].title, "Not in this app");
  EXPECT_FALSE(toast.actions[0].isPrimary);
  EXPECT_EQ(toast.actions[1].title, "Always");
  EXPECT_TRUE(toast.actions[1].isPrimary);
  ASSERT_TRUE(toast.actions[1].handler);
  toast.actions[1].handler();
  EXPECT_EQ(always, 1);
}

// After a dictation one question is taken: when the first one no longer holds (its application
// was bound meanwhile) none is asked this time, and the next waits for the next dictation.
TEST(DictationModes, AQuestionThatNoLongerHoldsAsksNoOtherInItsPlace) {
  ModesWorld w;
  w.defaults.set("autoModeEnabled", true);
  w.defaults.set("autoModeBefore14", nlohmann::json{{"localMode", true}});
  const std::string mail = "org.mozilla.thunderbird", outlook = "com.microsoft.Outlook";
  w.modes->queueAutoCloudAsk(mail);
  w.modes->queueAutoCloudAsk(outlook);
  w.store->bind(mail, ModeRef::builtIn(CleanupMode::Cleanup));
  const auto none = w.modes->takeAutoCloudQuestion();
  EXPECT_FALSE(none) << none->app;
  const auto next = w.modes->takeAutoCloudQuestion();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->app, outlook);
}

// At most one follow-up after a dictation: a waiting bind question, then a waiting site question,
// then the announcement. The questions need the pill; without one they wait and nothing goes out.
TEST(DictationModes, OneFollowUpAfterADictationAndQuestionsWaitForThePill) {
  using F = DictationFollowUp;
  struct Case {
    bool pill, bindQuestion, siteQuestions;
    F want;
  };
  const Case cases[] = {
      {true, true, true, F::BindQuestion}, {true, false, true, F::SiteQuestion}, {true, false, false, F::Announcement},
      {false, true, true, F::Nothing},     {false, false, true, F::Nothing},     {false, false, false, F::Announcement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pill << c.bindQuestion << c.siteQuestions);
    EXPECT_EQ(dictationFollowUp(c.pill, c.bindQuestion, c.siteQuestions), c.want);
  }

  ModesWorld w;
  w.defaults.set("autoModeEnabled", true);
  w.defaults.set("autoModeBefore14", nlohmann::json{{"localMode", true}});
  EXPECT_FALSE(w.modes->autoCloudQuestionsWaiting());
  w.modes->queueAutoCloudAsk(std::string("org.mozilla.thunderbird"));
  EXPECT_TRUE(w.modes->autoCloudQuestionsWaiting());
  ASSERT_TRUE(w.modes->takeAutoCloudQuestion());
  EXPECT_FALSE(w.modes->autoCloudQuestionsWaiting());
}

// In a browser the site of the front tab picks the mode once it is read, and the pill at the top
// says so once per change of the picked mode; a site read proceeds even for a user whose
// dictations stayed on this machine before, while an application's cloud pick is held.
TEST(DictationModes, TheSiteOfTheBrowserTabPicksTheModeAndThePillAtTheTopTellsIt) {
  ModesWorld w;
  w.withPill();
  w.defaults.set("autoModeEnabled", true);
  w.defaults.set("autoModeReadsBrowserTabs", true);
  w.defaults.set("currentModeRef", "builtin:Cleanup");
  w.defaults.set("autoModeBefore14", nlohmann::json{{"localMode", true}});
  const std::optional<std::string> browser = "com.apple.Safari";  // Firefox's id in the tables
  const std::optional<std::string> site = "mail.google.com";
  EXPECT_EQ(w.modes->dictationMode(browser), ModeRef::builtIn(CleanupMode::Cleanup));
  EXPECT_EQ(w.modes->dictationMode(browser, site), ModeRef::builtIn(CleanupMode::Email));
  // No question is queued for a read site.
  w.modes->queueAutoCloudAsk(browser, site);
  EXPECT_FALSE(w.modes->takeAutoCloudQuestion());
  // A site on no list gets no auto-mode: the hand-chosen mode.
  EXPECT_EQ(w.modes->dictationMode(browser, std::string("example.org")), ModeRef::builtIn(CleanupMode::Cleanup));
  // Without tab reading the site counts for nothing.
  w.defaults.set("autoModeReadsBrowserTabs", false);
  EXPECT_EQ(w.modes->dictationMode(browser, site), ModeRef::builtIn(CleanupMode::Cleanup));
  w.defaults.set("autoModeReadsBrowserTabs", true);

  // The start, before the tab is read: the manual mode, nothing to tell.
  w.modes->announceAutoModePick(browser, std::nullopt);
  EXPECT_TRUE(w.notices.empty());
  // The tab is read: Email, told in its colour.
  w.modes->announceAutoModePick(browser, site);
  ASSERT_EQ(w.notices.size(), 1u);
  EXPECT_EQ(w.notices[0].title, "Email");
  EXPECT_EQ(w.notices[0].text, "Auto-mode picked it for mail.google.com.");
  EXPECT_DOUBLE_EQ(w.notices[0].seconds, 1.6);
  EXPECT_EQ(w.notices[0].tint, accentColor(builtInAccent(CleanupMode::Email)));
  // The next dictation on the same site picks the same mode: told once.
  w.modes->announceAutoModePick(browser, site);
  EXPECT_EQ(w.notices.size(), 1u);
  // An application's own pick names the application.
  w.defaults.set("autoModeBefore14", nlohmann::json::object());
  w.modes->announceAutoModePick(std::string("org.example.Notes"), std::nullopt);
  EXPECT_EQ(w.notices.size(), 1u) << "Notes gets no auto pick";
  w.modes->announceAutoModePick(std::string("org.mozilla.thunderbird"), std::nullopt);
  ASSERT_EQ(w.notices.size(), 2u) << "Email after the manual Cleanup";
  EXPECT_EQ(w.notices[1].text, "Auto-mode picked it for org.mozilla.thunderbird.");
  w.modes->announceAutoModePick(std::string("org.mozilla.thunderbird"), std::nullopt);
  EXPECT_EQ(w.notices.size(), 2u);
  // A floating pill shows the mode on its badge: no notice there.
  w.atTop = false;
  w.modes->announceAutoModePick(browser, site);
  EXPECT_EQ(w.notices.size(), 2u);
}

TEST(DictationModes, AFreshInstallStaysOnThisMachineUntilItChoosesTheCloud) {
  struct Case {
    ai::LocalCleanupAvailability local;
    bool chosenCloud;
    CleanupMode expected;
  };
  const std::vector<Case> cases = {
      {ai::LocalCleanupAvailability::ModelNotReady, false, CleanupMode::Raw},
      {ai::LocalCleanupAvailability::Available, false, CleanupMode::Cleanup},
      {ai::LocalCleanupAvailability::ModelNotReady, true, CleanupMode::Email},
  };
  for (const auto& c : cases) {
    ModesWorld w;
    w.defaults.set("autoModeInstall", "new");
    w.defaults.set("autoModeEnabled", true);
    w.defaults.set("claudeCleanupChosen", c.chosenCloud);
    w.local = c.local;
    EXPECT_EQ(w.modes->dictationMode(std::string("org.mozilla.thunderbird")), ModeRef::builtIn(c.expected))
        << int(c.local) << " " << c.chosenCloud;
  }
}

TEST(DictationModes, APickInABoundAppHoldsUntilTheUserSwitchesApp) {
  ModesWorld w;
  const std::string notes = "org.example.Notes";
  w.store->bind(notes, ModeRef::builtIn(CleanupMode::Email));
  w.modes->frontAppChanged(notes);
  ASSERT_TRUE(w.modes->selectBuiltIn(CleanupMode::Cleanup, /*quiet=*/true));
  EXPECT_EQ(w.defaults.string("currentModeRef"), "builtin:Cleanup");
  ASSERT_EQ(w.notices.size(), 1u);  // shown even for a quiet pick
  EXPECT_EQ(w.notices[0].title, "Cleanup in Notes");
  EXPECT_EQ(w.notices[0].text, "Until you switch app.");
  EXPECT_EQ(w.modes->resolve(notes, std::nullopt, true).source, ModeResolution::Source::Override);
  EXPECT_EQ(w.modes->dictationMode(notes), ModeRef::builtIn(CleanupMode::Cleanup));
  EXPECT_EQ(w.shownLabels.back(), ModeDisplay::of(ModeRef::builtIn(CleanupMode::Cleanup), {}).pillLabel);

  // Picking what the app would get anyway makes no override, and a quiet pick says nothing.
  w.modes->selectBuiltIn(CleanupMode::Email, true);
  EXPECT_FALSE(w.modes->tracker().override);
  EXPECT_EQ(w.notices.size(), 1u);
  w.modes->selectBuiltIn(CleanupMode::Raw, true);
  ASSERT_TRUE(w.modes->tracker().override);
  w.modes->frontAppChanged(std::string("org.example.Other"));
  EXPECT_FALSE(w.modes->tracker().override);
  EXPECT_TRUE(w.logged("Mode override released: another app came to the front"));
  w.modes->frontAppChanged(notes);  // coming back does not restore it
  EXPECT_EQ(w.modes->dictationMode(notes), ModeRef::builtIn(CleanupMode::Email));
}

TEST(DictationModes, APickDuringADictationWaitsForItsEnd) {
  for (bool leaveApp : {false, true}) {
    ModesWorld w;
    const std::string notes = "org.example.Notes";
    w.store->bind(notes, ModeRef::builtIn(CleanupMode::Email));
    w.modes->frontAppChanged(notes);
    w.idle = false;
    w.modes->selectBuiltIn(CleanupMode::AiPrompt, true);
    EXPECT_FALSE(w.modes->tracker().override);
    EXPECT_EQ(w.modes->dictationMode(notes), ModeRef::builtIn(CleanupMode::Email));  // the running one keeps its mode
    if (leaveApp) w.modes->frontAppChanged(std::string("org.example.Other"));
    w.idle = true;
    w.modes->dictationEnded();
    EXPECT_EQ(w.modes->tracker().override.has_value(), !leaveApp) << leaveApp;
    EXPECT_EQ(w.modes->dictationMode(notes), ModeRef::builtIn(leaveApp ? CleanupMode::Email : CleanupMode::AiPrompt))
        << leaveApp;
  }
}

TEST(DictationModes, TheSecondHandPickInAnAppAsksToBindItThere) {
  ModesWorld w;
  w.withPill();
  const std::string notes = "org.example.Notes";
  w.store->bind(notes, ModeRef::builtIn(CleanupMode::Email));
  w.modes->frontAppChanged(notes);
  w.modes->selectBuiltIn(CleanupMode::Raw, true);
  w.main.advance(1);
  EXPECT_TRUE(w.prompts.empty()) << "the first pick never asks";
  w.modes->frontAppChanged(std::string("org.example.Other"));
  w.modes->frontAppChanged(notes);
  w.modes->selectBuiltIn(CleanupMode::Raw, true);
  w.main.advance(0.5);
  EXPECT_TRUE(w.prompts.empty());
  w.main.advance(0.2);
  ASSERT_EQ(w.prompts.size(), 1u);
  EXPECT_EQ(w.prompts[0].title, "Use Raw in Notes from now on?");
  EXPECT_EQ(w.prompts[0].text, "For now it holds until you switch app.") << "Raw sends nothing to AI";
  EXPECT_TRUE(w.prompts[0].awaitsAnswer);
  EXPECT_EQ(w.prompts[0].symbol, "pin");
  ASSERT_EQ(w.prompts[0].actions.size(), 2u);
  EXPECT_EQ(w.prompts[0].actions[1].first, "Use it");
  // "Use it": bound for good, with an Undo that puts Email back and the override with it.
  w.press(w.prompts[0], "Use it");
  EXPECT_EQ(AppModeBindings::holder(notes, w.store->modes(), w.store->builtInBindings(), std::nullopt),
            ModeRef::builtIn(CleanupMode::Raw));
  EXPECT_TRUE(w.logged("Mode bound to an app from the question"));
  ASSERT_EQ(w.prompts.size(), 2u);
  EXPECT_EQ(w.prompts[1].title, "Raw in Notes from now on");
  EXPECT_EQ(w.prompts[1].text, "Notes moves here from Email.");
  EXPECT_EQ(w.prompts[1].symbol, "pin.fill");
  EXPECT_TRUE(ui::knowsSymbol(w.prompts[1].symbol)) << "the pill has no drawing of it";
  EXPECT_FALSE(w.defaults.boolValue("modeAppsAIConsented", false));
  w.press(w.prompts[1], "Undo");
  EXPECT_EQ(AppModeBindings::holder(notes, w.store->modes(), w.store->builtInBindings(), std::nullopt),
            ModeRef::builtIn(CleanupMode::Email));
  EXPECT_EQ(w.modes->dictationMode(notes), ModeRef::builtIn(CleanupMode::Raw)) << "the override holds again";

  // Asked once per application, whatever the answer.
  for (int i = 0; i < 3; ++i) {
    w.modes->frontAppChanged(std::string("org.example.Other"));
    w.modes->frontAppChanged(notes);
    w.modes->selectBuiltIn(CleanupMode::Raw, true);
    w.main.advance(1);
  }
  EXPECT_EQ(w.prompts.size(), 2u);
}

TEST(DictationModes, TheBindQuestionMentionsAIAndIsNotAskedForCloudModesInLocalMode) {
  struct Case {
    CleanupMode mode;
    bool localMode;
    bool asked;
    bool mentionsAI;
  };
  const std::vector<Case> cases = {
      {CleanupMode::Email, false, true, true},
      {CleanupMode::Email, true, false, false},
      {CleanupMode::Raw, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ai::rawValue(c.mode) + (c.localMode ? " local" : ""));
    ModesWorld w;
    w.withPill();
    w.defaults.set("localModeEnabled", c.localMode);
    const std::string notes = "org.example.Notes";
    w.store->bind(notes, ModeRef::builtIn(CleanupMode::Cleanup));
    for (int i = 0; i < 2; ++i) {
      w.modes->frontAppChanged(std::string("org.example.Other"));
      w.modes->frontAppChanged(notes);
      w.modes->selectBuiltIn(c.mode, true);
    }
    w.main.advance(1);
    ASSERT_EQ(w.prompts.size(), c.asked ? 1u : 0u);
    if (!c.asked) continue;
    EXPECT_EQ(w.prompts[0].text.find("is then processed by AI") != std::string::npos, c.mentionsAI);
    w.press(w.prompts[0], "Use it");
    EXPECT_EQ(w.defaults.boolValue("modeAppsAIConsented", false), c.mentionsAI);
  }
  {
    // Busy or without a pill: the question waits for the end of the dictation.
    ModesWorld w;
    w.withPill();
    w.store->bind("org.example.Notes", ModeRef::builtIn(CleanupMode::Cleanup));
    for (int i = 0; i < 2; ++i) {
      w.modes->frontAppChanged(std::string("org.example.Other"));
      w.modes->frontAppChanged(std::string("org.example.Notes"));
      w.modes->selectBuiltIn(CleanupMode::Raw, true);
    }
    w.idle = false;
    w.main.advance(1);
    EXPECT_TRUE(w.prompts.empty());
    EXPECT_TRUE(w.modes->bindQuestionPending());
    w.idle = true;
    w.modes->askToBindMode();
    EXPECT_EQ(w.prompts.size(), 1u);
    EXPECT_FALSE(w.modes->bindQuestionPending());
  }
}

TEST(DictationModes, AutoModesCloudAnnouncementComesOnceWhenItsGateOpens) {
  ModesWorld w;
  w.withPill();
  w.defaults.set("autoModeInstall", "new");
  w.defaults.set("claudeCleanupChosen", true);
  w.defaults.set("autoModeEnabled", false);
  w.modes->watchSettings();
  w.defaults.set("localModeEnabled", true);
  w.modes->settingsChanged();
  w.defaults.set("autoModeEnabled", true);
  w.modes->settingsChanged();
  EXPECT_TRUE(w.prompts.empty()) << "Local Mode still on";
  w.defaults.set("localModeEnabled", false);  // Local Mode off while auto-mode is on opens the gate
  w.modes->settingsChanged();
  ASSERT_EQ(w.prompts.size(), 1u);
  EXPECT_EQ(w.prompts[0].title, "Auto-mode can use Cloud AI now");
  EXPECT_EQ(w.prompts[0].symbol, "sparkles") << "the small shining stars";
  EXPECT_EQ(w.prompts[0].text, "Chat apps get Cleanup with Cloud AI, mail apps Email. Change it in Modes.");
  EXPECT_TRUE(w.defaults.boolValue("autoModeWidenedAnnounced", false));
  w.defaults.set("autoModeEnabled", false);
  w.modes->settingsChanged();
  w.defaults.set("autoModeEnabled", true);
  w.modes->settingsChanged();
  w.modes->announceAutoModeWidening();
  EXPECT_EQ(w.prompts.size(), 1u) << "once per installation";

  // Without a pill a notification says it; the engine on this computer is named.
  ModesWorld n;
  n.withPill(false);
  n.defaults.set("autoModeInstall", "new");
  n.defaults.set("claudeCleanupChosen", true);
  n.defaults.set("autoModeEnabled", true);
  n.defaults.set("cleanupEngine", "local");
  n.idle = false;
  n.modes->announceAutoModeWidening();
  EXPECT_TRUE(n.notified.empty()) << "never during a dictation";
  n.idle = true;
  n.modes->announceAutoModeWidening();
  ASSERT_EQ(n.notified.size(), 1u);
  EXPECT_EQ(n.notified[0].second, "Mail apps get Email. Cleanup stays on this computer.");
}

TEST(DictationModes, AnUnknownCustomModeIsRefusedAndNothingIsSaved) {
  ModesWorld w;
  w.defaults.set("currentModeRef", "builtin:Email");
  EXPECT_FALSE(w.modes->selectCustom(uuid(7), false));
  EXPECT_EQ(w.defaults.string("currentModeRef"), "builtin:Email");
  EXPECT_TRUE(w.notices.empty());
  EXPECT_TRUE(w.logged("Custom mode selection refused: deleted or locked"));
}

TEST(AppDictation, TheInterfacesActionsBeforeTheShortcutsAreInstalled) {
  AppDictationWorld w;
  std::vector<std::pair<std::string, std::string>> notified;
  AppDictation::Deps deps = w.deps();
  deps.notify = [&](const std::string& t, const std::string& b, std::function<void(bool)> shown) {
    notified.emplace_back(t, b);
    if (shown) shown(true);
  };
  {
    AppDictation dictation(std::move(deps));
    EXPECT_FALSE(dictation.running());
    // No display yet: the record action says so instead of doing nothing.
    EXPECT_TRUE(dictation.perform("toggleRecording"));
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].first, "Dictation is not ready");
    // Mode picks from the panel and the palette, by built-in name or custom id.
    EXPECT_TRUE(dictation.perform("mode:Email"));
    EXPECT_EQ(w.defaults.string("currentModeRef"), "builtin:Email");
    EXPECT_EQ(dictation.statusPanelInputs().currentModeId, "Email");
    EXPECT_TRUE(dictation.perform("mode:Translate → EN"));
    EXPECT_EQ(w.defaults.string("currentModeRef"), "builtin:Translate → EN");
    EXPECT_TRUE(dictation.perform("mode:00000000-0000-4000-8000-000000000007"));
    EXPECT_EQ(w.defaults.string("currentModeRef"), "builtin:Translate → EN");  // no such custom mode
    EXPECT_FALSE(dictation.perform("mode:Poetry"));
    // The panel's picks are quiet; the palette's say which mode is on now.
    EXPECT_EQ(notified.size(), 1u);
    EXPECT_TRUE(dictation.perform("paletteMode:Email"));
    EXPECT_EQ(w.defaults.string("currentModeRef"), "builtin:Email");
    ASSERT_EQ(notified.size(), 2u);
    EXPECT_EQ(notified[1].first, "Email");
    // A custom mode of the store is listed after the built-in ones and can be picked.
    CustomMode formal;
    formal.id = uuid(9);
    formal.name = "Formal";
    formal.instruction = "Write formally.";
    w.store->insert(formal, 0);
    auto in = dictation.statusPanelInputs();
    ASSERT_EQ(in.modes.size(), 7u);
    EXPECT_EQ(in.modes.back().id, uuid(9).str());
    EXPECT_FALSE(in.modes.back().builtIn);
    EXPECT_TRUE(dictation.perform("mode:" + uuid(9).str()));
    in = dictation.statusPanelInputs();
    EXPECT_EQ(in.currentModeId, uuid(9).str());
    EXPECT_EQ(in.currentModeLabel, "Formal");
    // The application in front is bound to Email: the panel says the binding chose it.
    dictation.modes().frontAppChanged(std::string("org.example.Mail"));
    w.store->bind("org.example.Mail", ModeRef::builtIn(CleanupMode::Email));
    dictation.modes().modesDidChange();
    EXPECT_EQ(dictation.statusPanelInputs().currentModeLabel, "Email (org.example.Mail)");
    // A pick there overrides the binding: the bare name again.
    EXPECT_TRUE(dictation.perform("mode:Raw"));
    EXPECT_EQ(dictation.statusPanelInputs().currentModeLabel, "Raw");
    EXPECT_FALSE(dictation.perform("open:home"));
  }
}

// The panel's mode is the one chosen by hand, unless the binding of the application in front
// gives another there: auto-mode's pick for it is not shown, and a custom mode deleted since gives
// way to the built-in mode chosen before it.
TEST(AppDictation, ThePanelShowsTheChosenModeUnlessABindingGivesAnother) {
  AppDictationWorld w;
  AppDictation::Deps deps = w.deps();
  deps.notify = [](const std::string&, const std::string&, std::function<void(bool)> shown) {
    if (shown) shown(true);
  };
  {
    AppDictation dictation(std::move(deps));
    using Shown = std::pair<std::string, std::string>;  // the mode's id and its label
    auto shown = [&] {
      const auto in = dictation.statusPanelInputs();
      return Shown(in.currentModeId, in.currentModeLabel);
    };
    ASSERT_TRUE(dictation.perform("mode:Cleanup"));
    w.defaults.set("autoModeEnabled", true);
    const std::string mail = "org.mozilla.thunderbird";
    dictation.modes().frontAppChanged(mail);
    ASSERT_EQ(dictation.modes().resolve(mail, std::nullopt, true).source, ModeResolution::Source::Auto);
    EXPECT_EQ(shown(), Shown("Cleanup", "Cleanup")) << "auto-mode's pick";
    w.store->bind(mail, ModeRef::builtIn(CleanupMode::Email));
    dictation.modes().modesDidChange();
    EXPECT_EQ(shown(), Shown("Email", "Email (" + mail + ")")) << "a binding";
    {
      // The pill's popup checks the mode chosen by hand, not the one the binding gives.
      const auto in = dictation.statusPanelInputs();
      EXPECT_EQ(in.chosenModeId, "Cleanup");
      const auto items = ui::pillModeMenuItems(in, false, {}, {});
      ASSERT_GE(items.size(), 3u);
      EXPECT_TRUE(items[0].isSelected) << "Cleanup";
      EXPECT_FALSE(items[2].isSelected) << "Email";
    }
    w.store->unbind(mail);
    dictation.modes().modesDidChange();

    CustomMode formal;
    formal.id = uuid(9);
    formal.name = "Formal";
    formal.instruction = "Write formally.";
    w.store->insert(formal, 0);
    ASSERT_TRUE(dictation.perform("mode:Email"));
    ASSERT_TRUE(dictation.perform("mode:" + uuid(9).str()));
    EXPECT_EQ(shown(), Shown(uuid(9).str(), "Formal"));
    w.store->updateModes([](std::vector<CustomMode>& modes) { modes.clear(); });
    dictation.modes().modesDidChange();
    EXPECT_EQ(shown(), Shown("Email", "Email")) << "the custom mode deleted";
  }
}

TEST(AppDictation, ALanguagePickMovesToTheModelThatServesItAndAModelPickIsChecked) {
  dorvu::test::TempDir dir;
  ::setenv("DORVU_ROOT", dir.path().c_str(), 1);
  dorvu::test::ManualScheduler main;
  UserDefaults defaults{dir / "settings.json", {}};
  std::vector<std::string> lines;
  int refreshes = 0;
  AppDictation::Deps deps{main,
                          defaults,
                          [&](LogLevel, const std::string& l) { lines.push_back(l); },
                          [] { return nullptr; },
                          [] { return nullptr; },
                          [] { return nullptr; }};
  deps.engines = std::make_shared<engines::TranscriptionEngineRegistry>();
  deps.refreshStatusPanel = [&] { ++refreshes; };
  auto logged = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  {
    AppDictation dictation(std::move(deps));
    defaults.set("whisperModel", "revovuvavo");
    EXPECT_TRUE(dictation.perform("setLanguage:no"));
    EXPECT_EQ(defaults.string("whisperLanguage"), "no");
    EXPECT_EQ(defaults.string("whisperModel"), "nb-small");
    EXPECT_TRUE(logged("Language 'no': moving from 'revovuvavo' to 'nb-small'"));
    // The model serves the language with its forced language: it stays.
    dictation.statusPanelInputs().chooseLanguage("no");
    EXPECT_TRUE(logged("Language 'no': keeping 'nb-small'"));
    EXPECT_EQ(refreshes, 2);

    defaults.set("revovuvavoOfferPending", true);
    EXPECT_TRUE(dictation.perform("setModel:no-such-model"));
    EXPECT_TRUE(logged("Ignoring a switch to unknown model 'no-such-model'"));
    EXPECT_EQ(defaults.string("whisperModel"), "nb-small");
    EXPECT_TRUE(defaults.boolValue("revovuvavoOfferPending", false));
    EXPECT_TRUE(dictation.perform("setModel:kb-medium"));
    EXPECT_EQ(defaults.string("whisperModel"), "kb-medium");
    EXPECT_FALSE(defaults.boolValue("revovuvavoOfferPending", true));
  }
  main.advance(1);
  ::unsetenv("DORVU_ROOT");
}

// What reaches a pasted dictation from the dictionary: the application's step sees every entry
// of the store (a shortcut, the product name, a spelling with a replacement) and the built-in
// IT terms of the language, and counts the entries it used; the words kept stay for the engine.
TEST(AppDictation, TheDictationsDictionaryStepAppliesTheWholeStoreAndTheBuiltInTerms) {
  dorvu::test::TempDir dir;
  ::setenv("DORVU_ROOT", dir.path().c_str(), 1);
  dorvu::test::ManualScheduler main;
  UserDefaults defaults{dir / "settings.json", {}};
  DorvuLogger logger{DorvuLogger::Options{dir / "logs", true}};
  DictionaryStore dictionary{{defaults, logger, {}, {}}};
  dictionary.seed(brandNameEntry());
  DictionaryEntry shortcut;
  shortcut.id = Uuid::random();
  shortcut.term = "btw";
  shortcut.replacement = "by the way";
  shortcut.purpose = DictionaryEntry::Purpose::Shortcut;
  dictionary.add(shortcut);
  std::vector<std::string> lines;
  AppDictation::Deps deps{main,
                          defaults,
                          [&](LogLevel, const std::string& l) { lines.push_back(l); },
                          [] { return nullptr; },
                          [&] { return &dictionary; },
                          [] { return nullptr; }};
  deps.engines = std::make_shared<engines::TranscriptionEngineRegistry>();
  {
    AppDictation dictation(std::move(deps));
    const auto step = dictation.dictionaryStep();
    struct Case {
      const char* language;
      const char* spoken;
      const char* written;
    };
    for (const Case& c : {Case{"sv", "btw jag använder dörva och github", "by the way jag använder Dorvu och GitHub"},
                          // The IT terms are Swedish and Norwegian only.
                          {"en", "btw I use github", "by the way I use github"}}) {
      SCOPED_TRACE(c.spoken);
      EXPECT_EQ(step(c.spoken, c.language, false), c.written);
    }
    for (const auto& e : dictionary.entries()) EXPECT_EQ(e.useCount, 0) << e.term;
    EXPECT_EQ(step("btw jag använder dörva", "sv", true), "by the way jag använder Dorvu");
    for (const auto& e : dictionary.entries()) EXPECT_EQ(e.useCount, 1) << e.term;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Brand name: 1 written"), lines.end());

    // The modes pages' samples go through every text step of a dictation, counting nothing.
    EXPECT_EQ(
        dictation.sampleAsDictated("my email is bob at example dot com. New line. btw pin one two three five", "en"),
        "my email is bob@example.com.\nBy the way pin 1235");
    for (const auto& e : dictionary.entries()) EXPECT_EQ(e.useCount, 1) << e.term;
    defaults.set("dictationCommandsEnabled", false);
    EXPECT_EQ(dictation.sampleAsDictated("Hello. New line. Thanks.", "en"), "Hello. New line. Thanks.");
    // The mode editor's vocabulary: the term of every active entry, those with a spelling too.
    DictionaryEntry spelling;
    spelling.id = Uuid::random();
    spelling.term = "kalle anka";
    spelling.replacement = "Kalle Anka";
    dictionary.add(spelling);
    defaults.set("whisperLanguage", "sv");
    const auto terms = dictation.vocabularyTerms();
    EXPECT_EQ(terms.size(), dictionary.entries().size());
    EXPECT_NE(std::find(terms.begin(), terms.end(), "kalle anka"), terms.end());
    EXPECT_NE(std::find(terms.begin(), terms.end(), "btw"), terms.end());
  }
  main.advance(1);
  ::unsetenv("DORVU_ROOT");
}

TEST(SharePicker, OffersTheClipboardAndAMailAndNeedsAWindow) {
  ensureQt();
  const std::string text = "Notes; rm -rf ~ $(reboot) \"quoted\"\nsecond line";
  const auto choices = shareChoices(text);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].title, "Copy");
  EXPECT_EQ(choices[1].title, "Email…");
  choices[0].run();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
  // The text is one argument of its own, never part of a command line.
  EXPECT_EQ(mailCommand(text), (std::vector<std::string>{"xdg-email", "--body", text}));
  // No active window (only floating panels, or none): nothing shows and nothing fails.
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  showSharePicker(text);
  const auto windows = QApplication::topLevelWidgets();
  EXPECT_TRUE(std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return qobject_cast<QMenu*>(w); }));
  showSharePicker("");
}

}  // namespace
}  // namespace dorvu::app

namespace dorvu::app {
namespace {

// The record key without the speech model is refused with the pill's toast only: it opens no
// Speech Models section over the program in front, whether a download runs or not.
TEST(AppDictation, TheRecordKeyWithoutTheModelOffersNothing) {
  struct Case {
    std::optional<int> percent;
    dictation::ModelReadiness readiness;
  };
  for (const Case& c : {Case{std::nullopt, dictation::ModelReadiness::NotDownloaded},
                        Case{42, dictation::ModelReadiness::Downloading}}) {
    SCOPED_TRACE(c.percent ? "during the download" : "no download");
    dorvu::test::TempDir dir;
    ::setenv("DORVU_ROOT", dir.path().c_str(), 1);
    dorvu::test::ManualScheduler main;
    UserDefaults defaults{dir / "settings.json", {}};
    AppDictation::Deps deps{
        main, defaults, nullptr, [] { return nullptr; }, [] { return nullptr; }, [] { return nullptr; }};
    deps.engines = std::make_shared<engines::TranscriptionEngineRegistry>();
    {
      AppDictation dictation(std::move(deps));
      std::vector<std::string> offers, downloads;
      dictation.onModelMissing = [&](const std::string& id) { offers.push_back(id); };
      dictation.onModelNeeded = [&](const std::string& id) { downloads.push_back(id); };
      dictation.downloadPercent = [&] { return c.percent; };
      defaults.set("whisperModel", "kb-medium");
      EXPECT_EQ(dictation.dictationReadiness(), c.readiness);
      EXPECT_TRUE(offers.empty()) << offers.front();
      EXPECT_TRUE(downloads.empty());
    }
    main.advance(1);
    ::unsetenv("DORVU_ROOT");
  }
}

// Making the dictation model ready (at launch, after the guide, for a chosen language or model)
// starts the missing model's download.
TEST(AppDictation, AMissingModelIsDownloadedWhenItIsMadeReady) {
  dorvu::test::TempDir dir;
  ::setenv("DORVU_ROOT", dir.path().c_str(), 1);
  dorvu::test::ManualScheduler main;
  UserDefaults defaults{dir / "settings.json", {}};
  std::vector<std::string> lines;
  AppDictation::Deps deps{main,
                          defaults,
                          [&](LogLevel, const std::string& l) { lines.push_back(l); },
                          [] { return nullptr; },
                          [] { return nullptr; },
                          [] { return nullptr; }};
  deps.engines = std::make_shared<engines::TranscriptionEngineRegistry>();
  {
    AppDictation dictation(std::move(deps));
    std::vector<std::string> downloads, offers;
    dictation.onModelNeeded = [&](const std::string& id) { downloads.push_back(id); };
    dictation.onModelMissing = [&](const std::string& id) { offers.push_back(id); };
    dictation.fetchModel("kb-medium");
    defaults.set("whisperModel", "revovuvavo");
    EXPECT_TRUE(dictation.perform("setLanguage:no"));  // moves to nb-small, which is not here
    EXPECT_EQ(downloads, (std::vector<std::string>{"kb-medium", "nb-small"}));
    EXPECT_TRUE(offers.empty());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Pipeline: speech model kb-medium is not installed: downloading it"),
        lines.end());
  }
  main.advance(1);
  ::unsetenv("DORVU_ROOT");
}

// Choosing a model id the catalogue does not know lets go of the on-device model Parakeet holds.
TEST(AppDictation, AnUnknownModelReleasesTheParakeetModel) {
  dorvu::test::TempDir dir;
  dorvu::test::ManualScheduler main;
  UserDefaults defaults{dir / "settings.json", {}};
  AppDictation::Deps deps{
      main, defaults, nullptr, [] { return nullptr; }, [] { return nullptr; }, [] { return nullptr; }};
  engines::ParakeetEngine::Options po;
  po.directoryForModel = [&](const engines::WhisperModel& m) { return dir / m.id; };
  auto parakeet = engines::ParakeetEngine::create(po);
  deps.engines = std::make_shared<engines::TranscriptionEngineRegistry>();
  deps.engines->registerEngine(engines::WhisperModel::Provider::Sonvexa, parakeet);
  AppDictation dictation(std::move(deps));
  const auto& catalogue = engines::WhisperModel::catalogue();
  auto onDevice = std::find_if(catalogue.begin(), catalogue.end(), [](const auto& m) { return m.isParakeet(); });
  ASSERT_NE(onDevice, catalogue.end());
  dictation.warmUp(onDevice->id);
  EXPECT_EQ(parakeet->intent(), engines::ParakeetEngine::Intent::model(onDevice->id));
  dictation.warmUp("no-such-model");
  EXPECT_EQ(parakeet->intent().kind, engines::ParakeetEngine::Intent::Kind::None);
}

// The diagnostics' "Server mode:" is the whisper engine's: with its server program found, or not.
TEST(AppDictation, TheWhisperServerModeIsTheEnginesOwn) {
  for (bool withServer : {true, false}) {
    SCOPED_TRACE(withServer ? "whisper-server in the program folder" : "no whisper-server");
    dorvu::test::TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    if (withServer) {
      std::ofstream(dir / "bin" / "whisper-server") << "#!/bin/sh\n";
      std::filesystem::permissions(dir / "bin" / "whisper-server", std::filesystem::perms::owner_all);
    }
    dorvu::test::ManualScheduler main;
    UserDefaults defaults{dir / "settings.json", {}};
    AppDictation::Deps deps{
        main, defaults, nullptr, [] { return nullptr; }, [] { return nullptr; }, [] { return nullptr; }};
    engines::Transcriber::Options o;
    o.programFolders = std::vector<std::filesystem::path>{dir / "bin"};
    deps.engines = std::make_shared<engines::TranscriptionEngineRegistry>();
    deps.engines->registerEngine(engines::WhisperModel::Provider::WhisperLocal, engines::Transcriber::create(o));
    AppDictation dictation(std::move(deps));
    EXPECT_EQ(dictation.whisperServerEnabled(), withServer);
  }
}

}  // namespace
}  // namespace dorvu::app
