/*
 * Checks the menu bar icon at two levels: the free functions that pick a click's outcome and the
 * icon's look, fed from tables, and the delegate that acts on them, run on a ShellFixture. The
 * delegate tests make the delegate, finish its launch, settle, act, and then either look for
 * effects as text lines in the fixture's trace or read the panel inputs. A find result of -1 means
 * the line is absent. A search covers everything traced since launch unless the test clears the
 * trace first, so the order of steps matters.
 */
#include <gtest/gtest.h>

#include "app/status_item.h"
#include "dictation/dictation_flow.h"
#include "modes/mode_store.h"
#include "platform/user_defaults.h"
#include "shell_fixture.h"
#include "storage/history_store.h"
#include "ui/main/status_panel_model.h"

using namespace dorvu;
using app::StatusClickOutcome;
using app::StatusIconLook;
using dictation::AppState;
using dorvu::test::ShellFixture;

// The rows fix the order of the rules. A left click on a running recording stops it, dialog or
// not; otherwise an open dialog takes the click, whichever button it was. With neither in play,
// left opens Home and right toggles the panel.
TEST(StatusItemTest, ClicksDecideByButtonDialogAndState) {
  // Rows are filled by position, so moving a field here shifts the meaning of every row below.
  struct Case {
    bool right, modal;
    AppState state;
    // Changes only the wording: with it set, the same StopRecording outcome is logged with "(Hold
    // Fn)" after the state.
    bool fnHold;
    StatusClickOutcome outcome;
    const char* line;
  };
  const Case cases[] = {
      {false, false, AppState::Recording, false, StatusClickOutcome::StopRecording,
       "Menu bar icon: left click while recording, stopping the recording instead of opening Home. Keys held: Shift. App active: no"},
      {false, false, AppState::Recording, true, StatusClickOutcome::StopRecording,
       "Menu bar icon: left click while recording (Hold Fn), stopping the recording instead of opening Home. Keys held: Shift. App active: no"},
      {false, false, AppState::Transcribing, false, StatusClickOutcome::OpenHome,
       "Menu bar icon: left click while transcribing, opening Home. Keys held: Shift. App active: no"},
      {true, false, AppState::Recording, false, StatusClickOutcome::TogglePanel,
       "Menu bar icon: right click while recording, showing the menu. Keys held: Shift. App active: no"},
      {false, true, AppState::Recording, false, StatusClickOutcome::StopRecording,
       "Menu bar icon: left click while recording, stopping the recording instead of opening Home. Keys held: Shift. App active: no"},
      {false, true, AppState::Idle, false, StatusClickOutcome::BringDialogForward,
       "Menu bar icon: click while idle, bringing the open dialog forward instead. Keys held: Shift. App active: no"},
      {true, true, AppState::Cleaning, false, StatusClickOutcome::BringDialogForward,
       "Menu bar icon: click while cleaning, bringing the open dialog forward instead. Keys held: Shift. App active: no"},
  };
  for (const auto& c : cases) {
    // The log line doubles as the failure label. The first and fifth rows share one line and
    // differ only in modal, so the label alone doesn't tell them apart.
    SCOPED_TRACE(c.line);
    app::StatusClickFacts facts{c.right, c.modal, c.state, c.fnHold, "Shift", false};
    const auto click = app::decideStatusClick(facts);
    EXPECT_EQ(click.outcome, c.outcome);
    EXPECT_EQ(click.logLine, c.line);
  }
  EXPECT_EQ(app::heldKeysText(false, false, false, false, false), "none");
  // The second flag is off and its key is left out; the other names are joined in a fixed order.
  EXPECT_EQ(app::heldKeysText(true, false, true, true, true), "Command + Control + Shift + Fn");
}

// A block shows only while idle: Idle with blocked gives Blocked, but Recording with blocked stays
// Recording and Cleaning with blocked stays Pulsing.
TEST(StatusItemTest, IconFollowsStateAndBlockedShortcuts) {
  struct Case {
    AppState state;
    bool blocked;
    StatusIconLook look;
  };
  const Case cases[] = {{AppState::Idle, false, StatusIconLook::Plain},
                        {AppState::Idle, true, StatusIconLook::Blocked},
                        {AppState::Recording, true, StatusIconLook::Recording},
                        {AppState::Transcribing, false, StatusIconLook::Pulsing},
                        {AppState::Cleaning, true, StatusIconLook::Pulsing}};
  for (const auto& c : cases)
    EXPECT_EQ(app::statusIconLook(c.state, c.blocked), c.look) << dictation::stateName(c.state);
}

