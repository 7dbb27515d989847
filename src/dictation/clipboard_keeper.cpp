/*
 * Puts a dictation on the clipboard for a paste and gives the user's earlier contents back
 * afterwards. startBorrow() gets a snapshot of those contents, from the loan still open or by a
 * fresh copy on an executor; lend() writes the dictation and runs the paste; planLoan() decides
 * whether the snapshot returns on a timer, waits for a manual paste or is only kept for undo.
 * m_current holds the one loan, and its change count must match the clipboard's before anything is
 * put back, so a newer copy stays. Requests that arrive during a copy or an awaited read are
 * queued, and lent() starts the next.
 */
#include "dictation/clipboard_keeper.h"

#include <set>

#include "dictation/run_loop.h"
#include "dictation/setting_keys.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"

namespace dorvu::dictation {
namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Window classes and desktop ids come in any letter case ("XTerm", "xterm"): lists match
// without it.
bool listed(const std::set<std::string>& list, const std::string& id) {
  const std::string folded = unicode::asciiLowercased(id);
  for (const auto& entry : list)
    if (unicode::asciiLowercased(entry) == folded) return true;
  return false;
}

// Each list holds the bundle ids of the applications and the desktop ids of their Linux
// counterparts that have no bundle id mapping.
const std::set<std::string>& browsers() {
  static const std::set<std::string> s{"com.apple.Safari",
                                       "com.apple.SafariTechnologyPreview",
                                       "com.google.Chrome",
                                       "com.google.Chrome.beta",
                                       "com.google.Chrome.canary",
                                       "company.thebrowser.Browser",
                                       "org.mozilla.firefox",
                                       "com.microsoft.edgemac",
                                       "com.brave.Browser",
                                       "com.operasoftware.Opera",
                                       "com.vivaldi.Vivaldi",
                                       "org.chromium.Chromium",
                                       "app.zen-browser.zen",
                                       "firefox",
                                       "firefox-esr",
                                       "chromium",
                                       "google-chrome",
                                       "org.gnome.Epiphany",
                                       "brave-browser"};
  return s;
}

const std::set<std::string>& webApps() {
  static const std::set<std::string> s{"com.tinyspeck.slackmacgap",
                                       "com.microsoft.teams",
                                       "com.microsoft.teams2",
                                       "com.hnc.Discord",
                                       "com.microsoft.VSCode",
                                       "com.microsoft.VSCodeInsiders",
                                       "com.todesktop.230313mzl4w4u92",
                                       "com.exafunction.windsurf",
                                       "notion.id",
                                       "md.obsidian",
                                       "com.figma.Desktop",
                                       "com.linear",
                                       "org.whispersystems.signal-desktop",
                                       "com.anthropic.claudefordesktop",
                                       "slack",
                                       "discord",
                                       "code",
                                       "obsidian",
                                       "signal-desktop"};
  return s;
}

const std::set<std::string>& terminalApps() {
  static const std::set<std::string> s{"com.apple.Terminal",
                                       "com.googlecode.iterm2",
                                       "dev.warp.Warp-Stable",
                                       "dev.warp.Warp-Preview",
                                       "net.kovidgoyal.kitty",
                                       "org.alacritty",
                                       "io.alacritty",
                                       "com.mitchellh.ghostty",
                                       "com.github.wez.wezterm",
                                       "co.zeit.hyper",
                                       "com.raphaelamorim.rio",
                                       "org.gnome.Terminal",
                                       "org.gnome.Console",
                                       "org.kde.konsole",
                                       "xterm",
                                       "uxterm",
                                       "debian-xterm",
                                       "debian-uxterm",
                                       "xfce4-terminal",
                                       "kitty",
                                       "Alacritty",
                                       "org.wezfurlong.wezterm",
                                       "tilix",
                                       "com.gexperts.Tilix",
                                       "terminator",
                                       "foot",
                                       "urxvt",
                                       "rxvt",
                                       "rxvt-unicode",
                                       "st",
                                       "st-256color",
                                       "lxterminal",
                                       "mate-terminal",
                                       "qterminal"};
  return s;
}

const std::set<std::string>& remoteScreenApps() {
  static const std::set<std::string> s{"com.microsoft.rdc.macos",
                                       "com.microsoft.rdc.mac",
                                       "com.microsoft.rdc.osx.beta",
                                       "com.citrix.receiver.icaviewer.mac",
                                       "com.citrix.receiver.nomas",
                                       "com.vmware.horizon",
                                       "com.vmware.fusion",
                                       "com.apple.ScreenSharing",
                                       "com.apple.RemoteDesktop",
                                       "com.p5sys.jump.mac.viewer",
                                       "com.teamviewer.TeamViewer",
                                       "com.philandro.anydesk",
                                       "com.realvnc.vncviewer",
                                       "com.2X.Client.Mac",
                                       "com.utmapp.UTM",
                                       "org.remmina.Remmina",
                                       "org.gnome.Connections",
                                       "virt-manager",
                                       "org.kde.krdc",
                                       "vinagre",
                                       "anydesk",
                                       "realvnc-vncviewer",
                                       "xfreerdp"};
  return s;
}

}  // namespace

