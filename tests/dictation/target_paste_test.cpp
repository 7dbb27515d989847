/*
 * Checks how dictated text reaches the window in front: which chord suits an application, whether
 * the text really landed, and when it is typed instead. The paste tests run pasteInto against two
 * fakes that share state: PretendTarget raises the read counts in CountingClipboard, and pasteInto
 * learns of a read through readsServed. Time is faked too, as waits are callbacks that return at
 * once and late reads carry a time in the future. The last tests go from a process id and a
 * window's identity to the front application and from there to the way of pasting.
 */
#include "dictation/target_paste.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "dictation_fakes.h"
#include "platform/focus/window_identity.h"
#include "support/temp_dir.h"

namespace dorvu::dictation::test {
namespace {

// The id may be missing, which means plain Control+V, and its case does not matter: "KITTY" and
// "XTerm" are recognised like their lower-case forms. Both bare names and the Debian entry names
// of xterm must lead to PRIMARY.
TEST(TargetPaste, EachKindOfTargetGetsItsWay) {
  const std::vector<std::pair<std::optional<std::string>, PasteWay>> cases{
      {std::nullopt, PasteWay::ControlV},
      {"tk", PasteWay::ControlV},
      {"org.mozilla.firefox", PasteWay::ControlV},
      {"org.gnome.Terminal", PasteWay::ControlShiftV},
      {"KITTY", PasteWay::ControlShiftV},
      {"xterm", PasteWay::PrimaryShiftInsert},
      {"XTerm", PasteWay::PrimaryShiftInsert},
      {"debian-xterm", PasteWay::PrimaryShiftInsert},
      {"debian-uxterm", PasteWay::PrimaryShiftInsert},
      {"URxvt", PasteWay::PrimaryShiftInsert},
  };
  for (const auto& [id, way] : cases) {
    SCOPED_TRACE(id.value_or("none"));
    EXPECT_EQ(pasteWay(id), way);
  }
}

// A clipboard that counts what a pretend target reads of CLIPBOARD and PRIMARY.
class CountingClipboard final : public x11::Clipboard {
 public:
  // When false, readsServed answers nullopt, which is different from a count of zero: nobody can
  // tell whether the target read, so the chord sent has to be enough.
  bool counts = true;
  // When false, offerPrimary refuses and leaves `primary` as it was, as if the selection could not
  // be taken.
  bool primaryTaken = true;
  std::string primary;
  // Raised by PretendTarget, not by read(), which serves nothing here.
  uint64_t clipboardReads = 0;
  uint64_t primaryReads = 0;
  std::optional<std::vector<std::string>> targets(Deadline) override { return std::vector<std::string>{}; }
  std::optional<x11::Bytes> read(const std::string&, Deadline) override { return std::nullopt; }
  bool write(std::vector<x11::Format>) override { return true; }
  uint64_t changeCount() override { return 1; }
  std::optional<uint64_t> readsServed(x11::Selection s) override {
    if (!counts) return std::nullopt;
    return s == x11::Selection::Primary ? primaryReads : clipboardReads;
  }
  // A new offer lifts an earlier refusal: the default time point is the clock's epoch, so no later
  // read counts as refused. Only PRIMARY is reset; a refusal on CLIPBOARD stays.
  bool offerPrimary(const std::string& text) override {
    if (!primaryTaken) return false;
    primary = text;
    primaryUntil = {};
    return true;
  }
  // Until when reads of each selection are refused.
  std::chrono::steady_clock::time_point primaryUntil{}, clipboardUntil{};
  // Runs as the refusal starts: a read that comes in at that moment.
  std::function<void()> atWithhold;
  // The callback runs before the new time is stored, so a read made from it is still served and
  // counted. Were the two lines swapped, the cases that read as the wait ends would be refused and
  // would test nothing.
  void withhold(x11::Selection s, std::chrono::steady_clock::time_point until, std::optional<unsigned long>) override {
    if (atWithhold) atWithhold();
    (s == x11::Selection::Primary ? primaryUntil : clipboardUntil) = until;
  }
  // Takes the time of the read as an argument, so that a test can ask about a minute from now
  // without sleeping. A read exactly at `until` is served again.
  bool refused(x11::Selection s, std::chrono::steady_clock::time_point at) const {
    return at < (s == x11::Selection::Primary ? primaryUntil : clipboardUntil);
  }
};

// A target that reads the selection of the chords it honours, and takes typed keys.
class PretendTarget final : public x11::KeySender {
 public:
  // Keeps a reference, so the clipboard must outlive the target; the tests declare the clipboard
  // first.
  explicit PretendTarget(CountingClipboard& c) : m_clipboard(c) {}
  // Chords that are read at once, inside postPaste, so the count has already risen when the wait
  // for a read begins.
  std::set<x11::PasteChord> honours;
  bool typingWorks = true;
  std::vector<x11::PasteChord> chords;
  std::string typed;
  bool post(x11::EditKey, bool) override { return false; }
  // Returns true even for a chord nobody honours: sending succeeds whether or not the target
  // reads, and only the counts tell the two apart.
  bool postPaste(x11::PasteChord chord) override {
    chords.push_back(chord);
    if (honours.count(chord))
      ++(chord == x11::PasteChord::ShiftInsert ? m_clipboard.primaryReads : m_clipboard.clipboardReads);
    if (readsLate.count(chord)) m_late.push_back(chord);
    return true;
  }
  // Chords read only when readLate() says so, as by a terminal whose paste comes `after` late.
  std::set<x11::PasteChord> readsLate;
  std::string pasted;  // what its late reads got
  // Plays the queued chords as if they were read `after` from now. A refused read leaves both the
  // count and `pasted` alone. A served one adds the fixed word "dictated", so a test that uses
  // late reads must paste exactly that text.
  void readLate(std::chrono::steady_clock::duration after = {}) {
    const auto at = std::chrono::steady_clock::now() + after;
    for (auto chord : m_late) {
      const bool primary = chord == x11::PasteChord::ShiftInsert;
      if (m_clipboard.refused(primary ? x11::Selection::Primary : x11::Selection::Clipboard, at)) continue;
      ++(primary ? m_clipboard.primaryReads : m_clipboard.clipboardReads);
      pasted += "dictated";
    }
    // Each chord is read once at most. A test may call this from atWithhold and again at its end,
    // and the second call must not add the text twice.
    m_late.clear();
  }
  // A failure types nothing at all, so `typed` stays empty and the text cannot be taken for
  // delivered.
  bool typeText(const std::string& text) override {
    if (!typingWorks) return false;
    typed += text;
    return true;
  }

