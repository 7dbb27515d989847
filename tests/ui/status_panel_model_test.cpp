/*
 * Checks the wording, row order and keyboard behaviour of a status panel, and the one-line status
 * text of a sidebar. Builder tests fill a StatusPanelInputs, pass it to buildStatusPanelModel and
 * compare the action rows, doors, pickers and notice that come back. Commands are checked end to
 * end: calling a row's action goes through the `run` callback, which appends the command to a
 * vector owned by the test. StatusPanelFocus treats actions, doors and footer rows as one flat
 * index, so its configure counts must match the model before focusedAction can pick the right row.
 * The sidebar tests start from one healthy set of inputs and break a few fields per case.
 */
#include "ui/main/status_panel_model.h"
#include "ui/main/unfinished_items.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/main/sidebar_status.h"

namespace dorvu::ui {
namespace {

// Reducing rows to their ids lets a whole order be compared in one expectation, and a failure
// prints both lists.
std::vector<std::string> ids(const std::vector<StatusPanelModel::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// The symbols take several bytes each in UTF-8, yet must still count as single characters. Judging
// a cap by its byte length would put spaces between ⌃, ⌥ and ⌘.
TEST(KeyCapText, SingleCharactersRunTogetherWordsStandApart) {
  EXPECT_EQ(keyCapText({"⌃", "⌥", "⇧", "⌘", "K"}), "⌃⌥⇧⌘K");
  EXPECT_EQ(keyCapText({"⌘", "Space"}), "⌘ Space");
  EXPECT_EQ(keyCapText({"Right", "⌘"}), "Right ⌘");
  EXPECT_EQ(keyCapText({"Fn"}), "Fn");
  EXPECT_EQ(keyCapText({}), "");
}

// The limit counts characters, not bytes, and the ellipsis comes on top of it: a hard cut at 20
// gives 21 characters. In "Cleanup (Visual Studio Code)" the last space within the first 20
// characters leaves 15, at least half, so the cut moves back to it. In "Ab cdef…" the space would
// leave 2, so it is ignored. A text of exactly 20 is returned unchanged.
TEST(PanelShortened, CutsAtASpaceOnlyWhenThatKeepsHalf) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Translate → EN", "Translate → EN"},
      {"exactly twenty chars", "exactly twenty chars"},
      {"Cleanup (Visual Studio Code)", "Cleanup (Visual…"},
      {"Abcdefghijklmnopqrstuvwxyz", "Abcdefghijklmnopqrst…"},
      {"Ab cdefghijklmnopqrstuvwxyz", "Ab cdefghijklmnopqrs…"},  // space too early: cut at 20
      {"Svenska språket är fint", "Svenska språket är…"},
  };
  for (const auto& c : cases) EXPECT_EQ(panelShortened(c.in, 20), c.out) << c.in;
}

TEST(InsertRow, AnchorThenLastRecordOrMeetingThenFirst) {
  auto make = [](std::vector<std::string> names) {
    std::vector<StatusPanelModel::Row> rows;
    for (auto& n : names) rows.push_back({n, n, "", {}, {}, {}, false, {}});
    return rows;
  };
  // The anchor "unknown" is not in the list, so the fallback applies: after the last row that is
  // "record" or "meeting". That is "record" at index 2, not "meeting" at 0, and x lands at index
  // 3.
  auto rows = make({"meeting", "rewrite", "record", "read"});
  insert(rows, {"x", "", "", {}, {}, {}, false, {}}, std::string("unknown"));
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"meeting", "rewrite", "record", "x", "read"}));
  // An anchor that is found wins over the fallback: y goes right behind "meeting", although
  // "record" comes later.
  insert(rows, {"y", "", "", {}, {}, {}, false, {}}, std::string("meeting"));
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"meeting", "y", "rewrite", "record", "x", "read"}));
  // With no anchor and neither "record" nor "meeting" present, the new row goes to the front.
  auto plain = make({"rewrite", "read"});
  insert(plain, {"z", "", "", {}, {}, {}, false, {}}, std::nullopt);
  EXPECT_EQ(ids(plain), (std::vector<std::string>{"z", "rewrite", "read"}));
}

