#include <gtest/gtest.h>

#include "app/app_dictation.h"
#include "app/app_shortcuts.h"
#include "app/shortcut_slots.h"
#include "dictation/dictation_fakes.h"
#include "dictation/shortcut_router.h"
#include "platform/user_defaults.h"
#include "shell_fakes.h"
#include "support/temp_dir.h"
#include "ui/kit/page_shortcut.h"

using namespace dorvu;
using namespace dorvu::app;
using Kind = AppShortcuts::Kind;
namespace M = ui::ModifierFlag;

namespace {

struct FakeWatcher final : x11::KeyWatcher {
  void setHandler(std::function<void(const x11::KeyEvent&)>) override {}
  bool grab(int code, unsigned mods) override {
    if (refuse.count(code)) return false;
    grabbed.insert({code, mods});
    return true;
  }
  void ungrab(int code, unsigned mods) override { grabbed.erase({code, mods}); }
  std::set<std::pair<int, unsigned>> grabbed;
  std::set<int> refuse;
};

x11::KeyEvent key(int code, bool press = true) { return {code, press, false, false}; }

}  // namespace

TEST(AppShortcutsTest, TheSettingsDecideWhichKeysAreGrabbed) {
  test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  auto kinds = [&] {
    std::map<Kind, int> count;
    for (const auto& b : AppShortcuts::bindings(defaults)) ++count[b.action.kind];
    return count;
  };
  auto all = kinds();
  EXPECT_EQ(all[Kind::CommandPalette], 1);
  EXPECT_EQ(all[Kind::Home], 1);
  EXPECT_EQ(all[Kind::Dictionary], 1);
  EXPECT_EQ(all[Kind::PasteLast], 1);
  EXPECT_EQ(all[Kind::Rewrite], 1);
  EXPECT_EQ(all[Kind::Session], 1);
  // A meeting and a reading start from another program only once the user has chosen keys.
  EXPECT_EQ(all.count(Kind::Meeting), 0u);
  EXPECT_EQ(all.count(Kind::ReadAloud), 0u);
  EXPECT_EQ(all.size(), 6u);
  ShortcutSlots::save(ui::ShortcutSlot::Meeting, {46, ui::ModifierFlag::Control | ui::ModifierFlag::Option}, defaults);
  ShortcutSlots::save(ui::ShortcutSlot::ReadAloud, {15, ui::ModifierFlag::Option | ui::ModifierFlag::Shift}, defaults);
  all = kinds();
  EXPECT_EQ(all[Kind::Meeting], 1);
  EXPECT_EQ(all[Kind::ReadAloud], 1);
  const auto list = AppShortcuts::bindings(defaults);
  // Ctrl+1 … Ctrl+9 are the dictation's: a second grab would act on each press twice.
  for (int code = 2; code <= 10; ++code)
    EXPECT_EQ(
        std::ranges::find_if(list, [code](const auto& b) { return b.code == code && b.mask == x11::kControlMask; }),
        list.end())
        << code;
  EXPECT_NE(std::ranges::find(list, AppShortcuts::Binding{35, x11::kShiftMask | x11::kSuperMask, {Kind::Home}}),
            list.end())
      << "Home on Shift+Super+H";
  EXPECT_NE(std::ranges::find(list, AppShortcuts::Binding{19, x11::kShiftMask | x11::kAltMask, {Kind::ReadAloud}}),
            list.end())
      << "Read Aloud on Shift+Alt+R";
  EXPECT_NE(std::ranges::find(list, AppShortcuts::Binding{32, x11::kShiftMask | x11::kSuperMask, {Kind::Dictionary}}),
            list.end())
      << "Dictionary on Shift+Super+D";
  EXPECT_NE(std::ranges::find(list, AppShortcuts::Binding{47, x11::kControlMask | x11::kAltMask, {Kind::PasteLast}}),
            list.end())
      << "Paste Last on Ctrl+Alt+V";
  EXPECT_NE(std::ranges::find(list, AppShortcuts::Binding{57, x11::kShiftMask | x11::kAltMask, {Kind::Rewrite}}),
            list.end())
      << "Rewrite on Shift+Alt+Space";
  EXPECT_NE(std::ranges::find(list, AppShortcuts::Binding{31, x11::kControlMask | x11::kAltMask, {Kind::Session}}),
            list.end())
      << "Session on Ctrl+Alt+S";
  // Escape is taken only while a reading runs.
  EXPECT_EQ(std::ranges::find_if(list, [](const auto& b) { return b.action.kind == Kind::StopReading; }), list.end());
  const auto reading = AppShortcuts::bindings(defaults, true);
  EXPECT_NE(std::ranges::find(reading, AppShortcuts::Binding{1, 0, {Kind::StopReading}}), reading.end());

  defaults.set("modeShortcutsOff", true);
  defaults.set("commandPaletteShortcutOff", true);
  ShortcutSlots::save(ui::ShortcutSlot::Home, {-1, 0, false, false, true}, defaults);
  ShortcutSlots::save(ui::ShortcutSlot::Meeting, {62, 0}, defaults);  // a lone Right Ctrl: not grabbed
  ShortcutSlots::save(ui::ShortcutSlot::ReadAloud, {-1, 0, false, false, true}, defaults);
  ShortcutSlots::save(ui::ShortcutSlot::Dictionary, {-1, 0, false, false, true}, defaults);
  ShortcutSlots::save(ui::ShortcutSlot::Rewrite, {-1, 0, false, false, true}, defaults);
  ShortcutSlots::save(ui::ShortcutSlot::Session, {-1, 0, false, false, true}, defaults);
  // Paste Last on the record shortcut: the record key wins and Paste Last is not grabbed.
  ShortcutSlots::save(ui::ShortcutSlot::PasteLast, ShortcutSlots::load(ui::ShortcutSlot::Record, defaults), defaults);
  auto some = kinds();
  EXPECT_TRUE(some.empty());
}

