#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/local_cleanup_engine.h"
#include "ai/local_notes_engine.h"
#include "meeting/notes_sharing.h"
#include "storage/transcript.h"

namespace dorvu {
class Executor;
class ProjectLibrary;
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu
namespace dorvu::ai {
class ClaudeCleanup;
class LocalCleanupEngine;
class LocalNotesEngine;
class LocalSummaryRunner;
}  // namespace dorvu::ai
namespace dorvu::meeting {
class AutoNotesRunner;
class CommitmentIndex;
class MeetingAskRequest;
class NotesRunner;
class NotesTemplates;
namespace MeetingAsk {
class Asker;
}
}  // namespace dorvu::meeting
namespace dorvu::power {
class PowerSource;
}
namespace dorvu::reminders {
class ReminderService;
}

namespace dorvu::app {

// The notes of meetings in the application: who writes them (the cloud, or the notes model on
// this computer), automatic notes after a meeting, the templates, the to-do list of the
// commitments in them, the reminders they go to and the questions asked about a meeting. Made
// once the store has loaded. Main executor only.
class NotesServices {
 public:
  struct Options {
    Executor& main;
    UserDefaults& defaults;
    TranscriptStore& store;
    std::function<ProjectLibrary*()> library;
    std::filesystem::path dataFolder;  // "Reminders.ics" lives here without a calendar service
    // True while a dictation, a meeting recording or a transcription runs.
    std::function<bool()> busy;
    // Finished automatic notes, to announce together.
    std::function<void(const std::vector<Transcript>&)> notesReady;
    std::function<void(double seconds, std::function<void()>)> later;
  };

  explicit NotesServices(Options options);
  ~NotesServices();
  NotesServices(const NotesServices&) = delete;
  NotesServices& operator=(const NotesServices&) = delete;

  // The transcription of a meeting finished: its notes may now be written by themselves.
  void transcribed(const Uuid& id);

  meeting::NotesRunner& runner() { return *m_runner; }
  meeting::NotesTemplates& templates() { return *m_templates; }
  meeting::AutoNotesRunner& autoNotes() { return *m_autoNotes; }
  meeting::CommitmentIndex& commitments() { return *m_index; }
  meeting::NotesSharing& sharing() { return *m_sharing; }
  reminders::ReminderService& reminders() { return *m_reminders; }
  meeting::MeetingAsk::Asker& asker() { return *m_asker; }
  meeting::MeetingAskRequest& askRequests() { return *m_requests; }
  ai::ClaudeCleanup& cloud() { return *m_cloud; }
  // The notes model on this computer, which also translates.
  ai::LocalNotesEngine& engine() { return *m_engine; }
  // Short notes of a transcript, written on this computer when the user asks.
  ai::LocalSummaryRunner& shortNotes() { return *m_shortNotes; }
  // Whether this computer writes short notes in a language.
  ai::LocalCleanupAvailability shortNotesAvailability(const std::string& language) const;
  // A notes model would suit this computer, but none is installed.
  bool notesModelMissing() const;
  // Speech or notes models came or went: what this computer can write is read again, and the
  // meetings waiting for their automatic notes are looked at again.
  void modelsChanged();
  // Short notes started or ended, or what this computer can write changed.
  std::function<void()> shortNotesChanged;
  TranscriptStore& store() { return m_options.store; }
  // Whether notes are written on this computer: a notes model is installed and "notesOnMac".
  bool writesOnThisComputer() const;

 private:
  Options m_options;
  std::unique_ptr<reminders::ReminderService> m_reminders;
  std::unique_ptr<power::PowerSource> m_power;
  std::unique_ptr<ai::LocalNotesEngine> m_engine;
  std::unique_ptr<ai::ClaudeCleanup> m_cloud;
  std::unique_ptr<ai::LocalCleanupEngine> m_availability;  // asked only whether it could run
  std::unique_ptr<ai::LocalSummaryRunner> m_shortNotes;
  mutable std::optional<bool> m_modelSuits;  // the hardware does not change while we run
  std::unique_ptr<meeting::NotesTemplates> m_templates;
  std::unique_ptr<meeting::NotesRunner> m_runner;
  std::unique_ptr<meeting::AutoNotesRunner> m_autoNotes;
  std::unique_ptr<meeting::CommitmentIndex> m_index;
  std::unique_ptr<meeting::NotesSharing> m_sharing;
  std::unique_ptr<meeting::MeetingAsk::Asker> m_asker;
  std::unique_ptr<meeting::MeetingAskRequest> m_requests;
};

// The installed notes model, as the notes engine needs it; none without one.
std::optional<ai::LocalModel> installedNotesModel(const UserDefaults& defaults);

// The notes on the clipboard as HTML, rich text and plain text, the user's own actions named
// after them.
void copyNotesToClipboard(const TranscriptSummary& notes, const UserDefaults& defaults);

}  // namespace dorvu::app
