#include <gtest/gtest.h>

#include <algorithm>

#include "dictation/shortcut_router.h"
#include "dictation_fakes.h"

namespace dorvu::dictation::test {
namespace {

namespace k = x11::keys;

class FakeWatcher final : public x11::KeyWatcher {
 public:
  std::function<void(const x11::KeyEvent&)> handler;
  std::vector<std::pair<int, unsigned>> grabs;
  std::vector<std::pair<int, unsigned>> ungrabs;
  void setHandler(std::function<void(const x11::KeyEvent&)> h) override { handler = std::move(h); }
  bool grab(int code, unsigned mods) override {
    grabs.emplace_back(code, mods);
    return true;
  }
  void ungrab(int code, unsigned mods) override { ungrabs.emplace_back(code, mods); }
  void key(int code, bool press, bool own = false) { handler({code, press, false, own}); }
};

struct RouterWorld : FlowWorld {
  explicit RouterWorld(RecordKeys keys = RecordKeys::lone(k::kRightCtrl))
      : router(std::make_unique<ShortcutRouter>(*flow, main, watcher, keys)) {}
  FakeWatcher watcher;
  std::unique_ptr<ShortcutRouter> router;
};

constexpr int kSpace = 57, kF5 = 63;

RecordKeys combination(int code, unsigned mask) {
  RecordKeys keys;
  keys.loneKey = 0;
  keys.combination = std::pair{code, mask};
  return keys;
}

TEST(ShortcutRouter, HoldingRightCtrlRecordsAndOwnKeysAreIgnored) {
  RouterWorld w;
  EXPECT_EQ(w.watcher.grabs, (std::vector<std::pair<int, unsigned>>{{k::kZ, x11::kControlMask | x11::kAltMask}}));
  w.watcher.key(k::kRightCtrl, true);
  w.main.advance(0.3);
  EXPECT_EQ(w.flow->state(), AppState::Recording);
  w.recorder.started(true);
  w.recorder.level(0.8f);
  // Our own Ctrl+V from an earlier paste must not count as other input.
  w.watcher.key(k::kV, true, true);
  w.watcher.key(k::kV, false, true);
  w.main.advance(1);
  EXPECT_EQ(w.recorder.cancels, 0);
  w.watcher.key(k::kRightCtrl, false);
  w.main.advance(0.1);
  EXPECT_EQ(w.recorder.stops, 1);
  EXPECT_EQ(w.keys.field, " hello world");
}

TEST(ShortcutRouter, RightCtrlWithShiftOrAnotherKeyIsAnOrdinaryModifier) {
  {
    RouterWorld w;
    w.watcher.key(k::kLeftShift, true);
    w.watcher.key(k::kRightCtrl, true);
    w.main.advance(0.5);
    w.watcher.key(k::kRightCtrl, false);
    w.main.advance(0.5);
    EXPECT_EQ(w.flow->state(), AppState::Idle);
  }
  {
    RouterWorld w;
    w.watcher.key(k::kRightCtrl, true);
    w.watcher.key(k::kC, true);  // Ctrl+C within the hold delay
    w.main.advance(0.5);
    w.watcher.key(k::kC, false);
    w.watcher.key(k::kRightCtrl, false);
    w.main.advance(0.5);
    EXPECT_EQ(w.flow->state(), AppState::Idle);
  }
}

TEST(ShortcutRouter, UndoWaitsUntilTheChordIsLetGo) {
  RouterWorld w;
  w.dictate(0.8f);
  ASSERT_EQ(w.keys.field, " hello world");
  w.watcher.key(k::kLeftCtrl, true);
  w.watcher.key(k::kLeftAlt, true);
  w.watcher.key(k::kZ, true);
  w.watcher.key(k::kZ, false);
  w.main.drain();
  EXPECT_EQ(w.keys.field, " hello world");  // Alt still held: no Ctrl+Z yet
  w.watcher.key(k::kLeftAlt, false);
  w.watcher.key(k::kLeftCtrl, false);
  w.main.drain();
  EXPECT_EQ(w.keys.field, "");
  EXPECT_EQ(w.pill.lastTitle(), "Undone");
}

// Keys pressed into the shortcut recorder are a new shortcut, not commands: the undo and a
// combination record key pressed there do nothing, also when the recorder has closed on the press
// and the keys are let go after it; once every key is up they act again.
TEST(ShortcutRouter, KeysPressedIntoTheShortcutRecorderDoNotAct) {
  static constexpr int kR = 19, kA = 30;
  const RecordKeys withCombination = [] {
    RecordKeys keys = RecordKeys::lone(k::kRightCtrl);
    keys.combination = std::pair{kR, x11::kControlMask | x11::kShiftMask};
    return keys;
  }();
  bool recorderOpen = false;
  FlowWorld world;
  FakeWatcher watcher;
  ShortcutRouter router(*world.flow, world.main, watcher, withCombination, nullptr, [&] { return recorderOpen; });
  world.dictate(0.8f);
  ASSERT_EQ(world.keys.field, " hello world");

  // The recorder takes Ctrl+Alt+Z and closes on the Z, before the keys go up.
  recorderOpen = true;
  watcher.key(k::kLeftCtrl, true);
  watcher.key(k::kLeftAlt, true);
  watcher.key(k::kZ, true);
  recorderOpen = false;
  for (int code : {k::kZ, k::kLeftAlt, k::kLeftCtrl}) watcher.key(code, false);
  world.main.drain();
  EXPECT_EQ(world.keys.field, " hello world") << "the undo acted on the recorder's keys";

  // The same with the record combination, the recorder closing before the last key is heard.
  recorderOpen = true;
  watcher.key(k::kLeftCtrl, true);
  watcher.key(k::kLeftShift, true);
  recorderOpen = false;
  watcher.key(kR, true);
  for (int code : {kR, k::kLeftShift, k::kLeftCtrl}) watcher.key(code, false);
  world.main.advance(0.5);
  EXPECT_EQ(world.flow->state(), AppState::Idle) << "the record combination started a dictation";

  // A refused key let go while the recorder is open, then Cancel: the next undo acts at once.
  recorderOpen = true;
  watcher.key(kA, true);
  watcher.key(kA, false);
  recorderOpen = false;

  // All keys up and the recorder gone: the undo works again.
  watcher.key(k::kLeftCtrl, true);
  watcher.key(k::kLeftAlt, true);
  watcher.key(k::kZ, true);
  for (int code : {k::kZ, k::kLeftAlt, k::kLeftCtrl}) watcher.key(code, false);
  world.main.drain();
  EXPECT_EQ(world.keys.field, "");
}

// Typing into the field after the dictation closes its undo window: the undo key would now take
// back the typing. Moving the caret, Esc and our own keys leave it open.
TEST(ShortcutRouter, TypingAfterTheDictationClosesItsUndoWindow) {
  constexpr int kA = 30, kBackspace = 14, kLeft = 105, kEnd = 107;
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> keys;  // code, own
    bool closes;
  };
  const std::vector<Case> cases{
      {"a letter", {{kA, false}}, true},
      {"Backspace", {{kBackspace, false}}, true},
      {"the user's own Ctrl+V", {{k::kLeftCtrl, false}, {k::kV, false}}, true},
      {"arrows and End", {{kLeft, false}, {kEnd, false}}, false},
      {"Esc", {{k::kEsc, false}}, false},
      {"our own keys", {{kA, true}}, false},
      {"Ctrl+C", {{k::kLeftCtrl, false}, {k::kC, false}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RouterWorld w;
    w.dictate(0.8f);
    ASSERT_TRUE(w.flow->undoWindowOpen());
    for (auto [code, own] : c.keys) w.watcher.key(code, true, own);
    for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) w.watcher.key(it->first, false, it->second);
    w.main.drain();
    EXPECT_EQ(w.flow->undoWindowOpen(), !c.closes);
    if (!c.closes) continue;
    const size_t posted = w.keys.posted.size();
    w.watcher.key(k::kLeftCtrl, true);
    w.watcher.key(k::kLeftAlt, true);
    w.watcher.key(k::kZ, true);
    w.watcher.key(k::kZ, false);
    w.watcher.key(k::kLeftAlt, false);
    w.watcher.key(k::kLeftCtrl, false);
    w.main.advance(1);
    EXPECT_EQ(w.keys.posted.size(), posted) << "no Ctrl+Z into the user's typing";
    EXPECT_EQ(w.keys.field, " hello world");
    EXPECT_EQ(w.history.entries.size(), 1u);
    ASSERT_FALSE(w.pill.toasts.empty());
    EXPECT_EQ(w.pill.toasts.back().title, "Nothing to undo");
    EXPECT_EQ(w.pill.toasts.back().detail, "You typed after the dictation, so Ctrl + Alt + Z no longer takes it back.");
  }
}

// While Z is down the server hands every key to our grab, so the Ctrl+Z waits for the whole
// combination to be let go, in whatever order the hand lets go of it; afterwards the lone key
// records, with no key of the chord still counted as down.
TEST(ShortcutRouter, UndoWaitsForEveryKeyOfTheCombinationInEveryReleaseOrder) {
  std::vector<int> order{k::kLeftCtrl, k::kLeftAlt, k::kZ};
  std::sort(order.begin(), order.end());
  do {
    SCOPED_TRACE(testing::Message() << "let go of " << order[0] << ", " << order[1] << ", " << order[2]);
    RouterWorld w;
    w.dictate(0.8f);
    ASSERT_EQ(w.keys.field, " hello world");
    w.watcher.key(k::kLeftCtrl, true);
    w.watcher.key(k::kLeftAlt, true);
    w.watcher.key(k::kZ, true);
    w.watcher.key(order[0], false);
    w.watcher.key(order[1], false);
    w.main.drain();
    EXPECT_EQ(w.keys.field, " hello world") << "a key of the combination is still down";
    EXPECT_TRUE(w.keys.posted.empty() || w.keys.posted.back().first != x11::EditKey::Undo);
    w.watcher.key(order[2], false);
    w.main.drain();
    EXPECT_EQ(w.keys.field, "");
    EXPECT_EQ(w.pill.lastTitle(), "Undone");
    w.watcher.key(k::kRightCtrl, true);
    w.main.advance(0.3);
    EXPECT_EQ(w.flow->state(), AppState::Recording);
  } while (std::next_permutation(order.begin(), order.end()));
}

// A toggle that stops on its press has the text ready while its keys are still down: the paste
// waits until they are all let go, since under a held Ctrl+Alt (or inside the grab of a held
// function key) the field reads no Ctrl+V.
TEST(ShortcutRouter, AToggleThatStopsOnItsPressPastesOnceItsKeysAreLetGo) {
  struct Case {
    const char* name;
    RecordKeys keys;
    std::vector<int> held;      // pressed in this order to stop, the last is the key
    std::vector<int> released;  // let go in this order
  };
  RecordKeys doubleTap = RecordKeys::lone(kF5);
  doubleTap.swallowLoneKey = true;
  doubleTap.doubleTap = true;
  const Case cases[] = {
      {"Ctrl+Alt+Space, Space let go first",
       combination(kSpace, x11::kControlMask | x11::kAltMask),
       {k::kLeftCtrl, k::kLeftAlt, kSpace},
       {kSpace, k::kLeftAlt, k::kLeftCtrl}},
      {"Ctrl+Alt+Space, the modifiers let go first",
       combination(kSpace, x11::kControlMask | x11::kAltMask),
       {k::kLeftCtrl, k::kLeftAlt, kSpace},
       {k::kLeftCtrl, k::kLeftAlt, kSpace}},
      {"a grabbed function key tapped twice", doubleTap, {kF5}, {kF5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouterWorld w(c.keys);
    const auto tap = [&] {
      for (int key : c.held) w.watcher.key(key, true);
      for (int key : c.released) w.watcher.key(key, false);
      w.main.advance(0.1);
    };
    tap();
    if (c.keys.doubleTap) tap();
    ASSERT_EQ(w.flow->state(), AppState::Recording);
    w.recorder.started(true);
    w.recorder.level(0.8f);
    w.main.advance(1);
    if (c.keys.doubleTap) tap();
    for (int key : c.held) w.watcher.key(key, true);
    w.main.advance(1);
    ASSERT_EQ(w.recorder.stops, 1);
    for (size_t i = 0; i + 1 < c.released.size(); ++i) {
      w.watcher.key(c.released[i], false);
      w.main.advance(0.5);
      EXPECT_EQ(w.keys.field, "") << "pasted with a key of the toggle still down";
    }
    EXPECT_EQ(w.keys.field, "");
    w.watcher.key(c.released.back(), false);
    w.main.drain();
    EXPECT_EQ(w.keys.field, " hello world");
    EXPECT_EQ(w.flow->state(), AppState::Idle);
  }
}

// A release the watch never hears (another program grabbed the keyboard meanwhile) keeps the
// paste back for a few seconds only; the next dictation then starts as ever.
TEST(ShortcutRouter, APasteWaitingForAReleaseNeverHeardGoesOutAfterItsWait) {
  RouterWorld w(combination(kSpace, x11::kControlMask | x11::kAltMask));
  const auto press = [&] {
    for (int key : {k::kLeftCtrl, k::kLeftAlt, kSpace}) w.watcher.key(key, true);
  };
  const auto release = [&] {
    for (int key : {kSpace, k::kLeftAlt, k::kLeftCtrl}) w.watcher.key(key, false);
  };
  press();
  release();
  w.main.advance(0.1);
  ASSERT_EQ(w.flow->state(), AppState::Recording);
  w.recorder.started(true);
  w.recorder.level(0.8f);
  w.main.advance(1);
  press();  // the stop, whose keys are never heard let go
  w.main.advance(DictationFlow::kHeldPasteWait - 0.5);
  ASSERT_EQ(w.recorder.stops, 1);
  EXPECT_EQ(w.keys.field, "");
  w.main.advance(1);
  EXPECT_EQ(w.keys.field, " hello world");
  EXPECT_EQ(w.flow->state(), AppState::Idle);
  EXPECT_TRUE(w.logged(LogLevel::Warn, "the shortcut's release was not heard")) << w.allLines();
  release();
  w.main.advance(0.1);
  press();
  release();
  w.main.advance(0.1);
  EXPECT_EQ(w.flow->state(), AppState::Recording) << "the next press records";
}

TEST(ShortcutRouter, ACombinationTogglesAndIsGrabbedOnlyWhileTheRouterLives) {
  RouterWorld w(combination(kSpace, x11::kAltMask));
  {
    EXPECT_EQ(w.watcher.grabs, (std::vector<std::pair<int, unsigned>>{{k::kZ, x11::kControlMask | x11::kAltMask},
                                                                      {kSpace, x11::kAltMask}}));
    auto press = [&](std::vector<int> mods) {
      for (int m : mods) w.watcher.key(m, true);
      w.watcher.key(kSpace, true);
      w.watcher.key(kSpace, false);
      for (int m : mods) w.watcher.key(m, false);
      w.main.drain();
    };
    press({k::kLeftAlt});
    EXPECT_EQ(w.flow->state(), AppState::Recording);
    w.recorder.started(true);
    w.recorder.level(0.8f);
    // Other modifiers with it, or Space alone, are other shortcuts: nothing changes.
    press({k::kLeftAlt, k::kLeftShift});
    press({});
    EXPECT_EQ(w.flow->state(), AppState::Recording);
    // Right Ctrl is no record key here: holding it does nothing.
    w.watcher.key(k::kRightCtrl, true);
    w.main.advance(0.5);
    w.watcher.key(k::kRightCtrl, false);
    w.main.drain();
    EXPECT_EQ(w.recorder.stops, 0);
    press({k::kRightAlt});
    EXPECT_EQ(w.recorder.stops, 1);
    w.main.advance(0.1);
    EXPECT_EQ(w.keys.field, " hello world");
  }
  EXPECT_TRUE(w.watcher.ungrabs.empty());
  w.router.reset();
  EXPECT_NE(
      std::find(w.watcher.ungrabs.begin(), w.watcher.ungrabs.end(), std::pair<int, unsigned>{kSpace, x11::kAltMask}),
      w.watcher.ungrabs.end());
}

// Recording a new shortcut makes the router anew at once, often before the main loop has run what
// the old one heard (the key that closed the recorder): those keys still reach the dictation.
TEST(ShortcutRouter, KeysHeardBeforeTheRouterIsMadeAnewStillReachTheFlow) {
  struct Case {
    const char* name;
    RecordKeys keys;
    std::vector<std::pair<int, bool>> pressed;
  };
  const Case cases[] = {
      {"a tap of the lone key", RecordKeys::lone(k::kRightCtrl), {{k::kRightCtrl, true}, {k::kRightCtrl, false}}},
      {"the combination",
       combination(kSpace, x11::kAltMask),
       {{k::kLeftAlt, true}, {kSpace, true}, {kSpace, false}, {k::kLeftAlt, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouterWorld w(c.keys);
    for (auto [code, press] : c.pressed) w.watcher.key(code, press);
    w.router.reset();
    w.router = std::make_unique<ShortcutRouter>(*w.flow, w.main, w.watcher, c.keys);
    w.main.drain();
    EXPECT_EQ(w.flow->state(), AppState::Recording);
  }
}

TEST(ShortcutRouter, DoubleTapTogglesOnlyForTwoQuickPresses) {
  RecordKeys keys = RecordKeys::lone(k::kRightCtrl);
  keys.doubleTap = true;
  RouterWorld w(keys);
  auto tap = [&](double gapAfter) {
    w.watcher.key(k::kRightCtrl, true);
    w.watcher.key(k::kRightCtrl, false);
    w.main.advance(gapAfter);
  };
  // A hold records nothing in this gesture, and presses 0.5 s apart are no double tap.
  w.watcher.key(k::kRightCtrl, true);
  w.main.advance(1);
  w.watcher.key(k::kRightCtrl, false);
  w.main.advance(0.5);
  tap(0.5);
  tap(0.5);
  EXPECT_EQ(w.flow->state(), AppState::Idle);
  tap(0.2);
  tap(0.1);
  EXPECT_EQ(w.flow->state(), AppState::Recording);
  w.recorder.started(true);
  w.recorder.level(0.8f);
  w.main.advance(1);
  // A third quick press after a double tap starts a new pair rather than counting twice.
  tap(0.1);
  EXPECT_EQ(w.flow->state(), AppState::Recording);
  tap(0.1);
  EXPECT_EQ(w.recorder.stops, 1);
}

TEST(ShortcutRouter, AFunctionKeyAloneIsGrabbedAndHeldToTalk) {
  RecordKeys keys = RecordKeys::lone(kF5);
  keys.swallowLoneKey = true;
  RouterWorld w(keys);
  EXPECT_NE(std::find(w.watcher.grabs.begin(), w.watcher.grabs.end(), std::pair<int, unsigned>{kF5, 0u}),
            w.watcher.grabs.end());
  w.watcher.key(kF5, true);
  w.main.advance(0.3);
  EXPECT_EQ(w.flow->state(), AppState::Recording);
  w.recorder.started(true);
  w.recorder.level(0.8f);
  w.main.advance(0.5);
  w.watcher.key(kF5, false);
  w.main.advance(0.1);
  EXPECT_EQ(w.recorder.stops, 1);
}

}  // namespace
}  // namespace dorvu::dictation::test

namespace dorvu::dictation::test {
namespace {

TEST(ShortcutRouter, ModeKeysAreCtrlAndADigitForTheBuiltInAndTheStoredCustomModes) {
  RecordKeys keys = RecordKeys::lone(k::kRightCtrl);
  keys.modeKeys = true;
  keys.customModeKeys = 1;
  FlowWorld w;
  FakeWatcher watcher;
  std::vector<int> digits;
  {
    ShortcutRouter router(*w.flow, w.main, watcher, keys, [&](int d) { digits.push_back(d); });
    // Ctrl+1 to Ctrl+6 and Ctrl+7 for the one custom mode; Ctrl+8 reaches the application.
    std::vector<std::pair<int, unsigned>> grabbed(watcher.grabs.begin() + 1, watcher.grabs.end());
    std::vector<std::pair<int, unsigned>> expected;
    for (int d = 1; d <= 7; ++d) expected.emplace_back(ShortcutRouter::kDigitOne + d - 1, x11::kControlMask);
    EXPECT_EQ(grabbed, expected);
    auto press = [&](std::vector<int> held, int digit) {
      for (int h : held) watcher.key(h, true);
      watcher.key(ShortcutRouter::kDigitOne + digit - 1, true);
      watcher.key(ShortcutRouter::kDigitOne + digit - 1, false);
      for (int h : held) watcher.key(h, false);
      w.main.drain();
    };
    press({k::kLeftCtrl}, 3);
    press({k::kLeftCtrl}, 7);
    press({k::kLeftCtrl}, 8);                 // no second custom mode
    press({k::kLeftCtrl, k::kLeftShift}, 1);  // Ctrl+Shift+1 is not a mode key
    press({}, 2);                             // nor is a bare digit
    EXPECT_EQ(digits, (std::vector<int>{3, 7}));
  }
  EXPECT_EQ(watcher.ungrabs.size(), watcher.grabs.size());
  // Switched off: nothing grabbed beyond the undo key.
  keys.modeKeys = false;
  FakeWatcher off;
  ShortcutRouter router(*w.flow, w.main, off, keys, [&](int d) { digits.push_back(d); });
  EXPECT_EQ(off.grabs.size(), 1u);
}

}  // namespace
}  // namespace dorvu::dictation::test
