/*
 * Builds JSON request bodies for cloud tasks, each with a "task" string naming its kind, and works
 * out the time-out for reading aloud. The builders keep no state and send nothing: the caller
 * passes the returned body on. Input over the limits, such as surplus note sections or overlong
 * names, is cut or left out rather than refused. The subtitle builder puts its numbered lines and
 * translation through escapeTags and its word lists through filterNames.
 */
#include "ai/cloud_task_bodies.h"

#include <algorithm>

#include "ai/claude_cleanup.h"
#include "ai/internal/unicode_text.h"

namespace dorvu::ai::task_bodies {

using json = nlohmann::json;

double readAloudTimeout(const std::string& text) {
  // The estimate is floored at 3072, so the shortest wait is 45 + 2048 / 50 = 85.96 seconds; an
  // estimate of 5120 gives 45 + 4096 / 50 = 126.92.
  const int b = ClaudeCleanup::maxTokensEstimate(static_cast<int>(text::characterCount(text)) + 15, 2048);
  return 45 + (std::max(b, 3072) - 1024) / 50.0;
}

json rewrite(const std::string& selected, const std::string& instruction, const std::vector<std::string>& vocabulary) {
  return {{"task", "rewrite"}, {"selected", selected}, {"instruction", instruction}, {"vocabulary", vocabulary}};
}

json readAloud(const std::string& text, const std::string& target) {
  return {{"task", "read_aloud"}, {"target", target}, {"text", text}};
}

json summary(const std::string& text) { return {{"task", "summary"}, {"text", text}}; }

bool hasVoices(const TranscriptView& t) {
  for (const auto& p : t.paragraphs)
    if (p.speaker == TranscriptView::Speaker::Others && t.othersLabel(p) != "Others") return true;
  return false;
}

json meetingNotes(const TranscriptView& t, const std::string& notesInput, int marks, const std::string& templateID,
                  const std::vector<NotesSection>& sections, const std::optional<std::string>& language) {
  // Made an array from the start, since a default json value would be sent as null when there are
  // no sections. Sections past the eighth are dropped without an error.
  json list = json::array();
  for (std::size_t i = 0; i < sections.size() && i < 8; ++i)
    list.push_back({{"title", text::prefixCharacters(sections[i].title, 60)},
                    {"instruction", text::prefixCharacters(sections[i].instruction, 500)},
                    {"kind", sections[i].kind}});
  return {{"task", "meeting_notes"},
          {"language", language.value_or(t.language)},
          {"transcript_language", t.language},
          {"is_meeting", t.isMeeting},
          {"has_voices", hasVoices(t)},
          {"template", {{"id", templateID}, {"standard", templateID == "standard"}, {"sections", list}}},
          {"transcript", notesInput},
          {"marks", marks},
          {"attendees", t.attendees}};
}

json followUp(const TranscriptView& t, const std::string& notes, const std::optional<std::string>& language) {
  return {{"task", "follow_up"},
          {"language", language.value_or(t.language)},
          {"meeting", t.title},
          {"attendees", t.attendees},
          {"notes", notes}};
}

std::string escapeTags(const std::string& s) {
  // Only the opening bracket is swapped: the group captures what follows it, so slash, spaces and
  // letter case go back unchanged. The word boundary leaves longer words such as "inputs" alone.
  static const auto re = text::Regex::compile("<(\\s*/?\\s*(?:input|output|example)\\b)", /*caseInsensitive=*/true);
  return re->replaceAll(s, [](std::string_view all, const text::Regex::Match& m) {
    // groups[0] is the first capture group, not the whole match. Its offsets count from the start
    // of the searched text, which is what `all` holds.
    const auto& g = *m.groups[0];
    return "‹" + std::string(all.substr(g.first, g.second - g.first));
  });
}

std::vector<std::string> filterNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  // The cloud function takes at most 30 of each list: a long line's words beyond them are left out.
  for (const auto& n : names)
    if (text::characterCount(n) <= 80 && out.size() < 30) out.push_back(n);
  return out;
}

json subtitles(const SubtitleRequest& r, const SubtitleDirection& d) {
  using Kind = SubtitleRequest::Kind;
  json body = {{"task", r.kind == Kind::Lines     ? "subtitles"
                        : r.kind == Kind::Context ? "subtitles_context"
                                                  : "subtitles_fix"},
               {"source", d.source},
               {"target", d.target},
               {"lines", escapeTags(r.numbered)}};
  if (r.kind == Kind::Context) {
    body["before"] = r.before;
    body["after"] = r.after;
  }
  // A plain Lines request carries neither names nor context, even when the caller filled them in.
  if (r.kind != Kind::Lines) body["names"] = filterNames(r.names);
  if (r.kind == Kind::Fix) {
    body["translation"] = escapeTags(r.translation);
    json redo = json::array();
    for (const auto& x : r.redo)
      redo.push_back({{"line", x.line}, {"words", filterNames(x.words)}, {"names", filterNames(x.names)}});
    body["redo"] = std::move(redo);
  }
  if (r.kind != Kind::Lines) {
    // Trimmed before the cut, so leading blanks don't use up the 300 characters. A text of nothing
    // but blanks leaves the key out.
    const std::string about = text::prefixCharacters(text::trim(d.about), 300);
    if (!about.empty()) body["context"] = about;
  }
  return body;
}

}  // namespace dorvu::ai::task_bodies