TEST(StatusItemTest, DelegateRoutesClicksAndRefreshesOnlyAnOpenPanel) {
  ShellFixture f;
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle();
  EXPECT_NE(f.trace.find("ui.icon plain"), -1) << "the icon is set when the item is made";
  // Has to be checked before panelOpen is set: the trace is never cleared in this test, so a later
  // refresh would stay in it.
  EXPECT_EQ(f.trace.find("ui.refreshPanel"), -1) << "a closed panel is not rebuilt";

  d.statusItemClicked(false);
  EXPECT_NE(f.trace.find("ui.window home"), -1);
  EXPECT_NE(f.trace.find("log Menu bar icon: left click while idle, opening Home. Keys held: Shift. App active: no"),
            -1);
  d.statusItemClicked(true);
  EXPECT_NE(f.trace.find("ui.togglePanel"), -1);

  f.ui.panelOpen = true;
  d.setAppState(AppState::Recording, true);
  EXPECT_NE(f.trace.find("ui.icon recording"), -1);
  EXPECT_NE(f.trace.find("ui.pillFace recording"), -1) << "the pill follows the dictation";
  EXPECT_NE(f.trace.find("ui.refreshPanel"), -1);
  // The same left click is tried twice with the dialog open: while recording it ends the
  // recording, and once transcribing it brings the dialog forward.
  f.ui.modal = true;
  d.statusItemClicked(false);
  EXPECT_NE(f.trace.find("dictation.recordUp"), -1) << "a recording stops even behind a dialog";
  d.setAppState(AppState::Transcribing);
  EXPECT_NE(f.trace.find("ui.pillFace processing"), -1);
  d.statusItemClicked(false);
  EXPECT_NE(f.trace.find("ui.modalForward"), -1);
  d.setShortcutsBlocked(true, "KeePassXC");
  d.setAppState(AppState::Idle);
  // Whatever else the return to idle traces, the panel refresh has to come last.
  EXPECT_EQ(f.trace.snapshot().back(), "ui.refreshPanel");
  EXPECT_NE(f.trace.find("ui.icon blocked"), -1);
}

// The Dictionary door and the other ways to the dictionary open its page, and half a second later
// an open status panel is built again; a closed one is left closed.
TEST(StatusItemTest, OpeningTheDictionaryRebuildsAnOpenPanelHalfASecondLater) {
  for (bool open : {true, false}) {
    SCOPED_TRACE(open ? "panel open" : "panel closed");
    ShellFixture f;
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    f.settle(60);
    f.ui.panelOpen = open;
    // The next check compares the whole trace with a single line, so anything left from launch
    // would fail it.
    f.trace.lines.clear();
    EXPECT_TRUE(d.performMenuAction("dictionary", "", {}));
    EXPECT_EQ(f.trace.snapshot(), std::vector<std::string>{"ui.dictionary"});
    f.main.advance(0.45);
    EXPECT_EQ(f.trace.find("ui.refreshPanel"), -1) << "not before half a second";
    // 0.45 + 0.1 = 0.55, so the two steps bracket the half second from both sides.
    f.main.advance(0.1);
    EXPECT_EQ(f.trace.find("ui.refreshPanel") != -1, open);

    // Without this the refresh from the first round would satisfy the search below.
    f.trace.lines.clear();
    d.openDictionary(std::string("Kubernetes"));
    EXPECT_EQ(f.trace.snapshot(), std::vector<std::string>{"ui.dictionary at Kubernetes"});
    f.main.advance(0.55);
    EXPECT_EQ(f.trace.find("ui.refreshPanel") != -1, open);
    f.settle();
  }
}

