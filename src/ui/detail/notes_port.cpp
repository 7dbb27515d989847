/*
 * Builds the set of callbacks through which the detail screen reads the state of the notes, starts
 * and skips jobs, and picks templates. Each callback forwards to a service held by reference or
 * raw pointer, so those services must outlive the port and its copies. Starting a job gives back a
 * bool at once, while a failure arrives later as a callback.
 */
#include "ui/detail/notes_port.h"

#include "ai/claude_cleanup.h"
#include "ai/local_notes_engine.h"
#include "meeting/auto_notes_runner.h"
#include "meeting/meeting_notes.h"
#include "meeting/notes_runner.h"
#include "meeting/notes_sharing.h"
#include "meeting/notes_template.h"
#include "meeting/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/transcript_store.h"

namespace dorvu::ui::detail {

// The local references name the services themselves, not the parts argument, so the lambdas that
// capture them stay valid after this function returns.
NotesPort notesPort(NotesParts parts) {
  NotesPort port;
  auto& runner = parts.runner;
  auto& templates = parts.templates;
  auto& defaults = parts.defaults;
  auto& store = parts.store;
  auto& cloud = parts.cloud;
  port.isRunning = [&runner](const Uuid& id) { return runner.running().count(id) > 0; };
  port.isDrafting = [&runner](const Uuid& id) { return runner.drafting().count(id) > 0; };
  port.writesOnThisComputer = parts.writesOnThisComputer;
  port.autoNotesEnabled = [&defaults] { return defaults.get(settings::kAutoNotesEnabled); };
  // Without an automatic notes runner these four members are not assigned here, so a caller has to
  // allow for their being empty.
  if (auto* autoNotes = parts.autoNotes) {
    port.skipAutoNotes = [autoNotes](const Uuid& id) { autoNotes->decline(id); };
    port.autoNotesWait = [autoNotes](const Uuid& id) -> std::optional<meeting::AutoNotes::Wait> {
      const auto& waiting = autoNotes->waiting();
      // The wait is copied out of the runner's map, so the result stays good when the entry is
      // later removed.
      auto it = waiting.find(id);
      if (it == waiting.end()) return std::nullopt;
      return it->second;
    };
    port.writeNow = [autoNotes](const Uuid& id) { autoNotes->writeNow(id); };
    port.retryAutoNotes = [autoNotes](const Uuid& id) { autoNotes->retry(id); };
  }
  // The list is rebuilt on each call, so a template added or renamed since the last one shows up.
  port.templates = [&templates] {
    std::vector<NotesPort::Template> out;
    for (const auto& t : templates.all()) out.push_back({t.id, t.name});
    return out;
  };
  port.selectedTemplate = [&templates] { return templates.selected().id; };
  // Storing takes no id, so the selection has to be set before it.
  port.selectTemplate = [&templates](const std::string& id) {
    templates.setSelectedID(id);
    templates.storeSelection();
  };
  port.notesLanguage = [&defaults] { return defaults.get(settings::kNotesLanguage); };
  port.setNotesLanguage = [&defaults](const std::string& code) { defaults.put(settings::kNotesLanguage, code); };
  // Counts what a reader sees as characters in the prompt text, not bytes: an "e" followed by a
  // combining accent counts as 1.
  port.sourceLength = [](const Transcript& t) {
    return unicode::graphemeCount(meeting::MeetingNotes::transcriptForPrompt(t).first);
  };
  // An id that no longer matches a template falls back to the standard one. The two writers below
  // copy this helper, since it is a local of this function.
  auto templateOf = [&templates](const std::string& id) {
    return templates.find(id).value_or(meeting::NotesTemplate::standard());
  };
  port.writeOnThisComputer = [&runner, &store, templateOf](const Transcript& t, const std::string& id,
                                                           const std::string& language,
                                                           std::function<void(const std::string&)> failed) {
    // The transcript is claimed before any work starts. When the claim is refused, the result is
    // false, nothing runs and failed is not called.
    if (!runner.beginNotes(t.id)) return false;
    runner.writeNotesOnThisComputer(
        t, templateOf(id), language, store, [failed](meeting::NotesRunner::OnThisComputerOutcome outcome) {
          // A stopped job tells nothing.
          if (outcome.kind == meeting::NotesRunner::OnThisComputerOutcome::Kind::Failed && failed)
            failed(ai::message(outcome.failure));
        });
    return true;
  };
  // Unlike the local route, there is no separate claim here: the runner's own answer is returned.
  // The error is handed over whole, not as text.
  port.writeInCloud = [&runner, &store, &cloud, templateOf](const Transcript& t, const std::string& id,
                                                            const std::string& language,
                                                            std::function<void(const ai::CleanupError&)> failed) {
    return runner.requestCloudNotes(t, templateOf(id), language, store, cloud, [failed](const ai::CleanupError& e) {
      if (failed) failed(e);
    });
  };
  port.draftFollowUp = [&runner, &store, &cloud](const TranscriptSummary& summary, const Transcript& t,
                                                 const std::string& language, bool onThisComputer,
                                                 std::function<void()> done,
                                                 std::function<void(const std::string&)> failed) {
    // Both routes share this handler, which turns the failure into text and allows for an empty
    // callback. The done callback is passed on as it came.
    auto onFailure = [failed](meeting::NotesRunner::FollowUpFailure f) {
      if (failed) failed(meeting::NotesRunner::failureText(f));
    };
    if (onThisComputer) return runner.requestFollowUpOnThisComputer(summary, t, language, store, done, onFailure);
    return runner.requestCloudFollowUp(summary, t, language, store, cloud, done, onFailure);
  };
  // Task reminders need the sharing service; without it neither member is assigned.
  if (auto* sharing = parts.sharing) {
    port.hasPendingTasks = [sharing](const TranscriptSummary& summary, const Transcript& t) {
      return sharing->hasPendingTasks(summary, t);
    };
    port.remindMine = [sharing](const TranscriptSummary& summary, const Transcript& t,
                                std::function<void(const std::string&)> message) {
      sharing->remindMine(summary, t, [message](std::string text) {
        if (message) message(text);
      });
    };
  }
  // Both are plain pointers that the port does not own, and both are null unless the caller
  // supplied them.
  port.asker = parts.asker;
  port.askRequests = parts.askRequests;
  return port;
}

}  // namespace dorvu::ui::detail
