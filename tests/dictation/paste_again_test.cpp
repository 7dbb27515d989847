#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "dictation/paste_again.h"
#include "storage/history_entry.h"
#include "dictation_fakes.h"
#include "platform/focus/electron_apps.h"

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
  std::set<int> gone;              // the programs that quit
  std::set<unsigned long> closed;  // the windows destroyed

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
  bool running(const ExternalWindow& w) override {
    return w.pid > 0 ? !gone.count(w.pid) : w.window && !closed.count(w.window);
  }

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

// Paste Last (key and panel) puts the dictation in as it was delivered, its space included, so
// that the next one does not stick to it.
TEST(PasteAgain, TheLastDictationGoesInAgainWithTheSpaceItWasDeliveredWith) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the character before the caret; nothing: not readable
    bool fromMenu;
    std::string said;
    std::string field;
  };
  const Case cases[] = {
      {"after a letter, by the key", "o", false, "hello world", " hello world hello world hello world"},
      {"caret unknown, by the key", std::nullopt, false, "Hello world.", "Hello world. Hello world. Hello world. "},
      {"caret unknown, from the panel", std::nullopt, true, "Hello world.", "Hello world. Hello world. Hello world. "},
  };
  const std::string once[] = {" hello world", "Hello world. ", "Hello world. "};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PasteWorld w;
    w.field.looks[FlowWorld::kFrontPid].before = c.before;
    w.field.looks[FlowWorld::kFrontPid].caretOffset = c.before ? std::optional(5) : std::nullopt;
    w.parakeet.text = c.said;
    w.dictate(0.8f);
    w.main.advance(1);
    ASSERT_EQ(w.FlowWorld::history.entries.size(), 1u);
    const std::vector<HistoryEntry> newest{w.FlowWorld::history.entries.back()};
    ASSERT_EQ(newest[0].cleanText, c.said) << "the history keeps the text without its space";
    for (int i = 0; i < 2; ++i) {
      w.again.frontChanged(kEditor);
      if (c.fromMenu) w.windows.current = kOurMenu;
      w.again.pasteLastDictation(newest, c.fromMenu);
      w.main.advance(1);
    }
    EXPECT_EQ(w.keys.field, c.field);

    // After a restart the entry is read back from its stored form and keeps its space.
    auto stored = historyEntryFromJson(nlohmann::json::parse(toJson(newest[0]).dump()));
    ASSERT_TRUE(stored);
    PasteWorld later;
    later.again.pasteLastDictation({*stored}, false);
    EXPECT_EQ(later.keys.field, once[&c - cases]) << "after a restart";
  }
  // An entry stored without a space (as earlier versions stored every one) goes in as stored.
  PasteWorld w;
  w.again.pasteLastDictation({entry("raw", "Hej Dorvu.")}, false);
  EXPECT_EQ(w.keys.field, "Hej Dorvu.");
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
      EXPECT_EQ(w.pill.toasts.back().detail, "Click where it should go and press Ctrl + V.");
      EXPECT_EQ(w.pill.toasts.back().symbol, "doc.on.doc");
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
    EXPECT_EQ(w.pill.toasts.back().symbol, "") << "the busy notice has no symbol";
    EXPECT_EQ(w.keys.field, "");
  }
  {
    PasteWorld w;
    w.again.pasteLastDictation({}, true);
    EXPECT_EQ(w.pill.lastTitle(), "Nothing to paste yet");
    EXPECT_EQ(w.pill.toasts.back().symbol, "doc.on.clipboard");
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
    EXPECT_EQ(w.pill.toasts.back().symbol, "doc.on.doc");
    w.again.copyLastDictation(w.history);
    EXPECT_EQ(w.clipboard.text(), "Hej Dorvu.");
    EXPECT_EQ(w.pill.lastTitle(), "Copied");
    EXPECT_EQ(w.pill.toasts.back().seconds, 1.5);
    EXPECT_EQ(w.pill.toasts.back().symbol, "doc.on.doc");
    EXPECT_FALSE(w.pill.toasts.back().tint);
    w.again.pasteLastRawDictation(w.history, false);
    EXPECT_EQ(w.keys.field, "hej dorvu");
  }
  {
    PasteWorld w;  // the paste key could not be sent: the text stays for Ctrl+V
    w.keys.works = false;
    w.again.pasteLastDictation(w.history, false);
    EXPECT_EQ(w.pill.lastTitle(), "Couldn't paste");
    EXPECT_EQ(w.pill.toasts.back().symbol, "doc.on.doc");
    EXPECT_EQ(w.clipboard.text(), "Hej Dorvu.");
  }
}