// A slot stored on keys reserved for another (before such keys were refused) keeps them but is
// not grabbed: the desktop's Copy always, the palette's and the mode keys only while they are on.
TEST(AppShortcutsTest, AStoredShortcutOnReservedKeysIsNotGrabbed) {
  struct Case {
    const char* name;
    ui::Shortcut home;
    bool paletteOff, modesOff;
    bool grabbed;
  };
  for (const Case& c : {
           Case{"Ctrl+C, Copy's", {8, M::Control}, false, false, false},
           Case{"Ctrl+C, with every fixed shortcut off", {8, M::Control}, true, true, false},
           Case{"Super+K, the palette's", {40, M::Command}, false, false, false},
           Case{"Super+K with the palette off", {40, M::Command}, true, false, true},
           Case{"Ctrl+3, a mode key", {20, M::Control}, false, false, false},
           Case{"Ctrl+3 with the mode keys off", {20, M::Control}, false, true, true},
           Case{"Ctrl+Shift+C", {8, M::Control | M::Shift}, false, false, true},
       }) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    UserDefaults defaults(dir / "s.json", dir / "m.json");
    defaults.set("commandPaletteShortcutOff", c.paletteOff);
    defaults.set("modeShortcutsOff", c.modesOff);
    ShortcutSlots::save(ui::ShortcutSlot::Home, c.home, defaults);
    const auto list = AppShortcuts::bindings(defaults);
    const bool home = std::ranges::any_of(list, [](const auto& b) { return b.action.kind == Kind::Home; });
    EXPECT_EQ(home, c.grabbed);
    EXPECT_EQ(ShortcutSlots::load(ui::ShortcutSlot::Home, defaults), c.home) << "kept as stored";
    EXPECT_EQ(ShortcutSlots::reservedHolder(c.home, defaults).has_value(), !c.grabbed);
  }
}

