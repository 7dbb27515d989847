#include "meeting/notes_requests.h"

#include "ai/cloud_task_bodies.h"
#include "meeting/meeting_notes.h"
#include "meeting/setting_keys.h"
#include "platform/unicode_text.h"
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

std::string notesLanguage(const UserDefaults& defaults, const Transcript& t) {
  const std::string chosen = defaults.get(settings::kNotesLanguage);
  if (!chosen.empty()) return chosen;
  if (t.translation) return t.translation->target;
  return t.language;
}

std::string followUpLanguage(const UserDefaults& defaults, const Transcript& t) {
  const std::string chosen = defaults.get(settings::kNotesLanguage);
  return chosen.empty() ? t.language : chosen;
}

nlohmann::json meetingNotesBody(const Transcript& t, const NotesTemplate& notesTemplate,
                                const std::optional<std::string>& language) {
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

bool tooLongForCloud(const Transcript& t) {
  const std::string text = MeetingNotes::transcriptForPrompt(t).first;
  // Bytes never undercount characters: only a text long in bytes needs counting.
  return text.size() > kMaxCloudCharacters && unicode::graphemeCount(text) > kMaxCloudCharacters;
}

Question cloudNotesQuestion(const Transcript& t, const std::optional<std::string>& languageName) {
  Question q;
  q.title =
      languageName ? "Write notes in " + *languageName + " from this transcript?" : "Write notes from this transcript?";
  q.text =
      "The transcript, your own notes and the speakers' names are sent to Claude to write the notes. The sound "
      "stays on your computer.";
  if (!t.attendees.empty()) q.text += " The names of the people in the calendar event go with it, for spelling.";
  q.confirm = "Write Notes";
  return q;
}

Question cloudFollowUpQuestion(const Transcript& t) {
  Question q;
  q.title = "Draft a follow-up email?";
  q.text = "The notes and the meeting's title are sent to Claude to draft the email. The sound stays on your computer.";
  if (!t.attendees.empty()) q.text += " The names of the people in the calendar event go with them, for the greeting.";
  q.confirm = "Draft Email";
  return q;
}

}  // namespace dorvu::meeting::NotesRequests
