#include <gtest/gtest.h>

#include <set>

#include "dictation/paste_again.h"
#include "dictation_fakes.h"

namespace dorvu::dictation::test {
namespace {

constexpr int kOwnPid = 7;  // FlowWorld's own process

// The window manager: the window in front, and an activation that takes effect after a delay
// on the test's clock, or never.
class FakeWindows final : public WindowFocus {
 public:
  explicit FakeWindows(FakeScheduler& clock) : m_clock(clock) {}
  std::optional<ExternalWindow> current;
  std::optional<double> comesForwardAfter = 0.1;
  std::vector<ExternalWindow> activated;
  std::set<int> gone;

  std::optional<ExternalWindow> front() override {
    if (m_pending && m_clock.now() >= m_pending->first) {
      current = m_pending->second;
      m_pending.reset();
    }
    return current;
  }
  bool activate(const ExternalWindow& w) override {
    activated.push_back(w);
    if (comesForwardAfter) m_pending = {m_clock.now() + *comesForwardAfter, w};
    return true;
  }
  bool running(int pid) override { return !gone.count(pid); }

 private:
  FakeScheduler& m_clock;
  std::optional<std::pair<double, ExternalWindow>> m_pending;
};

const ExternalWindow kEditor{FlowWorld::kFrontPid, 0x400001, "Editor"};
const ExternalWindow kOurMenu{kOwnPid, 0x600001, "dorvu"};

HistoryEntry entry(const std::string& raw, const std::string& clean, std::optional<bool> rewrite = std::nullopt) {
  HistoryEntry e;
  e.id = "entry";
  e.rawText = raw;
  e.cleanText = clean;
  e.rewrite = rewrite;
  return e;
}

struct PasteWorld : FlowWorld {
  FakeWindows windows{main};
  PasteAgain again{PasteAgain::Services{main, defaults,
                                        [this](LogLevel l, const std::string& m) { lines.emplace_back(l, m); }, *flow,
                                        keeper, keys, windows, [this] { return front; }, pill, kOwnPid, nullptr}};
  std::vector<HistoryEntry> history{entry("hej dorvu", "Hej Dorvu.")};
  PasteWorld() { windows.current = kEditor; }
};

TEST(PasteAgainTexts, BeforeCleanupTextLatestTextAndPreview) {
  struct Case {
    HistoryEntry e;
    std::optional<std::string> raw;
  };
  const std::vector<Case> cases = {
      {entry("hej dorvu", "Hej Dorvu."), "hej dorvu"},
      {entry("  Hej Dorvu.\n", "Hej Dorvu."), std::nullopt},  // differs only by blanks and breaks
      {entry("hej", "Hej.", true), std::nullopt},             // a rewrite of a selection
      {entry(" \n ", "Hej."), std::nullopt},
      {entry("Hej Dorvu.\u00a0", "Hej Dorvu."), std::nullopt},  // a no-break space is white space too
      {entry("  um hello  ", "Hello."), "  um hello  "},        // given back as stored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e.rawText);
    EXPECT_EQ(beforeCleanupText(c.e), c.raw);
  }
  EXPECT_EQ(latestDictationText({entry("a", " \n"), entry("b", "older")}), std::nullopt);
  EXPECT_EQ(latestDictationText({}), std::nullopt);
  EXPECT_EQ(latestDictationText({entry("a", "Newest."), entry("b", "Older.")}), "Newest.");

  // 200 characters on three lines (with an empty one between): joined by single spaces, cut at 48.
  const std::string line(66, 'a');
  const std::string text = line + "\n\n" + std::string(66, 'b') + "\n" + std::string(66, 'c');
  EXPECT_EQ(notePreview(text), line.substr(0, 48) + "…");
  EXPECT_EQ(notePreview("  one\n\ntwo  "), "one two");
  // Characters, not bytes: 48 letters å stay whole.
  std::string aring;
  for (int i = 0; i < 50; ++i) aring += "å";
  EXPECT_EQ(notePreview(aring), aring.substr(0, 96) + "…");
  struct Preview {
    std::string text;
    size_t limit;
    std::string shown;
  };
  const Preview previews[] = {
      {"  a\n\n b  ", 10, "a b"},
      {"one \t  two\tthree", 48, "one two three"},  // runs of blanks and tabs become one space
      {"abcdefghijkl", 10, "abcdefghij…"},
      {"\U0001F469\u200D\U0001F469\u200D\U0001F467 family", 1, "\U0001F469\u200D\U0001F469\u200D\U0001F467…"},
  };
  for (const auto& p : previews) EXPECT_EQ(notePreview(p.text, p.limit), p.shown) << p.text;
}

TEST(PasteAgain, FromTheShortcutPastesAtOnceAndTheUndoNoLongerTakesItBack) {
  PasteWorld w;
  w.dictate(0.8f);
  w.main.advance(1);
  ASSERT_TRUE(w.flow->undoWindowOpen());
  w.keys.field.clear();
  w.again.pasteLastDictation(w.history, false);
  EXPECT_EQ(w.keys.field, "Hej Dorvu.");
  EXPECT_TRUE(w.windows.activated.empty());
  EXPECT_FALSE(w.flow->undoWindowOpen());
  EXPECT_EQ(w.again.lastPasteAt(), w.main.now());
  // The clipboard the user had comes back after the paste.
  w.main.advance(5);
  EXPECT_EQ(w.clipboard.text(), "user's copy");
}

TEST(PasteAgain, FromOurMenuTheFocusGoesBackFirstAndThePasteFollowsOnceItIsThere) {
  struct Case {
    std::optional<double> comesForwardAfter;
    bool previousQuit;
    bool pasted;
    std::string warn;
  };
  const std::vector<Case> cases = {
      {0.3, false, true, ""},
      {std::nullopt, false, false, "Paste Again: Editor did not come forward"},
      {0.1, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comesForwardAfter.value_or(-1));
    PasteWorld w;
    w.again.frontChanged(kEditor);
    w.again.frontChanged(kOurMenu);  // our own window never becomes the one to go back to
    ASSERT_EQ(w.again.lastExternal(), kEditor);
    w.windows.current = kOurMenu;
    w.windows.comesForwardAfter = c.comesForwardAfter;
    if (c.previousQuit) w.windows.gone.insert(kEditor.pid);
    w.again.pasteLastDictation(w.history, true);
    EXPECT_EQ(w.keys.field, "");  // never into our own window
    w.main.advance(c.comesForwardAfter ? *c.comesForwardAfter + 0.1 : 1.0);
    if (c.pasted) {
      EXPECT_EQ(w.keys.field, "") << "waits 0.15 s after the window came forward";
      w.main.advance(0.2);
    } else {
      w.main.advance(1.0);
    }
    EXPECT_EQ(w.keys.field, c.pasted ? "Hej Dorvu." : "");
    EXPECT_EQ(w.windows.activated.size(), c.previousQuit ? 0u : 1u);
    if (!c.pasted) {
      EXPECT_EQ(w.pill.lastTitle(), "Copied");
      EXPECT_EQ(w.clipboard.text(), "Hej Dorvu.") << "left for a manual paste";
    }
    if (!c.warn.empty()) {
      EXPECT_TRUE(w.logged(LogLevel::Warn, c.warn)) << w.allLines();
    }
  }
}

TEST(PasteAgain, BusyNothingYetAndCopies) {
  {
    PasteWorld w;  // a dictation being transcribed: only the busy notice
    w.parakeet.hold = true;
    w.dictate(0.8f);
    ASSERT_EQ(w.flow->state(), AppState::Transcribing);
    w.again.pasteLastDictation(w.history, false);
    EXPECT_EQ(w.pill.lastTitle(), "Finish the current dictation first");
    EXPECT_EQ(w.keys.field, "");
  }
  {
    PasteWorld w;
    w.again.pasteLastDictation({}, true);
    EXPECT_EQ(w.pill.lastTitle(), "Nothing to paste yet");
    w.again.copyLastRawDictation({});
    w.again.pasteLastRawDictation({}, false);
    EXPECT_EQ(w.keys.field, "");
    EXPECT_EQ(w.clipboard.text(), "user's copy");
  }
  {
    PasteWorld w;
    w.again.copyLastRawDictation(w.history);
    EXPECT_EQ(w.clipboard.text(), "hej dorvu");
    EXPECT_EQ(w.pill.toasts.back().title, "Copied, before cleanup");
    EXPECT_EQ(w.pill.toasts.back().detail, "hej dorvu");
    w.again.copyLastDictation(w.history);
    EXPECT_EQ(w.clipboard.text(), "Hej Dorvu.");
    EXPECT_EQ(w.pill.lastTitle(), "Copied");
    w.again.pasteLastRawDictation(w.history, false);
    EXPECT_EQ(w.keys.field, "hej dorvu");
  }
  {
    PasteWorld w;  // the paste key could not be sent: the text stays for Ctrl+V
    w.keys.works = false;
    w.again.pasteLastDictation(w.history, false);
    EXPECT_EQ(w.pill.lastTitle(), "Couldn't paste");
    EXPECT_EQ(w.clipboard.text(), "Hej Dorvu.");
  }
}

}  // namespace
}  // namespace dorvu::dictation::test
