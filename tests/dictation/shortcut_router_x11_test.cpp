// The record key through the real key watch on a private X display: the keys are pressed and
// let go, and the mouse clicked, through XTest; the watcher grabs and hears them as the program's
// does, and the router decides. After a grabbed combination, let go in every order a hand lets it
// go, the key state must be as the keyboard holds it, so that Right Ctrl held alone records
// afterwards; a click while the lone key is down makes it a modifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "dictation/shortcut_router.h"
#include "dictation_fakes.h"
#include "platform/x11/x11_keys.h"

// After our headers: Xlib's macros (None, Bool) clash with names in them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dorvu::dictation::test {
namespace {

namespace k = x11::keys;

// The real watcher, with its events handed to the router on the test's thread, where the flow's
// scheduler runs: the events themselves are the display's.
class HandedOver final : public x11::KeyWatcher {
 public:
  explicit HandedOver(x11::KeyWatcher& real) : m_real(real) {
    m_real.setHandler([this](const x11::KeyEvent& e) {
      std::lock_guard g(m_lock);
      m_events.push_back(e);
      m_arrived.notify_all();
    });
  }
  ~HandedOver() override { m_real.setHandler(nullptr); }
  void setHandler(std::function<void(const x11::KeyEvent&)> h) override { m_handler = std::move(h); }
  bool grab(int code, unsigned mods) override { return m_real.grab(code, mods); }
  void ungrab(int code, unsigned mods) override { m_real.ungrab(code, mods); }
  void watchClicks(bool on) override { m_real.watchClicks(on); }

  // Hands over the events as they arrive until `count` have come; false when fewer came in the
  // time (the display kept some to itself).
  bool deliver(size_t count) {
    for (size_t n = 0; n < count; ++n) {
      x11::KeyEvent e;
      {
        std::unique_lock g(m_lock);
        if (!m_arrived.wait_for(g, std::chrono::seconds(3), [this] { return !m_events.empty(); })) return false;
        e = m_events.front();
        m_events.pop_front();
      }
      if (m_handler) m_handler(e);
    }
    return true;
  }

 private:
  x11::KeyWatcher& m_real;
  std::function<void(const x11::KeyEvent&)> m_handler;
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::deque<x11::KeyEvent> m_events;
};

struct Chord {
  const char* name;
  std::vector<KeySym> keys;  // pressed in this order
};

struct Order {
  Chord chord;
  std::vector<size_t> release;  // indexes into the chord's keys
};

std::string describe(const Order& o) {
  std::string name = o.chord.name;
  name += "_letGo";
  for (size_t i : o.release) name += "_" + std::to_string(i);
  return name;
}
void PrintTo(const Order& o, std::ostream* out) { *out << describe(o); }

std::vector<Order> everyReleaseOrder() {
  const std::vector<Chord> chords{{"CtrlDigit", {XK_Control_L, XK_2}}, {"CtrlAltZ", {XK_Control_L, XK_Alt_L, XK_z}}};
  std::vector<Order> orders;
  for (const auto& c : chords) {
    std::vector<size_t> release(c.keys.size());
    for (size_t i = 0; i < release.size(); ++i) release[i] = i;
    do orders.push_back({c, release});
    while (std::next_permutation(release.begin(), release.end()));
  }
  return orders;
}

// The real watcher on the test's display, handed over to a router over the flow's fakes.
class OnTheDisplay {
 protected:
  void open(RecordKeys keys) {
    x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr) << "no X display (the test runs under run-with-xvfb.sh)";
    auto opened = x11::XInputKeyWatcher::open(std::make_shared<x11::OwnKeyLedger>());
    ASSERT_TRUE(opened) << opened.error().message;
    real = std::move(*opened);
    watcher = std::make_unique<HandedOver>(*real);
    router = std::make_unique<ShortcutRouter>(*world.flow, world.main, *watcher, keys,
                                              [this](int digit) { modeDigits.push_back(digit); });
  }
  void close() {
    router.reset();
    watcher.reset();
    real.reset();
    if (x) XCloseDisplay(x);
    x = nullptr;
  }

  void key(KeySym sym, bool press) {
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, sym), press ? True : False, CurrentTime);
    XSync(x, False);
  }
  void click(unsigned button) {
    XTestFakeButtonEvent(x, button, True, CurrentTime);
    XTestFakeButtonEvent(x, button, False, CurrentTime);
    XSync(x, False);
  }

  Display* x = nullptr;
  FlowWorld world;
  std::unique_ptr<x11::XInputKeyWatcher> real;
  std::unique_ptr<HandedOver> watcher;
  std::unique_ptr<ShortcutRouter> router;
  std::vector<int> modeDigits;
};

class RecordKeyAfterAChord : public ::testing::TestWithParam<Order>, public OnTheDisplay {
 protected:
  void SetUp() override {
    RecordKeys keys = RecordKeys::lone(k::kRightCtrl);
    keys.modeKeys = true;
    open(keys);
  }
  void TearDown() override { close(); }
};