TEST(ChoiceTitle, SplitsAtTheFirstColon) {
  // Later colons belong to the description, so a description may contain them freely.
  auto a = splitChoiceTitle("Cleanup: Filler-free: and tidy");
  EXPECT_EQ(a.name, "Cleanup");
  EXPECT_EQ(a.description, "Filler-free: and tidy");
  auto b = splitChoiceTitle("English");
  EXPECT_EQ(b.name, "English");
  EXPECT_FALSE(b.description);
  // Nothing is left on either side of the colon once blanks are dropped, so the title is kept
  // untouched, spaces included, rather than giving an empty name.
  auto c = splitChoiceTitle(" : ");
  EXPECT_EQ(c.name, " : ");
  // A missing name is filled by the description, which is then unset so that the same text is not
  // shown twice.
  auto d = splitChoiceTitle(": only a description");
  EXPECT_EQ(d.name, "only a description");
  EXPECT_FALSE(d.description);
}

TEST(StatusPanelFocus, MovesThroughRowsAndTheGrid) {
  // 2 actions (0,1), 6 doors (2..7) in rows of three, 2 footer rows (8,9).
  StatusPanelFocus focus;
  focus.configure(2, 6, 2);
  // An empty `from` or `to` means that no row has the focus.
  struct Step {
    std::optional<int> from;
    uint16_t key;
    std::optional<int> to;
  };
  // Down and Up move by three inside the grid: 3 goes to 6, and 6 back to 3. Leaving the grid
  // ignores the column: Down from 5 or 6 reaches the first footer row, 8, and Up from 4 reaches
  // the last action, 1. With no focus, Down and Left start at the first row and Up at the last.
  // Both ends hold instead of wrapping, and key 36 leaves the index alone.
  const Step steps[] = {
      {std::nullopt, KeyDown, 0},
      {std::nullopt, KeyUp, 9},
      {std::nullopt, KeyLeft, 0},
      {1, KeyDown, 2},
      {2, KeyRight, 3},
      {4, KeyRight, 5},
      {5, KeyRight, 6},  // the last tile of a grid row goes on to the next row
      {7, KeyRight, 7},
      {2, KeyLeft, 2},
      {0, KeyLeft, 0},
      {3, KeyDown, 6},
      {6, KeyDown, 8},
      {5, KeyDown, 8},
      {4, KeyUp, 1},
      {6, KeyUp, 3},
      {8, KeyUp, 7},
      {0, KeyUp, 0},
      {9, KeyDown, 9},
      {3, 36, 3},
  };
  for (const auto& s : steps) {
    // Setting the start explicitly makes each step independent of where the previous one ended.
    focus.setIndex(s.from);
    focus.move(s.key);
    EXPECT_EQ(focus.index(), s.to) << "from " << s.from.value_or(-1) << " key " << s.key;
  }
}

TEST(StatusPanelFocus, GridWithoutActionRowsAndClampingOnRefresh) {
  StatusPanelFocus focus;
  focus.configure(0, 6, 2);
  // With no action rows above the grid, Up from the second tile goes to index 0 instead of staying
  // at 1.
  focus.setIndex(1);
  focus.move(KeyUp);
  EXPECT_EQ(focus.index(), 0);
  focus.setIndex(7);
  // Four items remain, so the old index 7 is pulled back to the last valid one, 3.
  focus.configure(0, 3, 1);
  EXPECT_EQ(focus.index(), 3);
  focus.setIndex(2);
  focus.configure(2, 2, 0);
  EXPECT_EQ(focus.index(), 2);  // still in range: kept, though it names another row now
  // With no rows at all there is nothing to clamp to, so the focus becomes empty, and a key press
  // must not bring it back.
  focus.configure(0, 0, 0);
  EXPECT_FALSE(focus.index());
  focus.move(KeyDown);
  EXPECT_FALSE(focus.index());
}

