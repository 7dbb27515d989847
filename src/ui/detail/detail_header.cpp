// The header: the information line, the project chips, the calendar entry, the progress card,
// the failure block with its remedies, the language hint, and transcribing again.
#include <algorithm>

#include "engines/hand_placed_models.h"
#include "engines/model_offer.h"
#include "engines/speech_model.h"
#include "meeting/calendar_entry.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/project_library.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "transcripts/transcription_progress.h"
#include "transcripts/transcription_queue.h"
#include "ui/detail/transcript_detail.h"
#include "ui/kit/theme.h"
#include "platform/interface_text.h"

namespace dorvu::ui::detail {

using engines::WhisperModel;

namespace {

using Kind = Transcript::Status::Kind;

// No part of the line breaks inside itself.
std::string unbreakable(std::string part) {
  // Each plain space becomes a no-break space: "approximate times" stays together. infoLine joins
  // the parts with ordinary spaces, which leaves the line free to wrap between them.
  std::string out;
  for (char c : part) {
    if (c == ' ') out += "\u00A0";
    else out += c;
  }
  return out;
}

// Used when no timeText is supplied. Gives the local time on a 24-hour clock, such as "09:05";
// five characters and the closing null fit the buffer easily.
std::string fallbackTime(Date date) {
  const std::time_t t = std::time_t(date.unixSeconds());
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%H:%M", &local);
  return buffer;
}

}  // namespace

std::optional<std::string> TranscriptDetail::speakersNote() const {
  const Transcript& t = transcript();
  // The note is for a finished meeting with at most one voice told apart. With two or more voices
  // the separation evidently worked, and there is nothing to explain.
  if (!t.source.isMeeting() || !isDone(t) || t.voices.size() > 1 || !m_s.speakers.unavailable) return std::nullopt;
  return m_s.speakers.unavailable();
}

// Builds the line from parts that each appear when they apply; the day and start time are there in
// every case.
std::string TranscriptDetail::infoLine() const {
  const Transcript& t = transcript();
  auto time = [this](Date d) { return m_s.timeText ? m_s.timeText(d) : fallbackTime(d); };
  const AppLocale locale =
      m_s.interfaceLanguage && m_s.interfaceLanguage() == "sv" ? AppLocale::SwedishSweden : AppLocale::EnglishUS;
  std::vector<std::string> parts;
  std::string day = Transcript::shortDay(t.createdAt, locale) + " \u00B7 " + time(t.createdAt);
  // The end is the start plus the duration, so a meeting begun at 14:05 that lasted half an hour
  // reads 14:05–14:35. A duration of zero leaves the start time alone.
  if (t.duration > 0) day += "\u2013" + time(Date{t.createdAt.sinceReference + t.duration});
  parts.push_back(day);
  // While a transcript is being written again, previous holds the earlier result and t.language
  // already names the new language. The arrow part announces what is coming; a model id not in the
  // catalogue leaves just the language.
  if (t.previous && isBusy(t)) {
    std::string pending = "\u2192 " + spokenName(t.language);
    if (auto m = WhisperModel::find(t.modelID)) pending += " " + m->shortName();
    parts.push_back(pending);
  }
  if (t.voices.size() > 1) parts.push_back(i18np("%1 speaker", "%1 speakers", int64_t(t.speakerCount())));
  // During a rewrite the timing is that of the earlier result, not of the one still in the making.
  const TimingQuality timing = t.previous ? t.previous->timing : t.timing;
  if (timing == TimingQuality::Approximate) parts.push_back(i18nc("Transcript facts line", "approximate times"));
  if (t.edited) parts.push_back(i18nc("Transcript facts line", "edited"));
  if (auto note = TranscriptExporter::damagedMomentsNote(t.skipped)) parts.push_back(*note);
  std::string line;
  for (const auto& p : parts) line += (line.empty() ? "" : " \u00B7 ") + unbreakable(p);
  return line;
}

std::vector<TranscriptDetail::Chip> TranscriptDetail::projectChips() const {
  std::vector<Chip> out;
  if (!m_s.projects) return out;
  for (const auto& p : m_s.projects->projects(m_in.transcript)) out.push_back({p.name, p.colour});
  return out;
}

bool TranscriptDetail::showsRemoveExample() const {
  const Transcript& t = transcript();
  // The offer disappears as soon as the example holds something of the user's: an edit, a note, a
  // question or a second summary. One summary is tolerated.
  return t.exampleRaw.value_or(false) && !t.edited && t.notes.empty() && t.summaries.size() <= 1 && t.asked.empty();
}

void TranscriptDetail::removeExample() { deleteTranscript(false); }

// ---- The calendar entry ----

std::optional<TranscriptDetail::CalendarButton> TranscriptDetail::calendarButton() const {
  const Transcript& t = transcript();
  if (!t.source.isMeeting() || !hasEnded(t) || t.exampleRaw.value_or(false) || !m_s.calendar.add) return std::nullopt;
  CalendarButton b;
  // The order matters: handleCalendarResult sets m_justAdded and m_inCalendar together, and the
  // green confirmation has to win until its timer clears m_justAdded. After that the same state
  // shows the grey button.
  if (m_justAdded) b = {i18n("Added to Calendar"), "checkmark.circle.fill", "", CalendarButton::Tone::Green};
  else if (m_inCalendar) b = {i18n("In Calendar"), "calendar", "", CalendarButton::Tone::Grey};
  else b = {i18n("Add to Calendar"), "calendar.badge.plus", "", CalendarButton::Tone::Accent};
  // The help follows m_inCalendar alone, because that is what calendarButtonTapped acts on. It
  // already says "Show it in Calendar" while the green confirmation is up.
  b.help = m_inCalendar ? i18n("Show it in Calendar")
                        : i18n("Add it to the Dorvu calendar, so Calendar shows it was recorded");
  return b;
}

void TranscriptDetail::checkCalendarEntry() {
  m_inCalendar = false;
  // Counted up before the early return below, so that moving to something that has no calendar
  // entry also makes an answer still on its way stale.
  const int generation = ++m_calendarGeneration;
  const Transcript& t = transcript();
  if (!t.source.isMeeting() || !hasEnded(t) || t.exampleRaw.value_or(false) || !m_s.calendar.find) return;
  std::weak_ptr<bool> alive = m_alive;
  m_s.calendar.find(t, [this, alive, generation](bool found) {
    // A later look (another transcript, the meeting ended meanwhile) wins.
    if (!alive.lock() || generation != m_calendarGeneration) return;
    m_inCalendar = found;
    // An entry that was found is brought up to date with the transcript as it is now, not as it
    // was when the search began.
    if (found && m_s.calendar.update) m_s.calendar.update(transcript());
    notify();
  });
}

// Shows the entry if there is one, otherwise adds it. Adding runs through addToCalendar, possibly
// askSync, and ends in handleCalendarResult.
void TranscriptDetail::calendarButtonTapped() {
  if (m_inCalendar) {
    if (m_s.calendar.show) m_s.calendar.show(transcript());
    return;
  }
  Transcript t = transcript();
  if (t.titleSource == TitleSource::Automatic) {
    // A made-up name is asked for first: it goes into the calendar and makes the meeting easy to find.
    if (!m_s.dialogs.askCalendarName) return;
    auto name = m_s.dialogs.askCalendarName();
    // Cancelling the name dialog stops the whole action. A name of nothing but spaces does not:
    // the title stays automatic and the meeting is added under it.
    if (!name) return;
    const std::string trimmed = unicode::trimWhitespace(*name);
    changeStored([&](Transcript& s) {
      if (trimmed.empty()) return;
      s.title = trimmed;
      // Marked as the user's own, so the next tap no longer takes the title for an automatic one
      // and asks again.
      s.titleSource = TitleSource::User;
    });
    if (!trimmed.empty()) {
      // t is a separate copy that changeStored doesn't touch. Without these lines the calendar
      // would receive the old title.
      t.title = trimmed;
      t.titleSource = TitleSource::User;
      m_pane->setTitle(t.shortTitle());
    }
  }
  addToCalendar(t);
}

// The first call comes with allowSync false. If the calendar answers that the entry would sync to
// an account, the user is asked, and on yes the method calls itself once more with true, which
// rules out a second question.
void TranscriptDetail::addToCalendar(const Transcript& t, bool allowSync) {
  if (!m_s.calendar.add) return;
  std::weak_ptr<bool> alive = m_alive;
  // t is captured by value, so the second attempt adds the same meeting even if the pane shows
  // another one by then.
  m_s.calendar.add(t, allowSync, [this, alive, t, allowSync](CalendarPort::Added added) {
    if (!alive.lock()) return;
    if (added.wouldSyncIn && !allowSync) {
      // The meeting names would leave this computer: only when the user says so; Cancel ends it.
      if (askSync(*added.wouldSyncIn)) addToCalendar(t, true);
      return;
    }
    handleCalendarResult(std::move(added.failure), t);
  });
}

bool TranscriptDetail::askSync(const std::string& account) {
  // Without a dialog to ask with, the answer is no, and nothing is synced without a yes.
  if (!m_s.dialogs.ask) return false;
  const auto q = meeting::CalendarEntry::syncQuestion(account);
  return m_s.dialogs.ask(q.title, q.text, q.buttons) == 0;
}

// A failure changes no state, so the button goes on offering to add. Success turns it green at
// once and, after kJustAddedSeconds, back to the ordinary "In Calendar".
void TranscriptDetail::handleCalendarResult(std::optional<std::string> failure, const Transcript&) {
  if (failure) {
    if (m_s.dialogs.alert) m_s.dialogs.alert(i18nc("Alert title", "The meeting wasn't added to Calendar"), *failure);
    return;
  }
  m_inCalendar = true;
  m_justAdded = true;
  notify();
  later(kJustAddedSeconds, [this] {
    m_justAdded = false;
    notify();
  });
}

void TranscriptDetail::removeFromCalendar() {
  // Without a remove function just the mark on this screen is cleared; with one, the mark stays
  // until the removal reports back.
  if (!m_s.calendar.remove) {
    m_inCalendar = false;
    notify();
    return;
  }
  std::weak_ptr<bool> alive = m_alive;
  m_s.calendar.remove(transcript(), [this, alive] {
    if (!alive.lock()) return;
    m_inCalendar = false;
    notify();
  });
}

void TranscriptDetail::commitTitle() {
  // The old title is kept as a copy to compare with afterwards. The calendar is updated when the
  // title really changed, not each time the field is left.
  const std::string before = transcript().title;
  m_pane->commitTitle();
  if (m_inCalendar && transcript().title != before && m_s.calendar.update) m_s.calendar.update(transcript());
  notify();
}

// ---- The progress card ----

std::optional<meeting::LastTime> TranscriptDetail::lastTime() const {
  const Transcript& t = transcript();
  // Applies just while this transcript is being recorded and until hideLastTime has been called.
  if (!exists() || m_lastTimeHidden || !m_s.projects || t.status.kind != TranscriptStatus::Kind::Recording)
    return std::nullopt;
  // The earlier meeting is searched for by calendar series, title and shared projects. Without a
  // calendar event the series is empty and the other two have to do.
  std::set<Uuid> projects;
  for (const auto& p : m_s.projects->projects(t.id)) projects.insert(p.id);
  const auto series = t.event ? t.event->seriesKey : std::nullopt;
  return meeting::LastTime::previous(series, t.title, projects, t.createdAt, t.id, m_s.store.transcripts(),
                                     *m_s.projects, m_s.firstName ? m_s.firstName() : std::nullopt);
}

void TranscriptDetail::hideLastTime() {
  m_lastTimeHidden = true;
  notify();
}

std::optional<TranscriptDetail::ProgressCard> TranscriptDetail::progressCard() const {
  const Transcript& t = transcript();
  if (!isBusy(t)) return std::nullopt;
  using Stage = transcripts::TranscriptionQueue::Stage;
  const transcripts::QueueProgress queue =
      m_s.queue ? transcripts::progressOf(*m_s.queue) : transcripts::QueueProgress{};
  const Stage& stage = queue.stage;
  const bool current = queue.current == t.id;
  ProgressCard card;
  const auto texts = transcripts::transcriptionProgressTexts(t, queue);
  card.headline = texts.title;
  card.detail = texts.text;
  // The queue's stage belongs to the one transcript it is working on. For a busy transcript that
  // is still waiting, value is left as it was, so it doesn't borrow another job's progress.
  if (current) {
    switch (stage.kind) {
      // Extracting fills the first tenth of the bar and transcribing the remaining nine.
      // Extraction at 0.5 gives 0.05; 3 of 12 pieces transcribed give 0.1 + 0.9 × 0.25 = 0.325.
      case Stage::Kind::Extracting: card.value = 0.1 * std::clamp(stage.progress, 0.0, 1.0); break;
      case Stage::Kind::Transcribing:
        // A total below 1 means that the number of pieces isn't known yet. The bar then rests at
        // 0.1, which also avoids dividing by zero.
        card.value = stage.of < 1 ? 0.1 : 0.1 + 0.9 * std::clamp(double(stage.done) / double(stage.of), 0.0, 1.0);
        break;
      case Stage::Kind::Idle: card.value = 0; break;
      case Stage::Kind::FindingSpeakers:
      // Finding speakers and finishing report no share of their own, so the bar stands full while
      // they run.
      case Stage::Kind::Finishing: card.value = 1; break;
    }
  }
  return card;
}

// ---- The failure block ----

std::optional<TranscriptDetail::FailureBlock> TranscriptDetail::failureBlock() const {
  const Transcript& t = transcript();
  if (t.status.kind != Kind::Failed) return std::nullopt;
  FailureBlock b;
  b.message = t.status.failureText;
  const auto model = WhisperModel::find(t.modelID);
  // A download is offered when the model is in the catalogue and reported as not installed. An
  // unknown model, or no way to check, leads to "Try Again".
  if (model && m_s.models.isInstalled && !m_s.models.isInstalled(model->id)) {
    // TRANSLATORS: %1 is the speech model's name, %2 its size ("1.6 GB").
    b.firstButton = i18n("Download %1 (%2)", model->shortName(), model->sizeText());
    // This field, and not the button's text, tells failureFirstButton what to do.
    b.downloadModel = model->id;
  } else {
    b.firstButton = i18n("Try Again");
  }
  b.openSettings = t.failureCode == "DV-PERMISSION";
  // TRANSLATORS: %1 is the support's mail address.
  b.reportHelp = i18n(
      "Opens a mail to %1 with what went wrong. You see it before it's sent, and it never includes the file's name or "
      "its text.",
      m_s.supportAddress);
  // TRANSLATORS: %1 is an error code ("DV-MODEL").
  if (t.failureCode && !t.failureCode->empty()) b.codeLine = i18n("Error %1", *t.failureCode);
  return b;
}

void TranscriptDetail::failureFirstButton() {
  // Worked out afresh at the tap, so a model that was installed since the block was drawn leads to
  // a plain retry instead of a download.
  const auto block = failureBlock();
  if (!block) return;
  // The id and the queue pointer are copied so that the callback needs nothing from this object.
  // It requeues this transcript even if another one is open by then, and the queue has to live
  // until the download ends.
  const Uuid id = m_in.transcript;
  auto* queue = m_s.queue;
  if (block->downloadModel && m_s.models.fetch) {
    // The download outlives the screen; the queue picks the transcript up when it arrives.
    m_s.models.fetch(*block->downloadModel, i18n("The transcript carries on when this finishes."),
                     [queue, id](bool arrived) {
                       // A download that failed or was stopped requeues nothing; the transcript
                       // stays failed.
                       if (arrived && queue) queue->requeue(id);
                     });
    return;
  }
  // Reached for "Try Again", and also when a model is missing but no fetch function is there to
  // get it.
  if (queue) queue->requeue(id);
}

void TranscriptDetail::openFilesSettings() {
  // A file the program may not read is fixed where it lies, in the file manager.
  const Transcript& t = transcript();
  if (t.source.file && m_s.reveal) m_s.reveal(std::filesystem::path(t.source.file->path));
}

void TranscriptDetail::report() {
  if (m_s.reportProblem) m_s.reportProblem(m_in.transcript);
}

// ---- The language hint ----

std::optional<TranscriptDetail::LanguageHint> TranscriptDetail::languageHintCard() const {
  const Transcript& t = transcript();
  // The hint waits until the transcript is done, so it isn't shown while the transcript is being
  // written again.
  if (!t.languageHint || !isDone(t)) return std::nullopt;
  LanguageHint card;
  const std::string hint = spokenName(*t.languageHint);
  // TRANSLATORS: %1 is the language heard, %2 the language the transcript was written in.
  card.text = i18n("This sounds like %1, not %2.", hint, spokenName(t.language));
  const std::string selected = m_s.defaults ? m_s.defaults->get(settings::kWhisperModel) : "revovuvavo";
  // Asks the queue whether it has a model for the heard language, given the selected one. If not,
  // a model that can be downloaded will do as well; with neither, the card has no button for
  // transcribing again and offers just to keep the language.
  const bool ready = m_s.queue && m_s.queue->modelID(*t.languageHint, selected);
  const auto offer = engines::ModelOffer::forLanguage(*t.languageHint, selected, [this](std::string_view id) {
    return m_s.models.isInstalled && m_s.models.isInstalled(std::string(id));
  });
  if (ready || std::holds_alternative<engines::ModelOffer::Download>(offer))
    // TRANSLATORS: %1 is a language.
    card.button = i18n("Transcribe Again in %1", hint);
  // TRANSLATORS: %1 is the language the transcript was written in.
  card.dismissLabel = i18n("Keep %1", spokenName(t.language));
  return card;
}

// Follows the same order as languageHintCard: a model the queue can use starts at once, a download
// is the second choice. If neither exists, nothing happens.
void TranscriptDetail::languageHintButton() {
  const Transcript& t = transcript();
  if (!t.languageHint) return;
  const std::string hint = *t.languageHint;
  const std::string selected = m_s.defaults ? m_s.defaults->get(settings::kWhisperModel) : "revovuvavo";
  if (m_s.queue)
    if (auto model = m_s.queue->modelID(hint, selected)) {
      transcribeAgain(hint, *model);
      return;
    }
  const auto offer = engines::ModelOffer::forLanguage(hint, selected, [this](std::string_view id) {
    return m_s.models.isInstalled && m_s.models.isInstalled(std::string(id));
  });
  if (const auto* d = std::get_if<engines::ModelOffer::Download>(&offer))
    downloadAndTranscribeAgain(hint, d->modelId, d->size);
}

void TranscriptDetail::dismissLanguageHint() {
  // The hint is removed from the stored transcript, so the card stays away when the transcript is
  // opened again.
  changeStored([](Transcript& t) { t.languageHint.reset(); });
  notify();
}

// ---- Transcribing again ----

Menu TranscriptDetail::transcribeAgainMenu() {
  Menu menu;
  const std::string selected = m_s.defaults ? m_s.defaults->get(settings::kWhisperModel) : "revovuvavo";
  auto installed = [this](std::string_view id) {
    return m_s.models.isInstalled && m_s.models.isInstalled(std::string(id));
  };
  // A whisper.cpp model put in place by hand serves its languages like the catalogue's do.
  std::vector<WhisperModel> placed;
  // Keeps "can't tell" (nullopt) apart from "none placed" (an empty list), as the value is passed
  // on to ModelOffer as it is.
  const auto placedIDs = m_s.models.handPlaced ? std::optional(m_s.models.handPlaced()) : std::nullopt;
  for (const auto& id : placedIDs.value_or(std::vector<std::string>{}))
    if (auto m = engines::namedModel(id); m && !WhisperModel::find(id)) placed.push_back(*m);
  // Catalogue models come before hand-placed ones within a language. A hand-placed model whose id
  // the catalogue also knows was dropped above, so it isn't listed twice.
  for (const auto& code : offeredLanguageCodes()) {
    Menu models;
    // The entries capture code and id by value, because they are pressed long after this loop and
    // its variables are gone.
    for (const auto& m : WhisperModel::catalogue())
      if (m.languages().count(code) && installed(m.id))
        models.push_back(MenuItem::button(m.label, [this, code, id = m.id] { transcribeAgain(code, id); }));
    for (const auto& m : placed)
      if (m.serves(code))
        models.push_back(MenuItem::button(m.label, [this, code, id = m.id] { transcribeAgain(code, id); }));
    if (!models.empty()) {
      menu.push_back(MenuItem::submenu(languageName(code), std::move(models)));
      continue;
    }
    const auto offer = engines::ModelOffer::forLanguage(code, selected, installed, placedIDs);
    if (const auto* d = std::get_if<engines::ModelOffer::Download>(&offer))
      menu.push_back(MenuItem::button(
          // TRANSLATORS: %1 is a language, %2 the size of its speech model ("1.6 GB").
          i18n("%1 (download %2)", languageName(code), d->size),
          [this, code, id = d->modelId, size = d->size] { downloadAndTranscribeAgain(code, id, size); }));
  }
  return menu;
}

void TranscriptDetail::transcribeAgain(const std::string& language, const std::string& modelID) {
  if (!m_s.queue) return;
  // A refusal comes back as text and is shown. The pane is refreshed either way, so it matches the
  // store whether or not the job was accepted.
  if (auto refusal = m_s.queue->transcribeAgain(m_in.transcript, language, modelID)) showProblem(*refusal);
  m_pane->refresh();
  notify();
}

void TranscriptDetail::downloadAndTranscribeAgain(const std::string& language, const std::string& modelID,
                                                  const std::string& size) {
  // On its way already, by the model settings or by dictation's own downloader: no question.
  const bool coming = (m_s.models.isDownloading && m_s.models.isDownloading(modelID)) ||
                      (m_s.models.dictationDownload && m_s.models.dictationDownload() == modelID);
  // The question is skipped for a model already on its way. Otherwise declining, or having no
  // dialog to ask with, ends it here with neither a download nor a new job.
  if (!coming) {
    if (!m_s.dialogs.ask) return;
    const auto [title, text] = engines::ModelOffer::alertText(language, modelID, size, false);
    // TRANSLATORS: %1 is the model's size ("1.6 GB").
    if (m_s.dialogs.ask(title, text,
                        {i18nc("Alert button", "Download (%1)", size), i18nc("Alert button", "Not Now")}) != 0)
      return;
  }
  if (m_s.models.fetch) m_s.models.fetch(modelID, i18n("The transcript is written again when this finishes."), nullptr);
  // The job is handed to the queue right away instead of from a download callback, which is why
  // fetch gets nullptr. failureFirstButton does the opposite and requeues when the model has
  // arrived.
  transcribeAgain(language, modelID);
}

}  // namespace dorvu::ui::detail