// Any value other than "leaveDictation" counts as keeping the user's clipboard.
AfterDictating afterDictating(const UserDefaults& defaults) {
  return defaults.get(settings::kAfterDictating) == "leaveDictation" ? AfterDictating::LeaveDictation
                                                                     : AfterDictating::KeepClipboard;
}

std::string ClipboardKeeper::text(LeaveReason r) {
  switch (r) {
    case LeaveReason::SettingOff: return "the setting leaves dictations on the clipboard";
    case LeaveReason::PasteNotPosted: return "the paste could not be sent, so the text waits for Control + V";
    case LeaveReason::ReadsTooLate: return "this app reads the clipboard too late to give it back safely";
    case LeaveReason::WriteFailed: return "the dictation could not be written to the clipboard";
    case LeaveReason::PasswordOnClipboard:
      return "the clipboard held a password, which is left for its password manager to clear";
    case LeaveReason::ClipboardUnreadable:
      return "what was on the clipboard could not be copied in full, so it cannot be given back";
  }
  return {};
}

ClipboardKeeper::ClipboardKeeper(x11::Clipboard& clipboard, Scheduler& schedule, Executor& snapshots, LogSink log)
    : m_clipboard(clipboard), m_schedule(schedule), m_snapshots(snapshots), m_log(std::move(log)) {}

ClipboardKeeper::~ClipboardKeeper() {
  // Whoever was told that a loan waits is told of its end, or it would go on showing a wait that
  // nobody ends.
  if (m_toldWaiting && onWaitingChanged) onWaitingChanged(false);
}

bool ClipboardKeeper::waiting() const {
  return m_current && m_current->state == Borrow::State::Owed && m_current->waitsForManualPaste;
}

// Methods that change the loan call each other, so their notes nest and only the outermost one
// reports. It compares with what was last told: a loan settled and replaced by another waiting one
// inside the same outer note causes no call. The new value is stored before the callback runs, so
// a callback that comes back into the keeper finds it up to date.
ClipboardKeeper::WaitingNote::~WaitingNote() {
  if (--k.m_noting > 0 || k.waiting() == k.m_toldWaiting) return;
  k.m_toldWaiting = k.waiting();
  if (k.onWaitingChanged) k.onWaitingChanged(k.m_toldWaiting);
}

// Besides the list, every id that starts with "com.parallels." counts. This prefix is matched with
// its letter case, unlike the list entries.
bool ClipboardKeeper::isRemoteScreen(const std::string& id) {
  return listed(remoteScreenApps(), id) || startsWith(id, "com.parallels.");
}

bool ClipboardKeeper::isTerminal(const std::string& id) { return listed(terminalApps(), id); }

// The order matters where an id fits more than one kind. A listed terminal stays a Terminal with
// 0.8 s even when it is an Electron program, which would otherwise get 1.0 s, and a listed browser
// flagged as Electron counts as a WebApp.
ClipboardKeeper::TargetKind ClipboardKeeper::targetKind(const std::optional<std::string>& bundleID, bool isElectron) {
  if (!bundleID) return isElectron ? TargetKind::WebApp : TargetKind::Ordinary;
  if (isRemoteScreen(*bundleID)) return TargetKind::RemoteScreen;
  if (isTerminal(*bundleID)) return TargetKind::Terminal;
  if (listed(webApps(), *bundleID) || isElectron) return TargetKind::WebApp;
  if (listed(browsers(), *bundleID)) return TargetKind::Browser;
  return TargetKind::Ordinary;
}