TEST(AppShortcutsTest, AGrabbedCombinationActsOnTheMainThreadOnlyWithExactlyItsModifiers) {
  test::ManualScheduler main;
  FakeWatcher watcher;
  watcher.refuse = {37};  // another program holds Super+K
  std::vector<AppShortcuts::Action> acted;
  {
    AppShortcuts shortcuts(main, watcher, [&](const AppShortcuts::Action& a) { acted.push_back(a); });
    EXPECT_EQ(shortcuts.apply({{2, x11::kControlMask, {Kind::Home}},
                               {37, x11::kSuperMask, {Kind::CommandPalette}},
                               {50, x11::kControlMask | x11::kAltMask, {Kind::Meeting}}}),
              2u);
    EXPECT_EQ(watcher.grabbed.size(), 2u);

    shortcuts.onKey(key(x11::keys::kLeftCtrl));
    shortcuts.onKey(key(2));
    EXPECT_TRUE(acted.empty()) << "not on the watcher's thread";
    main.advance(0);
    EXPECT_EQ(acted, (std::vector<AppShortcuts::Action>{{Kind::Home}}));

    shortcuts.onKey(key(x11::keys::kLeftAlt));
    shortcuts.onKey(key(2));  // Ctrl+Alt+1 is not Ctrl+1
    shortcuts.onKey(key(50));
    shortcuts.onKey(x11::KeyEvent{50, true, true, false});  // auto-repeat
    shortcuts.onKey(x11::KeyEvent{50, true, false, true});  // a key we typed
    shortcuts.onKey(key(x11::keys::kLeftAlt, false));
    shortcuts.onKey(key(x11::keys::kLeftCtrl, false));
    shortcuts.onKey(key(2));  // no modifier any more
    shortcuts.onKey(x11::KeyEvent{x11::keys::kLeftMeta, true});
    shortcuts.onKey(key(37));  // refused grab: not ours
    main.advance(0);
    EXPECT_EQ(acted, (std::vector<AppShortcuts::Action>{{Kind::Home}, {Kind::Meeting}}));

    shortcuts.apply({});
    EXPECT_TRUE(watcher.grabbed.empty());
    shortcuts.apply({{2, x11::kControlMask, {Kind::Home}}});
  }
  EXPECT_TRUE(watcher.grabbed.empty()) << "let go at the end";
}

// Ctrl+Alt+V pastes once the hand has let go of it, in whatever order, and once: a paste sent while
// Ctrl and Alt are down would reach the field as Ctrl+Alt+V.
TEST(AppShortcutsTest, PasteLastActsOnceWhenTheCombinationIsLetGo) {
  namespace k = x11::keys;
  const std::vector<std::vector<int>> releaseOrders{
      {k::kV, k::kLeftAlt, k::kLeftCtrl}, {k::kLeftCtrl, k::kLeftAlt, k::kV}, {k::kLeftAlt, k::kV, k::kLeftCtrl}};
  for (const auto& order : releaseOrders) {
    test::ManualScheduler main;
    FakeWatcher watcher;
    int pastes = 0;
    AppShortcuts shortcuts(main, watcher, [&](const AppShortcuts::Action& a) { pastes += a.kind == Kind::PasteLast; });
    shortcuts.apply({{k::kV, x11::kControlMask | x11::kAltMask, {Kind::PasteLast}}});
    for (int code : {k::kLeftCtrl, k::kLeftAlt, k::kV}) shortcuts.onKey(key(code));
    shortcuts.onKey(x11::KeyEvent{k::kV, true, true, false});  // the key's auto-repeat
    for (size_t i = 0; i < order.size(); ++i) {
      main.advance(0);
      EXPECT_EQ(pastes, 0) << "pasted with keys still down, after " << i << " of them were let go";
      shortcuts.onKey(key(order[i], false));
    }
    main.advance(0);
    EXPECT_EQ(pastes, 1);
    // A later lone V or Ctrl changes nothing.
    shortcuts.onKey(key(k::kLeftCtrl));
    shortcuts.onKey(key(k::kLeftCtrl, false));
    main.advance(0);
    EXPECT_EQ(pastes, 1);
  }
}

// The keys that read the selection act once their combination is let go: while our grab holds
// the keys, GTK tells the accessibility bus that its field has lost the focus, and the field's
// selection (or its being a password field) could not be read.
TEST(AppShortcutsTest, TheKeysThatReadTheSelectionActOnceLetGo) {
  namespace k = x11::keys;
  for (Kind kind : {Kind::Dictionary, Kind::Rewrite, Kind::ReadAloud}) {
    SCOPED_TRACE(AppShortcuts::kindName(kind));
    test::ManualScheduler main;
    FakeWatcher watcher;
    std::vector<AppShortcuts::Action> acted;
    AppShortcuts shortcuts(main, watcher, [&](const AppShortcuts::Action& a) { acted.push_back(a); });
    constexpr int kD = 32;
    shortcuts.apply({{kD, x11::kShiftMask | x11::kSuperMask, {kind}}});
    for (int code : {k::kLeftMeta, k::kLeftShift, kD}) shortcuts.onKey(key(code));
    main.advance(0);
    EXPECT_TRUE(acted.empty()) << "acted while the keys were held";
    for (int code : {kD, k::kLeftShift}) shortcuts.onKey(key(code, false));
    main.advance(0);
    EXPECT_TRUE(acted.empty()) << "acted with Super still down";
    shortcuts.onKey(key(k::kLeftMeta, false));
    main.advance(0);
    EXPECT_EQ(acted, (std::vector<AppShortcuts::Action>{{kind}}));
  }
}