TEST(StatusPanelFocus, LeavingOneRowDoesNotClearTheNext) {
  StatusPanelFocus focus;
  focus.configure(3, 0, 0);
  focus.hoverEntered(1);
  focus.hoverEntered(2);
  // The pointer can enter row 2 before the leave event of row 1 arrives. hoverLeft therefore
  // clears the focus only if it is still on the row being left; otherwise the late event would
  // wipe the new highlight.
  focus.hoverLeft(1);
  EXPECT_EQ(focus.index(), 2);
  focus.hoverLeft(2);
  EXPECT_FALSE(focus.index());
}

// The `run` callback keeps the raw pointer, so `ran` must outlive the inputs and any model action
// that is called. Callers declare the vector before the inputs for this reason.
StatusPanelInputs baseInputs(std::vector<std::string>* ran) {
  StatusPanelInputs in;
  in.keyCaps = [](std::string_view slot) -> std::vector<std::string> {
    if (slot == "record") return {"⌥", "Space"};
    // An empty list stands for a slot without a shortcut, and the builder turns it into a row
    // whose shortcut is unset rather than an empty string.
    if (slot == "undo") return {};  // turned off
    // The remaining slots get ⌃⌥ plus their first letter in upper case, so a slot name must not be
    // empty.
    return {"⌃", "⌥", std::string(1, static_cast<char>(std::toupper(slot[0])))};
  };
  in.shortcutText = [](std::string_view) { return std::string("Option + Space"); };
  in.run = [ran](std::string_view id) { ran->push_back(std::string(id)); };
  // The last flag matters when Local Mode is on: "c-1", with false, is then listed as "Standup
  // (off in Local Mode)".
  in.modes = {{"Cleanup", "Filler-free", Tint::of(Swatch::accent), true},
              {"Raw", "No AI", Tint::of(Swatch::sage), true},
              {"c-1", "Standup", Tint::of(Swatch::clay), false}};
  // The id selects the matching choice and its colour, while the label is what the picker shows as
  // its value. They differ here so that a mix-up of the two would be noticed.
  in.currentModeId = "Raw";
  in.currentModeLabel = "Raw (Terminal)";
  in.languageCode = "en";
  return in;
}

// The rows as they stand, without those whose work is not built yet (their switches off).
std::vector<std::string> shownRows(std::vector<std::string> rows) {
  // Expected lists are written with the unfinished rows included and filtered here, so the order
  // tests hold whichever way the switches are set. A new switchable action row needs its own
  // clause.
  std::erase_if(rows, [](const std::string& id) {
    return (id == "read" && !shown::kReadSelectionAloud) || (id == "addVideo" && !shown::kAddVideoForSubtitles) ||
           (id == "live" && !shown::kShowLiveTranscript) || (id == "session" && !shown::kSession);
  });
  return rows;
}

