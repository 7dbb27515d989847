#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dorvu::app {

// "--factguard <source> <generated> <language> [--write-in <language>]": the numbers and names
// of the generated text its source never said, one a line. Unreadable files count as empty;
// time stamps in square brackets are not the generated text's own. Status 0.
int runFactGuardCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional,
                        std::ostream& out);

// "--email-request <transcript text> <out.json> [--lang L] [--attendees a,b]": the follow-up
// mail's request body, pretty-printed, into the output file. Status 0; 1 with a reason on `err`
// when the transcript cannot be read or the output cannot be written.
int runEmailRequestCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional,
                           std::ostream& err);

// The generated text without its "[m:ss]", "[mm:ss]" or "[h:mm:ss]" stamps and the blanks after them.
std::string withoutTimeStamps(const std::string& text);

}  // namespace dorvu::app
