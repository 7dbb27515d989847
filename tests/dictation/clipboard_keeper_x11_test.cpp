// The clipboard lent for a paste on a private X display, with its owner a client of the test's
// own: an owner that stops answering costs one deadline for the whole copy, off the scheduler's
// thread, and its clipboard is then left to the dictation; one that answers gets its clipboard
// back marked so that clipboard histories do not record it again.
#include <gtest/gtest.h>

// Before the X11 headers, whose macros (None, Success) clash with names in it.
#include "dictation/target_paste.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "dictation/clipboard_keeper.h"
#include "dictation/run_loop.h"
#include "platform/serial_queue.h"
#include "platform/x11/primary_selection.h"
#include "platform/x11/x11_clipboard.h"

#include "support/selection_owner.h"

namespace dorvu::dictation {
namespace {

using K = ClipboardKeeper;

using Owner = test::SelectionOwner;

const std::vector<std::pair<std::string, std::string>> kSixFormats{
    {"UTF8_STRING", "copied earlier"}, {"text/plain", "copied earlier"},    {"text/html", "<b>copied</b> earlier"},
    {"text/rtf", "{\\rtf1 copied}"},   {"image/png", std::string(64, 'p')}, {"application/x-office", "office"}};

struct Lent {
  K::Plan plan;
  bool schedulerRanMeanwhile = false;
};

// Borrows on the scheduler's thread, and notes whether work posted after the borrow ran there
// before the loan was told.
Lent borrowOn(RunLoop& main, K& keeper) {
  std::promise<Lent> told;
  auto ranMeanwhile = std::make_shared<std::atomic<bool>>(false);
  main.sync([&] {
    keeper.borrow(
        "dictated", false, K::TargetKind::Ordinary, false, false, [] { return true; },
        [&told, ranMeanwhile](const K::Result& r) {
          told.set_value(Lent{r.plan, *ranMeanwhile});
        });
    main.post([ranMeanwhile] { *ranMeanwhile = true; });
  });
  auto answer = told.get_future();
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return answer.get();
}

TEST(ClipboardKeeperOnX11, AnOwnerThatStopsAnsweringCostsOneDeadlineOffTheSchedulersThread) {
  struct Case {
    const char* name;
    Owner::Answers answers;
    int dataRequests;  // what the copy asked of the owner before it gave up
  };
  const std::vector<Case> cases{
      {"stopped altogether", Owner::Answers::Nothing, 0},
      {"answers its formats, then nothing", Owner::Answers::FormatsOnly, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunLoop main;
    SerialQueue snapshots("test.clipboard-snapshot");
    auto clipboard = x11::X11Clipboard::open();
    ASSERT_TRUE(clipboard) << "no X display";
    Owner owner("CLIPBOARD", kSixFormats, c.answers);
    ASSERT_TRUE(owner.connected());
    std::mutex linesLock;
    std::vector<std::string> lines;
    K keeper(**clipboard, main, snapshots, [&](LogLevel, const std::string& l) {
      std::lock_guard g(linesLock);
      lines.push_back(l);
    });

    const Lent lent = borrowOn(main, keeper);
    EXPECT_TRUE(lent.schedulerRanMeanwhile) << "the copy held the scheduler's thread";
    EXPECT_EQ(lent.plan, K::Plan{K::Leave{K::LeaveReason::ClipboardUnreadable}});
    EXPECT_EQ(owner.formatListRequests(), 1);
    // One deadline for the copy: the formats after the first unanswered one are not waited for.
    EXPECT_EQ(owner.dataRequests(), c.dataRequests);
    // The dictation took the clipboard, and it stays there.
    auto reader = x11::X11Clipboard::open();
    ASSERT_TRUE(reader);
    const auto text = (*reader)->read("UTF8_STRING");
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text->begin(), text->end()), "dictated");
    main.sync([&] { keeper.giveBackBeforeQuitting(std::nullopt); });
    std::lock_guard g(linesLock);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "ClipboardKeeper: dictation left on the clipboard, " + K::text(K::LeaveReason::ClipboardUnreadable)),
        lines.end());
  }
}

