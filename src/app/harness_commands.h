#pragma once

#include <optional>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

namespace dorvu::app {

// "--factguard <source> <generated> <language> [--write-in <language>]": the numbers and names
// of the generated text its source never said, one a line. Unreadable files count as empty;
// time stamps in square brackets are not the generated text's own. Status 0.
int runFactGuardCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional,
                        std::ostream& out);

// "--email-request <notes text> <out.json> [--lang L] [--attendees a,b]": the follow-up mail's
// request body for a meeting named "Probe", pretty-printed, into the output file. Notes that
// cannot be read are empty; an output that cannot be written is left missing, unsaid. Status 0.
int runEmailRequestCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional);

// The options of the notes probes: "--template" (a built-in id, else "standard"), "--lang"
// (default "sv"), "--write-in", "--attendees" (split at commas, empty names dropped) and
// "--user-notes" ("seconds=text" parts split at "|").
struct NotesProbe {
  std::string templateID = "standard";
  std::vector<std::string> attendees;
  std::vector<std::pair<double, std::string>> userNotes;
  std::string language = "sv";
  std::optional<std::string> writeIn;

  static NotesProbe fromArguments(const std::vector<std::string>& argv);
};

// "--notes-request <transcript.json> <out.json>": the cloud notes request of the transcript file
// (its "paragraphs" and "voices"), with "transcript_text" added. Status 0.
int runNotesRequestCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional);
// "--notes-check <transcript.json> <reply.txt>": the reply as the program keeps it: "SUBJECT: ",
// the notes, and "FLAGGED: " with the names in doubt joined by " | ". Status 0.
int runNotesCheckCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional,
                         std::ostream& out);
// "--email-check <transcript.json> <notes.txt> <mail.txt>": "FLAGGED: " with the mail's names in
// doubt. Status 0.
int runEmailCheckCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional,
                         std::ostream& out);

// The generated text without its "[m:ss]", "[mm:ss]" or "[h:mm:ss]" stamps and the blanks after them.
std::string withoutTimeStamps(const std::string& text);

}  // namespace dorvu::app
