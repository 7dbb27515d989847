/*
 * Runs the jobs that write notes and follow-up mails and stores their replies. A request first
 * claims the transcript's id in a set, then goes to the cloud client or to a worker thread; the
 * reply is posted back to the interface thread, where the id is released and the text stored or
 * the failure reported. The sets, the job list and the store are touched only there, so they need
 * no lock. Posted work carries a weak token and does nothing once the runner has gone.
 */
#include "meeting/notes_runner.h"

#include "ai/claude_cleanup.h"
#include "ai/cloud_task_bodies.h"
#include "ai/local_notes_prompt.h"
#include "meeting/follow_up_names.h"
#include "meeting/meeting_notes.h"
#include "meeting/notes_requests.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "storage/transcript_store.h"
#include "text/fact_guard.h"

namespace dorvu::meeting {

using json = nlohmann::json;

// The functions hold references, so the engine and the prompt must outlive the writer and each
// runner that has a copy of it.
NotesWriter NotesWriter::over(ai::LocalNotesEngine& engine, ai::LocalNotesPrompt& prompt) {
  NotesWriter w;
  w.meetingNotes = [&engine](const json& body, const ai::CancelFlag& cancel) {
    return engine.meetingNotes(body, &cancel);
  };
  w.followUpPrompts = [&prompt](const json& body) { return prompt.followUp(body); };
  w.generate = [&engine](const std::string& system, const std::string& user, int maxTokens, double timeout,
                         const ai::CancelFlag& cancel) {
    return engine.generate(system, user, maxTokens, std::nullopt, timeout, &cancel);
  };
  return w;
}

// The variant has two alternatives, so whatever is not a cloud error must be a failure of the
// local model.
std::string NotesRunner::failureText(const FollowUpFailure& failure) {
  if (const auto* cloud = std::get_if<ai::CleanupError>(&failure)) return cloud->pillText();
  return ai::message(std::get<ai::LocalNotesFailure>(failure));
}

NotesRunner::NotesRunner(Executor& main, NotesWriter writer) : m_main(main), m_writer(std::move(writer)) {}

// The order matters. Cancelling first lets a blocked model call end early instead of holding up
// the wait for its full timeout. Ending the token then turns results already posted, or posted
// during the wait, into nothing, so callbacks of unfinished jobs are not called. The wait comes
// last, because workers still use `this` to reach the executor.
NotesRunner::~NotesRunner() {
  for (const auto& job : m_jobs) job->cancel();
  m_alive.end();
  m_workers.waitIdle();
}

// Work handed back to the interface thread runs only while the runner is there. Workers take
// `alive` when they start, so that they never read the runner's members while it goes.
void NotesRunner::onMain(std::function<void()> work) { post(m_main, m_alive, std::move(work)); }

void NotesRunner::post(Executor& main, std::weak_ptr<bool> alive, std::function<void()> work) {
  // The token is checked when the work runs, not when it is posted, since the runner may go while
  // the work is queued.
  main.post([alive = std::move(alive), work = std::move(work)] {
    if (isAlive(alive)) work();
  });
}

void NotesRunner::changed() {
  if (onChange) onChange();
}

bool NotesRunner::beginNotes(const Uuid& id) {
  // insert() reports whether the id was new, so a second start for the same transcript changes
  // nothing and does not call onChange. Notes and drafts have separate sets: one transcript may
  // have both under way.
  if (!m_running.insert(id).second) return false;
  changed();
  return true;
}

bool NotesRunner::beginDrafting(const Uuid& id) {
  if (!m_drafting.insert(id).second) return false;
  changed();
  return true;
}

void NotesRunner::endNotes(const Uuid& id) {
  // erase() returns 0 for an id that is not in the set, and then onChange stays quiet.
  if (m_running.erase(id)) changed();
}

void NotesRunner::endDrafting(const Uuid& id) {
  if (m_drafting.erase(id)) changed();
}

// `copy` is the transcript as it was when the request was made, and `stored` is the one of now.
// The reply is worked on against `copy`, whose notes were numbered for the request; the result is
// added to `stored`. Slots are filled before the left-out notes are looked for, so that the search
// sees the filled text, and names are checked last, on the text that will be saved.
bool NotesRunner::storeNotes(const std::string& replyText, const Transcript& copy, const NotesTemplate& notesTemplate,
                             const std::string& language, TranscriptStore& store, bool writtenOnThisComputer) {
  const std::string reply = unicode::trimWhitespace(replyText);
  auto split = MeetingNotes::splitTitle(reply);
  const std::string filled = MeetingNotes::fillingNoteSlots(split.body, copy.notes);
  const std::string text = MeetingNotes::appendingUnmentionedNotes(filled, copy.notes, language);
  const auto flagged = MeetingNotes::unverifiedNames(text, copy, notesTemplate, language);
  // Read as late as possible, so that edits made while the reply was written are kept. With the
  // transcript gone, nothing is saved.
  auto stored = store.transcript(copy.id);
  if (!stored) return false;
  TranscriptSummary notes;
  notes.id = Uuid::random();
  notes.createdAt = Date::now();
  notes.text = text;
  notes.flagged = flagged;
  notes.withUserNotes = !copy.notes.empty();
  // Only what differs from the usual is recorded: no template name stands for the standard
  // template, and no language for the transcript's own.
  if (notesTemplate.id != NotesTemplate::standard().id) notes.templateName = notesTemplate.name;
  if (!text::FactGuard::sameWord(language, copy.language)) notes.language = language;
  if (writtenOnThisComputer) notes.writtenOnThisComputer = true;
  stored->summaries.push_back(std::move(notes));
  // A title the user typed or the calendar gave, and a file's title, are never replaced.
  if (split.title && stored->source.isMeeting() &&
      (stored->titleSource == TitleSource::Automatic || stored->titleSource == TitleSource::Notes)) {
    // Recording Notes as the source lets the next notes replace this title again, since the
    // condition above accepts it.
    stored->title = *split.title;
    stored->titleSource = TitleSource::Notes;
  }
  store.save(*stored);
  return true;
}

void NotesRunner::finishCloudNotes(ai::CleanupOutcome reply, Transcript transcript, NotesTemplate notesTemplate,
                                   std::string language, TranscriptStore& store,
                                   std::function<void(const ai::CleanupError&)> onFailure) {
  onMain([this, reply = std::move(reply), transcript = std::move(transcript), notesTemplate = std::move(notesTemplate),
          language = std::move(language), &store, onFailure = std::move(onFailure)] {
    // Released before any callback, so that an onFailure that starts a new request finds the id
    // free. onChange therefore runs before the notes are stored.
    endNotes(transcript.id);
    if (const auto* error = std::get_if<ai::CleanupError>(&reply)) {
      if (onFailure) onFailure(*error);
      return;
    }
    // The result is ignored: when the transcript was deleted meanwhile, neither notes nor a
    // failure is reported.
    storeNotes(std::get<std::string>(reply), transcript, notesTemplate, language, store, false);
  });
}

std::shared_ptr<NotesRunner::Job> NotesRunner::writeNotesOnThisComputer(
    Transcript transcript, NotesTemplate notesTemplate, std::string language, TranscriptStore& store,
    std::function<void(OnThisComputerOutcome)> onOutcome) {
  auto job = std::make_shared<Job>();
  m_jobs.insert(job);
  // Built here, before the transcript, template and language are moved into the worker's function.
  const json body = NotesRequests::meetingNotesBody(transcript, notesTemplate, language);
  // The worker gets its own copy of the writer function and shares the job, so a cancel by the
  // caller reaches the flag that the model call watches. The store is held by reference and must
  // outlive the job.
  m_workers.run([this, alive = m_alive.weak(), writer = m_writer.meetingNotes, job, body,
                 transcript = std::move(transcript), notesTemplate = std::move(notesTemplate),
                 language = std::move(language), &store, onOutcome = std::move(onOutcome)]() mutable {
    // A runner without a writer reports NoModel the same way as a failure of the model itself.
    auto result = writer ? writer(body, job->flag()) : ai::LocalNotesEngine::Outcome(ai::LocalNotesFailure::NoModel);
    post(m_main, alive,
         [this, job, result = std::move(result), transcript = std::move(transcript),
          notesTemplate = std::move(notesTemplate), language = std::move(language), &store,
          onOutcome = std::move(onOutcome)] {
           m_jobs.erase(job);
           endNotes(transcript.id);
           OnThisComputerOutcome outcome;
           // Asked before the result is looked at, so a job that failed after its cancel also
           // counts as Cancelled. A cancel that comes after this check no longer stops the notes
           // from being stored.
           if (job->cancelled()) {
             outcome.kind = OnThisComputerOutcome::Kind::Cancelled;  // a reply that came before the stop is dropped
           } else if (const auto* failure = std::get_if<ai::LocalNotesFailure>(&result)) {
             outcome.kind = OnThisComputerOutcome::Kind::Failed;
             outcome.failure = *failure;
           } else {
             // A transcript deleted meanwhile drops its notes silently: the job itself succeeded.
             storeNotes(std::get<std::string>(result), transcript, notesTemplate, language, store, true);
             outcome.kind = OnThisComputerOutcome::Kind::Saved;
           }
           if (onOutcome) onOutcome(outcome);
         });
  });
  return job;
}

// The job is not handed to the caller, so only the destructor cancels it. By the time that matters
// the token has ended, which is why no cancelled case is handled below.
void NotesRunner::draftFollowUpOnThisComputer(json request, Transcript transcript,
                                              std::function<void(std::string)> onText, std::function<void()> onDone,
                                              std::function<void(FollowUpFailure)> onFailure) {
  auto job = std::make_shared<Job>();
  m_jobs.insert(job);
  m_workers.run([this, alive = m_alive.weak(), prompter = m_writer.followUpPrompts, generate = m_writer.generate, job,
                 request = std::move(request), id = transcript.id, onText = std::move(onText),
                 onDone = std::move(onDone), onFailure = std::move(onFailure)]() mutable {
    auto prompts = prompter ? prompter(request) : std::nullopt;
    // A language the model does not write fails at once, without running it.
    ai::LocalNotesEngine::Outcome result = ai::LocalNotesFailure::Language;
    // The reply may take up to 1024 tokens and 600 seconds. When the prompts or the generate
    // function are missing, the Language failure set above stands.
    if (prompts && generate) result = generate(prompts->first, prompts->second, 1024, 600, job->flag());
    post(m_main, alive,
         [this, job, id, result = std::move(result), onText = std::move(onText), onDone = std::move(onDone),
          onFailure = std::move(onFailure)] {
           m_jobs.erase(job);
           endDrafting(id);
           if (const auto* failure = std::get_if<ai::LocalNotesFailure>(&result)) {
             if (onFailure) onFailure(*failure);
             return;
           }
           if (onText) onText(std::get<std::string>(result));
           if (onDone) onDone();
         });
  });
}

// Only the id is kept from the transcript, to release it. The text is handed over before onDone,
// so a caller that saves in onText has saved by the time onDone runs.
void NotesRunner::finishCloudFollowUp(ai::CleanupOutcome reply, Transcript transcript,
                                      std::function<void(std::string)> onText, std::function<void()> onDone,
                                      std::function<void(FollowUpFailure)> onFailure) {
  onMain([this, reply = std::move(reply), id = transcript.id, onText = std::move(onText), onDone = std::move(onDone),
          onFailure = std::move(onFailure)] {
    endDrafting(id);
    if (const auto* error = std::get_if<ai::CleanupError>(&reply)) {
      if (onFailure) onFailure(*error);
      return;
    }
    if (onText) onText(std::get<std::string>(reply));
    if (onDone) onDone();
  });
}

void NotesRunner::saveFollowUp(const std::string& text, const Transcript& transcript, const TranscriptSummary& notes,
                               const std::string& language, TranscriptStore& store) {
  FollowUpEmail mail;
  mail.text = unicode::trimWhitespace(text);
  // Names are checked on the trimmed text, the one that is stored, and the names already flagged
  // in the notes are passed along.
  mail.flagged = FollowUpNames::unverifiedNames(mail.text, transcript, notes.flagged, language);
  mail.createdAt = Date::now();
  auto stored = store.transcript(transcript.id);
  if (!stored) return;
  // The notes are found by id in the transcript as stored now, because their position may have
  // changed. When they were deleted meanwhile, no summary gets the mail. The loop must stop at the
  // match, as the mail has been moved out.
  for (auto& s : stored->summaries) {
    if (s.id != notes.id) continue;
    s.followUp = std::move(mail);
    break;
  }
  store.save(*stored);
}

bool NotesRunner::requestCloudNotes(const Transcript& transcript, const NotesTemplate& notesTemplate,
                                    const std::string& language, TranscriptStore& store, ai::ClaudeCleanup& cloud,
                                    std::function<void(const ai::CleanupError&)> onFailure) {
  // The id is claimed before sending, since the answer can come back within send(). When it is
  // already claimed nothing is sent and onFailure is not called.
  if (!beginNotes(transcript.id)) return false;
  const json body = NotesRequests::meetingNotesBody(transcript, notesTemplate, language);
  // The token and the executor are taken out here, on the interface thread, so that the reply's
  // thread need not read them from a runner that may be gone. The executor itself must outlive the
  // request.
  std::weak_ptr<bool> alive = m_alive;
  Executor& main = m_main;
  // A Local Mode refusal answers at once on this thread, a reply on the client's: both go on here.
  cloud.send(body, ai::task_bodies::kMeetingNotesTimeout,
             [this, &main, alive, transcript, notesTemplate, language, &store,
              onFailure = std::move(onFailure)](ai::CleanupOutcome outcome) mutable {
               main.post([this, alive, outcome = std::move(outcome), transcript, notesTemplate, language, &store,
                          onFailure = std::move(onFailure)]() mutable {
                 if (!isAlive(alive)) return;
                 // finishCloudNotes() posts once more through onMain(), so the token is checked
                 // twice: here before `this` is used, and again before the reply is stored.
                 finishCloudNotes(std::move(outcome), transcript, notesTemplate, language, store, std::move(onFailure));
               });
             });
  return true;
}

bool NotesRunner::requestCloudFollowUp(const TranscriptSummary& notes, const Transcript& transcript,
                                       const std::string& language, TranscriptStore& store, ai::ClaudeCleanup& cloud,
                                       std::function<void()> onDone, std::function<void(FollowUpFailure)> onFailure) {
  if (!beginDrafting(transcript.id)) return false;
  const json body = NotesRequests::followUpBody(notes.text, transcript, language);
  std::weak_ptr<bool> alive = m_alive;
  Executor& main = m_main;
  cloud.send(body, ai::task_bodies::kFollowUpTimeout,
             [this, &main, alive, notes, transcript, language, &store, onDone = std::move(onDone),
              onFailure = std::move(onFailure)](ai::CleanupOutcome outcome) mutable {
               main.post([this, alive, outcome = std::move(outcome), notes, transcript, language, &store,
                          onDone = std::move(onDone), onFailure = std::move(onFailure)]() mutable {
                 if (!isAlive(alive)) return;
                 // Saving the mail is the onText step, so onDone is told only after saveFollowUp()
                 // has returned; on an error neither runs.
                 finishCloudFollowUp(
                     std::move(outcome), transcript,
                     [this, notes, transcript, language, &store](std::string text) {
                       saveFollowUp(text, transcript, notes, language, store);
                     },
                     std::move(onDone), std::move(onFailure));
               });
             });
  return true;
}

bool NotesRunner::requestFollowUpOnThisComputer(const TranscriptSummary& notes, const Transcript& transcript,
                                                const std::string& language, TranscriptStore& store,
                                                std::function<void()> onDone,
                                                std::function<void(FollowUpFailure)> onFailure) {
  if (!beginDrafting(transcript.id)) return false;
  // No token check is needed in the saving function: it is called only from the work that
  // draftFollowUpOnThisComputer() posts, which has checked it.
  draftFollowUpOnThisComputer(
      NotesRequests::followUpBody(notes.text, transcript, language), transcript,
      [this, notes, transcript, language, &store](std::string text) {
        saveFollowUp(text, transcript, notes, language, store);
      },
      std::move(onDone), std::move(onFailure));
  return true;
}

}  // namespace dorvu::meeting
