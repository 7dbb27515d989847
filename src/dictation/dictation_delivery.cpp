#include "dictation/dictation_delivery.h"

#include <cctype>
#include <chrono>
#include <utility>

#include "dictation/setting_keys.h"
#include "engines/model_locations.h"
#include "platform/interface_text.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/history_entry.h"
#include "storage/setting_keys.h"

// The delivery: the prepared text into the history, onto the clipboard and into the focused field.
namespace dorvu::dictation {

DictationDelivery::DictationDelivery(Services services) : m_s(std::move(services)) {}

void DictationDelivery::toast(const std::string& title, const std::string& detail, double seconds) {
  m_s.pill.showToast(title, detail, seconds);
}

PasteSent DictationDelivery::pasteFromClipboard(PasteWay way, const std::string& text, const std::string& app,
                                                double readDelay, bool inOwnWindow,
                                                const std::shared_ptr<LatePaste>& late) {
  const auto within = std::chrono::milliseconds(int64_t(readDelay * 1000));
  // Asked at the paste: the focus may have moved within this program while the text was made.
  const auto own = dictation::ownWindow(inOwnWindow, m_s.ownFieldTakesText);
  // Only the reads by the program in front are its paste: a clipboard manager reads at once too.
  const auto target = m_s.frontWindow ? m_s.frontWindow() : std::nullopt;
  const auto outcome = pasteInto(way, text, m_s.keys, m_s.keeper.clipboard(), within, {}, own, target);
  if (outcome.pasted) {
    log(LogLevel::Info, "Paste into " + app + ": " + outcome.how);
    return true;
  }
  if (outcome.readSince) {
    // Some targets read seconds late: the keeper looks again, and the user hears only once it
    // is known whether the text arrived.
    log(LogLevel::Info, "Paste into " + app + ": " + outcome.how + " yet, waiting for it to read");
    late->way = way;
    late->how = outcome.how;
    late->app = app;
    late->since = m_s.post.main().now();
    // The keys went out: the next dictation may start while the target is awaited.
    m_s.pill.setState(Pill::State::Idle);
    m_s.setState(AppState::Idle);
    return PasteSent::awaitingRead(outcome.readSince);
  }
  couldNotPaste(way, app, outcome.how);
  return false;
}

std::string DictationDelivery::pasteKeys(PasteWay way, bool spaced) {
  // The chord that pastes the clipboard, where the text is: a terminal's for every terminal, as
  // PRIMARY, which xterm and its kin paste, holds no text that was not pasted.
  if (way == PasteWay::ControlV)
    return spaced ? i18nc("Paste keys, in a sentence", "Ctrl + V") : i18nc("Paste keys, in a short title", "Ctrl+V");
  return spaced ? i18nc("Paste keys, in a sentence", "Ctrl + Shift + V")
                : i18nc("Paste keys, in a short title", "Ctrl+Shift+V");
}

void DictationDelivery::couldNotPaste(PasteWay way, const std::string& app, const std::string& how, bool onClipboard,
                                      bool inHistory) {
  log(LogLevel::Warn, "pasteFromClipboard: no paste into " + app + " (" + how + ")" +
                          (onClipboard ? " — text remains on clipboard" : " — the clipboard holds a newer copy"));
  // Named short, as on the keys: the title then shows whole on the pill.
  const std::string chord = pasteKeys(way, false);
  std::string reason = how;
  if (!reason.empty()) reason[0] = char(std::toupper(static_cast<unsigned char>(reason[0])));
  // A copy the user made meanwhile took the dictation's place; the text is still in the history,
  // unless it was a password field's, which is never kept.
  // TRANSLATORS: %1 is the paste keys, such as Ctrl+V.
  toast(i18n("Couldn't auto-paste: %1 manually", chord),
        reason + (onClipboard ? ". The text is on the clipboard."
                  : inHistory ? ". The text is in the history."
                              : "."),
        4.0);
}

void DictationDelivery::deliver(const FinishedText& finished, const RecordingOrigin& origin) {
  const std::string& raw = finished.raw;
  const std::string& text = finished.text;
  const std::string& modeName = finished.modeName;
  const double duration = finished.audioSeconds;
  const bool toastShown = finished.toastShown;
  if (origin.keyReleasedAt)
    log(LogLevel::Info, "Pipeline: " + std::to_string(int64_t((m_s.post.main().now() - *origin.keyReleasedAt) * 1000)) +
                            " ms total, key release to text ready (" + m_s.defaults.get(settings::kWhisperModel) + ")");
  const std::string lang = engines::dictationLanguage(m_s.defaults);
  if (m_s.sweepRecordings) m_s.sweepRecordings();
  auto atPaste = m_s.watch.takeAtPaste();
  const auto look = atPaste.look;
  bool secure = atPaste.sawSecureField || finished.intoPasswordField;
  const auto caret = std::move(atPaste.caretAtStop);

  HistoryEntry entry;
  entry.id = Uuid::random().str();
  entry.timestamp = std::chrono::system_clock::now();
  entry.durationSeconds = duration;
  entry.rawText = raw;
  entry.cleanText = text;
  entry.languageDetected = lang;
  if (m_s.defaults.get(settings::kLocalModeEnabled)) entry.localOnly = true;
  entry.appBundleID = origin.appBundleID;
  entry.modeName = modeName;

  // A rewrite goes over its selection even while a session collects the dictations.
  if (m_s.defaults.contains(settings::kActiveSessionID) && !finished.rewrite) {
    entry.sessionID = m_s.defaults.get(settings::kActiveSessionID);
    m_s.history.append(entry);
    if (m_s.countDictation) m_s.countDictation(modeName, origin.appBundleID, raw, duration);
    if (m_s.observeVocabulary) m_s.observeVocabulary(text);
    const size_t count = m_s.history.sessionCount(*entry.sessionID);
    if (toastShown) m_s.pill.setState(Pill::State::Idle);
    else toast("Added to session (" + std::to_string(count) + ")", "", 1.4);
    m_s.setState(AppState::Idle);
    return;
  }

  const auto front = m_s.frontApp();
  auto outcome = "same";
  if (!look || !front) {
    outcome = "unknown";
  } else if (front->pid != look->pid) {
    outcome = "otherApp";
  } else if (!look->element.empty() && front->pid != m_s.ownPid) {
    // Asked on the interface thread, so only for the element and within a short bound: an
    // application that does not answer in time counts as not moved.
    const auto current = m_s.field.focusedElement(front->pid, kFocusCheckBound);
    if (current && !current->empty() && *current != look->element) outcome = "otherField";
  }
  const bool focusMoved = std::string(outcome) == "otherApp" || std::string(outcome) == "otherField";
  if (focusMoved)
    log(LogLevel::Info,
        std::string("Focus moved before the paste (") + outcome + "): the dictation waits on the clipboard");

  if (!secure && look && front && look->pid == front->pid) secure = look->password;
  // A rewrite answers a selection made elsewhere: it never replaces what a password field holds.
  if (secure && finished.rewrite) {
    log(LogLevel::Info, "Rewrite: the field in front is a password field, nothing pasted");
    toast(kRewritePasswordTitle, kRewritePasswordDetail, 3);
    m_s.setState(AppState::Idle);
    return;
  }
  const bool store = !secure;
  // A password field never waits on the clipboard: the paste goes out and the loan is given
  // back right after it, so the secret does not linger for a manual paste.
  const bool waitManual = false;
  if (secure) log(LogLevel::Info, "Dictation into a secure field, not saved");

  DictationSpacing::PasteInput spacingIn;
  spacingIn.text = text;
  spacingIn.caretAtStop = caret;
  if (front) {
    spacingIn.frontmostPID = front->pid;
    spacingIn.frontmostBundleID = front->bundleID;
  }
  spacingIn.secureField = secure;
  spacingIn.commandMode = finished.rewrite;
  auto [spaced, decision] = DictationSpacing::decideAtPaste(spacingIn);
  m_s.watch.recordDecision(decision, text, atPaste.probeToken);

  const auto frontNow = m_s.frontApp();
  const auto bundle = frontNow ? frontNow->bundleID : std::optional<std::string>{};
  const auto kind = ClipboardKeeper::targetKind(bundle, frontNow && m_s.isElectron && m_s.isElectron(*frontNow));
  const auto way = pasteWay(frontNow);
  const bool inOwnWindow = frontNow && frontNow->pid == m_s.ownPid;
  std::function<PasteSent()> paste;
  auto late = std::make_shared<LatePaste>();
  if (!focusMoved) {
    paste = [this, post = m_s.post, way, inOwnWindow, spaced = spaced, app = logName(frontNow),
             delay = ClipboardKeeper::readDelay(kind), late]() -> PasteSent {
      if (!post.alive()) return false;
      return pasteFromClipboard(way, spaced, app, delay, inOwnWindow, late);
    };
  }
  // Stored before the paste, which may wait for the target to read: the history does not lag
  // behind the text in the field.
  // The entry keeps the space its paste gets, for a paste of it again, also after a restart.
  entry.pasteSpacing = DictationSpacing::storedName(decision.spacing);
  if (store) m_s.history.append(entry);
  else m_s.history.addToLifetimeStatistics(entry);
  Landing landing{finished,
                  origin,
                  entry.id,
                  store,
                  secure,
                  focusMoved,
                  logName(frontNow),
                  front && !front->name.empty() ? front->name : std::string("active app"),
                  spaced,
                  way,
                  late};
  // The clipboard is copied before the paste; the delivery goes on when it has been.
  m_s.keeper.borrow(spaced, afterDictating(m_s.defaults) == AfterDictating::LeaveDictation, kind, secure,
                    waitManual || focusMoved, paste,
                    [this, alive = m_s.post, landing = std::move(landing)](const ClipboardKeeper::Result& r) {
                      if (alive.alive()) land(landing, r);
                    });
}

void DictationDelivery::land(const Landing& l, const ClipboardKeeper::Result& borrowed) {
  const auto& [id, plan] = borrowed;
  const FinishedText& finished = l.finished;
  const std::string& text = finished.text;
  const std::optional<std::string>& notice = finished.notice;
  const bool toastShown = finished.toastShown;
  const bool store = l.store;
  // A late paste went idle when its keys went out; a dictation started since owns the pill, its
  // sounds and the state, so one that arrived lands without a word.
  const bool late = l.late && l.late->way;
  const bool besideNext = late && m_s.idle && !m_s.idle();
  if (auto* leave = std::get_if<ClipboardKeeper::Leave>(&plan);
      leave && leave->reason == ClipboardKeeper::LeaveReason::ReadsTooLate)
    log(LogLevel::Info,
        "Clipboard kept the dictation: " + l.appLogName + " reads the clipboard too late to give it back");

  const auto* notPasted = std::get_if<ClipboardKeeper::Leave>(&plan);
  // Counted also for a password field (only numbers, never the text), and with the application
  // it was dictated for whether or not the paste reached it.
  if (m_s.countDictation)
    m_s.countDictation(finished.modeName, l.origin.appBundleID, finished.raw, finished.audioSeconds);
  if (store && !finished.rewrite && m_s.observeVocabulary) m_s.observeVocabulary(text);

  if (auto* leave = std::get_if<ClipboardKeeper::Leave>(&plan);
      leave && (leave->reason == ClipboardKeeper::LeaveReason::PasteNotPosted ||
                leave->reason == ClipboardKeeper::LeaveReason::WriteFailed)) {
    m_s.keeper.settle(id);
    if (m_s.undo.isArmed()) m_s.undo.clear();
    if (leave->reason == ClipboardKeeper::LeaveReason::WriteFailed) {
      m_s.pill.setState(Pill::State::Idle);
      showClipboardWriteFailed(m_s.pill);
    } else if (late) {
      // Told even beside the next dictation: the user has to paste this one by hand. A dictation
      // waiting to borrow, or under way, writes its own text over this one's next.
      const bool nextTakesClipboard = besideNext || m_s.keeper.borrowWaiting();
      couldNotPaste(*l.late->way, l.late->app, l.late->how, !nextTakesClipboard && m_s.keeper.dictationOnClipboard(id),
                    store);
    } else if (l.focusMoved) {
      // TRANSLATORS: %1 is the paste keys, such as Ctrl + V.
      toast(notice.value_or("On the clipboard"),
            i18n("You moved on, so it wasn't pasted. Press %1.", pasteKeys(l.way, true)), 3.5);
    }
    if (!besideNext) m_s.setState(AppState::Idle);
    return;
  }

  if (late)
    log(LogLevel::Info, "Paste into " + l.late->app + ": " + pasteWayName(*l.late->way) + ", read by the target " +
                            std::to_string(int64_t((m_s.post.main().now() - l.late->since) * 1000)) + " ms late");
  const auto commandIntro = finished.commandIntro;
  m_s.undo.open(DeliveredPaste{id, store ? std::optional<std::string>{l.entryID} : std::nullopt, l.spaced});

  // Said before anything else: what the user had copied is gone from the clipboard.
  const bool clipboardLost = notPasted && notPasted->reason == ClipboardKeeper::LeaveReason::ClipboardUnreadable;
  if (besideNext) {
    log(LogLevel::Info, "Paste landed while the next dictation is under way: nothing shown for it");
  } else if (clipboardLost) {
    playDoneSound();
    toast(ClipboardNotKept::title, ClipboardNotKept::detail, 4);
  } else if (notice) {
    toast(toastShown ? "✓" : *notice, "", toastShown ? 0.5 : 2);
  } else {
    playDoneSound();
    if (toastShown) {
      toast("✓", "", 0.5);
    } else if (!m_s.defaults.get(settings::kFirstPasteToastShown)) {
      m_s.defaults.put(settings::kFirstPasteToastShown, true);
      toast("✓ pasted into " + l.frontName, "", 1.8);
    } else {
      showUndoHintOrCheck();
    }
  }
  if (!besideNext) m_s.setState(AppState::Idle);
  if (!l.secure && m_s.delivered) m_s.delivered(text);
  // A password field's dictation is not stored and invites no prompt; nor does one whose notice
  // says the user's clipboard is gone, which a prompt would cover.
  if (store && !clipboardLost && !besideNext && m_s.afterPaste)
    m_s.afterPaste(AfterPaste{commandIntro, !notice && !toastShown, id, finished.rewrite});
}

// The undo key is named with the five pastes after the first one, then with every twentieth, and
// never over another toast (which is then not counted).
void DictationDelivery::showUndoHintOrCheck() {
  const int64_t n = m_s.defaults.get(settings::kUndoToastCount) + 1;
  if (n >= 6 && n % 20 != 0) {
    m_s.defaults.put(settings::kUndoToastCount, n);
    return toast("✓", "", 0.5);
  }
  const bool toastVisible = m_s.pill.toastShowing();
  if (!toastVisible) m_s.defaults.put(settings::kUndoToastCount, n);
  const auto shortcut = m_s.undoShortcut ? m_s.undoShortcut() : std::nullopt;
  if (toastVisible || !shortcut) return toast("✓", "", 0.5);
  m_s.pill.showCheckWithUndoHint(*shortcut, 1.2);
}

void DictationDelivery::playDoneSound() {
  if (m_s.tones && m_s.defaults.get(settings::kSoundsEnabled) && m_s.defaults.get(settings::kDoneSoundEnabled))
    m_s.tones->play(Tone::Done);
}

}  // namespace dorvu::dictation
