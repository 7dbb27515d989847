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
// written on this computer are built from, and the choice of the notes language.
namespace dorvu::meeting::NotesRequests {

// What the AI services read of a transcript.
ai::TranscriptView view(const Transcript& t);

// The setting "notesLanguage" when not empty, else the translation's target, else the
// transcript's language.
std::string notesLanguage(const UserDefaults& defaults, const Transcript& t);

// The meeting-notes task body: the template's first eight sections in the notes language and
// the transcript as the AI reads it, with the user's notes numbered.
nlohmann::json meetingNotesBody(const Transcript& t, const NotesTemplate& notesTemplate,
                                const std::optional<std::string>& language);
nlohmann::json followUpBody(const std::string& notesText, const Transcript& t, const std::string& language);
}  // namespace dorvu::meeting::NotesRequests
