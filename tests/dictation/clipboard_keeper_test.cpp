/*
 * Drives ClipboardKeeper and PasteboardSnapshot against a fake clipboard and a scheduler whose
 * time moves only when a test advances it. A loan runs through the same path in each keeper test:
 * the user's clipboard is copied on an executor, the dictation is written over it, the paste
 * callback runs, and the plan is told to the borrower. A Restore plan then brings the copy back
 * after a delay, unless something newer is on the clipboard; a Leave plan keeps the dictation
 * there, though one waiting for a manual paste still ends. The snapshot tests cover what is copied
 * and in which order it is written.
 */
#include <gtest/gtest.h>

#include "dictation_fakes.h"

namespace dorvu::dictation::test {
namespace {

using K = ClipboardKeeper;

// Far enough off that no copy of a fake clipboard runs out of time.
x11::Clipboard::Deadline later() { return std::chrono::steady_clock::now() + std::chrono::hours(1); }

// The keeper holds on to the members above it and its log sink captures this, so keeper stays the
// last member (destroyed first, while the others still live) and a world must not be copied or
// moved after it is built.
struct KeeperWorld {
  FakeScheduler main;
  FakeClipboard clipboard;
  InlineExecutor snapshots;
  std::vector<std::string> lines;
  K keeper{clipboard, main, snapshots, [this](LogLevel, const std::string& s) { lines.push_back(s); }};
  bool logged(const std::string& part) const {
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // A borrow whose copy of the clipboard is made at once, as the fake answers at once.
  K::Result lent(const std::string& text, K::TargetKind kind, bool leave, bool secure, bool manual,
                 std::function<bool()> paste) {
    // The callback writes to this local by reference, so lent suits only loans told before borrow
    // returns. Tests that hold the copy back or await a late read call borrow themselves, with
    // variables that outlive the wait.
    std::optional<K::Result> out;
    // leave and kind change places here: borrow takes the setting before the target kind, lent the
    // other way round.
    keeper.borrow(text, leave, kind, secure, manual, std::move(paste), [&](const K::Result& r) { out = r; });
    EXPECT_TRUE(out) << "the loan is told once the clipboard was copied";
    return out ? *out : K::Result{Uuid::random(), K::Leave{K::LeaveReason::WriteFailed}};
  }
  K::Result pasted(K::TargetKind kind = K::TargetKind::Ordinary, bool leave = false, bool secure = false) {
    return lent("dictated", kind, leave, secure, false, [] { return true; });
  }
  // With manual set and no paste callback the loan gets Leave{PasteNotPosted}, yet the user's
  // clipboard is still owed and comes back later.
  K::Result waitsForPaste(const std::string& text = "dictated") {
    return lent(text, K::TargetKind::Ordinary, false, false, true, nullptr);
  }
};

TEST(ClipboardKeeper, TargetKindsAndTheirReadDelays) {
  struct Case {
    std::optional<std::string> id;
    bool electron;
    K::TargetKind kind;
    double delay;
  };
  // The electron flag lifts an unknown or absent id from Ordinary to WebApp, while a known one
  // such as com.microsoft.VSCode is a WebApp without it. The 0 for RemoteScreen is no instant
  // give-back: such a target gets a Leave plan with ReadsTooLate.
  const std::vector<Case> cases{
      {std::nullopt, false, K::TargetKind::Ordinary, 0.4},
      {std::nullopt, true, K::TargetKind::WebApp, 1.0},
      {"org.mozilla.firefox", false, K::TargetKind::Browser, 0.8},
      {"com.microsoft.VSCode", false, K::TargetKind::WebApp, 1.0},
      {"org.example.Chat", true, K::TargetKind::WebApp, 1.0},
      {"org.gnome.Terminal", false, K::TargetKind::Terminal, 0.8},
      // Window classes and desktop ids come in any case; Debian names xterm's entry its own way.
      {"XTerm", false, K::TargetKind::Terminal, 0.8},
      {"debian-xterm", false, K::TargetKind::Terminal, 0.8},
      {"Debian-UXTerm", false, K::TargetKind::Terminal, 0.8},
      {"alacritty", false, K::TargetKind::Terminal, 0.8},
      {"Firefox", false, K::TargetKind::Browser, 0.8},
      {"ORG.REMMINA.REMMINA", false, K::TargetKind::RemoteScreen, 0},
      {"tk", false, K::TargetKind::Ordinary, 0.4},
      {"com.parallels.desktop.console", false, K::TargetKind::RemoteScreen, 0},
      {"org.remmina.Remmina", false, K::TargetKind::RemoteScreen, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("none"));
    EXPECT_EQ(K::targetKind(c.id, c.electron), c.kind);
    EXPECT_EQ(K::readDelay(c.kind), c.delay);
  }
}

TEST(ClipboardKeeper, GiveBackAfterTheKindsDelayMarksTheDictationAndSetsCameBack) {
  for (auto [kind, delay] : {std::pair{K::TargetKind::Ordinary, 0.4},
                             {K::TargetKind::Browser, 0.8},
                             {K::TargetKind::WebApp, 1.0},
                             {K::TargetKind::Terminal, 0.8}}) {
    KeeperWorld w;
    w.clipboard.userCopies("mine");
    auto [id, plan] = w.pasted(kind);
    EXPECT_EQ(plan, K::Plan{K::Restore{delay}});
    EXPECT_EQ(w.clipboard.text(), "dictated");
    EXPECT_TRUE(w.clipboard.has(x11::kConcealedTarget));  // clipboard histories skip it
    // Brackets the delay from both sides: for Ordinary the clock stands at 0.39 s, with the
    // dictation still there, then at 0.41 s, with the user's copy back.
    w.main.advance(delay - 0.01);
    EXPECT_EQ(w.clipboard.text(), "dictated");
    w.main.advance(0.02);
    EXPECT_EQ(w.clipboard.text(), "mine");
    // The give-back is no new copy for the clipboard histories either.
    EXPECT_TRUE(w.clipboard.has(x11::kConcealedTarget));
    // This second marker tells a give-back from a password manager's copy, which carries the
    // concealed marker alone and would get a Leave plan at the next dictation.
    EXPECT_TRUE(w.clipboard.has(x11::kGivenBackTarget));
    ASSERT_TRUE(w.keeper.cameBack());
    EXPECT_EQ(w.keeper.cameBack()->first, id);
    // The count noted at the give-back equals the clipboard's present one, so the clipboard has
    // not changed since the keeper wrote it.
    EXPECT_EQ(w.keeper.cameBack()->second, w.clipboard.count);
  }
}

TEST(ClipboardKeeper, AClipboardChangedMeanwhileIsLeftAlone) {
  KeeperWorld w;
  w.clipboard.userCopies("mine");
  w.pasted();
  // This copy falls within the 0.4 s delay, so the give-back finds a clipboard the keeper did not
  // write last and must not put "mine" over it.
  w.clipboard.userCopies("copied during the delay");
  w.main.advance(1);
  EXPECT_EQ(w.clipboard.text(), "copied during the delay");
  EXPECT_TRUE(w.logged("clipboard changed since Dorvu wrote it, left alone (after the paste)"));
  EXPECT_FALSE(w.keeper.cameBack());
}

TEST(ClipboardKeeper, LeavePlansByClipboardAndSetting) {
  struct Case {
    std::string name;
    std::function<void(FakeClipboard&)> before;
    K::TargetKind kind;
    bool leaveSetting;
    K::LeaveReason reason;
    bool marked;
  };
  // The concealed marker without the given-back one is what makes this a password. Its value does
  // not decide: the snapshot test below uses other bytes and is answered the same.
  auto password = [](FakeClipboard& c) {
    c.userCopies("hunter2");
    c.formats.emplace_back(x11::kConcealedTarget, x11::Bytes{'s', 'e', 'c', 'r', 'e', 't'});
  };
  auto plain = [](FakeClipboard& c) { c.userCopies("mine"); };
  auto unreadable = [](FakeClipboard& c) { c.answers = false; };
  const std::vector<Case> cases{
      {"remote screen", plain, K::TargetKind::RemoteScreen, false, K::LeaveReason::ReadsTooLate, false},
      {"password manager's copy", password, K::TargetKind::Ordinary, false, K::LeaveReason::PasswordOnClipboard, false},
      {"setting leaves it", plain, K::TargetKind::Ordinary, true, K::LeaveReason::SettingOff, false},
      {"unreadable", unreadable, K::TargetKind::Ordinary, false, K::LeaveReason::ClipboardUnreadable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperWorld w;
    c.before(w.clipboard);
    w.clipboard.answers = c.name != "unreadable";
    auto [id, plan] = w.pasted(c.kind, c.leaveSetting);
    EXPECT_EQ(plan, K::Plan{K::Leave{c.reason}});
    // A dictation that stays has to look like a normal copy, so the marker that makes clipboard
    // histories skip it must be absent.
    EXPECT_EQ(w.clipboard.has(x11::kConcealedTarget), c.marked);
    ASSERT_TRUE(w.keeper.current());
    EXPECT_EQ(w.keeper.current()->state, K::Borrow::State::Kept);
    // Leaving the dictation because of the setting is not logged; the other three reasons are.
    EXPECT_EQ(w.logged(K::text(c.reason)), c.reason != K::LeaveReason::SettingOff);
    // 60 s is beyond the longest read delay (1.0 s) and the 30 s wait for a manual paste, so a
    // give-back scheduled by mistake would have run by now.
    w.main.advance(60);
    EXPECT_EQ(w.clipboard.text(), "dictated");
  }
}

TEST(ClipboardKeeper, PasteNotPostedWaitsThirtySecondsUndoGivesBackEarlier) {
  KeeperWorld w;
  w.clipboard.userCopies("mine");
  auto [id, plan] = w.waitsForPaste();
  EXPECT_EQ(plan, K::Plan{K::Leave{K::LeaveReason::PasteNotPosted}});
  EXPECT_FALSE(w.clipboard.has(x11::kConcealedTarget));  // rewritten as a normal copy
  EXPECT_TRUE(w.logged("for 30 s"));
  w.main.advance(29);
  EXPECT_EQ(w.clipboard.text(), "dictated");
  w.keeper.dictationUndone(id);
  // The clock reaches 29.41 s, short of the 30 s wait, so it is the undo that brings the clipboard
  // back and not the timer.
  w.main.advance(0.41);
  EXPECT_EQ(w.clipboard.text(), "mine");
}

// Only a loan that waits for the user's own paste is told as waiting, from its borrow until it
// is given back, whichever way that comes; a second one taking over the first is no change.
TEST(ClipboardKeeper, AWaitingLoanIsToldFromItsBorrowUntilItComesBack) {
  struct Case {
    const char* name;
    std::function<void(KeeperWorld&, const Uuid&)> ends;
  };
  const std::vector<Case> cases{
      {"its 30 s run out", [](KeeperWorld& w, const Uuid&) { w.main.advance(30.1); }},
      {"before the computer sleeps",
       [](KeeperWorld& w, const Uuid&) { w.keeper.giveBackWaiting("before the computer sleeps"); }},
      {"undone",
       [](KeeperWorld& w, const Uuid& id) {
         // An undo schedules its give-back instead of making it at once, so the clock has to move
         // before the loan ends; the other endings below need no advance.
         w.keeper.dictationUndone(id);
         w.main.advance(0.41);
       }},
      {"before quitting", [](KeeperWorld& w, const Uuid&) { w.keeper.giveBackBeforeQuitting(std::nullopt); }},
      {"a copy put on the clipboard", [](KeeperWorld& w, const Uuid&) { w.keeper.put("copied"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperWorld w;
    std::vector<bool> told;
    w.keeper.onWaitingChanged = [&](bool waiting) { told.push_back(waiting); };
    w.clipboard.userCopies("mine");
    w.pasted();
    EXPECT_TRUE(told.empty()) << "a pasted dictation comes back by itself, at once";
    // Lets the pasted loan's 0.4 s run out, so that the waiting loan starts from a clipboard
    // already given back.
    w.main.advance(1);
    w.waitsForPaste();
    EXPECT_EQ(told, std::vector<bool>{true});
    // The second loan's id is the one to undo, as it has taken over what the first owed.
    const Uuid id = w.waitsForPaste("dictated again").id;
    EXPECT_EQ(told, std::vector<bool>{true}) << "the second loan waits on where the first did";
    EXPECT_TRUE(w.keeper.waiting());
    c.ends(w, id);
    // One false for two loans: the first must not report its own end when the second replaces it.
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_FALSE(w.keeper.waiting());
  }
  // A keeper that ends while a loan waits tells that nothing waits any more.
  std::vector<bool> told;
  {
    // The world sits in an inner block and told outside it, because the keeper's destructor still
    // calls onWaitingChanged.
    KeeperWorld w;
    w.keeper.onWaitingChanged = [&](bool waiting) { told.push_back(waiting); };
    w.clipboard.userCopies("mine");
    w.waitsForPaste();
  }
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

// The copy of the clipboard is made elsewhere: until it is in, nothing is written or pasted, and a
// second borrow waits behind the first, then takes over the clipboard the first one owes.
TEST(ClipboardKeeper, ABorrowWaitsForItsCopyOfTheClipboardAndTheNextOneFollowsIt) {
  KeeperWorld w;
  w.clipboard.userCopies("mine");
  // Holds the work handed to the executor until release, which stands for a copy still under way.
  w.snapshots.holding = true;
  std::vector<std::string> events;
  auto borrow = [&](const std::string& text) {
    w.keeper.borrow(
        text, false, K::TargetKind::Ordinary, false, false,
        [&, text] {
          events.push_back("paste " + text + " over " + w.clipboard.text());
          return true;
        },
        [&, text](const K::Result& r) {
          events.push_back("lent " + text);
          EXPECT_EQ(r.plan, K::Plan{K::Restore{0.4}});
        });
  };
  borrow("first");
  borrow("second");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(w.clipboard.text(), "mine");
  // Not even a read is made on the caller's side; all reading of the clipboard belongs to the
  // executor's job.
  EXPECT_EQ(w.clipboard.reads, 0);
  w.snapshots.release();
  // Each paste sees its own text on the clipboard, so the write comes before the paste, and the
  // first loan is told before the second one writes.
  EXPECT_EQ(events, (std::vector<std::string>{"paste first over first", "lent first", "paste second over second",
                                              "lent second"}));
  // The second loan began while the clipboard held "first". That "mine" returns shows it took over
  // the first loan's copy instead of giving back a dictation.
  w.main.advance(0.5);
  EXPECT_EQ(w.clipboard.text(), "mine");
}

// A clipboard given back carries the password managers' marker, for the clipboard histories; the
// next dictation still takes it for the user's own clipboard, gives it back again, and marks it
// once.
// While a target has not read its paste yet, the user's clipboard is owed: it comes back at
// quitting, and the next dictation waits for the read before it borrows the clipboard.
TEST(ClipboardKeeper, WhileATargetHasNotReadItsPasteTheClipboardIsOwedAndTheNextBorrowWaits) {
  KeeperWorld w;
  w.clipboard.userCopies("mine");
  bool read = false;
  std::vector<std::string> events;
  // The paste reports neither success nor failure but hands over a question, which the keeper asks
  // again until it is answered yes or the time is up.
  auto lateReader = [&] { return PasteSent::awaitingRead([&read] { return read; }); };
  w.keeper.borrow("first", false, K::TargetKind::Ordinary, false, false, lateReader, [&](const K::Result& r) {
    events.push_back("lent first");
    EXPECT_EQ(r.plan, K::Plan{K::Restore{0.4}});
  });
  w.keeper.borrow(
      "second", false, K::TargetKind::Ordinary, false, false, [] { return true; },
      [&](const K::Result&) { events.push_back("lent second"); });
  EXPECT_TRUE(events.empty()) << "told before the target read";
  // 2 s is well past the 0.4 s read delay: the delay must start at the read, or a slow target
  // would be given the user's old clipboard.
  w.main.advance(2);
  EXPECT_EQ(w.clipboard.text(), "first");
  read = true;
  // One polling interval and a little more, enough for the keeper to ask again and see the read.
  // The second borrow then goes ahead in the same step.
  w.main.advance(K::kLateReadEvery + 0.01);
  EXPECT_EQ(events, (std::vector<std::string>{"lent first", "lent second"}));
  w.main.advance(0.41);
  EXPECT_EQ(w.clipboard.text(), "mine") << "the second loan gives back what the user had before the first";

  KeeperWorld quitting;
  quitting.clipboard.userCopies("mine");
  bool told = false;
  quitting.keeper.borrow(
      "dictated", false, K::TargetKind::Ordinary, false, false,
      [] { return PasteSent::awaitingRead([] { return false; }); },
      [&](const K::Result& r) {
        told = true;
        EXPECT_EQ(r.plan, K::Plan{K::Leave{K::LeaveReason::PasteNotPosted}});
      });
  quitting.main.advance(1);
  quitting.keeper.giveBackBeforeQuitting(std::nullopt);
  EXPECT_EQ(quitting.clipboard.text(), "mine");
  // Runs the late-read wait to its end after the quit. The borrower is still told, with
  // PasteNotPosted, but this must not write the dictation again or start a new wait.
  quitting.main.advance(K::kLateReadWithin);
  EXPECT_TRUE(told);
  EXPECT_EQ(quitting.clipboard.text(), "mine") << "a loan ended meanwhile is not made again";
}

// The user copies something while the target has still not read the paste: that copy is the
// newest and stays, whether the target then reads or never does.
TEST(ClipboardKeeper, ACopyMadeWhileThePasteIsAwaitedIsNeitherOverwrittenNorTakenBack) {
  for (const bool readsAtLast : {false, true}) {
    SCOPED_TRACE(readsAtLast ? "the target reads at 2 s" : "the target never reads");
    KeeperWorld w;
    w.clipboard.userCopies("before");
    bool read = false;
    std::optional<K::Result> out;
    w.keeper.borrow(
        "dictated", false, K::TargetKind::Ordinary, false, false,
        [&] { return PasteSent::awaitingRead([&read] { return read; }); }, [&](const K::Result& r) { out = r; });
    w.main.advance(1);
    w.clipboard.userCopies("newer");
    // The user's copy is made at 1 s and the target's read, in the second run, is seen after 2 s,
    // so a successful paste also meets a clipboard that has moved on.
    w.main.advance(1);
    read = readsAtLast;
    w.main.advance(K::kLateReadWithin);
    ASSERT_TRUE(out);
    EXPECT_EQ(w.clipboard.text(), "newer") << "the dictation was written over the user's newer copy";
    EXPECT_EQ(w.keeper.dictationOnClipboard(out->id), false);
    EXPECT_FALSE(w.keeper.waiting()) << "nothing waits to come back over the newer copy";
    w.main.advance(K::kManualPasteWait + 1);
    EXPECT_EQ(w.clipboard.text(), "newer") << "the copy from before the dictation came back over the newer one";
    // The text stops at the parenthesis, so the check leaves open at which step the keeper noticed
    // the change.
    EXPECT_TRUE(w.logged("clipboard changed since Dorvu wrote it, left alone (")) << ::testing::PrintToString(w.lines);
  }
}

TEST(ClipboardKeeper, AGivenBackClipboardIsTheUsersOwnAtTheNextDictation) {
  KeeperWorld w;
  w.clipboard.userCopies("mine");
  w.clipboard.formats.emplace_back("text/html", x11::Bytes{'<', 'i', '>'});
  // From the second round on, the copy taken includes both markers. The plan must still be
  // Restore, and the list below must keep exactly four targets: markers saved with the copy and
  // added again would show up twice.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto [id, plan] = w.pasted();
    EXPECT_EQ(plan, K::Plan{K::Restore{0.4}});
    w.main.advance(0.5);
    EXPECT_EQ(w.clipboard.text(), "mine");
    std::vector<std::string> targets;
    for (const auto& f : w.clipboard.formats) targets.push_back(f.first);
    EXPECT_EQ(targets,
              (std::vector<std::string>{"UTF8_STRING", "text/html", x11::kConcealedTarget, x11::kGivenBackTarget}));
  }
}

TEST(ClipboardKeeper, SecondDictationTakesOverTheFirstLoansSnapshot) {
  KeeperWorld w;
  w.clipboard.userCopies("mine");
  w.pasted();
  // 0.1 s is within the first loan's 0.4 s, so the clipboard still holds the dictation. A fresh
  // copy taken now would later give back "dictated".
  w.main.advance(0.1);
  w.pasted();
  w.main.advance(1);
  EXPECT_EQ(w.clipboard.text(), "mine");
}

TEST(ClipboardKeeper, WriteFailureGivesTheSnapshotBackAndSettles) {
  KeeperWorld w;
  w.clipboard.userCopies("mine");
  w.clipboard.writeWorks = false;
  auto [id, plan] = w.pasted();
  EXPECT_EQ(plan, K::Plan{K::Leave{K::LeaveReason::WriteFailed}});
  EXPECT_TRUE(w.logged("writing the dictation to the clipboard failed"));
  // Settled, not Kept: the dictation did not reach the clipboard, so there is no loan left to end.
  EXPECT_EQ(w.keeper.current()->state, K::Borrow::State::Settled);
}

TEST(ClipboardKeeper, EmptyClipboardIsClearedAgainAndSecureOverUnreadableIsCleared) {
  {
    KeeperWorld w;
    // An empty clipboard is a state to give back like any other: Restore here means clearing, and
    // as no content returns, cameBack stays empty.
    w.clipboard.formats.clear();
    auto [id, plan] = w.pasted();
    EXPECT_EQ(plan, K::Plan{K::Restore{0.4}});
    w.main.advance(0.5);
    EXPECT_TRUE(w.clipboard.formats.empty());
    EXPECT_FALSE(w.keeper.cameBack());
  }
  {
    KeeperWorld w;
    w.clipboard.answers = false;
    // An unreadable clipboard normally means Leave, since there is nothing to give back. For
    // secure text the plan is Restore all the same, and it ends in a cleared clipboard.
    auto [id, plan] = w.pasted(K::TargetKind::Ordinary, false, /*secure=*/true);
    EXPECT_EQ(plan, K::Plan{K::Restore{0.4}});
    w.main.advance(0.5);
    EXPECT_TRUE(w.clipboard.formats.empty());  // the dictated secret does not stay
  }
}

TEST(ClipboardKeeper, PutSettlesSoTheScheduledGiveBackDoesNothing) {
  KeeperWorld w;
  w.clipboard.userCopies("mine");
  w.pasted();
  // The put comes before the 0.4 s are over. It ends the loan, so the timer still pending must
  // find nothing to give back.
  w.keeper.put("copied again");
  w.main.advance(1);
  EXPECT_EQ(w.clipboard.text(), "copied again");
}

TEST(ClipboardKeeper, AfterDictatingReadsOnlyTheExactValue) {
  dorvu::test::TempDir dir;
  UserDefaults d{dir / "s.json", {}};
  EXPECT_EQ(afterDictating(d), AfterDictating::KeepClipboard);
  // The trailing space is deliberate: the value is not trimmed, and anything unknown counts as
  // KeepClipboard, just as a missing setting does.
  d.set("afterDictating", "leaveDictation ");
  EXPECT_EQ(afterDictating(d), AfterDictating::KeepClipboard);
  d.set("afterDictating", "leaveDictation");
  EXPECT_EQ(afterDictating(d), AfterDictating::LeaveDictation);
}

// A clipboard offering formats of given sizes.
FakeClipboard sized(const std::vector<std::pair<std::string, size_t>>& formats) {
  FakeClipboard c;
  c.formats.clear();
  for (auto& [t, n] : formats) c.formats.emplace_back(t, x11::Bytes(n, 'x'));
  return c;
}

TEST(PasteboardSnapshot, SizeLimitsAndBudget) {
  constexpr size_t MiB = 1 << 20;
  {
    auto c = sized({{"UTF8_STRING", 5 * MiB}, {"text/rtf", 1000}});
    // The plain text is over its own limit and is dropped alone; the small rich text beside it is
    // kept, and leftSomethingOut records the loss.
    auto s = PasteboardSnapshot::capture(c, later());
    EXPECT_TRUE(s.leftSomethingOut);
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_FALSE(s.items[0].count("UTF8_STRING"));
    EXPECT_TRUE(s.items[0].count("text/rtf"));
  }
  {
    auto c = sized({{"UTF8_STRING", PasteboardSnapshot::kPlainLimit}});
    auto s = PasteboardSnapshot::capture(c, later());
    // The limit is inclusive: text of exactly kPlainLimit bytes is still copied.
    EXPECT_FALSE(s.leftSomethingOut);
    EXPECT_TRUE(s.items.at(0).count("UTF8_STRING"));
  }
  {
    // 1 MiB rich, then two images: 30 MiB fits, 20 MiB does not (17 MiB left).
    auto c =
        sized({{"text/html", MiB}, {"image/png", 30 * MiB}, {"image/jpeg", 20 * MiB}, {"application/x-small", 10}});
    auto s = PasteboardSnapshot::capture(c, later());
    EXPECT_TRUE(s.leftSomethingOut);
    EXPECT_TRUE(s.items.at(0).count("image/png"));
    EXPECT_FALSE(s.items.at(0).count("image/jpeg"));
    // Its 10 bytes would fit in the 17 MiB left, but the first format over the budget stops the
    // pass, so what follows it in the offered order is left out whatever its size.
    EXPECT_FALSE(s.items.at(0).count("application/x-small"));  // the pass ended
  }
  {
    // A rich datum over the budget ends the rich pass; the other pass still runs.
    auto c = sized({{"text/rtf", 1000}, {"text/richtext", 60 * MiB}, {"text/html", 10}, {"image/png", 100}});
    auto s = PasteboardSnapshot::capture(c, later());
    EXPECT_TRUE(s.items.at(0).count("text/rtf"));
    EXPECT_FALSE(s.items.at(0).count("text/html"));
    EXPECT_TRUE(s.items.at(0).count("image/png"));
  }
}

TEST(PasteboardSnapshot, EmptyUnansweredSecretAndWriteOrder) {
  FakeClipboard c;
  c.formats.clear();
  auto empty = PasteboardSnapshot::capture(c, later());
  EXPECT_TRUE(empty.sourceWasEmpty);
  c.userCopies("x");
  // Restoring the copy of an empty clipboard succeeds by clearing what is there now.
  EXPECT_TRUE(empty.restore(c));
  EXPECT_TRUE(c.formats.empty());

  c.answers = false;
  auto none = PasteboardSnapshot::capture(c, later());
  // A clipboard that did not answer must not pass for an empty one: restoring it would then wipe
  // the content. Here restore returns false and "kept" stays.
  EXPECT_FALSE(none.sourceWasEmpty || none.isSecret || none.leftSomethingOut);
  c.answers = true;
  c.userCopies("kept");
  EXPECT_FALSE(none.restore(c));
  EXPECT_EQ(c.text(), "kept");

  c.formats.emplace_back(x11::kConcealedTarget, x11::Bytes{'s'});
  EXPECT_TRUE(PasteboardSnapshot::capture(c, later()).isSecret);

  // The map sorts by name, which puts application/a and image/png ahead of the text formats and
  // html ahead of rtf. The expected order (plain, rtf, html, others, images) therefore has to come
  // from orderedTypes itself.
  std::map<std::string, x11::Bytes> item{
      {"image/png", {}}, {"text/html", {}}, {"UTF8_STRING", {}}, {"application/a", {}}, {"text/rtf", {}}};
  EXPECT_EQ(PasteboardSnapshot::orderedTypes(item),
            (std::vector<std::string>{"UTF8_STRING", "text/rtf", "text/html", "application/a", "image/png"}));
}

}  // namespace
}  // namespace dorvu::dictation::test