// The program quits while the copy waits on an owner that stopped: the keeper goes at once, its
// borrow is never told (the delivery it would tell is gone as well), nothing is written over the
// owner's clipboard, and the copy's queue ends by the deadline without touching the keeper.
TEST(ClipboardKeeperOnX11, AKeeperThatGoesWhileItCopiesIsNeverToldAndWritesNothing) {
  RunLoop main;
  auto clipboard = x11::X11Clipboard::open();
  ASSERT_TRUE(clipboard) << "no X display";
  Owner owner("CLIPBOARD", kSixFormats, Owner::Answers::Nothing);
  ASSERT_TRUE(owner.connected());
  const uint64_t before = (*clipboard)->changeCount();
  auto snapshots = std::make_unique<SerialQueue>("test.clipboard-snapshot");
  auto keeper = std::make_unique<K>(**clipboard, main, *snapshots, LogSink{});
  std::atomic<bool> told{false};
  std::atomic<bool> pasted{false};
  main.sync([&] {
    keeper->borrow(
        "dictated", false, K::TargetKind::Ordinary, false, false,
        [&pasted] {
          pasted = true;
          return true;
        },
        [&told](const K::Result&) { told = true; });
  });
  // The copy is under way once the owner has been asked for its formats.
  const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (owner.formatListRequests() == 0 && std::chrono::steady_clock::now() < asked) std::this_thread::yield();
  ASSERT_EQ(owner.formatListRequests(), 1) << "the copy never asked the owner";
  main.sync([&] { keeper.reset(); });
  snapshots.reset();  // what the copy posts back finds no keeper
  main.sync([] {});
  EXPECT_FALSE(told) << "a keeper that was gone told its borrow";
  EXPECT_FALSE(pasted) << "a paste was sent for a keeper that was gone";
  EXPECT_EQ((*clipboard)->changeCount(), before) << "the dictation was written after the keeper went";
}

TEST(ClipboardKeeperOnX11, AnAnsweringOwnersClipboardComesBackMarkedForClipboardHistories) {
  RunLoop main;
  SerialQueue snapshots("test.clipboard-snapshot");
  auto clipboard = x11::X11Clipboard::open();
  ASSERT_TRUE(clipboard) << "no X display";
  Owner owner("CLIPBOARD", kSixFormats, Owner::Answers::Everything);
  ASSERT_TRUE(owner.connected());
  K keeper(**clipboard, main, snapshots, {});
  const Lent lent = borrowOn(main, keeper);
  ASSERT_EQ(lent.plan, K::Plan{K::Restore{K::readDelay(K::TargetKind::Ordinary)}});
  EXPECT_EQ(owner.dataRequests(), 6);
  std::promise<void> givenBack;
  main.after(K::readDelay(K::TargetKind::Ordinary) + 0.1, [&] { givenBack.set_value(); });
  givenBack.get_future().wait();

  // What a clipboard history sees of the give-back: the user's formats, and the marker it skips.
  auto history = x11::X11Clipboard::open();
  ASSERT_TRUE(history);
  const auto offered = (*history)->targets();
  ASSERT_TRUE(offered);
  for (const auto& [name, data] : kSixFormats) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(offered->begin(), offered->end(), name), offered->end());
    const auto read = (*history)->read(name);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(read->begin(), read->end()), data);
  }
  const auto marker = (*history)->read(x11::kConcealedTarget);
  ASSERT_TRUE(marker) << "the give-back carries no marker for clipboard histories";
  EXPECT_EQ(std::string(marker->begin(), marker->end()), x11::kConcealedValue);

  // The next dictation takes that give-back for the user's own clipboard, not for a password.
  const Lent again = borrowOn(main, keeper);
  EXPECT_EQ(again.plan, K::Plan{K::Restore{K::readDelay(K::TargetKind::Ordinary)}});
}