// Seconds the target gets to read the clipboard before the old contents return; too short a wait
// would make it paste those instead of the dictation. planLoan() plans no give-back for a remote
// screen, so the 0 there does not serve as a wait.
double ClipboardKeeper::readDelay(TargetKind kind) {
  switch (kind) {
    case TargetKind::Ordinary: return 0.4;
    case TargetKind::Browser: return 0.8;
    case TargetKind::WebApp: return 1.0;
    case TargetKind::Terminal: return 0.8;
    case TargetKind::RemoteScreen: return 0;
  }
  return 0.4;
}

void ClipboardKeeper::schedule(double after, std::function<void(ClipboardKeeper&)> action) {
  // The timer may fire after the keeper is gone; the weak token then drops the action before
  // `this` is used.
  std::weak_ptr<bool> weak = m_alive;
  m_schedule.after(after, [this, weak, action = std::move(action)] {
    if (isAlive(weak)) action(*this);
  });
}

bool ClipboardKeeper::write(const std::string& text, bool transient, bool concealed) {
  std::vector<x11::Format> formats;
  const x11::Bytes bytes(text.begin(), text.end());
  // The same bytes are offered under each text target, so a program finds the text under whichever
  // of these names it asks for.
  for (const auto& t : x11::textTargets()) formats.emplace_back(t, bytes);
  // Linux clipboard histories know one marker only, so both kinds of dictation carry it.
  if (transient || concealed)
    formats.emplace_back(
        x11::kConcealedTarget,
        x11::Bytes(x11::kConcealedValue, x11::kConcealedValue + std::char_traits<char>::length(x11::kConcealedValue)));
  return m_clipboard.write(std::move(formats));
}

// Hands the open loan's snapshot to the next loan. If the user had "A" and dictates "B" and then
// "C" before "A" came back, "A" is what returns after "C". Without this, a fresh copy would take
// "B" for the user's own clipboard. It yields nothing when the change count differs, since
// something newer than our dictation is there then.
std::optional<PasteboardSnapshot> ClipboardKeeper::takeOwed() {
  WaitingNote note(*this);
  if (!m_current || m_current->state != Borrow::State::Owed || !m_current->snapshot ||
      m_current->changeCount != m_clipboard.changeCount())
    return std::nullopt;
  // Our previous dictation is still on the clipboard: the user's own clipboard is the one owed.
  auto snap = std::move(*m_current->snapshot);
  m_current->snapshot.reset();
  // Settled, so that the old loan's timer finds nothing to give back while the new loan is under
  // way.
  m_current->state = Borrow::State::Settled;
  return snap;
}

// Replaces the current loan by a settled one without a snapshot, so that a later timer, an undo or
// quitting has nothing to put back.
void ClipboardKeeper::writeFailedLoan(const Uuid& id) {
  Borrow b;
  b.id = id;
  b.changeCount = m_clipboard.changeCount();
  b.state = Borrow::State::Settled;
  m_current = b;
}

void ClipboardKeeper::borrow(const std::string& dictation, bool leavesDictation, TargetKind kind, bool secureField,
                             bool waitsForManualPaste, std::function<PasteSent()> paste,
                             std::function<void(Result)> done) {
  startBorrow(
      Request{dictation, leavesDictation, kind, secureField, waitsForManualPaste, std::move(paste), std::move(done)});
}

void ClipboardKeeper::lent(const Result& result, Request& request) {
  // The callback may itself call borrow(). The flags are therefore read only afterwards: if it
  // started a new copy or an awaited read, the queue goes on waiting for that one.
  if (request.done) request.done(result);
  if (!m_copying && !m_awaitingRead && !m_queued.empty()) {
    Request next = std::move(m_queued.front());
    m_queued.pop_front();
    startBorrow(std::move(next));
  }
}

