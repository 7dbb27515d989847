#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meeting/notes_template.h"
#include "storage/regular_expression.h"
#include "storage/transcript.h"

// The notes text that the program and the AI share: the transcript as the AI reads it, the
// treatment of the AI's reply (title, note slots, the user's notes it left out, names the
// meeting cannot vouch for) and the time links of notes. Pure functions on values; byte ranges
// index the UTF-8 text.
namespace dorvu::meeting::MeetingNotes {

using Range = RegularExpression::Range;

// One "[m:ss]" or "[h:mm:ss]" of a notes text, with the position it opens after snapping to the
// start of the paragraph it falls in.
struct TimeLink {
  Range range;  // brackets included
  double seconds = 0;
  bool operator==(const TimeLink&) const = default;
};

// The user's notes by time; equal times keep their stored order.
std::vector<Transcript::UserNote> sortedNotes(const std::vector<Transcript::UserNote>& notes);
// "[clock] Label: text", with "<" and ">" (and, when the meeting has user notes, braces) made
// harmless.
std::string paragraphLine(const Transcript::Paragraph& p, const Transcript& t);
// The numbered notes block (when there are notes) and the transcript block; and the note count.
std::pair<std::string, int> transcriptForPrompt(const Transcript& t);

struct TitleSplit {
  std::optional<std::string> title;
  std::string body;
};
// A first non-empty line "# Title" becomes the title (at most 80 characters).
TitleSplit splitTitle(std::string_view reply);
// "{n}" slots take the text of note n; slots without a note go.
std::string fillingNoteSlots(std::string_view text, const std::vector<Transcript::UserNote>& notes);
// The notes the text does not repeat, under the "your notes" heading of the language.
std::string appendingUnmentionedNotes(std::string_view text, const std::vector<Transcript::UserNote>& notes,
                                      std::string_view language);
// Where the notes' words stand in the text, in any case and across line breaks; sorted.
std::vector<Range> noteRanges(std::string_view text, const std::vector<Transcript::UserNote>& notes);

// The fact guard's sources: the paragraphs, the user's notes and the voice labels.
std::string sources(const Transcript& t);
bool isKnownName(std::string_view name, const Transcript& t);
// The capitalised words of the who-column under headings that contain one of the titles
// (without titles: the language's action heading).
std::vector<std::string> actionNames(std::string_view text, std::string_view language,
                                     const std::optional<std::vector<std::string>>& headings);
// Names the notes use that the meeting cannot vouch for, in order of first appearance.
std::vector<std::string> unverifiedNames(std::string_view notes, const Transcript& t,
                                         const NotesTemplate& notesTemplate,
                                         const std::optional<std::string>& language);

std::vector<TimeLink> timeLinks(std::string_view text, const std::vector<Transcript::Paragraph>& paragraphs);
// The text without its "[m:ss]" links and the white space after them.
std::string withoutTimeLinks(std::string_view text);

}  // namespace dorvu::meeting::MeetingNotes