// The file rows follow the later of "record" and "meeting", or come first when both are gone,
// which matches the fallback rule of insert(). Idle, they stand behind "meeting"; while a meeting
// records, that row disappears and they move up behind "record".
TEST(StatusPanelModelBuilder, RowOrderFollowsWhatRecords) {
  std::vector<std::string> ran;
  auto in = baseInputs(&ran);
  in.hasLastDictation = true;
  in.undoable = StatusPanelInputs::Undoable::Note;
  auto idle = buildStatusPanelModel(in);
  EXPECT_EQ(ids(idle.actions),
            shownRows({"record", "rewrite", "read", "meeting", "transcribeFile", "addVideo", "paste", "copy", "undo"}));
  EXPECT_EQ(idle.actions.back().title, "Undo Last Note");
  EXPECT_FALSE(idle.actions.back().shortcut);  // the undo slot is off
  EXPECT_EQ(idle.actions[0].shortcut, "⌥ Space");
  EXPECT_EQ(idle.actions[0].help, "Option + Space");
  EXPECT_TRUE(idle.actions[0].primary);
  EXPECT_FALSE(idle.live);

  // The same inputs are changed step by step, so the last dictation and the undoable note from
  // above still add their rows here.
  in.meeting = StatusPanelInputs::MeetingPhase::Recording;
  auto meeting = buildStatusPanelModel(in);
  EXPECT_EQ(ids(meeting.actions),
            shownRows({"record", "transcribeFile", "addVideo", "rewrite", "read", "live", "paste", "copy", "undo"}));
  EXPECT_EQ(meeting.live->title, "Meeting");

  // When dictation and a meeting record together, the "record" row goes too and the live section
  // is titled for the dictation, not the meeting.
  in.recording = true;
  auto both = buildStatusPanelModel(in);
  EXPECT_EQ(ids(both.actions),
            shownRows({"transcribeFile", "addVideo", "rewrite", "read", "live", "paste", "copy", "undo"}));
  EXPECT_EQ(both.live->title, "Recording");
}

// The last dictation is copied as well as pasted, and both again as it was said when the clean-up
// changed it. Each row is there only when its action has something to work on, and sends its own
// action. The dictations before it and a running session add no row: those are the Dictation
// menu's and the command palette's, and the session's door ends it.
TEST(StatusPanelModelBuilder, TheLastDictationHasItsRowsAndASessionOnlyItsDoor) {
  struct Case {
    const char* name;
    bool last, beforeCleanup;
    std::optional<int> session;
    std::vector<std::string> rows;  // every action row, in the panel's order
  };
  const Case cases[] = {
      {"nothing dictated", false, false, std::nullopt, {"record", "transcribeFile", "addVideo", "rewrite", "read"}},
      {"a dictation the clean-up left as said",
       true,
       false,
       std::nullopt,
       {"record", "transcribeFile", "addVideo", "rewrite", "read", "paste", "copy"}},
      {"a dictation the clean-up changed",
       true,
       true,
       std::nullopt,
       {"record", "transcribeFile", "addVideo", "rewrite", "read", "paste", "copy", "pasteRaw", "copyRaw"}},
      {"a session collecting",
       true,
       true,
       2,
       {"record", "transcribeFile", "addVideo", "rewrite", "read", "paste", "copy", "pasteRaw", "copyRaw"}},
  };
  // Only these rows are triggered below; the others are checked for presence and order alone.
  const std::vector<std::string> own = {"paste", "copy", "pasteRaw", "copyRaw"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ran;
    auto in = baseInputs(&ran);
    // Without meeting support there is no "meeting" row, so the file rows sit directly behind
    // "record".
    in.meetingsSupported = false;
    in.hasLastDictation = c.last;
    in.hasBeforeCleanup = c.beforeCleanup;
    in.sessionEntries = c.session;
    const auto model = buildStatusPanelModel(in);
    EXPECT_EQ(ids(model.actions), shownRows(c.rows));
    // A row's id doubles as the command it sends, so the ids collected here must equal what `run`
    // received, in the same order.
    std::vector<std::string> expected;
    for (const auto& r : model.actions)
      if (std::find(own.begin(), own.end(), r.id) != own.end()) {
        expected.push_back(r.id);
        r.action();
      }
    EXPECT_EQ(ran, expected) << "each row sends its own action";
    // The condition asks whether a session exists, not how many entries it holds. A running
    // session puts "endSession" first; otherwise the first door depends on the session switch.
    EXPECT_EQ(model.doors.front().id, c.session ? "endSession" : (shown::kSession ? "session" : "transcribe"));
  }
  std::vector<std::string> ran;
  auto in = baseInputs(&ran);
  in.hasLastDictation = in.hasBeforeCleanup = true;
  in.pasteLastShortcut = "Ctrl+Alt+V";
  const auto model = buildStatusPanelModel(in);
  // An unknown id yields a default Row with no shortcut. The title checks below therefore matter:
  // they prove that the three rows exist before their shortcuts are expected to be unset.
  auto row = [&](const std::string& id) {
    for (const auto& r : model.actions)
      if (r.id == id) return r;
    return StatusPanelModel::Row{};
  };
  EXPECT_EQ(row("copy").title, "Copy Last Dictation");
  EXPECT_EQ(row("pasteRaw").title, "Paste Before Cleanup");
  EXPECT_EQ(row("copyRaw").title, "Copy Before Cleanup");
  EXPECT_EQ(row("paste").shortcut, "Ctrl+Alt+V") << "the paste-last key stays on its row";
  for (const char* id : {"copy", "pasteRaw", "copyRaw"})
    EXPECT_FALSE(row(id).shortcut) << id << ": no shortcut of its own";
}

