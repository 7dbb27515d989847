// Reading the PRIMARY selection on a private X display with a window manager: a client of the
// test owns it and answers requests as a text editor does; nothing comes back without an owner
// or without text, and the selected text is only taken from the program whose window is in front.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/x11/primary_selection.h"
#include "support/selection_owner.h"

namespace dorvu::x11 {

void PrintTo(const SelectionRead& r, std::ostream* os) {
  const char* names[] = {"Selected", "NothingSelected", "Password", "NotRead"};
  *os << names[int(r.state)] << " \"" << r.text << "\"";
}

namespace {

using Owner = test::SelectionOwner;

TEST(PrimarySelection, TheOwnersTextComesBackAndNothingWithoutIt) {
  EXPECT_EQ(primarySelectionText(std::nullopt, 300), std::nullopt);  // no owner yet
  {
    Owner owner("PRIMARY", {{"UTF8_STRING", "Läs upp det här: 14:30, 2 500 kr."}}, Owner::Answers::Everything);
    ASSERT_TRUE(owner.connected()) << "the test's own client could not open the display";
    EXPECT_EQ(primarySelectionText(), "Läs upp det här: 14:30, 2 500 kr.");
    EXPECT_EQ(selectedText(), std::nullopt) << "no window is in front to have selected it";
    EXPECT_EQ(owner.served(), 1);
  }
  Owner refusing("PRIMARY", {{"UTF8_STRING", "never sent"}}, Owner::Answers::Refuses);
  ASSERT_TRUE(refusing.connected()) << "the test's own client could not open the display";
  EXPECT_EQ(primarySelectionText(std::nullopt, 300), std::nullopt);
  EXPECT_EQ(activeWindow().window, 0u) << "no window is in front";
}

// The window the window manager made active, once it is `want` (or the last one seen).
Window activeWindowOnceItIs(Window want) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  Window active = 0;
  for (int i = 0; i < 200 && active != want; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                           &type, &format, &items, &after, &data) == Success &&
        data) {
      if (items == 1 && format == 32) active = Window(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    if (active != want) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  XCloseDisplay(d);
  return active;
}

// PRIMARY stays with whichever program selected last: it is the selection of the window in
// front only while that window's program owns it.
TEST(PrimarySelection, OnlyTheProgramInFrontGivesItsSelection) {
  Owner owner("PRIMARY", {{"UTF8_STRING", "selected in the window in front"}}, Owner::Answers::Everything, true);
  ASSERT_TRUE(owner.connected()) << "the test's own client could not open the display";
  ASSERT_EQ(activeWindowOnceItIs(owner.shown()), owner.shown()) << "the window manager did not bring it forward";
  EXPECT_EQ(selectedText(), "selected in the window in front");
  Owner other("PRIMARY", {}, Owner::Answers::Refuses, true, false);
  ASSERT_TRUE(other.connected());
  ASSERT_EQ(activeWindowOnceItIs(other.shown()), other.shown());
  const int served = owner.served();
  EXPECT_EQ(selectedText(), std::nullopt) << "another program's selection was taken";
  EXPECT_EQ(owner.served(), served) << "the owner in the back was not even asked";
}

// A program whose Entry has the focus and whose TextView selected a sentence a minute ago, so
// that it still owns PRIMARY. The bus answers with `looks` in turn, the last one for good; a
// look that times out costs the bound of a real one.
struct SameProgramDesktop {
  std::vector<FieldSelection> looks;
  std::chrono::steady_clock::time_point clock{};
  int fieldLooks = 0;
  int primaryAsked = 0;
  SelectionSources sources() {
    SelectionSources s;
    s.front = [] { return ActiveWindow{0x2a00007, 4242}; };
    s.field = [this](int pid) {
      EXPECT_EQ(pid, 4242);
      const FieldSelection look = looks[std::min<size_t>(fieldLooks++, looks.size() - 1)];
      if (look.state == FieldSelection::State::TimedOut) clock += std::chrono::milliseconds(500);
      return look;
    };
    s.ownsPrimary = [](unsigned long window) { return window == 0x2a00007; };
    s.primary = [this] {
      ++primaryAsked;
      return std::optional<std::string>("Stale TextView sentence");
    };
    s.now = [this] { return clock; };
    s.pause = [this](std::chrono::milliseconds d) { clock += d; };
    return s;
  }
};

// PRIMARY counts only where the bus says the field cannot be read: a look that timed out is made
// again until the deadline, and then nothing is read rather than the other widget's selection.
TEST(SelectionInFront, ALookThatTimedOutNeverFallsBackToPrimary) {
  using F = FieldSelection::State;
  using R = SelectionRead::State;
  const FieldSelection timedOut{F::TimedOut, {}};
  struct Case {
    const char* name;
    std::vector<FieldSelection> looks;
    SelectionRead read;
    int primaryAsked;
  };
  const std::vector<Case> cases{
      {"the Entry's selection", {{F::Selected, "Entry words"}}, {R::Selected, "Entry words"}, 0},
      {"found on the second look", {timedOut, {F::Selected, "Entry words"}}, {R::Selected, "Entry words"}, 0},
      {"found on the third look", {timedOut, timedOut, {F::Selected, "Entry words"}}, {R::Selected, "Entry words"}, 0},
      {"never answers in time", {timedOut}, {R::NotRead, {}}, 0},
      {"timed out, then nothing selected", {timedOut, {F::NothingSelected, {}}}, {R::NothingSelected, {}}, 0},
      {"a password field", {{F::Password, {}}}, {R::Password, {}}, 0},
      {"timed out, then a password field", {timedOut, {F::Password, {}}}, {R::Password, {}}, 0},
      {"the bus cannot read the field", {{F::Unreadable, {}}}, {R::Selected, "Stale TextView sentence"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SameProgramDesktop desktop{c.looks};
    const auto started = desktop.clock;
    EXPECT_EQ(readSelection(desktop.sources()), c.read);
    EXPECT_EQ(desktop.primaryAsked, c.primaryAsked);
    EXPECT_LE(desktop.clock - started, kSelectionDeadline + std::chrono::milliseconds(500))
        << "the looks end by the deadline";
  }
}

}  // namespace
}  // namespace dorvu::x11
