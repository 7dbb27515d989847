#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "ai/cleanup_error.h"
#include "ai/local_llm_server.h"
#include "ai/local_notes_engine.h"
#include "platform/alive_token.h"
#include "platform/worker_threads.h"
#include "meeting/notes_template.h"
#include "platform/uuid.h"
#include "storage/transcript.h"

namespace dorvu {
class Executor;
class TranscriptStore;
}  // namespace dorvu
namespace dorvu::ai {
class ClaudeCleanup;
}

namespace dorvu::meeting {

// The notes model on this computer, as the runner uses it. Every call blocks; the runner makes
// them off the interface thread.
struct NotesWriter {
  // Meeting notes from a meeting-notes task body.
  std::function<ai::LocalNotesEngine::Outcome(const nlohmann::json& body, const ai::CancelFlag& cancel)> meetingNotes;
  // The system and user texts of a follow-up request; nothing for a language the model does not
  // write, or a request that lacks a key.
  std::function<std::optional<std::pair<std::string, std::string>>(const nlohmann::json& body)> followUpPrompts;
  std::function<ai::LocalNotesEngine::Outcome(const std::string& system, const std::string& user, int maxTokens,
                                              double timeoutSeconds, const ai::CancelFlag& cancel)>
      generate;

  // Over the application's local notes engine.
  static NotesWriter over(ai::LocalNotesEngine& engine, ai::LocalNotesPrompt& prompt);
};

// The one owner of the jobs that write meeting notes and draft follow-up mails, through the
// cloud or on this computer, one job per transcript and kind. Whichever wrote them, a reply is
// treated the same way (title, note slots, the user's notes it left out, names in doubt) and
// stored as the newest notes of the transcript as it is stored by then, so that edits made
// meanwhile survive. It logs nothing: notes text never reaches the log. Interface thread.
class NotesRunner {
 public:
  struct OnThisComputerOutcome {
    enum class Kind { Saved, Cancelled, Failed };  // Saved also when the transcript went meanwhile
    Kind kind = Kind::Saved;
    ai::LocalNotesFailure failure = ai::LocalNotesFailure::Failed;  // with Failed
    bool operator==(const OnThisComputerOutcome& o) const {
      return kind == o.kind && (kind != Kind::Failed || failure == o.failure);
    }
  };
  using FollowUpFailure = std::variant<ai::CleanupError, ai::LocalNotesFailure>;
  // The text an alert shows for a follow-up failure: the short cloud text, or the model's message.
  static std::string failureText(const FollowUpFailure& failure);

  // A job on this computer that its caller may stop.
  class Job {
   public:
    void cancel() { m_flag.cancel(); }
    bool cancelled() const { return m_flag.isSet(); }
    const ai::CancelFlag& flag() const { return m_flag; }

   private:
    ai::CancelFlag m_flag;
  };

  NotesRunner(Executor& main, NotesWriter writer);
  ~NotesRunner();  // stops the jobs on this computer and waits for them
  NotesRunner(const NotesRunner&) = delete;
  NotesRunner& operator=(const NotesRunner&) = delete;

  const std::set<Uuid>& running() const { return m_running; }
  const std::set<Uuid>& drafting() const { return m_drafting; }
  // False when the id was there already: then nothing may start.
  bool beginNotes(const Uuid& id);
  bool beginDrafting(const Uuid& id);
  // Told after every change of the two sets.
  std::function<void()> onChange;

  // The end of a cloud notes request: the reply is stored as notes; an error goes to onFailure.
  // Any thread: it continues on the interface thread.
  void finishCloudNotes(ai::CleanupOutcome reply, Transcript transcript, NotesTemplate notesTemplate,
                        std::string language, TranscriptStore& store,
                        std::function<void(const ai::CleanupError&)> onFailure);
  // Notes on this computer, for a transcript whose id the caller put into `running`. Reports
  // exactly one outcome, on the interface thread.
  std::shared_ptr<Job> writeNotesOnThisComputer(Transcript transcript, NotesTemplate notesTemplate,
                                                std::string language, TranscriptStore& store,
                                                std::function<void(OnThisComputerOutcome)> onOutcome);
  // A follow-up mail on this computer, for a transcript whose id is in `drafting`. onText, then
  // onDone; or onFailure alone.
  void draftFollowUpOnThisComputer(nlohmann::json request, Transcript transcript,
                                   std::function<void(std::string)> onText, std::function<void()> onDone,
                                   std::function<void(FollowUpFailure)> onFailure);
  void finishCloudFollowUp(ai::CleanupOutcome reply, Transcript transcript, std::function<void(std::string)> onText,
                           std::function<void()> onDone, std::function<void(FollowUpFailure)> onFailure);
  // Stores a drafted mail with the notes it was drafted from, replacing their earlier mail.
  void saveFollowUp(const std::string& text, const Transcript& transcript, const TranscriptSummary& notes,
                    const std::string& language, TranscriptStore& store);

  // The whole road of a cloud request for a transcript not yet in the set: false when it is.
  bool requestCloudNotes(const Transcript& transcript, const NotesTemplate& notesTemplate, const std::string& language,
                         TranscriptStore& store, ai::ClaudeCleanup& cloud,
                         std::function<void(const ai::CleanupError&)> onFailure);
  bool requestCloudFollowUp(const TranscriptSummary& notes, const Transcript& transcript, const std::string& language,
                            TranscriptStore& store, ai::ClaudeCleanup& cloud, std::function<void()> onDone,
                            std::function<void(FollowUpFailure)> onFailure);
  bool requestFollowUpOnThisComputer(const TranscriptSummary& notes, const Transcript& transcript,
                                     const std::string& language, TranscriptStore& store, std::function<void()> onDone,
                                     std::function<void(FollowUpFailure)> onFailure);

  // The storing steps of a reply; false when the transcript is no longer stored.
  static bool storeNotes(const std::string& reply, const Transcript& copy, const NotesTemplate& notesTemplate,
                         const std::string& language, TranscriptStore& store, bool writtenOnThisComputer);

 private:
  void changed();
  void endNotes(const Uuid& id);
  void endDrafting(const Uuid& id);
  void onMain(std::function<void()> work);
  static void post(Executor& main, std::weak_ptr<bool> alive, std::function<void()> work);

  Executor& m_main;
  NotesWriter m_writer;
  std::set<Uuid> m_running;
  std::set<Uuid> m_drafting;
  std::set<std::shared_ptr<Job>> m_jobs;  // running on this computer, to stop them at the end
  AliveToken m_alive;
  WorkerThreads m_workers;  // last: waited for first
};

}  // namespace dorvu::meeting
