// The action row beside the title and the More menu: what each offers for the transcript as it
// stands, and what their items do.
#include <algorithm>

#include "engines/speech_model.h"
#include "storage/project_exporter.h"
#include "storage/transcript_store.h"
#include "transcripts/project_filing.h"
#include "transcripts/transcription_queue.h"
#include "ui/detail/transcript_detail.h"
#include "platform/interface_text.h"

namespace dorvu::ui::detail {

using engines::WhisperModel;

namespace {
// An unset purpose, or any text other than this one, counts as not being for subtitles.
bool forSubtitles(const Transcript& t) { return t.purposeRaw == "subtitles"; }
}  // namespace

TranscriptDetail::ActionRow TranscriptDetail::actionRow() const {
  ActionRow row;
  const Transcript& t = transcript();
  const bool busy = isBusy(t);
  const bool paragraphs = !t.paragraphs.empty();
  const bool notes = !t.summaries.empty();
  // Ready alone puts the button in the row. The Running and unavailable answers leave it out, as
  // does a short summary that already exists.
  row.shortNotes = shortNotesOffer() == ShortNotesOffer::Ready && !t.localSummary && currentPane() == Pane::Transcript;
  row.share = t.source.isMeeting() && notes;
  // The notes pane is open with nothing in it and nothing being written. The row then leaves out
  // its own Write Notes menu.
  const bool notesPaneEmpty = currentPane() == Pane::Summary && !notes && !notesRunning();
  // The last condition concerns meetings that have notes: the row offers Share for them, and Write
  // Notes Again moves to the More menu. While notes are being written the menu stays in the row,
  // since its label is what says "Writing Notes…".
  row.writeNotes = canWriteNotes() && isDone(t) && paragraphs && !notesPaneEmpty && !forSubtitles(t) &&
                   !(t.source.isMeeting() && notes && !notesRunning());
  // Running or blocked notes disable the menu rather than hide it, so the label stays in view.
  row.writeNotesEnabled = !notesRunning() && !writeNotesBlocked();
  row.writeNotesLabel = writeNotesMenuLabel();
  // Left out for meetings, which have Copy Transcript in the Share menu once there are notes and
  // in the More menu before that.
  row.copyAll = !busy && paragraphs && !t.source.isMeeting() && !forSubtitles(t);
  row.exportSubtitles = !busy && paragraphs && forSubtitles(t);
  return row;
}

std::string TranscriptDetail::runInfoText() const {
  const Transcript& t = transcript();
  // When a previous run is kept, both the language and the model are taken from it, so the line
  // doesn't mix the two runs.
  const std::string language = t.previous ? t.previous->language : t.language;
  const std::string model = t.previous ? t.previous->modelID : t.modelID;
  std::string line = spokenName(language);
  // A model that isn't known is left out, not shown by its id as modelLabel() does.
  if (auto m = WhisperModel::find(model)) line += " \u00B7 " + m->shortName();
  // The word count waits until the transcript is done, as it would otherwise describe unfinished
  // text.
  if (isDone(t)) {
    const int64_t words = t.wordCount();
    line += " \u00B7 " + i18np("%1 word", "%1 words", words);
  }
  return line;
}

Menu TranscriptDetail::moreMenu() {
  Menu menu;
  const Transcript& t = transcript();
  const bool busy = isBusy(t);
  // The Share menu holds these two items but needs notes, so a meeting without notes gets them
  // here.
  if (!busy && !t.paragraphs.empty() && t.source.isMeeting() && t.summaries.empty()) {
    menu.push_back(MenuItem::button(i18nc("Menu item", "Copy Transcript"), [this] { copyTranscript(); }));
    menu.push_back(MenuItem::submenu(i18nc("Menu item", "Export"), exportMenu()));
    menu.push_back(MenuItem::divider());
  }
  // Offered as the action row offers Write Notes: not while the way they are written can't work.
  if (canWriteNotes() && t.source.isMeeting() && !t.summaries.empty() && isDone(t) && !t.paragraphs.empty() &&
      !notesRunning())
    menu.push_back(
        MenuItem::submenu(i18nc("Menu item", "Write Notes Again"), notesTemplateMenu(true), !writeNotesBlocked()));
  // Hidden during recording, and shown but disabled while the transcript is busy.
  if (!isRecording(t))
    menu.push_back(MenuItem::submenu(i18nc("Menu item", "Transcribe Again"), transcribeAgainMenu(), !busy));
  if (t.source.file && t.source.file->isVideo)
    menu.push_back(MenuItem::button(
        forSubtitles(t) ? i18nc("Menu item", "Move to Meetings and Files") : i18nc("Menu item", "Move to Subtitles"),
        [this] { toggleSubtitlesPurpose(); }));
  menu.push_back(MenuItem::divider());
  // While the speakers are being found the item stays in place, disabled and with another label,
  // so the menu itself shows that the work is going on.
  if (m_s.speakers.canFindAgain && m_s.speakers.canFindAgain(t)) {
    const bool finding = m_s.speakers.isFinding && m_s.speakers.isFinding(t.id);
    menu.push_back(MenuItem::button(
        finding ? i18nc("Menu item", "Finding Who Spoke\u2026") : i18nc("Menu item", "Find Who Spoke"),
        [this] { findSpeakers(); }, !finding));
  }
  // With an error code, exists() reports a path it can't examine as false instead of throwing, and
  // the item is simply left out.
  std::error_code ec;
  if (t.source.file && std::filesystem::exists(t.source.file->path, ec)) {
    // A copy of the path, because the item may be chosen after the transcript has changed.
    const std::filesystem::path original(t.source.file->path);
    menu.push_back(MenuItem::button(i18nc("Menu item", "Show Original in Files"), [this, original] {
      if (m_s.reveal) m_s.reveal(original);
    }));
  }
  if (m_s.exporter && transcripts::ShowMeetingFile::offered(*m_s.exporter, t.id)) {
    const Uuid id = t.id;
    menu.push_back(MenuItem::button(i18nc("Menu item", "Show in Files"), [this, id] {
      // Tested again, since time passes between building the menu and choosing the item.
      if (m_s.exporter) transcripts::ShowMeetingFile::show(*m_s.exporter, id, m_s.fileManager);
    }));
  }
  if (busy) menu.push_back(MenuItem::button(i18nc("Menu item: stop transcribing", "Stop"), [this] { stopJob(); }));
  if (m_s.projects) menu.push_back(MenuItem::submenu(i18nc("Menu item", "Add to Project"), projectMenuItems()));
  // Calendar items are for real meetings that have ended; an example transcript gets none. Whether
  // an entry can be added or shown and removed depends on m_inCalendar at the time the menu is
  // built.
  if (t.source.isMeeting() && hasEnded(t) && !t.exampleRaw.value_or(false) && m_s.calendar.add) {
    if (!m_inCalendar) {
      menu.push_back(MenuItem::button(i18nc("Menu item", "Add to Calendar"), [this] { calendarButtonTapped(); }));
    } else {
      menu.push_back(MenuItem::button(i18nc("Menu item", "Show in Calendar"), [this] {
        if (m_s.calendar.show) m_s.calendar.show(transcript());
      }));
      menu.push_back(MenuItem::button(i18nc("Menu item", "Remove from Calendar"), [this] { removeFromCalendar(); }));
    }
  }
  menu.push_back(MenuItem::divider());
  menu.push_back(MenuItem::header(runInfoText()));
  menu.push_back(MenuItem::divider());
  auto remove = MenuItem::button(
      i18nc("Menu item", "Delete\u2026"), [this] { askToDelete(); }, !isRecording(t));
  remove.destructive = true;
  menu.push_back(std::move(remove));
  return menu;
}

void TranscriptDetail::toggleSubtitlesPurpose() {
  // Read before the change and captured as a plain value, so the change depends on what the user
  // saw and not on the stored copy handed to the function.
  const bool was = forSubtitles(transcript());
  changeStored([was](Transcript& s) {
    if (was) s.purposeRaw.reset();
    else s.purposeRaw = "subtitles";
  });
  notify();
}

void TranscriptDetail::findSpeakers() {
  if (!m_s.speakers.find) return;
  // Finding speakers goes on after this method returns, so the callback checks that the detail
  // still exists before it uses the dialogs.
  std::weak_ptr<bool> alive = m_alive;
  m_s.speakers.find(transcript(), [this, alive](const std::string& failure) {
    if (!alive.lock()) return;
    if (m_s.dialogs.alert) m_s.dialogs.alert(i18nc("Alert title", "The speakers weren't told apart"), failure);
  });
  notify();
}

void TranscriptDetail::stopJob() {
  if (m_s.queue) m_s.queue->cancel(m_in.transcript);
  m_pane->refresh();
  notify();
}

// ---- Short notes ----

TranscriptDetail::ShortNotesOffer TranscriptDetail::shortNotesOffer() const {
  const Transcript& t = transcript();
  // The order decides. When the notes model is wanted the short notes step aside, even if some are
  // being written; offersNotesModel() needs the opposite answer to the same question, so the two
  // are not offered together. Running is tested before the busy and empty tests, so that a run
  // under way stays visible.
  if (m_s.shortNotes.notesModelWanted && m_s.shortNotes.notesModelWanted()) return ShortNotesOffer::Hidden;
  if (m_s.shortNotes.isRunning && m_s.shortNotes.isRunning(t.id)) return ShortNotesOffer::Running;
  if (isBusy(t) || t.paragraphs.empty()) return ShortNotesOffer::Hidden;
  if (isDone(t) && m_s.shortNotes.availability) {
    // The language hint, when there is one, goes before the transcript's language, here and in
    // shortNotesUnavailable(), so that the offer and its explanation concern the same language.
    const auto why = m_s.shortNotes.availability(t.languageHint.value_or(t.language));
    return why == ai::LocalCleanupAvailability::Available ? ShortNotesOffer::Ready : ShortNotesOffer::unavailable(why);
  }
  return ShortNotesOffer::Hidden;
}

bool TranscriptDetail::offersNotesModel() const {
  const Transcript& t = transcript();
  return m_s.shortNotes.notesModels && m_s.shortNotes.notesModelWanted && t.summaries.empty() && isDone(t) &&
         !t.paragraphs.empty() && !notesRunning() && m_s.shortNotes.notesModelWanted();
}

std::optional<std::string> TranscriptDetail::shortNotesUnavailable() const {
  const Transcript& t = transcript();
  return shortNotesUnavailableText(m_s.shortNotes, t.languageHint.value_or(t.language));
}

void TranscriptDetail::writeShortNotes() {
  // The notes pane is chosen before the run starts, so the user is already looking at the place
  // the summary belongs to.
  m_chosenPane = Pane::Summary;
  if (m_s.shortNotes.run) {
    std::weak_ptr<bool> alive = m_alive;
    m_s.shortNotes.run(transcript(), [this, alive](const std::string& failure) {
      if (alive.lock() && m_s.dialogs.alert)
        m_s.dialogs.alert(i18nc("Alert title", "The summary wasn't written"), failure);
    });
  }
  notify();
}

}  // namespace dorvu::ui::detail
