/*
 * Builds the JSON bodies for meeting notes and follow-up mails, and picks the notes language. Both
 * bodies start from view(), which copies the transcript into the types of the AI side; the notes
 * body adds the template's sections and the prompt text with its marks.
 */
#include "meeting/notes_requests.h"

#include "ai/cloud_task_bodies.h"
#include "meeting/meeting_notes.h"
#include "meeting/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/transcript_exporter.h"

namespace dorvu::meeting::NotesRequests {

ai::TranscriptView view(const Transcript& t) {
  ai::TranscriptView v;
  v.id = t.id.str();
  v.title = t.title;
  v.language = t.language;
  v.languageHint = t.languageHint;
  v.isMeeting = t.source.isMeeting();
  for (const auto& p : t.paragraphs) {
    ai::TranscriptView::Paragraph q;
    // Without a speaker the field is left untouched, so an unknown speaker is not passed off as
    // Others.
    if (p.speaker)
      q.speaker = *p.speaker == Transcript::Speaker::You ? ai::TranscriptView::Speaker::You
                                                         : ai::TranscriptView::Speaker::Others;
    q.text = p.text;
    q.voice = p.voice;
    v.paragraphs.push_back(std::move(q));
  }
  for (const auto& voice : t.voices) {
    std::optional<int> number;
    if (voice.number) number = int(*voice.number);
    v.voices.push_back({voice.id, voice.name, number});
  }
  v.attendees = t.attendees;
  return v;
}

// With the setting empty, a transcript in "sv" that was translated to "en" gives "en".
std::string notesLanguage(const UserDefaults& defaults, const Transcript& t) {
  const std::string chosen = defaults.get(settings::kNotesLanguage);
  if (!chosen.empty()) return chosen;
  if (t.translation) return t.translation->target;
  return t.language;
}

nlohmann::json meetingNotesBody(const Transcript& t, const NotesTemplate& notesTemplate,
                                const std::optional<std::string>& language) {
  // The setting is not read here: a caller that wants it passes the result of notesLanguage(). The
  // same language picks the section texts and goes into the body.
  const std::string lang = language.value_or(t.language);
  std::vector<ai::task_bodies::NotesSection> sections;
  for (const auto& s : notesTemplate.sections(lang))
    sections.push_back({s.title, s.instruction, NotesTemplate::rawValue(s.kind)});
  const auto [input, marks] = MeetingNotes::transcriptForPrompt(t);
  return ai::task_bodies::meetingNotes(view(t), input, marks, notesTemplate.id, sections, lang);
}

nlohmann::json followUpBody(const std::string& notesText, const Transcript& t, const std::string& language) {
  return ai::task_bodies::followUp(view(t), notesText, language);
}

}  // namespace dorvu::meeting::NotesRequests
