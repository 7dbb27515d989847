/*
 * Checks the menus as plain data first, then runs their actions. mainMenuBar() and dictationMenu()
 * return titles, keys, actions and enabled states that are compared directly, with no window
 * involved. The shell test sends action names through performMenuAction() and reads the results
 * from the fixture's trace, a notification observer and a quit callback. The trace keeps growing
 * through that test, so its length before an action is the baseline for what the action showed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "app/menu_bar.h"
#include "storage/notification_names.h"
#include "ui/main/unfinished_items.h"
#include "shell_fixture.h"

using namespace dorvu;
using namespace dorvu::app;
using dorvu::test::ShellFixture;

TEST(MenuBarTest, MenusItemsAndKeys) {
  const auto bar = mainMenuBar();
  std::vector<std::string> titles;
  for (const auto& m : bar) titles.push_back(m.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"", "File", "Edit", "Go", "Help"}));
  std::set<std::string> keys;
  for (const auto& m : bar)
    for (const auto& i : m.items) {
      if (i.key.empty()) continue;
      // Shift is part of the identity, so "z" and "z+shift" are two entries, while a second plain
      // "z" makes insert() return false and fails here.
      EXPECT_TRUE(keys.insert(i.key + (i.shift ? "+shift" : "")).second) << "key used twice: " << i.key;
    }
  EXPECT_TRUE(keys.count("z") && keys.count("z+shift")) << "undo and redo";
  // Index 3 is Go in the title order checked above; a menu added before it shifts this index.
  const auto& go = bar[3].items;
  // An assertion that stops the test, because the lines below index up to go[8].
  ASSERT_EQ(go.size(), 9u);
  EXPECT_TRUE(go[4].separator());
  EXPECT_EQ(go[1].title, "Meetings");
  EXPECT_EQ(go[1].representedObject, "transcribe");
  EXPECT_EQ(go[8].representedObject, "voiceActions");
  for (const auto& i : go) {
    if (!i.separator()) {
      EXPECT_TRUE(sidebarItem(i.representedObject)) << i.representedObject;
    }
  }
}

// Items whose work is not built yet are not in the menus while their switch is off.
TEST(MenuBarTest, UnfinishedItemsAreHidden) {
  std::vector<std::string> titles;
  for (const auto& menu : mainMenuBar())
    for (const auto& item : menu.items) titles.push_back(item.title);
  // The expected count comes from the switch itself, so the test holds with a switch on or off,
  // and a title listed twice fails as well.
  for (const auto& [title, shownNow] :
       std::vector<std::pair<std::string, bool>>{{"Welcome Guide", ui::shown::kWelcomeGuide},
                                                 {"Add a Video for Subtitles…", ui::shown::kAddVideoForSubtitles}})
    EXPECT_EQ(std::count(titles.begin(), titles.end(), title), shownNow ? 1 : 0) << title;
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Transcribe a File…"), 1);
}

TEST(MenuBarTest, ShellActionsOpenPagesAndQuit) {
  ShellFixture f;
  auto& d = f.make();
  bool quit = false;
  int videosAsked = 0;
  size_t linesWhenAsked = 0;
  f.notifications.addObserver(notifications::dorvuAddVideoForSubtitles, [&](const Notification&) {
    // Showing a page adds a trace line, so the length stored here tells whether the page came up
    // before or after the request.
    linesWhenAsked = f.trace.snapshot().size();
    ++videosAsked;
  });
  struct Case {
    std::string action, object;
    bool handled;
    std::string uiLine;  // empty: nothing shown
    int videosAsked = 0;
  };
  // Handled means the action name was recognised, not that a page opened: "goToPage:" with
  // "nowhere" returns true and shows nothing, while "copy:" returns false.
  const std::vector<Case> cases = {
      {"goToPage:", "settings", true, "ui.window settings"},
      {"goToPage:", "voiceActions", true, "ui.window voiceActions"},
      {"goToPage:", "nowhere", true, ""},
      {"goToPage:", "", true, ""},
      {"showHistory", "", true, "ui.window home"},
      {"addVideoFromMenu", "", true, "ui.window subtitles", 1},
      {"addVideo", "", true, "ui.window subtitles", 1},
      {"copy:", "", false, ""},
  };
  for (const auto& c : cases) {
    const auto before = f.trace.snapshot().size();
    videosAsked = 0;
    EXPECT_EQ(d.performMenuAction(c.action, c.object, [&] { quit = true; }), c.handled) << c.action;
    EXPECT_EQ(videosAsked, c.videosAsked) << c.action;
    // The wizard is asked for before the page comes up, so the page shows it at once.
    if (c.videosAsked) {
      EXPECT_EQ(linesWhenAsked, before) << c.action;
    }
    const auto after = f.trace.snapshot();
    if (c.uiLine.empty()) {
      EXPECT_EQ(after.size(), before) << c.action << " " << c.object;
    } else {
      EXPECT_EQ(after.back(), c.uiLine);
    }
  }
  EXPECT_TRUE(d.performMenuAction("terminate:", "", [&] { quit = true; }));
  // The quit callback is checked after settling, so it may run later than the return of
  // performMenuAction().
  f.settle();
  EXPECT_TRUE(quit);
}

// The Dictation menu: the last dictation pasted or copied again, cleaned or as said, a recent one
// pasted again, and the session; what has nothing to work on is offered but not enabled.
TEST(MenuBarTest, TheDictationMenuFollowsTheHistoryAndTheSession) {
  auto enabled = [](const Menu& menu) {
    std::vector<std::string> out;
    for (const auto& i : menu.items)
      if (!i.separator() && i.enabled) out.push_back(i.title);
    return out;
  };
  DictationMenuInputs none;
  const Menu empty = dictationMenu(none);
  EXPECT_EQ(empty.title, "Dictation");
  EXPECT_EQ(enabled(empty), (std::vector<std::string>{"Start Session"}));

  DictationMenuInputs in;
  in.hasLastDictation = true;
  in.hasBeforeCleanup = true;
  in.pasteLastKeys = "Ctrl+Alt+V";
  in.sessionKeys = "Ctrl+Alt+S";
  // Seven entries exceed the limit of five, and their line break separates the one-line title from
  // the full text kept in representedObject.
  for (int i = 0; i < 7; ++i) in.recent.push_back("Dictation number " + std::to_string(i) + ",\nsecond line");
  // Sixty characters, so the title is cut to the first 48 plus an ellipsis.
  in.recent[1] = std::string(60, 'x');
  const Menu full = dictationMenu(in);
  EXPECT_EQ(enabled(full),
            (std::vector<std::string>{"Paste Last Dictation", "Copy Last Dictation", "Paste Before Cleanup",
                                      "Copy Before Cleanup", "Paste a Recent Dictation", "Start Session"}));
  // Disabled items and separators are included here, unlike in enabled(). The empty action at
  // index 4 belongs to the parent of the recent submenu.
  std::vector<std::string> actions;
  for (const auto& i : full.items) actions.push_back(i.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"pasteLastDictationFromMenu", "copyLastDictation",
                                               "pasteLastRawDictationFromMenu", "copyLastRawDictation", "", "",
                                               "startSessionMenuAction"}));
  EXPECT_EQ(full.items[0].shortcutText, "Ctrl+Alt+V");
  EXPECT_EQ(full.items.back().shortcutText, "Ctrl+Alt+S");
  const auto& recent = full.items[4].submenu;
  ASSERT_EQ(recent.size(), kRecentDictationItems) << "the five newest";
  EXPECT_EQ(recent[0].title, "Dictation number 0, second line") << "on one line";
  EXPECT_EQ(recent[0].action, "copyRecentEntry:");
  EXPECT_EQ(recent[0].representedObject, in.recent[0]) << "the text itself is pasted, line breaks and all";
  EXPECT_EQ(recent[1].title, std::string(48, 'x') + "…");

  in.sessionActive = true;
  // A session that has collected nothing yet has nothing to save or summarise: only its end.
  for (const bool captured : {false, true}) {
    SCOPED_TRACE(captured ? "a dictation collected" : "nothing collected");
    in.sessionCaptured = captured;
    const Menu session = dictationMenu(in);
    std::vector<std::tuple<std::string, std::string, bool>> tail;
    // Index 6 is where Start Session stood without a session. Comparing the whole tail also proves
    // that it has given way to the three session items.
    for (size_t i = 6; i < session.items.size(); ++i)
      tail.emplace_back(session.items[i].title, session.items[i].action, session.items[i].enabled);
    EXPECT_EQ(tail, (std::vector<std::tuple<std::string, std::string, bool>>{
                        {"Save Session…", "saveSessionMenuAction", captured},
                        {"Summarize Session…", "summarizeSessionMenuAction", captured},
                        {"End Session…", "endSessionMenuAction", true}}));
  }
}