void ClipboardKeeper::startBorrow(Request request) {
  // One loan at a time: a second snapshot taken now could catch the first dictation instead of the
  // user's contents. Queued requests start in the order they came.
  if (m_copying || m_awaitingRead) {
    m_queued.push_back(std::move(request));
    return;
  }
  std::optional<Result> result;
  bool tookOver = false;
  {
    // Taking over the loan before and lending anew is one change to whoever waits on a loan.
    WaitingNote note(*this);
    if (auto owed = takeOwed()) {
      tookOver = true;
      result = lend(std::move(*owed), request);
    }
  }
  if (tookOver) {
    // Without a result the target's read is still awaited, and awaitRead() answers the request
    // later.
    if (result) lent(*result, request);
    return;
  }
  // The owner of the clipboard answers at its own pace, or not at all: the copy is made on a
  // thread of its own, by one deadline, and the loan goes on here.
  m_copying = true;
  // Fixed before the task is posted, so time spent waiting for the executor counts against it too.
  const auto deadline = std::chrono::steady_clock::now() + kSnapshotDeadline;
  auto held = std::make_shared<Request>(std::move(request));
  std::weak_ptr<bool> weak = m_alive;
  // The clipboard and the scheduler are captured by reference so that the copy itself does not
  // reach through `this`, which may be gone by then. The keeper's own state is touched only in
  // `went`, after the alive check.
  m_snapshots.post([this, weak, held, deadline, &clipboard = m_clipboard, &main = m_schedule] {
    auto went = [this, weak, held](PasteboardSnapshot snapshot) {
      // With the keeper gone the request ends here: nothing is written, and its callback is not
      // called.
      if (!isAlive(weak)) return;
      m_copying = false;
      if (const auto result = lend(std::move(snapshot), *held)) lent(*result, *held);
    };
    auto snapshot = PasteboardSnapshot::capture(clipboard, deadline);
    // When the executor already runs on the scheduler's thread, the loan goes on at once instead
    // of being posted.
    if (main.isCurrent()) return went(std::move(snapshot));
    main.post([went = std::move(went), snapshot = std::move(snapshot)]() mutable { went(std::move(snapshot)); });
  });
}

std::optional<ClipboardKeeper::Result> ClipboardKeeper::lend(PasteboardSnapshot snapshot, Request& request) {
  WaitingNote note(*this);
  const std::string& dictation = request.text;
  const bool leavesDictation = request.leavesDictation;
  const TargetKind kind = request.kind;
  const bool secureField = request.secureField;
  Written w;
  w.id = Uuid::random();
  // Only a complete copy may go back. An empty item list counts as complete when the clipboard
  // really was empty; otherwise it means that nothing could be read, and restoring it would wipe
  // what was there.
  w.restorable =
      !snapshot.isSecret && !snapshot.leftSomethingOut && (!snapshot.items.empty() || snapshot.sourceWasEmpty);
  const bool remote = kind == TargetKind::RemoteScreen;
  // The marker is for text that will leave the clipboard again, or for a secure field. An ordinary
  // paste with a restorable clipboard carries it; the same paste with dictations set to stay is
  // written as a plain copy.
  w.transient = !remote && (secureField || (w.restorable && !leavesDictation));
  w.concealed = !remote && secureField;
  if (!write(dictation, w.transient, w.concealed)) {
    m_log(LogLevel::Warn, "ClipboardKeeper: writing the dictation to the clipboard failed");
    // The count is taken after the failed write, so that a change made by the write itself does
    // not keep the old contents from going back.
    giveBack(snapshot, m_clipboard.changeCount(), "the write failed");
    writeFailedLoan(w.id);
    return Result{w.id, Leave{LeaveReason::WriteFailed}};
  }
  // Taken before the paste: from here on a different count means that someone else has written to
  // the clipboard.
  w.count = m_clipboard.changeCount();
  w.snapshot = std::move(snapshot);
  // A request without a paste function counts as not posted, and planLoan() then leaves the text
  // for the user.
  PasteSent sent = request.paste ? request.paste() : PasteSent(false);
  if (!sent.posted && sent.readSince) {
    // Until the target reads, the user's clipboard is owed as after any paste: quitting or the
    // computer's sleep gives it back, and the next borrow waits for this one.
    Borrow b;
    b.id = w.id;
    // Copied, not moved, because planLoan() still needs the snapshot in `w` once the wait is over.
    if (w.restorable) b.snapshot = w.snapshot;
    b.changeCount = w.count;
    b.state = Borrow::State::Owed;
    b.readDelay = readDelay(kind);
    m_current = std::move(b);
    // Set before the call, since awaitRead() may find the text read at its first look and clear
    // the flag at once.
    m_awaitingRead = true;
    awaitRead(std::make_shared<Written>(std::move(w)), std::make_shared<Request>(std::move(request)),
              std::move(sent.readSince), m_schedule.now() + kLateReadWithin);
    return std::nullopt;
  }
  return planLoan(std::move(w), request, sent.posted);
}