 private:
  CountingClipboard& m_clipboard;
  std::vector<x11::PasteChord> m_late;
};

// The rows pair what the target does with the outcome. An ignored Control+V is a failed paste with
// nothing typed, while an ignored terminal chord falls back to typing and fails only if typing
// fails too.
TEST(TargetPaste, APasteCountsOnlyWhenTheTargetReadTheText) {
  using C = x11::PasteChord;
  struct Case {
    const char* name;
    PasteWay way;
    std::set<C> honours;
    bool counts;
    bool typingWorks;
    bool pasted;
    std::string typed;
  };
  const std::vector<Case> cases{
      {"an editor reads CLIPBOARD", PasteWay::ControlV, {C::ControlV}, true, true, true, ""},
      {"an editor ignores the chord", PasteWay::ControlV, {}, true, true, false, ""},
      {"no count kept: the chord sent is all we know", PasteWay::ControlV, {}, false, true, true, ""},
      {"a terminal reads on Control+Shift+V", PasteWay::ControlShiftV, {C::ControlShiftV}, true, true, true, ""},
      {"a terminal ignores Control+Shift+V: typed", PasteWay::ControlShiftV, {}, true, true, true, "dictated"},
      {"xterm reads PRIMARY on Shift+Insert", PasteWay::PrimaryShiftInsert, {C::ShiftInsert}, true, true, true, ""},
      {"xterm reads nothing: typed", PasteWay::PrimaryShiftInsert, {}, true, true, true, "dictated"},
      {"xterm reads nothing and typing fails", PasteWay::PrimaryShiftInsert, {}, true, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingClipboard clipboard;
    clipboard.counts = c.counts;
    PretendTarget target(clipboard);
    target.honours = c.honours;
    target.typingWorks = c.typingWorks;
    // The callback only counts and never sleeps. Waits of 10 ms would fill the 400 ms in 40 calls,
    // so the limit of 41 leaves room for one more; a wait that never gave up would go past it.
    int waits = 0;
    const auto out = pasteInto(c.way, "dictated", target, clipboard, std::chrono::milliseconds(400),
                               [&waits](std::chrono::milliseconds) { ++waits; });
    EXPECT_EQ(out.pasted, c.pasted) << out.how;
    EXPECT_EQ(target.typed, c.typed);
    EXPECT_LE(waits, 41) << "the wait for a read is bounded";
    // Holds for the rows that end in typing as well, since the text is put on PRIMARY before
    // Shift+Insert is tried.
    if (c.way == PasteWay::PrimaryShiftInsert) {
      EXPECT_EQ(clipboard.primary, "dictated");
    }
  }
}

// A terminal whose paste is read only after the wait got the text typed: its late read then gets
// nothing, however late it comes, so the text arrives once. One read just as the wait ended was
// pasted, and is not typed.
TEST(TargetPaste, ATerminalThatReadsLateGetsTheTextOnce) {
  using C = x11::PasteChord;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    PasteWay way;
    C chord;
    bool readAsTheWaitEnds;
    seconds late;
  };
  const std::vector<Case> cases{
      {"xterm reads Shift+Insert 2 s late", PasteWay::PrimaryShiftInsert, C::ShiftInsert, false, seconds(2)},
      {"xterm reads Shift+Insert 6 s late", PasteWay::PrimaryShiftInsert, C::ShiftInsert, false, seconds(6)},
      {"xterm reads Shift+Insert a minute late", PasteWay::PrimaryShiftInsert, C::ShiftInsert, false, seconds(60)},
      {"a terminal reads Control+Shift+V 2 s late", PasteWay::ControlShiftV, C::ControlShiftV, false, seconds(2)},
      {"a terminal reads Control+Shift+V 6 s late", PasteWay::ControlShiftV, C::ControlShiftV, false, seconds(6)},
      {"xterm reads as the wait ends", PasteWay::PrimaryShiftInsert, C::ShiftInsert, true, seconds(0)},
      {"a terminal reads as the wait ends", PasteWay::ControlShiftV, C::ControlShiftV, true, seconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingClipboard clipboard;
    PretendTarget target(clipboard);
    // `honours` stays empty, so the chord raises no count when it is posted and the wait runs out
    // without a read.
    target.readsLate = {c.chord};
    // The read falls between the last wait and the refusal. pasteInto has to look at the count
    // once more after withhold, or it would type text that the terminal already has.
    if (c.readAsTheWaitEnds) clipboard.atWithhold = [&target] { target.readLate(); };
    const auto out = pasteInto(c.way, "dictated", target, clipboard, std::chrono::milliseconds(40),
                               [](std::chrono::milliseconds) {});
    EXPECT_TRUE(out.pasted) << out.how;
    // For the rows that read as the wait ended the queue is already empty and this does nothing.
    // For the others the read is tried at now plus `late`, so the refusal must reach more than 60
    // s ahead to pass the longest row.
    target.readLate(c.late);
    // Joining both strings accepts either way of arrival but only one of them: typed and then
    // pasted would give "dictateddictated", and neither would give "".
    EXPECT_EQ(target.typed + target.pasted, "dictated") << "typed: " << target.typed << ", pasted: " << target.pasted;
  }
}

// This program's own main thread would wait for itself: the chord sent counts, at once, but
// only into a text field; with none in focus nothing is sent and the paste did not land.
TEST(TargetPaste, IntoTheProgramsOwnWindowNothingWaitsForARead) {
  struct Case {
    const char* name;
    bool inFront;
    std::function<bool()> takesText;
    OwnWindow own;
    bool pasted;
    size_t chords;
  };
  // An empty `takesText` counts as a text field, so a missing answer does not block the paste.
  // With another program in front the answer is ignored: the last row returns false and still gets
  // OwnWindow::No.
  const std::vector<Case> cases{
      {"a text field in focus", true, [] { return true; }, OwnWindow::TextField, true, 1},
      {"nothing tells the focus", true, {}, OwnWindow::TextField, true, 1},
      {"a page of buttons in focus", true, [] { return false; }, OwnWindow::NoTextField, false, 0},
      {"another program in front", false, [] { return false; }, OwnWindow::No, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingClipboard clipboard;
    PretendTarget target(clipboard);
    // Needed for the last row, where the paste counts because the target reads it; in the
    // program's own window the count plays no part.
    target.honours = {x11::PasteChord::ControlV};
    int waits = 0;
    const auto own = ownWindow(c.inFront, c.takesText);
    EXPECT_EQ(own, c.own);
    const auto out = pasteInto(
        PasteWay::ControlV, "dictated", target, clipboard, std::chrono::milliseconds(400),
        [&waits](std::chrono::milliseconds) { ++waits; }, own);
    EXPECT_EQ(out.pasted, c.pasted) << out.how;
    EXPECT_EQ(target.chords.size(), c.chords);
    if (own != OwnWindow::No) {
      EXPECT_EQ(waits, 0);
    }
  }
}

TEST(TargetPaste, WithoutPrimaryATerminalGetsTheTextTyped) {
  CountingClipboard clipboard;
  clipboard.primaryTaken = false;
  PretendTarget target(clipboard);
  // The target would read Shift+Insert if it came, so a chord sent in spite of the refused offer
  // would paste whatever PRIMARY held before.
  target.honours = {x11::PasteChord::ShiftInsert};
  const auto out = pasteInto(PasteWay::PrimaryShiftInsert, "ls -l", target, clipboard, std::chrono::milliseconds(100),
                             [](std::chrono::milliseconds) {});
  EXPECT_TRUE(out.pasted);
  EXPECT_TRUE(target.chords.empty()) << "no Shift+Insert without our text on PRIMARY";
  EXPECT_EQ(target.typed, "ls -l");
}

TEST(TargetPaste, TheFrontApplicationNeedsNoProcessId) {
  struct Case {
    std::optional<int> pid;
    std::optional<std::string> desktop;
    std::optional<FrontApp> front;
  };
  // A desktop id alone is enough and gives the process id 0; an empty one counts as missing.
  // Terminals share one bundle id, while the last member of FrontApp keeps the desktop id, so
  // "debian-xterm" and "org.gnome.Terminal" can still be told apart.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::string(""), std::nullopt},
      // Tk sets no _NET_WM_PID: its dictations still belong to it.
      {std::nullopt, std::string("tk"), FrontApp{0, std::string("tk"), "tk"}},
      {42, std::nullopt, FrontApp{42, std::nullopt, ""}},
      {42, std::string("debian-xterm"), FrontApp{42, std::string("com.apple.Terminal"), "debian-xterm"}},
      {7, std::string("org.gnome.Terminal"), FrontApp{7, std::string("com.apple.Terminal"), "org.gnome.Terminal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop.value_or("none"));
    EXPECT_EQ(frontAppOf(c.pid, c.desktop), c.front);
  }
}

// A terminal is known as one by its desktop id, and the ones built on xterm still get the text
// through PRIMARY, though they share the terminals' bundle id.
TEST(TargetPaste, XtermsAreTerminalsThatTakePrimary) {
  const std::vector<std::pair<std::string, PasteWay>> cases{
      {"debian-xterm", PasteWay::PrimaryShiftInsert},  {"debian-uxterm", PasteWay::PrimaryShiftInsert},
      {"xterm", PasteWay::PrimaryShiftInsert},         {"uxterm", PasteWay::PrimaryShiftInsert},
      {"org.gnome.Terminal", PasteWay::ControlShiftV}, {"org.mozilla.firefox", PasteWay::ControlV},
  };
  for (const auto& [desktop, way] : cases) {
    SCOPED_TRACE(desktop);
    const auto front = frontAppOf(42, desktop);
    ASSERT_TRUE(front && front->bundleID);
    // The choice has to come from the desktop id: by the bundle id, xterm and GNOME Terminal would
    // look the same and get the same chord.
    EXPECT_EQ(pasteWay(front), way);
    EXPECT_EQ(ClipboardKeeper::targetKind(front->bundleID, false) == ClipboardKeeper::TargetKind::Terminal,
              way != PasteWay::ControlV);
  }
}

// The terminals a Debian desktop offers, known by what their windows say and the desktop entries
// their packages install: none gets Ctrl+V (nor an undo's Ctrl+Z), the ones built on xterm's
// translations take PRIMARY.
TEST(TargetPaste, TheDesktopsTerminalsAreKnownByTheirWindows) {
  struct Case {
    const char* name;
    focus::WindowIdentity window;
    std::string entry;           // the desktop entry's id, empty: the package installs none
    std::string startupWMClass;  // empty: the entry names no window class
    PasteWay way;
  };
  const auto ctrlShiftV = PasteWay::ControlShiftV;
  const auto primary = PasteWay::PrimaryShiftInsert;
  // The xterm and uxterm rows both have "xterm" as the second value of their window and differ
  // only in the third, which their entries repeat as the startup class. For st there is no entry
  // at all, so its window alone must identify it.
  const std::vector<Case> cases = {
      {"GNOME Terminal",
       {"org.gnome.Terminal", "gnome-terminal-server", "Gnome-terminal"},
       "org.gnome.Terminal",
       "",
       ctrlShiftV},
      {"Konsole", {std::nullopt, "konsole", "konsole"}, "org.kde.konsole", "konsole", ctrlShiftV},
      {"Xfce Terminal", {std::nullopt, "xfce4-terminal", "Xfce4-terminal"}, "xfce4-terminal", "", ctrlShiftV},
      {"Tilix", {"com.gexperts.Tilix", "tilix", "Tilix"}, "com.gexperts.Tilix", "", ctrlShiftV},
      {"Terminator", {std::nullopt, "terminator", "Terminator"}, "terminator", "", ctrlShiftV},
      {"Alacritty", {std::nullopt, "Alacritty", "Alacritty"}, "Alacritty", "Alacritty", ctrlShiftV},
      {"kitty", {std::nullopt, "kitty", "kitty"}, "kitty", "", ctrlShiftV},
      {"LXTerminal", {std::nullopt, "lxterminal", "Lxterminal"}, "lxterminal", "", ctrlShiftV},
      {"MATE Terminal", {std::nullopt, "mate-terminal", "Mate-terminal"}, "mate-terminal", "", ctrlShiftV},
      {"QTerminal", {std::nullopt, "qterminal", "qterminal"}, "qterminal", "", ctrlShiftV},
      {"urxvt", {std::nullopt, "urxvt", "URxvt"}, "rxvt-unicode", "", primary},
      {"st", {std::nullopt, "st-256color", "st-256color"}, "", "", primary},
      {"xterm", {std::nullopt, "xterm", "XTerm"}, "debian-xterm", "XTerm", primary},
      {"uxterm", {std::nullopt, "xterm", "UXTerm"}, "debian-uxterm", "UXTerm", primary},
      {"an editor beside them", {std::nullopt, "gedit", "Gedit"}, "org.gnome.gedit", "gedit", PasteWay::ControlV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dorvu::test::TempDir dir;
    // The stream lives only in this block, so the entry is flushed and closed before desktopIdFor
    // looks for it. Without an entry the directory stays empty.
    if (!c.entry.empty()) {
      std::ofstream entry(dir / (c.entry + ".desktop"));
      entry << "[Desktop Entry]\nName=" << c.name << "\nExec=" << c.window.instance << "\n";
      if (!c.startupWMClass.empty()) entry << "StartupWMClass=" << c.startupWMClass << "\n";
    }
    // Only the temporary directory is searched, so the desktop entries installed on the machine
    // that runs the test cannot change the result.
    const auto desktop = focus::desktopIdFor(c.window, {dir.path()});
    ASSERT_TRUE(desktop);
    const auto front = frontAppOf(42, desktop);
    ASSERT_TRUE(front && front->bundleID);
    EXPECT_EQ(pasteWay(front), c.way) << *desktop;
    // Ties the two decisions together: a target is of the terminal kind exactly when it is not
    // pasted into with Control+V. The editor row checks the other side, that an ordinary
    // application is not taken for a terminal.
    EXPECT_EQ(ClipboardKeeper::targetKind(front->bundleID, false) == ClipboardKeeper::TargetKind::Terminal,
              c.way != PasteWay::ControlV)
        << *desktop;
  }
}

}  // namespace
}  // namespace dorvu::dictation::test
