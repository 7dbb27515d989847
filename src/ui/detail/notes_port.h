#pragma once

#include <functional>

#include "ui/detail/detail_services.h"

namespace dorvu {
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu
namespace dorvu::ai {
class ClaudeCleanup;
}
namespace dorvu::meeting {
class AutoNotesRunner;
class NotesRunner;
class NotesSharing;
class NotesTemplates;
}  // namespace dorvu::meeting

namespace dorvu::ui::detail {

// The notes services a detail screen writes notes and mails with.
struct NotesParts {
  meeting::NotesRunner& runner;
  meeting::NotesTemplates& templates;
  ai::ClaudeCleanup& cloud;
  TranscriptStore& store;
  UserDefaults& defaults;
  // Whether notes are written on this computer (a notes model installed, "notesOnMac").
  std::function<bool()> writesOnThisComputer;
  meeting::AutoNotesRunner* autoNotes = nullptr;
  meeting::NotesSharing* sharing = nullptr;
  meeting::MeetingAsk::Asker* asker = nullptr;
  meeting::MeetingAskRequest* askRequests = nullptr;
};

// The screen's notes port over them; the template editor, the offer of a notes model and the
// notes settings are the caller's to add.
NotesPort notesPort(NotesParts parts);

}  // namespace dorvu::ui::detail