// Asks again every kLateReadEvery whether the target has read the text, up to `until`. The written
// text and the request are shared between the rounds, and the last round plans the loan and
// answers the request.
void ClipboardKeeper::awaitRead(std::shared_ptr<Written> w, std::shared_ptr<Request> request,
                                std::function<bool()> readSince, double until) {
  const bool read = readSince();
  // Another look is scheduled only if it still falls within the limit; otherwise this was the last
  // one.
  if (!read && m_schedule.now() + kLateReadEvery <= until) {
    schedule(kLateReadEvery, [w, request, readSince = std::move(readSince), until](ClipboardKeeper& k) {
      k.awaitRead(w, request, readSince, until);
    });
    return;
  }
  m_awaitingRead = false;
  // The loan may have ended meanwhile (quitting, a copy of the last dictation): it is not
  // made again.
  const bool stillOwed = m_current && m_current->id == w->id && m_current->state == Borrow::State::Owed;
  std::optional<Result> result;
  {
    WaitingNote note(*this);
    if (stillOwed) {
      // The user is told to paste by hand: the clipboard waits for it, then comes back.
      if (!read) request->waitsForManualPaste = true;
      result = planLoan(std::move(*w), *request, read);
    } else {
      // The loan is over, so this only reports what became of the paste. No timer is started and
      // m_current stays as it is.
      result = Result{w->id, read ? Plan{Restore{readDelay(request->kind)}} : Plan{Leave{LeaveReason::PasteNotPosted}}};
    }
  }
  lent(*result, *request);
}

// Turns a written dictation into the current loan and starts the timer it needs. `pasted` is true
// when the paste was posted or when the target was seen reading late. The loan ends up Owed (it
// comes back on a timer), Kept (held for undo) or Settled (nothing to give back).
ClipboardKeeper::Result ClipboardKeeper::planLoan(Written w, Request& request, bool pasted) {
  WaitingNote note(*this);
  const std::string& dictation = request.text;
  const bool leavesDictation = request.leavesDictation;
  const TargetKind kind = request.kind;
  const bool secureField = request.secureField;
  const Uuid id = w.id;
  const bool restorable = w.restorable;
  const bool remote = kind == TargetKind::RemoteScreen;
  PasteboardSnapshot& snapshot = w.snapshot;
  uint64_t written = w.count;

  Plan plan = Leave{LeaveReason::PasteNotPosted};
  // The secure field is tested first, so its text is taken away even when the setting leaves
  // dictations on the clipboard. The last two reasons are reached only with a snapshot that cannot
  // be restored and the setting to keep the clipboard.
  if (pasted) {
    if (secureField && !remote)
      // A password never waits on the clipboard for a manual paste: it goes as soon as the
      // target has had its moment to read it.
      plan = Restore{readDelay(kind)};
    else if (restorable && !leavesDictation)
      plan = remote ? Plan{Leave{LeaveReason::ReadsTooLate}} : Plan{Restore{readDelay(kind)}};
    else if (leavesDictation) plan = Leave{LeaveReason::SettingOff};
    else if (snapshot.isSecret) plan = Leave{LeaveReason::PasswordOnClipboard};
    else plan = Leave{LeaveReason::ClipboardUnreadable};
  } else if (m_clipboard.changeCount() != written) {
    // The user copied something while the target was awaited: that copy is the newest, so the
    // dictation is not written over it and what came before it is not given back.
    m_log(LogLevel::Info,
          "ClipboardKeeper: clipboard changed since Dorvu wrote it, left alone (the paste was not read)");
    Borrow b;
    b.id = id;
    b.changeCount = written;
    b.state = Borrow::State::Settled;
    m_current = std::move(b);
    return {id, Leave{LeaveReason::PasteNotPosted}};
  } else {
    // The text now stays until someone pastes it, so it is written again without the transient
    // flag. A secure field's text keeps its marker through `concealed`.
    if (w.transient) {
      if (!write(dictation, false, w.concealed)) {
        m_log(LogLevel::Warn, "ClipboardKeeper: rewriting the dictation as a normal copy failed");
        giveBack(snapshot, m_clipboard.changeCount(), "the rewrite failed");
        writeFailedLoan(id);
        return {id, Leave{LeaveReason::WriteFailed}};
      }
      // The rewrite changed the count. With the old one, giveBack() would take our own text for a
      // newer copy and leave it there.
      written = m_clipboard.changeCount();
    }
  }

  std::optional<PasteboardSnapshot> held;
  // A snapshot that cannot be restored is dropped, so an undo or quitting leaves such a clipboard
  // as it is.
  if (restorable) held = std::move(snapshot);
  else if (secureField) held = PasteboardSnapshot::empty();  // the give-back then clears the dictated secret

  Borrow b;
  b.id = id;
  b.snapshot = std::move(held);
  b.changeCount = written;
  if (auto* r = std::get_if<Restore>(&plan)) {
    b.state = Borrow::State::Owed;
    b.readDelay = readDelay(kind);
    m_current = std::move(b);
    // The timer carries only the id: if another loan has taken over by then, giveBackAfterPaste()
    // sees the difference and does nothing.
    schedule(r->after, [id](ClipboardKeeper& k) { k.giveBackAfterPaste(id); });
    return {id, plan};
  }
  const auto reason = std::get<Leave>(plan).reason;
  // A secure field's text gets the time limit even if the request did not ask for a manual wait.
  // Other text needs that request, a restorable snapshot and the setting to keep the clipboard;
  // failing one of these, the dictation stays as Kept.
  if (reason == LeaveReason::PasteNotPosted && !remote &&
      (secureField || (restorable && request.waitsForManualPaste && !leavesDictation))) {
    b.state = Borrow::State::Owed;
    b.waitsForManualPaste = true;
    b.readDelay = readDelay(kind);
    m_current = std::move(b);
    schedule(kManualPasteWait, [id](ClipboardKeeper& k) { k.giveBackAfterPaste(id); });
    m_log(LogLevel::Info, "ClipboardKeeper: dictation left on the clipboard, " + text(reason) + ", for " +
                              std::to_string(static_cast<int>(kManualPasteWait)) + " s");
    return {id, plan};
  }
  // No timer here: the snapshot is held until an undo, quitting, settle() or the next loan.
  b.state = Borrow::State::Kept;
  m_current = std::move(b);
  if (reason != LeaveReason::SettingOff)
    m_log(LogLevel::Info, "ClipboardKeeper: dictation left on the clipboard, " + text(reason));
  return {id, plan};
}

