#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "dictation/pasteboard_snapshot.h"
#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "platform/uuid.h"

namespace dorvu {
class Executor;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::dictation {

class Scheduler;

// Told when a paste took the place of a clipboard that could not be copied in full (its owner
// did not answer in time, or it held more than the snapshot keeps).
struct ClipboardNotKept {
  static constexpr const char* title = "Clipboard not given back";
  static constexpr const char* detail =
      "What you had copied couldn't be read in time or in full, so the dictation took its place.";
};

// What a paste action tells the keeper: whether the paste went out, or that its keys went out
// and the target has not read the text yet, with how to tell whether it has since.
struct PasteSent {
  PasteSent(bool posted) : posted(posted) {}  // NOLINT: a plain answer converts
  static PasteSent awaitingRead(std::function<bool()> readSince) {
    PasteSent s(false);
    s.readSince = std::move(readSince);
    return s;
  }
  bool posted = false;
  std::function<bool()> readSince;
};

enum class AfterDictating { KeepClipboard, LeaveDictation };
// Exactly "leaveDictation" under "afterDictating" leaves the dictation; anything else keeps.
AfterDictating afterDictating(const UserDefaults& defaults);

// Lends the clipboard for one paste at a time and gives the user's own clipboard back when
// nothing else wrote to it since. All calls on the scheduler's thread.
class ClipboardKeeper {
 public:
  enum class TargetKind { Ordinary, Browser, WebApp, Terminal, RemoteScreen };
  enum class LeaveReason {
    SettingOff,
    PasteNotPosted,
    ReadsTooLate,
    WriteFailed,
    PasswordOnClipboard,
    ClipboardUnreadable
  };
  static std::string text(LeaveReason r);

  struct Restore {
    double after = 0;
    bool operator==(const Restore&) const = default;
  };
  struct Leave {
    LeaveReason reason;
    bool operator==(const Leave&) const = default;
  };
  using Plan = std::variant<Restore, Leave>;

  struct Borrow {
    enum class State { Owed, Kept, Settled };
    Uuid id;
    std::optional<PasteboardSnapshot> snapshot;
    uint64_t changeCount = 0;
    State state = State::Settled;
    bool waitsForManualPaste = false;
    double readDelay = 0;
  };

  static constexpr double kManualPasteWait = 30;
  // A target that reads the text late (one whose accessibility bus is stuck reads seconds
  // after the keys) is looked at this often, until this long after the paste, before the paste
  // counts as not done. The clipboard waits for it meanwhile.
  static constexpr double kLateReadEvery = 0.05;
  static constexpr double kLateReadWithin = 4;
  // The whole copy of the user's clipboard, however many formats its owner offers: an owner that
  // stops answering delays the paste this long at most, and its clipboard is then not given back.
  static constexpr std::chrono::milliseconds kSnapshotDeadline{750};

  // The clipboard is copied on `snapshots`, never on the scheduler's thread.
  ClipboardKeeper(x11::Clipboard& clipboard, Scheduler& schedule, Executor& snapshots, LogSink log);
  ~ClipboardKeeper();

  // Kinds by the application's bundle id (Linux desktop ids are mapped to bundle ids first),
  // matched without letter case.
  static TargetKind targetKind(const std::optional<std::string>& bundleID, bool isElectron);
  static double readDelay(TargetKind kind);  // 0 for a remote screen
  static bool isRemoteScreen(const std::string& bundleID);
  static bool isTerminal(const std::string& bundleID);