// The keys pressed into the shortcut recorder are the new shortcut: none of them acts, whether
// the recorder closes before the keys go up (it closes on the press that completes them), before
// the watcher has heard the last key, or after every key is up (a refused key, then Cancel); the
// next shortcut after it acts at once.
TEST(AppShortcutsTest, KeysPressedIntoTheShortcutRecorderDoNotAct) {
  namespace k = x11::keys;
  constexpr int kK = 37, kA = 30;
  constexpr size_t kAfterTheRelease = 99;
  struct Case {
    const char* what;
    std::vector<int> keys;
    size_t closesAfter;  // keys heard before the recorder closes
  };
  const Case cases[] = {
      {"Super+K, closed on the K", {k::kLeftMeta, kK}, 2},
      {"Ctrl+Alt+V, closed on the V", {k::kLeftCtrl, k::kLeftAlt, k::kV}, 3},
      {"Ctrl+Alt+V, closed before the V was heard", {k::kLeftCtrl, k::kLeftAlt, k::kV}, 2},
      {"Ctrl+Alt+V, closed once the keys are up", {k::kLeftCtrl, k::kLeftAlt, k::kV}, kAfterTheRelease},
      {"A refused, then Cancel", {kA}, kAfterTheRelease},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ManualScheduler main;
    FakeWatcher watcher;
    std::vector<AppShortcuts::Action> acted;
    bool recorderOpen = true;
    AppShortcuts shortcuts(
        main, watcher, [&](const AppShortcuts::Action& a) { acted.push_back(a); }, [&] { return recorderOpen; });
    shortcuts.apply(
        {{kK, x11::kSuperMask, {Kind::CommandPalette}}, {k::kV, x11::kControlMask | x11::kAltMask, {Kind::PasteLast}}});
    for (size_t i = 0; i < c.keys.size(); ++i) {
      if (i == c.closesAfter) recorderOpen = false;
      shortcuts.onKey(key(c.keys[i]));
    }
    if (c.closesAfter != kAfterTheRelease) recorderOpen = false;
    for (int code : c.keys) shortcuts.onKey(key(code, false));
    recorderOpen = false;
    main.advance(0);
    EXPECT_TRUE(acted.empty()) << AppShortcuts::kindName(acted.front().kind) << " acted";

    for (int code : {k::kLeftMeta, kK}) shortcuts.onKey(key(code));
    main.advance(0);
    EXPECT_EQ(acted, (std::vector<AppShortcuts::Action>{{Kind::CommandPalette}}))
        << "the first shortcut after the recorder did not act";
    for (int code : {kK, k::kLeftMeta}) shortcuts.onKey(key(code, false));
  }
}

TEST(AppShortcutsTest, EscapeIsTakenOnlyWhileReadingAndLeavesTheOtherGrabsAlone) {
  test::ManualScheduler main;
  FakeWatcher watcher;
  std::vector<AppShortcuts::Action> acted;
  AppShortcuts shortcuts(main, watcher, [&](const AppShortcuts::Action& a) { acted.push_back(a); });
  const AppShortcuts::Binding read{19, x11::kShiftMask | x11::kAltMask, {Kind::ReadAloud}};
  const AppShortcuts::Binding escape{x11::keys::kEsc, 0, {Kind::StopReading}};
  shortcuts.apply({read});
  // While the reading runs only Escape's grab is added.
  watcher.grabbed.erase({19, x11::kShiftMask | x11::kAltMask});  // a regrab would show up again
  ASSERT_TRUE(shortcuts.setHeld(escape, true));
  EXPECT_EQ(watcher.grabbed, (std::set<std::pair<int, unsigned>>{{x11::keys::kEsc, 0}}));
  // Escape acts even while a modifier still counts as held.
  shortcuts.onKey(key(x11::keys::kLeftShift));
  shortcuts.onKey(key(x11::keys::kEsc));
  main.advance(0);
  EXPECT_EQ(acted, (std::vector<AppShortcuts::Action>{{Kind::StopReading}}));
  ASSERT_TRUE(shortcuts.setHeld(escape, false));
  EXPECT_TRUE(watcher.grabbed.empty());
  EXPECT_FALSE(shortcuts.setHeld(escape, false));
  shortcuts.onKey(key(x11::keys::kEsc));
  main.advance(0);
  EXPECT_EQ(acted.size(), 1u);
}

