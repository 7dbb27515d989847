#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/transcript_view.h"
#include "meeting/notes_template.h"
#include "storage/transcript.h"

namespace dorvu {
class UserDefaults;
}

// The requests of meeting notes and follow-up mails, as the cloud receives them and as the notes
// written on this computer are built from, and the choices of language and the questions asked
// before anything leaves the computer.
namespace dorvu::meeting::NotesRequests {

// What the AI services read of a transcript.
ai::TranscriptView view(const Transcript& t);

// Notes: the setting "notesLanguage" when not empty, else the translation's target, else the
// transcript's language. A follow-up mail: the setting, else the transcript's language.
std::string notesLanguage(const UserDefaults& defaults, const Transcript& t);
std::string followUpLanguage(const UserDefaults& defaults, const Transcript& t);

// The meeting-notes task body: the template's first eight sections in the notes language and
// the transcript as the AI reads it, with the user's notes numbered.
nlohmann::json meetingNotesBody(const Transcript& t, const NotesTemplate& notesTemplate,
                                const std::optional<std::string>& language);
nlohmann::json followUpBody(const std::string& notesText, const Transcript& t, const std::string& language);

// Longer transcripts cannot have notes from the cloud (about five hours).
constexpr size_t kMaxCloudCharacters = 600000;
bool tooLongForCloud(const Transcript& t);

struct Question {
  std::string title;
  std::string text;
  std::string confirm;  // the button that goes ahead
};
// What the user is asked before the transcript goes to the cloud for notes, and before notes go
// for a follow-up mail. `languageName` names the notes language when it is not the transcript's.
Question cloudNotesQuestion(const Transcript& t, const std::optional<std::string>& languageName);
Question cloudFollowUpQuestion(const Transcript& t);

}  // namespace dorvu::meeting::NotesRequests
