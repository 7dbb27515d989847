#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/transcript.h"

// The names of a drafted follow-up mail that the meeting cannot vouch for. Like the check of the
// notes, but the title counts as a source, the greeting may name attendees and named voices,
// names heading bullet lines are looked at, and names flagged in the notes stay flagged when
// the mail repeats them. Pure functions.
namespace dorvu::meeting::FollowUpNames {

// "i", "jag", "jeg", "we", "vi", "you", "du", "alla", "alle", "all".
bool isPronoun(std::string_view lower);

std::vector<std::string> unverifiedNames(std::string_view mail, const Transcript& t,
                                         const std::vector<std::string>& notesFlagged,
                                         const std::optional<std::string>& language);
// The words of the first non-empty line that belong to a known name, as written in the mail.
std::set<std::string> greetedNames(std::string_view mail, const std::vector<std::string>& known);
// "- Maja: ..." gives Maja: one to three capitalised words before the colon, less pronouns.
std::vector<std::string> leadNames(std::string_view line);
std::vector<std::string> bulletLeadNames(std::string_view text);

}  // namespace dorvu::meeting::FollowUpNames