TEST(AppShortcutsTest, EveryKeyIsNamedInTheLog) {
  std::set<std::string> names;
  for (Kind k : {Kind::CommandPalette, Kind::Home, Kind::Meeting, Kind::ReadAloud, Kind::StopReading, Kind::Dictionary,
                 Kind::PasteLast, Kind::Rewrite, Kind::Session})
    names.insert(AppShortcuts::kindName(k));
  EXPECT_EQ(names.size(), 9u);
  EXPECT_FALSE(names.count("unknown"));
}

// A window's tab keys reach the window only while nothing on the desktop grabs them: none may be
// one of the global shortcuts, the mode keys Ctrl+1 … Ctrl+9 among them, whatever the record key.
TEST(AppShortcutsTest, TheWindowsTabKeysAreNoGlobalShortcut) {
  auto asGrab = [](const QKeySequence& keys) {
    const QKeyCombination c = keys[0];
    const int digit = int(c.key()) - int(Qt::Key_0);
    unsigned mask = 0;
    if (c.keyboardModifiers() & Qt::ShiftModifier) mask |= x11::kShiftMask;
    if (c.keyboardModifiers() & Qt::ControlModifier) mask |= x11::kControlMask;
    if (c.keyboardModifiers() & Qt::AltModifier) mask |= x11::kAltMask;
    if (c.keyboardModifiers() & Qt::MetaModifier) mask |= x11::kSuperMask;
    return std::pair{dictation::ShortcutRouter::kDigitOne + digit - 1, mask};
  };
  struct Case {
    const char* record;
    std::optional<std::string> stored;  // the record shortcut's record; nothing: the default
  };
  const Case cases[] = {
      {"Right Ctrl, the default", std::nullopt},
      {"Alt+Space", R"({"keyCode":49,"modifiers":524288})"},
      {"Alt+D", R"({"keyCode":2,"modifiers":524288})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    test::TempDir dir;
    UserDefaults defaults(dir / "s.json", dir / "m.json");
    if (c.stored) defaults.setData("shortcut", std::vector<uint8_t>(c.stored->begin(), c.stored->end()));
    auto keys = recordKeysFor(recordShortcut(defaults), defaults);
    ASSERT_TRUE(keys);
    keys->modeKeys = true;
    keys->customModeKeys = 3;
    dictation::test::FlowWorld w;
    FakeWatcher watcher;
    dictation::ShortcutRouter router(*w.flow, w.main, watcher, *keys, [](int) {});
    std::set<std::pair<int, unsigned>> grabs = watcher.grabbed;
    for (const auto& b : AppShortcuts::bindings(defaults, /*reading=*/true)) grabs.insert({b.code, b.mask});
    ASSERT_TRUE(grabs.count({dictation::ShortcutRouter::kDigitOne + 1, x11::kControlMask})) << "Ctrl+2 picks Raw";
    for (int position = 1; position <= 9; ++position) {
      const auto tab = asGrab(ui::tabShortcut(position));
      EXPECT_EQ(tab.first, dictation::ShortcutRouter::kDigitOne + position - 1);
      EXPECT_FALSE(grabs.count(tab)) << "the key of tab " << position << " is grabbed on the desktop";
    }
  }
}

// The status panel's rows write each key as its keycap shows it.
TEST(AppShortcutsTest, ThePanelWritesEachKeyAsItsCap) {
  namespace M = ui::ModifierFlag;
  struct Case {
    ui::Shortcut shortcut;
    std::string text;
  };
  const Case cases[] = {
      {{6, M::Control | M::Option}, "Ctrl+Alt+Z"},
      {{49, M::Shift | M::Option}, "Alt+Shift+Space"},
      {{53, M::Control}, "Ctrl+Esc"},
      {{123, M::Command}, "Super+←"},
      {{87, M::Command}, "Super+5"},
      {{114, M::Control}, "Ctrl+Help"},
      {{62}, "Right Ctrl"},
      {{0, 0, false, false, true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShortcutSlots::keyCapsText(c.shortcut), c.text);
  }
}