  struct Result {
    Uuid id;
    Plan plan;
  };
  // Copies the user's clipboard, then writes the dictation, runs the paste, records the loan,
  // schedules the give-back and tells `done`, all on the scheduler's thread. A borrow asked for
  // while another copies the clipboard follows it. `secureField`: the text goes into a password
  // field; its loan never waits for a manual paste and comes back as soon as the target has read
  // it. A paste whose target has not read it yet is looked at again until kLateReadWithin; the
  // loan and `done` wait for it. Nothing is told when the keeper goes first.
  void borrow(const std::string& text, bool leavesDictation, TargetKind kind, bool secureField,
              bool waitsForManualPaste, std::function<PasteSent()> paste, std::function<void(Result)> done);
  void put(const std::string& text);
  void settle(const Uuid& id);
  bool willGiveBack(const Uuid& id) const;
  void dictationUndone(const Uuid& id);
  void giveBackAfterPaste(const Uuid& id);
  void giveBackWaiting(const std::string& when);
  void releasePendingBorrow(const std::string& reason) { giveBackWaiting(reason); }
  void giveBackBeforeQuitting(const std::optional<Uuid>& undoableID);

  // The user's clipboard still owed by the loan before, when our dictation is still on the
  // clipboard: that loan is settled and its snapshot handed on.
  std::optional<PasteboardSnapshot> takeOwed();
  bool giveBack(const PasteboardSnapshot& snapshot, uint64_t changeCount, const std::string& when);
  bool write(const std::string& text, bool transient, bool concealed);

  const std::optional<Borrow>& current() const { return m_current; }
  // A borrow waits for the one before it: it takes the clipboard next.
  bool borrowWaiting() const { return !m_queued.empty(); }
  // Whether a loan waits for the user's own paste: the one loan given back before the computer
  // sleeps.
  bool waiting() const;
  // Told when a loan starts to wait and when it no longer does (given back, settled, replaced,
  // or the keeper gone), once the operation that changed it is done.
  std::function<void(bool waiting)> onWaitingChanged;
  x11::Clipboard& clipboard() { return m_clipboard; }
  const std::optional<std::pair<Uuid, uint64_t>>& cameBack() const { return m_cameBack; }
  // The dictation of the loan `id` is what the clipboard holds: nothing was copied over it.
  bool dictationOnClipboard(const Uuid& id);
  // The user's clipboard came back after the loan `id` and nothing changed it since.
  bool cameBackUnchanged(const Uuid& id);

 private:
  // Lives through an operation; the outermost one tells onWaitingChanged of a change at its end.
  struct WaitingNote {
    explicit WaitingNote(ClipboardKeeper& keeper) : k(keeper) { ++k.m_noting; }
    ~WaitingNote();
    ClipboardKeeper& k;
  };
  struct Request {
    std::string text;
    bool leavesDictation = false;
    TargetKind kind = TargetKind::Ordinary;
    bool secureField = false;
    bool waitsForManualPaste = false;
    std::function<PasteSent()> paste;
    std::function<void(Result)> done;
  };
  // What a loan written and pasted needs for its plan.
  struct Written {
    Uuid id;
    PasteboardSnapshot snapshot;
    uint64_t count = 0;
    bool restorable = false;
    bool transient = false;
    bool concealed = false;
  };
  void startBorrow(Request request);
  // Nothing while the target has not read the paste yet: the loan then ends in awaitRead.
  std::optional<Result> lend(PasteboardSnapshot snapshot, Request& request);
  Result planLoan(Written w, Request& request, bool pasted);
  void awaitRead(std::shared_ptr<Written> w, std::shared_ptr<Request> request, std::function<bool()> readSince,
                 double until);
  void lent(const Result& result, Request& request);
  void settleCurrent();
  void writeFailedLoan(const Uuid& id);
  void schedule(double after, std::function<void(ClipboardKeeper&)> action);

  x11::Clipboard& m_clipboard;
  Scheduler& m_schedule;
  Executor& m_snapshots;
  LogSink m_log;
  bool m_copying = false;
  bool m_awaitingRead = false;
  std::deque<Request> m_queued;
  std::optional<Borrow> m_current;
  std::optional<std::pair<Uuid, uint64_t>> m_cameBack;
  int m_noting = 0;
  bool m_toldWaiting = false;
  // Scheduled actions hold this weakly: after the keeper is gone they do nothing.
  AliveToken m_alive;
};

}  // namespace dorvu::dictation
