#include <gtest/gtest.h>

#include "dictation/shortcut_router.h"
#include "dictation_fakes.h"

namespace dorvu::dictation::test {
namespace {

namespace k = x11::keys;

class FakeWatcher final : public x11::KeyWatcher {
 public:
  std::function<void(const x11::KeyEvent&)> handler;
  std::vector<std::pair<int, unsigned>> grabs;
  void setHandler(std::function<void(const x11::KeyEvent&)> h) override { handler = std::move(h); }
  bool grab(int code, unsigned mods) override {
    grabs.emplace_back(code, mods);
    return true;
  }
  void ungrab(int, unsigned) override {}
  void key(int code, bool press, bool own = false) { handler({code, press, false, own}); }
};

struct RouterWorld : FlowWorld {
  FakeWatcher watcher;
  ShortcutRouter router{*flow, main, watcher, k::kRightCtrl};
};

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

}  // namespace
}  // namespace dorvu::dictation::test