// Items whose work is not built yet are not offered anywhere: the panel, in every phase, shows
// none of them while their switch is off, and each once when it is on.
TEST(StatusPanelModelBuilder, UnfinishedItemsAreHidden) {
  std::vector<std::string> ran;
  auto in = baseInputs(&ran);
  for (auto phase : {StatusPanelInputs::MeetingPhase::Idle, StatusPanelInputs::MeetingPhase::Recording}) {
    in.meeting = phase;
    const auto model = buildStatusPanelModel(in);
    // Titles from actions and doors go into one list, so an item that shows up in both places is
    // counted twice and fails.
    std::vector<std::string> titles;
    for (const auto& r : model.actions) titles.push_back(r.title);
    for (const auto& r : model.doors) titles.push_back(r.title);
    for (const auto& [title, shownNow] :
         std::vector<std::pair<std::string, bool>>{{"Read Selection Aloud", shown::kReadSelectionAloud},
                                                   {"Add a Video for Subtitles…", shown::kAddVideoForSubtitles},
                                                   {"Session", shown::kSession},
                                                   {"Show Live Transcript", shown::kShowLiveTranscript}}) {
      // Shown, an item is there once (the live transcript only while a meeting records).
      const bool here =
          shownNow && (title != "Show Live Transcript" || phase == StatusPanelInputs::MeetingPhase::Recording);
      EXPECT_EQ(std::count(titles.begin(), titles.end(), title), here ? 1 : 0) << title;
    }
  }
}

TEST(StatusPanelModelBuilder, SecureInputDropsKeyCapsButKeepsFixedOnes) {
  std::vector<std::string> ran;
  auto in = baseInputs(&ran);
  in.secureInputActive = true;
  // An empty app name must still give a readable sentence, so the text falls back to "another
  // app".
  in.secureInputApp = "";
  in.pendingUpdate = "1.2";  // the warning wins over the update notice
  auto model = buildStatusPanelModel(in);
  ASSERT_TRUE(model.notice);
  EXPECT_TRUE(model.notice->warning);
  EXPECT_EQ(model.notice->text, "Shortcuts blocked by another app. Quit that app to get them back.");
  // Shortcuts that come from the keyCaps callback are dropped while secure input is active. The
  // "search" door is exempt because its shortcut is fixed.
  for (const auto* list : {&model.actions, &model.doors})
    for (const auto& r : *list) {
      if (r.id != "search") {
        EXPECT_FALSE(r.shortcut) << r.id;
      }
    }
  // The help text of the first row comes from the shortcutText callback, so it has to vanish
  // together with the key caps.
  EXPECT_FALSE(model.actions[0].help);
  EXPECT_EQ(model.doors.back().shortcut, "Super+K");
  EXPECT_EQ(model.footer[1].shortcut, "Ctrl+,");
}

