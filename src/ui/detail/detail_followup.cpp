// What the notes pane does with written notes: the follow-up mail, the user's own tasks to the
// reminders, questions kept with the meeting, and the line about automatic notes.
#include <algorithm>

#include "ai/cloud_consent.h"
#include "meeting/meeting_ask.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/transcript_store.h"
#include "ui/detail/transcript_detail.h"
#include "platform/interface_text.h"

namespace dorvu::ui::detail {

namespace {

// Falls back to the newest summary, the last in the list, when no id is given or when the id
// matches nothing. A caller that must hit one exact summary therefore has to compare the returned
// id itself, as saveFollowUp does. The pointer reaches into t, so t has to outlive it.
const TranscriptSummary* findSummary(const Transcript& t, const std::optional<Uuid>& id) {
  if (id)
    for (const auto& s : t.summaries)
      if (s.id == *id) return &s;
  return t.summaries.empty() ? nullptr : &t.summaries.back();
}

}  // namespace

// The first language found wins: the notes setting, then the language the notes were written in,
// then the transcript's own. With an empty setting, notes in "sv" and a transcript in "en", the
// mail is drafted in "sv".
std::string TranscriptDetail::followUpLanguage(const TranscriptSummary& notes) const {
  const std::string chosen = m_s.notes.notesLanguage ? m_s.notes.notesLanguage() : "";
  if (!chosen.empty()) return chosen;
  return notes.language.value_or(transcript().language);
}

// Shows the stored draft, or has a new one written when there is none or again is set. The result
// arrives through the done and failed callbacks, so the method returns before the mail exists.
void TranscriptDetail::followUp(bool again, std::optional<Uuid> summaryID) {
  // Work goes on with copies, since the dialogs below and the drafting itself take time in which
  // the stored transcript can change.
  const Transcript t = transcript();
  const TranscriptSummary* found = findSummary(t, summaryID);
  if (!found || !m_s.notes.draftFollowUp) return;
  const TranscriptSummary notes = *found;
  // An existing draft is just opened: no consent, no question and no second drafting.
  if (!again && notes.followUp) {
    m_emailFor = notes.id;
    notify();
    return;
  }
  // The callbacks can arrive after this object is gone. They hold a weak pointer and test it
  // before they touch any member.
  std::weak_ptr<bool> alive = m_alive;
  auto done = [this, alive, id = notes.id] {
    if (!alive.lock()) return;
    m_emailFor = id;
    notify();
  };
  auto failed = [this, alive](const std::string& text) {
    if (alive.lock() && m_s.dialogs.alert) m_s.dialogs.alert(i18nc("Alert title", "The email wasn't drafted"), text);
  };
  // Drafting on this computer skips both the consent and the confirmation below; the true passed
  // here marks that path, the false further down the other one.
  if (writesOnThisComputer()) {
    m_s.notes.draftFollowUp(notes, t, followUpLanguage(notes), true, done, failed);
    notify();
    return;
  }
  using Consent = ai::CloudConsent;
  if (!m_s.dialogs.ask) return;
  bool consentAsked = false;
  // In local mode the cloud needs an allowance for this task. One that still holds is used without
  // asking, and then consentAsked stays false, so a later Cancel doesn't take back what was
  // granted earlier.
  if (m_s.defaults && m_s.defaults->get(settings::kLocalModeEnabled) &&
      !Consent::shared().isTaskAllowed(Consent::Task::FollowUp, std::chrono::system_clock::now())) {
    auto present = [this](const Consent::Alert& a) { return m_s.dialogs.ask(a.message, a.informativeText, a.buttons); };
    if (!Consent::shared().ask(Consent::Task::FollowUp, std::nullopt, *m_s.defaults, present,
                               std::chrono::system_clock::now()))
      return;
    consentAsked = true;
  }
  const std::string text =
      t.attendees.empty()
          ? i18nc("Alert text",
                  "The notes and the meeting's title are sent to Claude to draft the email. The sound stays on your "
                  "computer.")
          : i18nc("Alert text",
                  "The notes and the meeting's title are sent to Claude to draft the email. The sound stays on your "
                  "computer. The names of the people in the calendar event go with them, for the greeting.");
  // ask returns the index of the pressed button, so 0 is "Draft Email" and anything else counts as
  // declining.
  if (m_s.dialogs.ask(i18nc("Alert title", "Draft a follow-up email?"), text,
                      {i18nc("Alert button", "Draft Email"), i18nc("Alert button", "Cancel")}) != 0) {
    // The allowance given just for this mail is not left open for half an hour unused.
    if (consentAsked) Consent::shared().revoke(Consent::Task::FollowUp);
    return;
  }
  m_s.notes.draftFollowUp(notes, t, followUpLanguage(notes), false, done, failed);
  notify();
}

void TranscriptDetail::closeFollowUp() {
  m_emailFor.reset();
  notify();
}

void TranscriptDetail::draftFollowUpAgain(const Uuid& summaryID) {
  m_emailFor.reset();
  // The sheet goes before any question is asked, and stays gone when the user declines.
  notify();
  followUp(true, summaryID);
}

void TranscriptDetail::saveFollowUp(const std::string& text, const Uuid& summaryID) {
  const TranscriptSummary* shown = findSummary(transcript(), summaryID);
  // The id is compared because findSummary may have answered with another summary. Unchanged text
  // returns early and spares a write to the store.
  if (!shown || shown->id != summaryID || !shown->followUp || shown->followUp->text == text) return;
  // The summary is looked up again inside the change, as the edit has to land in the transcript
  // handed to the callback and not in the one read above.
  changeStored([&](Transcript& t) {
    for (auto& s : t.summaries)
      if (s.id == summaryID && s.followUp) s.followUp->text = text;
  });
  notify();
}

bool TranscriptDetail::hasPendingTasks(const TranscriptSummary& notes) const {
  return m_s.notes.hasPendingTasks && m_s.notes.hasPendingTasks(notes, transcript());
}

void TranscriptDetail::remindMyTasks(const TranscriptSummary& notes) {
  if (!m_s.notes.remindMine) return;
  std::weak_ptr<bool> alive = m_alive;
  // The id is taken now, so an answer that comes after the pane has moved to another transcript is
  // still filed under the one it belongs to.
  const Uuid id = m_in.transcript;
  m_s.notes.remindMine(notes, transcript(), [this, alive, id](const std::string& message) {
    if (!alive.lock()) return;
    m_tasksLine = std::make_pair(id, message);
    notify();
  });
}

std::optional<std::string> TranscriptDetail::tasksLine() const {
  // One message is kept, together with its transcript. It stays hidden while another transcript is
  // shown and reappears on return, unless a newer message has replaced it.
  if (m_tasksLine && m_tasksLine->first == m_in.transcript) return m_tasksLine->second;
  return std::nullopt;
}

// Passes the question on with the transcript's id and closes the ask bar without waiting for an
// answer; keeping a question with the meeting is a separate step, saveAskedQuestion.
void TranscriptDetail::sendQuestion(const std::string& question) {
  if (m_s.notes.askRequests) m_s.notes.askRequests->request(question, m_in.transcript);
  m_askBarOpen = false;
  notify();
}

void TranscriptDetail::saveAskedQuestion(const Transcript::AskedQuestion& question) {
  changeStored([&](Transcript& t) { t.asked.push_back(question); });
  notify();
}

void TranscriptDetail::deleteAskedQuestion(const Uuid& id) {
  // An id that isn't in the list removes nothing.
  changeStored([&](Transcript& t) { std::erase_if(t.asked, [&](const auto& q) { return q.id == id; }); });
  notify();
}

// A running wait takes precedence over an earlier failure. With no wait, failedCount 1 gives no
// line and 2 gives the failure line.
std::optional<TranscriptDetail::AutoNotesLineState> TranscriptDetail::autoNotesLine() const {
  const Transcript& t = transcript();
  if (m_s.notes.autoNotesWait)
    if (auto wait = m_s.notes.autoNotesWait(t.id)) return AutoNotesLineState{wait, std::nullopt, true};
  // A single failure is tried again by itself; the second one is shown.
  if (t.autoNotes && t.autoNotes->kind == dorvu::AutoNotesState::Kind::Failed && t.autoNotes->failedCount >= 2)
    return AutoNotesLineState{
        // A stored reason that can't be mapped to a known failure is shown as the general one, so
        // the line still appears.
        std::nullopt, ai::localNotesFailureFromRaw(t.autoNotes->failedReason).value_or(ai::LocalNotesFailure::Failed),
        false};
  return std::nullopt;
}

void TranscriptDetail::declineAutoNotes() {
  if (m_s.notes.skipAutoNotes) m_s.notes.skipAutoNotes(m_in.transcript);
  notify();
}

void TranscriptDetail::writeAutoNotesNow() {
  if (m_s.notes.writeNow) m_s.notes.writeNow(m_in.transcript);
  notify();
}

void TranscriptDetail::retryAutoNotes() {
  if (m_s.notes.retryAutoNotes) m_s.notes.retryAutoNotes(m_in.transcript);
  notify();
}

}  // namespace dorvu::ui::detail
