#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/uuid.h"
#include "storage/transcript.h"

namespace dorvu {
class UserDefaults;
}

// Reading the action items of meeting notes: the sections under an action heading, one line per
// item of the form what – who – when (an en dash with a space on each side), often opened by a
// time link. Pure functions, apart from the first name, which reads the settings.
namespace dorvu::meeting::Commitments {

struct ActionLine {
  std::optional<double> time;       // seconds, from a leading "[m:ss]" or "[h:mm:ss]"
  std::string what;                 // never empty
  std::optional<std::string> who;   // as written; may be empty or a not-stated word
  std::optional<std::string> when;  // absent when empty or not stated
  bool operator==(const ActionLine&) const = default;
};

// One action item of the user's from the latest notes of one transcript.
struct Commitment {
  std::string key;  // the transcript id, "|", and the task text, lower-cased with single blanks
  Uuid transcriptID;
  std::string what;
  std::optional<std::string> when;
  std::optional<double> time;
  bool shared = false;  // the who-part names someone else besides the user
  bool operator==(const Commitment&) const = default;
};

// The mark of one action line in the notes view.
struct LineTick {
  std::string key;
  bool mine = false;
  bool operator==(const LineTick&) const = default;
};

// "ej angivet", "ikke oppgitt", "not stated", "inte angivet", "ikke angitt".
const std::unordered_set<std::string>& notStatedWords();
// The lower-cased text is a not-stated word.
bool isNotStated(std::string_view text);

// "userFirstName" trimmed when not empty, else the first word of the account's full name.
std::optional<std::string> userFirstName(const UserDefaults& defaults);
// The full name of the account (the first field of its passwd comment); empty when none.
std::string accountFullName();
// The first field of a passwd comment, trimmed; empty when it only repeats the login name.
std::string fullNameOf(std::string_view comment, std::string_view login);
std::optional<std::string> firstNameFrom(std::string_view setting, std::string_view accountName);

// "You", "Du", "Jag", "Jeg", "Meg", "I", then the first name when there is one.
std::vector<std::string> ownNames(const std::optional<std::string>& firstName);

// `line` trimmed and starting with "#": its text names an action word at a word start.
bool isActionHeading(std::string_view line);
std::optional<ActionLine> actionLine(std::string_view line);
// Runs of letters and "-"; everything else separates.
std::vector<std::string> nameWords(std::string_view text);
// Nothing: the text does not name the user; false: the user alone; true: with someone else.
std::optional<bool> mention(std::string_view text, const std::vector<std::string>& names);
std::string key(const Uuid& transcriptID, std::string_view what);

std::vector<Commitment> commitments(std::string_view notes, const Uuid& transcriptID,
                                    const std::vector<std::string>& names);
// By the index of the line among the non-empty lines.
std::map<int, LineTick> lineTicks(std::string_view notes, const Uuid& transcriptID,
                                  const std::vector<std::string>& names);
// The user's own action lines carry the first name in place of "You", "Du", "Jag", "Jeg", "Meg".
std::string nameOwnActions(std::string_view notes, const std::optional<std::string>& name);

// Not clearly the user's: shared, without a time, or not spoken near its time on the user's
// track (nor addressed to the user by name on the others' track).
bool needsConfirmation(const Commitment& c, const std::vector<Transcript::Paragraph>& paragraphs,
                       const std::optional<std::string>& firstName);

}  // namespace dorvu::meeting::Commitments