TEST_P(RecordKeyAfterAChord, RightCtrlHeldAloneStillRecords) {
  const Order& o = GetParam();
  for (KeySym k : o.chord.keys) key(k, true);
  for (size_t i : o.release) key(o.chord.keys[i], false);
  // Every press and every release is heard, whatever the grab that took the chord.
  EXPECT_TRUE(watcher->deliver(2 * o.chord.keys.size())) << "a key's press or release never arrived";
  world.main.drain();
  if (o.chord.keys[1] == XK_2) {
    EXPECT_EQ(modeDigits, std::vector<int>{2});
  } else {
    EXPECT_EQ(world.pill.lastTitle(), "Nothing to undo");
  }

  key(XK_Control_R, true);
  ASSERT_TRUE(watcher->deliver(1));
  world.main.advance(0.3);
  EXPECT_EQ(world.flow->state(), AppState::Recording) << "Right Ctrl was taken for a chord with a key let go";
  key(XK_Control_R, false);
  ASSERT_TRUE(watcher->deliver(1));
  world.main.advance(0.1);
}

INSTANTIATE_TEST_SUITE_P(EveryReleaseOrder, RecordKeyAfterAChord, ::testing::ValuesIn(everyReleaseOrder()),
                         [](const ::testing::TestParamInfo<Order>& info) { return describe(info.param); });

class ClickWithTheLoneKeyDown : public ::testing::Test, public OnTheDisplay {
 protected:
  void TearDown() override { close(); }
  bool cancelled() const {
    for (const auto& t : world.pill.toasts)
      if (t.title == "Cancelled") return true;
    return false;
  }
};

// Right Ctrl with a click is Ctrl+click: pressed and clicked, no dictation starts at the
// release; held into a dictation and clicked, the hold's dictation is given up, unless it has
// run for more than 30 s. The wheel clicks nothing.
TEST_F(ClickWithTheLoneKeyDown, AClickMakesTheLoneKeyAModifier) {
  open(RecordKeys::lone(k::kRightCtrl));
  struct Case {
    const char* name;
    double heldFor;  // before the click
    unsigned button;
    AppState afterClick;
    bool cancelled;
  };
  const Case cases[] = {
      {"clicked while pressed", 0.1, 1, AppState::Idle, false},
      {"right-clicked while pressed", 0.1, 3, AppState::Idle, false},
      {"clicked during the hold", 1, 1, AppState::Idle, true},
      {"clicked after 31 s of the hold", 31, 1, AppState::Recording, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.pill.toasts.clear();
    world.recorder.started = nullptr;
    const double pressedAt = world.main.now();
    key(XK_Control_R, true);
    ASSERT_TRUE(watcher->deliver(1));
    world.main.advance(0.1);
    world.main.advance(c.heldFor > 0.25 ? 0.2 : 0);
    if (world.recorder.started) world.recorder.started(true);  // the microphone opens
    world.main.advance(pressedAt + c.heldFor - world.main.now());
    click(c.button);
    ASSERT_TRUE(watcher->deliver(1)) << "the click was not heard";
    world.main.drain();
    EXPECT_EQ(world.flow->state(), c.afterClick) << world.allLines();
    EXPECT_EQ(cancelled(), c.cancelled);
    key(XK_Control_R, false);
    ASSERT_TRUE(watcher->deliver(1));
    world.main.advance(0.3);
    if (c.afterClick == AppState::Idle) {
      EXPECT_EQ(world.flow->state(), AppState::Idle) << "the key's release started a dictation";
    }
    world.main.advance(5);
    ASSERT_EQ(world.flow->state(), AppState::Idle);
  }
  // The wheel while held: the hold's dictation goes on, and the release ends it as usual.
  world.pill.toasts.clear();
  key(XK_Control_R, true);
  ASSERT_TRUE(watcher->deliver(1));
  world.main.advance(0.1);
  world.main.advance(0.3);
  ASSERT_EQ(world.flow->state(), AppState::Recording);
  world.recorder.started(true);
  world.main.drain();
  click(4);
  click(5);
  key(XK_Control_R, false);
  ASSERT_TRUE(watcher->deliver(1));
  world.main.advance(0.3);
  EXPECT_FALSE(cancelled()) << "a scroll gave the dictation up";
  EXPECT_NE(world.flow->state(), AppState::Recording);
}

// A function key held alone is no modifier: a click while it is down changes nothing.
TEST_F(ClickWithTheLoneKeyDown, AFunctionKeyHeldAloneIsNoModifier) {
  RecordKeys keys = RecordKeys::lone(63);  // F5
  keys.swallowLoneKey = true;
  open(keys);
  key(XK_F5, true);
  ASSERT_TRUE(watcher->deliver(1));
  world.main.advance(0.1);
  click(1);
  key(XK_F5, false);
  ASSERT_TRUE(watcher->deliver(1));
  world.main.advance(0.3);
  EXPECT_EQ(world.flow->state(), AppState::Recording) << "the tap of F5 toggles whatever was clicked";
}

}  // namespace
}  // namespace dorvu::dictation::test