// Needs a current loan. The snapshot is dropped here, so a caller that wants to give it back must
// move it out first. The id and the count stay, and dictationOnClipboard() still answers from
// them.
void ClipboardKeeper::settleCurrent() {
  m_current->state = Borrow::State::Settled;
  m_current->snapshot.reset();
}

// True only when the old contents are back. Any change of the count stops it: written at 41 and
// now at 42, something newer is on the clipboard and stays.
bool ClipboardKeeper::giveBack(const PasteboardSnapshot& snapshot, uint64_t changeCount, const std::string& when) {
  if (snapshot.isSecret) {
    m_log(LogLevel::Info, "ClipboardKeeper: a copied password is not put back (" + when + ")");
    return false;
  }
  if (m_clipboard.changeCount() != changeCount) {
    m_log(LogLevel::Info, "ClipboardKeeper: clipboard changed since Dorvu wrote it, left alone (" + when + ")");
    return false;
  }
  if (snapshot.restore(m_clipboard, [&](const std::string& line) { m_log(LogLevel::Warn, line); })) return true;
  m_log(LogLevel::Warn, "ClipboardKeeper: could not give the clipboard back (" + when + ")");
  return false;
}

void ClipboardKeeper::giveBackAfterPaste(const Uuid& id) {
  WaitingNote note(*this);
  // A timer can outlive its loan: a newer one may have replaced it, or an undo or put() may have
  // settled it.
  if (!m_current || m_current->id != id || m_current->state != Borrow::State::Owed) return;
  auto snap = std::move(m_current->snapshot);
  const uint64_t count = m_current->changeCount;
  // Settled before the clipboard is written, so that a second timer for the same loan finds
  // nothing left to do.
  settleCurrent();
  if (!snap) return;
  // Read before the restore. Putting back an empty clipboard is not remembered as a return, since
  // the user has nothing to find there.
  const bool hadItems = !snap->items.empty();
  // The count after the restore is remembered, so that cameBackUnchanged() can tell whether the
  // user has copied anything since.
  if (giveBack(*snap, count, "after the paste") && hadItems) m_cameBack = std::make_pair(id, m_clipboard.changeCount());
}