// A clipboard that refuses the text: a dictation and a paste of the last one say so alike, with
// the failure's mark in orange, for 4 s.
// A clipboard manager reads every new clipboard at once: only the read by the program in front is
// the paste of the last dictation, and one that never reads is told so with the text left to paste.
TEST(PasteAgain, AClipboardManagersReadIsNotTheTargetsPaste) {
  constexpr unsigned long kManagerWindow = 0x1c00003;
  for (const bool targetReads : {false, true}) {
    SCOPED_TRACE(targetReads ? "the target reads after the manager" : "the target never reads");
    PasteWorld w;
    w.clipboard.served = 0;
    w.clipboard.tellsReaders = true;
    w.keys.window = kEditor.window;
    w.keys.atPaste = [&w] { w.clipboard.readBy(kManagerWindow); };
    w.keys.readsLate = !targetReads;
    w.again.pasteLastDictation(w.history, false);
    w.main.advance(ClipboardKeeper::kLateReadWithin + 1);
    const bool toldCouldNot =
        std::ranges::any_of(w.pill.toasts, [](const FakePill::Toast& t) { return t.title == "Couldn't paste"; });
    EXPECT_EQ(toldCouldNot, !targetReads) << w.allLines();
    EXPECT_EQ(w.logged(LogLevel::Info, "Paste Again into Editor: Control+V, read by the target"), targetReads)
        << w.allLines();
    EXPECT_EQ(w.keys.field, targetReads ? "Hej Dorvu." : "");
    EXPECT_EQ(w.clipboard.text(), targetReads ? "user's copy" : "Hej Dorvu.");
    EXPECT_EQ(w.clipboard.servedTo[kManagerWindow], 1u);
  }
}

TEST(PasteAgain, AClipboardThatRefusesTheTextIsToldWithTheFailureMark) {
  struct Case {
    const char* name;
    std::function<void(PasteWorld&)> run;
  };
  const std::vector<Case> cases{
      {"a dictation", [](PasteWorld& w) { w.dictate(0.8f); }},
      {"the last dictation again", [](PasteWorld& w) { w.again.pasteLastDictation(w.history, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteWorld w;
    w.clipboard.writeWorks = false;
    c.run(w);
    w.main.advance(1);
    const auto shown =
        std::ranges::find_if(w.pill.toasts, [](const FakePill::Toast& t) { return t.title == "Couldn't paste"; });
    ASSERT_NE(shown, w.pill.toasts.end()) << w.allLines();
    EXPECT_EQ(shown->detail, "The clipboard could not be written. Please try again.");
    EXPECT_EQ(shown->symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(shown->tint, kFailureTint);
    EXPECT_DOUBLE_EQ(shown->seconds, 4);
  }
}

}  // namespace
}  // namespace dorvu::dictation::test

namespace dorvu::dictation::test {
namespace {

// The process of the window in front, in a /proc of the test's making: its executable lies in a
// folder of its own, with Electron's packed app beside it or not.
std::filesystem::path processOf(const std::filesystem::path& root, int pid, bool electron) {
  namespace fs = std::filesystem;
  const fs::path folder = root / "opt" / "chat";
  fs::create_directories(folder / "resources");
  std::ofstream(folder / "chat") << "";
  if (electron) std::ofstream(folder / "resources" / "app.asar") << "";
  const fs::path proc = root / "proc" / std::to_string(pid);
  fs::create_directories(proc);
  std::ofstream(proc / "stat") << pid << " (chat) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 4242 0 0\n";
  fs::create_symlink(folder / "chat", proc / "exe");
  std::ofstream(proc / "maps") << "";
  return root / "proc";
}

// A program on Electron that no list names reads the clipboard late: after a dictation and after
// Paste Last the user's copy comes back after a web app's 1.0 s, not an ordinary program's 0.4 s.
TEST(PasteAgain, AnElectronProgramThatNoListNamesGetsTheWebAppsGiveBack) {
  for (bool electron : {false, true}) {
    SCOPED_TRACE(electron ? "on Electron" : "an ordinary program");
    FlowWorld w;
    focus::ElectronApps apps(processOf(w.dir.path(), FlowWorld::kFrontPid, electron));
    auto isElectron = [&apps](const FrontApp& app) { return apps.isElectron(app.pid); };
    w.front = FrontApp{FlowWorld::kFrontPid, std::string("org.example.Chat"), "Chat"};
    w.make([&](DictationFlow::Services& s) { s.isElectron = isElectron; });
    FakeWindows windows{w.main};
    windows.current = kEditor;
    PasteAgain again{PasteAgain::Services{w.main,
                                          w.defaults,
                                          {},
                                          *w.flow,
                                          w.keeper,
                                          w.keys,
                                          windows,
                                          [&w] { return w.front; },
                                          w.pill,
                                          kOwnPid,
                                          nullptr,
                                          nullptr,
                                          isElectron}};
    const auto givesBackAfter = [&](const std::string& pasted) {
      w.main.advance(0.5);
      const bool backSoon = w.clipboard.text() != pasted;
      w.main.advance(0.6);
      EXPECT_EQ(w.clipboard.text(), "user's copy");
      return !backSoon;
    };
    w.dictate(0.8f);
    ASSERT_EQ(w.keys.field, " hello world");
    EXPECT_EQ(givesBackAfter(" hello world"), electron);
    w.keys.field.clear();
    again.pasteLastDictation({entry("hello world", "Hello world.")}, false);
    ASSERT_EQ(w.keys.field, "Hello world.");
    EXPECT_EQ(givesBackAfter("Hello world."), electron);
  }
}

}  // namespace
}  // namespace dorvu::dictation::test
