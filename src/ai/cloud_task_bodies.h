#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/transcript_view.h"

// The bodies of the cloud tasks other than the two dictation clean-ups, and their time-outs.
// The meeting-notes and follow-up bodies are also what the notes written on this machine are
// built from.
namespace dorvu::ai::task_bodies {

constexpr double kRewriteTimeout = 30;
constexpr double kSummaryTimeout = 45;
constexpr double kMeetingNotesTimeout = 110.48;
constexpr double kFollowUpTimeout = 45;
constexpr double kSubtitlesTimeout = 106.44;
double readAloudTimeout(const std::string& text);

struct NotesSection {
  std::string title;
  std::string instruction;
  std::string kind;  // "summary", "points" or "actions"
};

nlohmann::json rewrite(const std::string& selected, const std::string& instruction,
                       const std::vector<std::string>& vocabulary);
nlohmann::json readAloud(const std::string& text, const std::string& target);
nlohmann::json summary(const std::string& text);

// `notesInput` and `marks` are the transcript as notes input; `sections` the template's
// sections for the output language.
nlohmann::json meetingNotes(const TranscriptView& transcript, const std::string& notesInput, int marks,
                            const std::string& templateID, const std::vector<NotesSection>& sections,
                            const std::optional<std::string>& language);
nlohmann::json followUp(const TranscriptView& transcript, const std::string& notes,
                        const std::optional<std::string>& language);

// True when a paragraph of the others' track has a label other than "Others".
bool hasVoices(const TranscriptView& transcript);

struct SubtitleRedo {
  int line = 0;
  std::vector<std::string> words;
  std::vector<std::string> names;
};
struct SubtitleRequest {
  enum class Kind { Lines, Context, Fix };
  Kind kind = Kind::Lines;
  std::string numbered;
  std::string before, after;       // Context
  std::vector<std::string> names;  // Context, Fix
  std::string translation;         // Fix
  std::vector<SubtitleRedo> redo;  // Fix
};
struct SubtitleDirection {
  std::string source;
  std::string target;
  std::string about;
};
nlohmann::json subtitles(const SubtitleRequest& request, const SubtitleDirection& direction);

// Text from a video must not pose as the prompt's own input, output or example tags.
std::string escapeTags(const std::string& text);
// Names and words longer than 80 characters are dropped; of the rest the first 30 are kept, in order.
std::vector<std::string> filterNames(const std::vector<std::string>& names);

}  // namespace dorvu::ai::task_bodies