// A clipboard manager of the test's own: it owns CLIPBOARD_MANAGER and, asked to save the
// clipboard (SAVE_TARGETS), copies all its formats with one MULTIPLE request, takes the clipboard
// with that copy and says it has; later reads of the clipboard get the copy. It also reads each
// new clipboard's text, as desktop managers do at once (see readsTheClipboard).
class ClipboardManagerStandIn {
 public:
  ClipboardManagerStandIn() {
    m_dpy = XOpenDisplay(nullptr);
    if (!m_dpy) return;
    m_win = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(m_dpy, m_win, PropertyChangeMask);
    m_clipboard = atom("CLIPBOARD");
    XSetSelectionOwner(m_dpy, atom("CLIPBOARD_MANAGER"), m_win, CurrentTime);
    XSync(m_dpy, False);
    m_thread = std::thread([this] { serve(); });
  }
  ~ClipboardManagerStandIn() {
    if (!m_dpy) return;
    m_stop = true;
    m_thread.join();
    XCloseDisplay(m_dpy);
  }
  bool connected() const { return m_dpy != nullptr; }
  bool saved() const { return m_saved; }
  // Reads the clipboard's text on its own thread, here when asked rather than at the owner's
  // change, so that the read falls within a paste's wait; the text it got.
  std::optional<std::string> readsTheClipboard() {
    const int asked = ++m_readsAsked;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_readsDone < asked && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (m_readsDone < asked) return std::nullopt;
    std::lock_guard g(m_readLock);
    return m_read;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(m_dpy, name, False); }
  std::string name(Atom a) {
    char* n = XGetAtomName(m_dpy, a);
    std::string out = n ? n : "";
    if (n) XFree(n);
    return out;
  }
  // The next SelectionNotify, answering requests meanwhile; false at the deadline.
  bool notified(XEvent& out, std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(m_dpy)) {
        XNextEvent(m_dpy, &out);
        if (out.type == SelectionNotify) return true;
        if (out.type == SelectionRequest) answer(out.xselectionrequest);
      }
      pollfd fd{ConnectionNumber(m_dpy), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
    return false;
  }
  std::optional<std::string> property(Atom p) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(m_dpy, m_win, p, 0, 0x1FFFFFF, True, AnyPropertyType, &type, &format, &items, &after,
                           &bytes) != Success ||
        type == None) {
      if (bytes) XFree(bytes);
      return std::nullopt;
    }
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    std::string out(reinterpret_cast<char*>(bytes), items * unit);
    XFree(bytes);
    return out;
  }
  void save() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    XEvent ev;
    XConvertSelection(m_dpy, m_clipboard, atom("TARGETS"), atom("KEPT_TARGETS"), m_win, CurrentTime);
    if (!notified(ev, deadline) || ev.xselection.property == None) return;
    const auto list = property(atom("KEPT_TARGETS"));
    if (!list) return;
    std::vector<unsigned long> pairs;
    const auto* atoms = reinterpret_cast<const unsigned long*>(list->data());
    for (size_t k = 0; k < list->size() / sizeof(unsigned long); ++k) {
      const std::string n = name(Atom(atoms[k]));
      if (n == "TARGETS" || n == "TIMESTAMP" || n == "MULTIPLE" || n == "SAVE_TARGETS") continue;
      pairs.push_back(atoms[k]);
      pairs.push_back(atom(("KEPT_" + std::to_string(k)).c_str()));
    }
    XChangeProperty(m_dpy, m_win, atom("KEPT_MULTIPLE"), atom("ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()), int(pairs.size()));
    XConvertSelection(m_dpy, m_clipboard, atom("MULTIPLE"), atom("KEPT_MULTIPLE"), m_win, CurrentTime);
    if (!notified(ev, deadline) || ev.xselection.property == None) return;
    const auto answered = property(atom("KEPT_MULTIPLE"));
    if (!answered) return;
    const auto* got = reinterpret_cast<const unsigned long*>(answered->data());
    for (size_t k = 0; k + 1 < answered->size() / sizeof(unsigned long); k += 2) {
      if (got[k] == None) continue;
      if (auto data = property(Atom(got[k + 1]))) m_kept.emplace_back(name(Atom(got[k])), *data);
    }
    XSetSelectionOwner(m_dpy, m_clipboard, m_win, CurrentTime);
    m_saved = !m_kept.empty();
  }
  void answer(const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    if (r.selection == atom("CLIPBOARD_MANAGER") && r.target == atom("SAVE_TARGETS")) {
      save();
      if (m_saved) reply.xselection.property = r.property;
    } else if (r.selection == m_clipboard) {
      if (r.target == atom("TARGETS")) {
        std::vector<Atom> atoms{atom("TARGETS")};
        for (const auto& [n, data] : m_kept) atoms.push_back(atom(n.c_str()));
        XChangeProperty(m_dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), int(atoms.size()));
        reply.xselection.property = r.property;
      }
      for (const auto& [n, data] : m_kept)
        if (n == name(r.target)) {
          XChangeProperty(m_dpy, r.requestor, r.property, r.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
          reply.xselection.property = r.property;
        }
    }
    XSendEvent(m_dpy, r.requestor, False, 0, &reply);
    XFlush(m_dpy);
  }
  void readText() {
    XEvent ev;
    std::optional<std::string> text;
    XConvertSelection(m_dpy, m_clipboard, atom("UTF8_STRING"), atom("KEPT_READ"), m_win, CurrentTime);
    if (notified(ev, std::chrono::steady_clock::now() + std::chrono::seconds(5)) && ev.xselection.property != None)
      text = property(atom("KEPT_READ"));
    std::lock_guard g(m_readLock);
    m_read = text;
  }
  void serve() {
    while (!m_stop) {
      if (m_readsDone < m_readsAsked) {
        readText();
        ++m_readsDone;
      }
      while (XPending(m_dpy)) {
        XEvent ev;
        XNextEvent(m_dpy, &ev);
        if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
      }
      pollfd fd{ConnectionNumber(m_dpy), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }

  Display* m_dpy = nullptr;
  Window m_win = 0;
  Atom m_clipboard = 0;
  std::vector<std::pair<std::string, std::string>> m_kept;  // its thread only
  std::atomic<bool> m_saved{false}, m_stop{false};
  std::atomic<int> m_readsAsked{0}, m_readsDone{0};
  std::mutex m_readLock;  // guards m_read
  std::optional<std::string> m_read;
  std::thread m_thread;
};

// The user's clipboard, given back after a dictation, is held by this program: when it quits, the
// desktop's clipboard manager takes a copy, so the copy outlives it.
TEST(ClipboardKeeperOnX11, AtQuitTheClipboardGivenBackGoesToTheClipboardManager) {
  const std::vector<std::pair<std::string, std::string>> copied{{"UTF8_STRING", "copied earlier"},
                                                                {"text/html", "<b>copied</b> earlier"}};
  Owner owner("CLIPBOARD", copied, Owner::Answers::Everything);
  ClipboardManagerStandIn manager;
  ASSERT_TRUE(owner.connected() && manager.connected());
  {
    RunLoop main;
    SerialQueue snapshots("test.clipboard-snapshot");
    auto clipboard = x11::X11Clipboard::open();
    ASSERT_TRUE(clipboard) << "no X display";
    {
      K keeper(**clipboard, main, snapshots, {});
      ASSERT_EQ(borrowOn(main, keeper).plan, K::Plan{K::Restore{K::readDelay(K::TargetKind::Ordinary)}});
      std::promise<void> givenBack;
      main.after(K::readDelay(K::TargetKind::Ordinary) + 0.1, [&] { givenBack.set_value(); });
      givenBack.get_future().wait();
      main.sync([&] { keeper.giveBackBeforeQuitting(std::nullopt); });
    }
    clipboard->reset();  // quitting
  }
  EXPECT_TRUE(manager.saved()) << "the clipboard manager was not asked to keep the clipboard";
  auto reader = x11::X11Clipboard::open();
  ASSERT_TRUE(reader);
  for (const auto& [target, data] : copied) {
    SCOPED_TRACE(target);
    const auto read = (*reader)->read(target, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    ASSERT_TRUE(read) << "the user's copy went with the program";
    EXPECT_EQ(std::string(read->begin(), read->end()), data);
  }
}

// The program a paste goes to: a client with a window of its own, which reads the clipboard's
// text through another window of its own when the paste keys arrive, if it reads at all.
class PasteTargetStandIn final : public x11::KeySender {
 public:
  explicit PasteTargetStandIn(bool reads) : m_reads(reads) {
    m_dpy = XOpenDisplay(nullptr);
    if (!m_dpy) return;
    m_window = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 200, 100, 0, 0, 0);
    m_reader = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 1, 1, 0, 0, 0);
    XSync(m_dpy, False);
  }
  ~PasteTargetStandIn() override {
    if (m_dpy) XCloseDisplay(m_dpy);
  }
  PasteTargetStandIn(const PasteTargetStandIn&) = delete;
  PasteTargetStandIn& operator=(const PasteTargetStandIn&) = delete;

  bool connected() const { return m_dpy != nullptr; }
  Window window() const { return m_window; }
  const std::optional<std::string>& pasted() const { return m_pasted; }
  // The keys that reach it before it reads, as a clipboard manager's read at once does.
  std::function<void()> beforeReading;

  bool post(x11::EditKey key, bool) override {
    if (key != x11::EditKey::Paste) return false;
    if (beforeReading) beforeReading();
    if (m_reads) m_pasted = readText();
    return true;
  }

 private:
  std::optional<std::string> readText() {
    const Atom into = XInternAtom(m_dpy, "PASTED", False);
    XConvertSelection(m_dpy, XInternAtom(m_dpy, "CLIPBOARD", False), XInternAtom(m_dpy, "UTF8_STRING", False), into,
                      m_reader, CurrentTime);
    XFlush(m_dpy);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(m_dpy)) {
        XEvent ev;
        XNextEvent(m_dpy, &ev);
        if (ev.type != SelectionNotify) continue;
        if (ev.xselection.property == None) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* bytes = nullptr;
        std::optional<std::string> text;
        if (XGetWindowProperty(m_dpy, m_reader, into, 0, 1 << 16, True, AnyPropertyType, &type, &format, &items, &after,
                               &bytes) == Success &&
            bytes && format == 8)
          text.emplace(reinterpret_cast<char*>(bytes), items);
        if (bytes) XFree(bytes);
        return text;
      }
      pollfd fd{ConnectionNumber(m_dpy), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
    return std::nullopt;
  }

  bool m_reads;
  Display* m_dpy = nullptr;
  Window m_window = 0, m_reader = 0;
  std::optional<std::string> m_pasted;
};

// A clipboard manager reads every new clipboard at once, before the target of the paste does if
// it does at all: only a read by the program of the window the keys went to is the paste. One
// that never reads is the paste not done, whose text stays on the clipboard for a paste by hand.
TEST(ClipboardKeeperOnX11, AClipboardManagersReadIsNotTheTargetsPaste) {
  struct Case {
    const char* name;
    bool targetReads;
    K::Plan plan;
  };
  const std::vector<Case> cases{
      {"the target never reads", false, K::Leave{K::LeaveReason::PasteNotPosted}},
      {"the target reads after the manager", true, K::Restore{K::readDelay(K::TargetKind::Ordinary)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardManagerStandIn manager;
    PasteTargetStandIn target(c.targetReads);
    ASSERT_TRUE(manager.connected() && target.connected());
    RunLoop main;
    SerialQueue snapshots("test.clipboard-snapshot");
    auto clipboard = x11::X11Clipboard::open();
    ASSERT_TRUE(clipboard) << "no X display";
    std::optional<std::string> managerRead;
    target.beforeReading = [&] { managerRead = manager.readsTheClipboard(); };
    std::string how;
    std::optional<uint64_t> allBefore, targetsBefore;
    const auto readWait = std::chrono::milliseconds(int64_t(K::readDelay(K::TargetKind::Ordinary) * 1000));
    auto paste = [&]() -> PasteSent {
      allBefore = (*clipboard)->readsServed(x11::Selection::Clipboard);
      targetsBefore = (*clipboard)->readsServedTo(x11::Selection::Clipboard, target.window());
      const auto outcome =
          pasteInto(PasteWay::ControlV, "dictated", target, **clipboard, readWait, {}, OwnWindow::No, target.window());
      how = outcome.how;
      if (!outcome.pasted && outcome.readSince) return PasteSent::awaitingRead(outcome.readSince);
      return outcome.pasted;
    };
    {
      K keeper(**clipboard, main, snapshots, [](LogLevel, const std::string&) {});
      std::promise<K::Plan> told;
      main.sync([&] {
        keeper.borrow("dictated", false, K::TargetKind::Ordinary, false, false, paste,
                      [&told](const K::Result& r) { told.set_value(r.plan); });
      });
      auto plan = told.get_future();
      ASSERT_EQ(plan.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      EXPECT_EQ(plan.get(), c.plan) << how;
      EXPECT_EQ(managerRead, "dictated") << "the manager did not read the clipboard";
      EXPECT_EQ(*(*clipboard)->readsServed(x11::Selection::Clipboard) - *allBefore, c.targetReads ? 2u : 1u);
      EXPECT_EQ(*(*clipboard)->readsServedTo(x11::Selection::Clipboard, target.window()) - *targetsBefore,
                c.targetReads ? 1u : 0u);
      if (c.targetReads) {
        EXPECT_EQ(how, "Control+V, read by the target");
        EXPECT_EQ(target.pasted(), "dictated");
      } else {
        EXPECT_EQ(how, "Control+V was sent but the target read nothing");
        const auto left = (*clipboard)->read("UTF8_STRING");
        ASSERT_TRUE(left);
        EXPECT_EQ(std::string(left->begin(), left->end()), "dictated") << "not left for the paste by hand";
      }
      main.sync([&] { keeper.giveBackBeforeQuitting(std::nullopt); });
    }
    clipboard->reset();
  }
}

// A paste given up on is refused to a late reader on either selection until what is offered
// there is written anew; reads before and after are served. Refused to the program the paste
// went to, it is still read by any other.
TEST(ClipboardKeeperOnX11, AWithheldSelectionRefusesReadsUntilItIsOfferedAgain) {
  auto ours = x11::X11Clipboard::open();
  auto reader = x11::X11Clipboard::open();
  ASSERT_TRUE(ours && reader) << "no X display";
  auto text = [](const std::optional<x11::Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "(refused)"; };
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(2); };
  const auto aWhile = [] { return std::chrono::steady_clock::now() + std::chrono::minutes(1); };

  ASSERT_TRUE((*ours)->write({{"UTF8_STRING", x11::Bytes{'o', 'n', 'e'}}}));
  EXPECT_EQ(text((*reader)->read("UTF8_STRING", soon())), "one");
  (*ours)->withhold(x11::Selection::Clipboard, aWhile(), std::nullopt);
  EXPECT_EQ(text((*reader)->read("UTF8_STRING", soon())), "(refused)");
  ASSERT_TRUE((*ours)->write({{"UTF8_STRING", x11::Bytes{'t', 'w', 'o'}}}));
  EXPECT_EQ(text((*reader)->read("UTF8_STRING", soon())), "two");

  PasteTargetStandIn target(true);
  ASSERT_TRUE(target.connected());
  (*ours)->withhold(x11::Selection::Clipboard, std::chrono::steady_clock::time_point::max(), target.window());
  ASSERT_TRUE(target.post(x11::EditKey::Paste, false));
  EXPECT_EQ(target.pasted(), std::nullopt) << "the program the paste went to read it after all";
  EXPECT_EQ(text((*reader)->read("UTF8_STRING", soon())), "two") << "another program was refused too";
  ASSERT_TRUE((*ours)->write({{"UTF8_STRING", x11::Bytes{'t', 'w', 'o'}}}));
  ASSERT_TRUE(target.post(x11::EditKey::Paste, false));
  EXPECT_EQ(target.pasted(), "two") << "written anew, still refused";

  ASSERT_TRUE((*ours)->offerPrimary("first"));
  EXPECT_EQ(x11::primarySelectionText(std::nullopt, 1000), "first");
  (*ours)->withhold(x11::Selection::Primary, aWhile(), std::nullopt);
  EXPECT_EQ(x11::primarySelectionText(std::nullopt, 1000), std::nullopt);
  (*ours)->withhold(x11::Selection::Primary, {}, std::nullopt);
  EXPECT_EQ(x11::primarySelectionText(std::nullopt, 1000), "first") << "a lifted refusal still refuses";
}

// A MULTIPLE request names its targets in a list of the requestor's making: one of more pairs
// than a clipboard manager asks for (each of them another copy of the data to write to the
// server) is refused whole, and one of a few is answered.
TEST(ClipboardKeeperOnX11, AMultipleRequestOfTooManyPairsIsRefused) {
  auto ours = x11::X11Clipboard::open();
  ASSERT_TRUE(ours) << "no X display";
  ASSERT_TRUE((*ours)->write({{"UTF8_STRING", x11::Bytes(64 * 1024, 'x')}}));
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False), into = XInternAtom(dpy, "HOSTILE_INTO", False);
  const Atom list = XInternAtom(dpy, "HOSTILE_MULTIPLE", False);
  // Asks for `pairs` copies of the text on one property; whether the request was answered.
  auto ask = [&](size_t pairs) {
    std::vector<unsigned long> atoms;
    for (size_t k = 0; k < pairs; ++k) atoms.insert(atoms.end(), {utf8, into});
    XChangeProperty(dpy, win, list, XInternAtom(dpy, "ATOM_PAIR", False), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), int(atoms.size()));
    XConvertSelection(dpy, XInternAtom(dpy, "CLIPBOARD", False), XInternAtom(dpy, "MULTIPLE", False), list, win,
                      CurrentTime);
    XFlush(dpy);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == SelectionNotify) return ev.xselection.property != None;
      }
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
    ADD_FAILURE() << "no answer to a MULTIPLE request of " << pairs << " pairs";
    return false;
  };
  const struct {
    size_t pairs;
    bool answered;
    uint64_t served;
  } cases[] = {{3, true, 3},
               {x11::X11Clipboard::kMostMultiplePairs, true, x11::X11Clipboard::kMostMultiplePairs},
               {x11::X11Clipboard::kMostMultiplePairs + 1, false, 0},
               {20000, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pairs);
    const auto before = (*ours)->readsServed(x11::Selection::Clipboard);
    EXPECT_EQ(ask(c.pairs), c.answered);
    EXPECT_EQ(*(*ours)->readsServed(x11::Selection::Clipboard) - *before, c.served);
  }
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace dorvu::dictation