TEST(StatusPanelModelBuilder, DoorsPickersAndActions) {
  std::vector<std::string> ran;
  auto in = baseInputs(&ran);
  // A session with 4 entries shows up twice: as the notice text and as the "endSession" door in
  // first place.
  in.sessionEntries = 4;
  in.openNotes = 3;
  in.dictionarySuggestions = 2;
  in.localModeEnabled = true;
  in.commandPaletteShortcutOff = true;
  // A code that is not in the list makes the picker show "Svenska" as its value, but none of the
  // 13 choices is marked as selected.
  in.languageCode = "xx";
  auto model = buildStatusPanelModel(in);
  EXPECT_EQ(model.notice->text, "Session · 4 captured");
  EXPECT_EQ(ids(model.doors),
            (std::vector<std::string>{"endSession", "transcribe", "notes", "dictionary", "actions", "search"}));
  EXPECT_EQ(model.doors[2].badge, "3");
  EXPECT_EQ(model.doors[3].help, "2 new suggestions");
  EXPECT_FALSE(model.doors[5].shortcut);
  EXPECT_EQ(model.mode.value, "Raw (Terminal)");
  EXPECT_EQ(model.mode.color, Tint::of(Swatch::sage));
  EXPECT_EQ(model.mode.choices[2].title, "Standup (off in Local Mode)");
  EXPECT_TRUE(model.mode.choices[1].selected);
  EXPECT_EQ(model.mode.extras.size(), 2u);
  EXPECT_EQ(model.language.value, "Svenska");  // unknown code
  EXPECT_EQ(model.language.choices.size(), 13u);
  for (const auto& c : model.language.choices) EXPECT_FALSE(c.selected);

  StatusPanelFocus focus;
  // The counts mirror the model: all actions, six doors, two footer rows. An offset of 1 past the
  // actions is thus doors[1], "transcribe", and an offset of 7 is 7 - 6 = 1, the second footer
  // row, which opens the settings.
  focus.configure(static_cast<int>(model.actions.size()), 6, 2);
  focus.setIndex(static_cast<int>(model.actions.size()) + 1);
  focusedAction(model, focus)();
  focus.setIndex(static_cast<int>(model.actions.size()) + 7);
  focusedAction(model, focus)();
  model.quit();
  EXPECT_EQ(ran, (std::vector<std::string>{"open:transcribe", "open:settings", "quit"}));
  // An index beyond the last row yields an empty action, so a caller has to test the result before
  // calling it.
  focus.setIndex(99);
  EXPECT_FALSE(focusedAction(model, focus));
}

TEST(DoorTile, TooltipFallsBackToTitleAndShortcut) {
  // The fields are filled by position: the fourth is the shortcut and the fifth the badge. The
  // badge is part of the accessibility label but not of the tooltip.
  StatusPanelModel::Row row{"d", "Dictionary", "", std::string("⌃⌥D"), std::string("2"), {}, false, {}};
  EXPECT_EQ(doorTooltip(row), "Dictionary (⌃⌥D)");
  EXPECT_EQ(doorAccessibilityLabel(row), "Dictionary, 2");
  row.shortcut.reset();
  EXPECT_EQ(doorTooltip(row), "Dictionary");
  // Help text, when set, replaces the composed tooltip altogether instead of being added to it.
  row.help = "Words";
  EXPECT_EQ(doorTooltip(row), "Words");
}

