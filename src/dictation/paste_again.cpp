/*
 * Puts the text of a stored dictation back into an application or on the clipboard. The paste
 * entry points pick a text, attach the spacing it was delivered with, if known, and meet in the
 * private pasteAgain, which refuses while a dictation is being processed or a selection captured.
 * A paste from our own menu activates the remembered window, polls until it is in front and ends
 * in finish; other pastes go straight to pasteText. There the keeper gets a closure that does the
 * paste and a callback to pasted, which settles the loan. frontChanged has to be fed beforehand,
 * since it supplies the window to return to.
 */
#include "dictation/paste_again.h"

#include <variant>

#include "dictation/clipboard_keeper.h"
#include "dictation/dictation_flow.h"
#include "dictation/dictation_spacing.h"
#include "dictation/run_loop.h"
#include "dictation/target_paste.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "platform/x11/key_sender.h"

namespace dorvu::dictation {

namespace {

std::string trimmed(const std::string& s) { return std::string(unicode::trimBytes(s)); }

}  // namespace

std::optional<std::string> beforeCleanupText(const HistoryEntry& entry) {
  if (entry.rewrite.value_or(false)) return std::nullopt;
  // Any white space counts here, a no-break space at the end of a cleaned text too.
  const std::string raw = unicode::trimWhitespace(entry.rawText);
  // The comparison is trimmed but the result is not: raw "hello " against clean "hello" gives
  // nothing, while raw "um hello " comes back with its trailing space.
  if (raw.empty() || raw == unicode::trimWhitespace(entry.cleanText)) return std::nullopt;
  return entry.rawText;
}

std::optional<std::string> latestDictationText(const std::vector<HistoryEntry>& newestFirst) {
  // A blank newest entry gives nothing even when older ones hold text; recentDictationTexts skips
  // blank entries instead.
  if (newestFirst.empty() || trimmed(newestFirst.front().cleanText).empty()) return std::nullopt;
  return newestFirst.front().cleanText;
}

std::vector<std::string> recentDictationTexts(const std::vector<HistoryEntry>& newestFirst, size_t limit) {
  std::vector<std::string> texts;
  for (const auto& e : newestFirst) {
    // Tested before adding, so a limit of 0 gives an empty list. Equal texts are not merged.
    if (texts.size() == limit) break;
    if (!trimmed(e.cleanText).empty()) texts.push_back(e.cleanText);
  }
  return texts;
}

std::string notePreview(const std::string& text, size_t limit) {
  std::string joined;
  for (const auto& piece : unicode::splitWhitespace(text)) joined += (joined.empty() ? "" : " ") + piece;
  joined = unicode::trimSpacesTabs(joined);
  // Characters as a reader counts them: a cut never splits a letter made of several code points.
  if (unicode::graphemeCount(joined) <= limit) return joined;
  // The ellipsis comes on top of the limit: with a limit of 5, "one two" becomes "one t…", six
  // characters.
  return unicode::prefixCharacters(joined, limit) + "…";
}

PasteAgain::PasteAgain(Services services) : m_s(std::move(services)) {}
PasteAgain::~PasteAgain() = default;

// The scheduler may call back after this object is gone, so the token is checked before `this` is
// used. Work gets the object as an argument and need not capture it.
void PasteAgain::after(double seconds, std::function<void(PasteAgain&)> work) {
  std::weak_ptr<bool> weak = m_alive;
  m_s.main.after(seconds, [this, weak, work = std::move(work)] {
    if (isAlive(weak)) work(*this);
  });
}

void PasteAgain::notice(const std::string& title, const std::string& detail, double seconds,
                        const std::string& symbol) {
  if (symbol.empty()) return m_s.pill.showToast(title, detail, seconds);
  m_s.pill.showMarkedToast(title, detail, seconds, symbol, std::nullopt);
}

bool PasteAgain::capturing() const { return m_s.capturingSelection && m_s.capturingSelection(); }

bool PasteAgain::busy() const {
  const auto s = m_s.flow.state();
  return s == AppState::Transcribing || s == AppState::Cleaning || capturing();
}

void PasteAgain::frontChanged(const std::optional<ExternalWindow>& front) {
  // Our own windows and an empty report leave the remembered window in place; otherwise opening
  // our menu would erase the very window a paste from it returns to.
  if (front && front->pid != m_s.ownPid) m_lastExternal = front;
}

void PasteAgain::copyLastDictation(const std::vector<HistoryEntry>& newestFirst) {
  const auto text = latestDictationText(newestFirst);
  if (!text) return;
  m_s.keeper.put(*text);
  notice(i18nc("Pill toast title", "Copied"), notePreview(*text), 1.5, "doc.on.doc");
}

void PasteAgain::copyLastRawDictation(const std::vector<HistoryEntry>& newestFirst) {
  if (newestFirst.empty()) return;
  const auto raw = beforeCleanupText(newestFirst.front());
  if (!raw) return;
  m_s.keeper.put(*raw);
  notice(i18nc("Pill toast title", "Copied, before cleanup"), notePreview(*raw), 1.5, "doc.on.doc");
}

// The last dictation goes in with the space its paste got, so that the next one does not stick
// to it; an entry stored without one goes in as stored.
PasteAgain::Pasting PasteAgain::spacedLikeDelivered(const HistoryEntry& entry, std::string text) {
  return {std::move(text), DictationSpacing::fromStoredName(entry.pasteSpacing)};
}

void PasteAgain::pasteLastDictation(const std::vector<HistoryEntry>& newestFirst, bool fromMenu) {
  if (auto text = latestDictationText(newestFirst))
    return pasteAgain(spacedLikeDelivered(newestFirst.front(), *text), fromMenu);
  notice(i18nc("Pill toast title", "Nothing to paste yet"),
         i18nc("Pill toast detail", "Your last dictation will be here once you have dictated."), 2.5,
         "doc.on.clipboard");
}

// Silent when the newest entry has no differing raw text, whereas pasteLastDictation shows a
// notice when it has nothing to paste.
void PasteAgain::pasteLastRawDictation(const std::vector<HistoryEntry>& newestFirst, bool fromMenu) {
  if (newestFirst.empty()) return;
  if (auto raw = beforeCleanupText(newestFirst.front()))
    pasteAgain(spacedLikeDelivered(newestFirst.front(), *raw), fromMenu);
}

void PasteAgain::showBusyNotice(bool quietWhileCapturing) {
  // With the flow idle, the capture of a selection is what makes us busy, and a caller may ask to
  // have no notice for that.
  if (quietWhileCapturing && capturing() && m_s.flow.state() == AppState::Idle) return;
  notice(i18nc("Pill message", "Finish the current dictation first"), "", 2.0);
}

void PasteAgain::pasteAgain(const std::string& text, std::optional<DictationSpacing::Spacing> delivered,
                            bool fromMenu) {
  pasteAgain(Pasting{text, delivered}, fromMenu);
}

void PasteAgain::pasteRecent(const std::string& text, const std::vector<HistoryEntry>& newestFirst, bool fromMenu) {
  for (const auto& e : newestFirst)
    if (e.cleanText == text) return pasteAgain(spacedLikeDelivered(e, text), fromMenu);
  // A text that is no longer in the history has no known spacing and goes in as it stands.
  pasteAgain(Pasting{text, {}}, fromMenu);
}

namespace {
// The window is the one to compare where it is known: a program without a process id has only it.
bool sameWindow(const std::optional<ExternalWindow>& front, const ExternalWindow& app) {
  if (!front) return false;
  // A window number of 0 means none is known, and the process id decides. Otherwise another window
  // of the same process does not count as the right one.
  return app.window ? front->window == app.window : front->pid == app.pid;
}
}  // namespace

void PasteAgain::pasteAgain(Pasting text, bool fromMenu) {
  // Checked before anything changes, so a refused paste leaves the undoable dictation as it was.
  if (busy()) return showBusyNotice(false);
  // A text pasted again is not what the undo shortcut takes back.
  if (m_s.flow.undoableHistoryID() || m_s.flow.undoableBorrowID()) m_s.flow.clearUndoable();
  const auto front = m_s.windows.front();
  // Clearing the flag also keeps the next line from reading `front` when it is empty.
  if (!front) fromMenu = false;
  if (!fromMenu || front->pid != m_s.ownPid) return pasteText(text);
  if (!m_lastExternal || !m_s.windows.running(*m_lastExternal)) return copyForManualPaste(text.text);
  // A copy, because m_lastExternal may change while the delayed steps below still need this
  // window.
  const ExternalWindow app = *m_lastExternal;
  m_s.windows.activate(app);
  // The window may be in front already, which saves the polling. The front window decides here,
  // not what activate returned.
  if (sameWindow(m_s.windows.front(), app)) {
    after(kSettleAfterFront, [app, text](PasteAgain& p) { p.finish(app, true, text); });
    return;
  }
  // The first of kChecks polls: triesLeft runs from 29 down to 0, so 30 checks at 0.05 s apart
  // give the window about 1.5 s to come forward.
  after(kCheckInterval, [app, text](PasteAgain& p) { p.waitUntilFrontmost(app, kChecks - 1, text); });
}

void PasteAgain::waitUntilFrontmost(ExternalWindow app, int triesLeft, Pasting text) {
  if (sameWindow(m_s.windows.front(), app)) {
    after(kSettleAfterFront, [app, text](PasteAgain& p) { p.finish(app, true, text); });
    return;
  }
  if (triesLeft < 1) return finish(app, false, text);
  after(kCheckInterval, [app, triesLeft, text](PasteAgain& p) { p.waitUntilFrontmost(app, triesLeft - 1, text); });
}

void PasteAgain::finish(const ExternalWindow& app, bool cameForward, const Pasting& text) {
  // Asked again because a dictation may have reached its transcription during the wait. The text
  // is then neither pasted nor copied.
  if (busy()) return showBusyNotice(false);
  if (cameForward) return pasteText(text);
  if (m_s.log)
    m_s.log(LogLevel::Warn, "Paste Again: " + (app.name.empty() ? std::string("the previous app") : app.name) +
                                " did not come forward");
  copyForManualPaste(text.text);
}

// The application is looked up afresh here, after any focus change, since it determines the paste
// key, the clipboard timing and the name in the log.
void PasteAgain::pasteText(const Pasting& pasting) {
  const auto frontApp = m_s.frontApp ? m_s.frontApp() : std::nullopt;
  const auto bundle = frontApp ? frontApp->bundleID : std::optional<std::string>{};
  const std::string app = logName(frontApp);
  const std::string text =
      pasting.delivered ? DictationSpacing::spaced(pasting.text, *pasting.delivered) : pasting.text;
  const auto kind = ClipboardKeeper::targetKind(bundle, frontApp && m_s.isElectron && m_s.isElectron(*frontApp));
  const auto way = pasteWay(frontApp);
  // Set when the paste is handed over, whatever its outcome turns out to be.
  m_lastPasteAt = m_s.main.now();
  const bool leave = afterDictating(m_s.defaults) == AfterDictating::LeaveDictation;
  const bool inOwnWindow = frontApp && frontApp->pid == m_s.ownPid;
  std::weak_ptr<bool> alive = m_alive;
  auto paste = [this, alive, text, way, kind, inOwnWindow, app]() -> PasteSent {
    // The keeper holds this closure and may run it after the object is gone; a plain false then
    // reports that nothing was pasted.
    if (!isAlive(alive)) return false;
    // The delay is in seconds and is cut to whole milliseconds, so 0.25 would become 250.
    const auto within = std::chrono::milliseconds(int64_t(ClipboardKeeper::readDelay(kind) * 1000));
    // Only the reads by the program in front are its paste: a clipboard manager reads at once too.
    const auto front = m_s.windows.front();
    const auto target = front && front->window ? std::optional<unsigned long>(front->window) : std::nullopt;
    const auto outcome = pasteInto(way, text, m_s.keys, m_s.keeper.clipboard(), within, {},
                                   ownWindow(inOwnWindow, m_s.ownFieldTakesText), target);
    if (m_s.log)
      m_s.log(outcome.pasted ? LogLevel::Info : LogLevel::Warn, "Paste Again into " + app + ": " + outcome.how);
    // A paste that is not confirmed but carries readSince is passed on as awaiting its read, so
    // the keeper can tell it from one that plainly failed.
    if (!outcome.pasted && outcome.readSince) return PasteSent::awaitingRead(outcome.readSince);
    return outcome.pasted;
  };
  m_s.keeper.borrow(text, leave, kind, false, false, std::move(paste),
                    [this, alive, app](const ClipboardKeeper::Result& r) {
                      if (isAlive(alive)) pasted(r, app);
                    });
}

void PasteAgain::pasted(const ClipboardKeeper::Result& borrowed, const std::string& app) {
  const auto& [id, plan] = borrowed;
  // Null when the plan is something other than Leave; none of the messages below then apply. A
  // Leave carries one reason, so at most one of the four branches runs.
  const auto* left = std::get_if<ClipboardKeeper::Leave>(&plan);
  if (left && left->reason == ClipboardKeeper::LeaveReason::WriteFailed) showClipboardWriteFailed(m_s.pill);
  if (left && left->reason == ClipboardKeeper::LeaveReason::ReadsTooLate && m_s.log)
    m_s.log(LogLevel::Info, "Clipboard kept the dictation: " + app + " reads the clipboard too late to give it back");
  if (left && left->reason == ClipboardKeeper::LeaveReason::ClipboardUnreadable)
    notice(i18n(ClipboardNotKept::title), i18n(ClipboardNotKept::detail), 4);
  // Done for each result, whatever its plan. The hint about a paste that was not posted follows
  // it, as that text tells the user the dictation is on the clipboard.
  m_s.keeper.settle(id);
  if (left && left->reason == ClipboardKeeper::LeaveReason::PasteNotPosted)
    notice(i18nc("Pill toast title", "Couldn't paste"),
           i18nc("Pill toast detail", "It is on the clipboard. Click where it should go and press Ctrl + V."), 4.0,
           "doc.on.doc");
}

// The way out when there is no running window to return to, or when it did not come forward: the
// text is put on the clipboard, not borrowed, so it stays there for the user.
void PasteAgain::copyForManualPaste(const std::string& text) {
  m_s.keeper.put(text);
  notice(i18nc("Pill toast title", "Copied"),
         i18nc("Pill toast detail", "Click where it should go and press Ctrl + V."), 3.0, "doc.on.doc");
}

}  // namespace dorvu::dictation