TEST(StatusItemTest, PanelInputsComeFromTheDelegatesState) {
  ShellFixture f;
  f.ports.pendingUpdate = [] { return std::optional<std::string>("2.0.1"); };
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle();

  auto in = d.statusPanelInputs();
  EXPECT_FALSE(in.secureInputActive);
  EXPECT_FALSE(in.sessionEntries);
  EXPECT_EQ(in.pendingUpdate, std::optional<std::string>("2.0.1"));
  EXPECT_FALSE(in.recording);
  EXPECT_FALSE(in.hasLastDictation) << "no history yet";
  EXPECT_EQ(in.undoable, ui::StatusPanelInputs::Undoable::None);
  // The built-in modes come first and custom ones follow, so the mode added below lands at index
  // 6. The assert also guards the indexing after it.
  ASSERT_EQ(in.modes.size(), 6u);
  EXPECT_EQ(in.modes[0].id, "Cleanup");
  EXPECT_EQ(in.modes[5].id, "Translate → SV");

  CustomMode mine;
  mine.id = Uuid::random();
  mine.name = "Standup";
  mine.accent = ModeAccent::Amber;
  d.modes()->updateModes([&](std::vector<CustomMode>& modes) { modes.push_back(mine); });
  // The choice is kept in the defaults as a reference by id, apart from the mode store, so it can
  // outlive the mode it names.
  ModeRef::saveCurrent(ModeRef::custom(mine.id), f.defaults);
  // These settings are written with no call to the delegate; the inputs have to pick them up when
  // they are next asked for.
  f.defaults.set("localModeEnabled", true);
  f.defaults.set("commandPaletteShortcutOff", true);
  f.defaults.set("whisperLanguage", "no");
  d.setShortcutsBlocked(true);
  d.setAppState(AppState::Recording);
  d.setUndoable(Uuid::random(), std::chrono::system_clock::now() + std::chrono::seconds(20),
                app::AppDelegate::UndoableKind::Dictation);

  in = d.statusPanelInputs();
  EXPECT_TRUE(in.secureInputActive);
  EXPECT_EQ(in.secureInputApp, std::optional<std::string>(""));
  EXPECT_TRUE(in.recording);
  EXPECT_TRUE(in.recordingSince.has_value());
  EXPECT_EQ(in.undoable, ui::StatusPanelInputs::Undoable::Dictation);
  ASSERT_EQ(in.modes.size(), 7u);
  EXPECT_FALSE(in.modes[6].builtIn);
  EXPECT_EQ(in.currentModeId, mine.id.str());
  EXPECT_EQ(in.currentModeLabel, "Standup");
  EXPECT_TRUE(in.localModeEnabled);
  EXPECT_TRUE(in.commandPaletteShortcutOff);
  EXPECT_EQ(in.languageCode, "no");

  // The built model shows what the inputs say: blocked wins over the waiting update.
  in.run = [](std::string_view) {};
  const auto model = ui::buildStatusPanelModel(in);
  ASSERT_TRUE(model.notice);
  EXPECT_EQ(model.notice->text, "Shortcuts blocked by another app. Quit that app to get them back.");
  ASSERT_TRUE(model.live);
  EXPECT_EQ(model.live->title, "Recording");
  // The choices keep the order of in.modes. The suffix comes from localModeEnabled, set above; the
  // label in the inputs stays plain "Standup".
  EXPECT_EQ(model.mode.choices[6].title, "Standup (off in Local Mode)");

  d.setAppState(AppState::Idle);
  EXPECT_FALSE(d.statusPanelInputs().recordingSince) << "the clock belongs to the running recording";

  // The chosen custom mode deleted: the built-in mode chosen before it, Raw when there is none.
  d.modes()->updateModes([](std::vector<CustomMode>& modes) { modes.clear(); });
  for (const char* before : {"Email", ""}) {
    SCOPED_TRACE(*before ? before : "no built-in mode chosen before");
    // Saving a custom choice must leave this key alone, since it is where the fallback finds the
    // earlier built-in mode.
    if (*before) f.defaults.set("cleanupMode", std::string(before));
    else f.defaults.remove("cleanupMode");
    // Saved again in each round, so both start from the deleted mode and not from what the
    // previous read left.
    ModeRef::saveCurrent(ModeRef::custom(mine.id), f.defaults);
    in = d.statusPanelInputs();
    EXPECT_EQ(in.currentModeId, *before ? before : "Raw");
    EXPECT_EQ(in.currentModeLabel, *before ? before : "Raw");
  }
}

TEST(StatusItemTest, PanelActionsTheShellAnswers) {
  ShellFixture f;
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle();
  f.ui.pill = true;
  EXPECT_TRUE(d.performMenuAction("toggleRecording", "", {}));
  EXPECT_NE(f.trace.find("dictation.recordDown"), -1);
  d.setAppState(AppState::Cleaning);
  // The recordDown from the first toggle is already in the trace, so only lines from this index on
  // are examined.
  const size_t before = f.trace.snapshot().size();
  d.performMenuAction("toggleRecording", "", {});
  for (size_t i = before; i < f.trace.snapshot().size(); ++i)
    EXPECT_NE(f.trace.snapshot()[i].rfind("dictation.record", 0), 0u) << "nothing while a recording is worked on";
  // The action counts as handled even though, during cleaning, it leads to a toast.
  EXPECT_TRUE(d.performMenuAction("session", "", {}));
  EXPECT_NE(f.trace.find("ui.toast Finish the current dictation first"), -1);
}