TEST(SidebarStatus, FirstRuleThatMatchesWins) {
  using In = SidebarStatusInputs;
  using K = SidebarStatus::Kind;
  struct Case {
    const char* name;
    In in;
    K kind;
    std::string text;
  };
  // Apart from the short model name, the defaults describe a working setup, so the unchanged base
  // reports Ready.
  In base;
  base.modelShortName = "Revo";
  // Each case works on its own copy of `base`, so no change leaks into the next one.
  auto with = [&](auto change) {
    In in = base;
    change(in);
    return in;
  };
  const Case cases[] = {
      {"ready", base, K::Ready, "Svenska · Revo"},
      {"download beats microphone", with([](In& in) {
         // The microphone is off as well, yet the running download is reported. A fraction of
         // 0.004 is shown as "<1%" rather than as zero.
         in.phase = In::Download::Downloading;
         in.modelName = "Large";
         in.fraction = 0.004;
         in.micAuthorized = false;
       }),
       K::Downloading, "Downloading Large · <1%"},
      {"empty model name", with([](In& in) { in.phase = In::Download::Preparing; }), K::Preparing,
       "Preparing speech model…"},
      {"failed with model installed goes on", with([](In& in) {
         // A failed download is not reported as long as a model is installed; the checks go on and
         // find the missing shortcuts.
         in.phase = In::Download::Failed;
         in.shortcutsReady = false;
       }),
       K::NeedsAccessibility, "Shortcuts need Accessibility"},
      {"failed without model", with([](In& in) {
         in.phase = In::Download::Failed;
         in.modelInstalled = false;
       }),
       K::DownloadStopped, "Download stopped. Open Speech Models"},
      {"microphone beats accessibility", with([](In& in) {
         in.micAuthorized = false;
         in.shortcutsReady = false;
       }),
       K::NeedsMicrophone, "Microphone is off for Dorvu"},
      {"a sound server that does not answer is named", with([](In& in) {
         // The sound server flags change the wording, not the kind, so the status is still handled
         // as a microphone problem.
         in.micAuthorized = false;
         in.soundServerSilent = true;
       }),
       K::NeedsMicrophone, "The audio system isn't answering"},
      {"no sound server is named", with([](In& in) {
         in.micAuthorized = false;
         in.soundServerGone = true;
       }),
       K::NeedsMicrophone, "No sound server"},
      {"no model", with([](In& in) {
         // An update is ready too, but without a model nothing can be transcribed, so the missing
         // model is reported first.
         in.modelInstalled = false;
         in.pendingVersion = "2";
         in.updatesConfigured = true;
       }),
       K::NeedsModel, "No speech model yet"},
      {"update", with([](In& in) {
         in.pendingVersion = "2.1";
         in.updatesConfigured = true;
       }),
       K::UpdateReady, "Update 2.1 ready"},
      {"empty update version", with([](In& in) {
         // An update is announced when its version is not empty and updates are configured. This
         // case and the next each take away one of the two conditions.
         in.pendingVersion = "";
         in.updatesConfigured = true;
       }),
       K::Ready, "Svenska · Revo"},
      {"updates not configured", with([](In& in) { in.pendingVersion = "2.1"; }), K::Ready, "Svenska · Revo"},
      {"unknown language and model", with([](In& in) {
         // Unlike the panel's language picker, the sidebar shows an unknown language code as it
         // is. A model without a short name is shown by its id.
         in.languageCode = "fi";
         in.modelShortName.reset();
         in.modelId = "m9";
       }),
       K::Ready, "fi · m9"},
  };
  for (const auto& c : cases) {
    auto status = sidebarStatus(c.in);
    EXPECT_EQ(status.kind, c.kind) << c.name;
    EXPECT_EQ(status.text, c.text) << c.name;
  }
  // `opens` is unset when there is nothing to fix, so a caller must check it before navigating.
  EXPECT_FALSE(sidebarStatus(base).opens);
  EXPECT_EQ(sidebarStatus(with([](In& in) { in.micAuthorized = false; })).opens, SidebarItem::Permissions);
}

// Exactly zero gives "0%", while a small positive fraction gives "<1%" to show that something has
// arrived. 0.995 is 99.5 percent and rounds up to "100%". NaN needs its own handling because it
// fails every ordered comparison and converting it to an integer is undefined.
TEST(SidebarStatus, DownloadPercent) {
  EXPECT_EQ(downloadPercent(0), "0%");
  EXPECT_EQ(downloadPercent(0.004), "<1%");
  EXPECT_EQ(downloadPercent(0.995), "100%");
  EXPECT_EQ(downloadPercent(0.42), "42%");
  EXPECT_EQ(downloadPercent(std::numeric_limits<double>::quiet_NaN()), "0%");
}

}  // namespace
}  // namespace dorvu::ui