// A kept loan comes back at once. One that waits for a manual paste comes back after its read
// delay, in case the text is being pasted just then.
void ClipboardKeeper::dictationUndone(const Uuid& id) {
  WaitingNote note(*this);
  if (!m_current || m_current->id != id) return;
  if (m_current->state == Borrow::State::Kept) {
    auto snap = std::move(m_current->snapshot);
    const uint64_t count = m_current->changeCount;
    settleCurrent();
    if (snap) giveBack(*snap, count, "on undo");
  } else if (m_current->state == Borrow::State::Owed && m_current->waitsForManualPaste) {
    // An owed loan without a wait comes back by its own schedule after the paste.
    schedule(m_current->readDelay, [id](ClipboardKeeper& k) {
      WaitingNote note(k);
      // The longer manual-paste timer is still scheduled too. Whichever fires first settles the
      // loan, and the other stops at this check.
      if (!k.m_current || k.m_current->id != id || k.m_current->state != Borrow::State::Owed) return;
      auto snap = std::move(k.m_current->snapshot);
      const uint64_t count = k.m_current->changeCount;
      k.settleCurrent();
      // m_cameBack is not set on this path, so cameBackUnchanged() does not report a clipboard
      // returned by an undo.
      if (snap) k.giveBack(*snap, count, "on undo");
    });
  }
}

// Ends only a wait for a manual paste. A loan after a posted paste keeps its own timer, because
// its target may not have read the text yet.
void ClipboardKeeper::giveBackWaiting(const std::string& when) {
  WaitingNote note(*this);
  if (!m_current || m_current->state != Borrow::State::Owed || !m_current->waitsForManualPaste) return;
  auto snap = std::move(m_current->snapshot);
  const uint64_t count = m_current->changeCount;
  settleCurrent();
  if (snap) giveBack(*snap, count, when);
}

void ClipboardKeeper::giveBackBeforeQuitting(const std::optional<Uuid>& undoableID) {
  WaitingNote note(*this);
  if (!m_current) return;
  // An owed snapshot goes back now because its timer will not fire after quitting; this includes a
  // loan whose read is still awaited. A kept one goes back only while its dictation can still be
  // undone, otherwise the dictation stays as the user was left with it.
  const bool owed = m_current->state == Borrow::State::Owed;
  const bool keptUndoable = m_current->state == Borrow::State::Kept && undoableID && *undoableID == m_current->id;
  if (!owed && !keptUndoable) return;
  auto snap = std::move(m_current->snapshot);
  const uint64_t count = m_current->changeCount;
  settleCurrent();
  if (snap) giveBack(*snap, count, "before quitting");
}

void ClipboardKeeper::settle(const Uuid& id) {
  WaitingNote note(*this);
  // Only a kept loan ends here. An owed one must keep its snapshot, or its timer would have
  // nothing to give back.
  if (m_current && m_current->id == id && m_current->state == Borrow::State::Kept) settleCurrent();
}

// The state does not matter, only the count: a settled loan still answers true as long as nothing
// has been written since.
bool ClipboardKeeper::dictationOnClipboard(const Uuid& id) {
  return m_current && m_current->id == id && m_current->changeCount == m_clipboard.changeCount();
}

bool ClipboardKeeper::cameBackUnchanged(const Uuid& id) {
  return m_cameBack && m_cameBack->first == id && m_clipboard.changeCount() == m_cameBack->second;
}

// A loan that will only clear the clipboard, such as a secure field's with an empty snapshot, does
// not count, since none of the user's contents would return.
bool ClipboardKeeper::willGiveBack(const Uuid& id) const {
  return m_current && m_current->id == id && m_current->state == Borrow::State::Owed && m_current->snapshot &&
         !m_current->snapshot->items.empty();
}

void ClipboardKeeper::put(const std::string& text) {
  WaitingNote note(*this);
  // The open loan ends without a give-back. Its snapshot is dropped, pending timers find it
  // settled, and an awaited read makes no new loan, so nothing replaces the text written here.
  if (m_current) settleCurrent();
  write(text, false, false);
}

}  // namespace dorvu::dictation
