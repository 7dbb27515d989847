#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/local_notes_engine.h"
#include "platform/power/power_state.h"
#include "platform/uuid.h"
#include "storage/transcript.h"

namespace dorvu {
class UserDefaults;
}

// When the notes of a finished meeting are written on this computer by themselves: the
// conditions read at every review, the one reason a meeting waits, and the texts around it.
namespace dorvu::meeting::AutoNotes {

enum class Wait { Busy, Heat, LowPower, LowBattery, Unplugged };
// The sentence a meeting's notes area shows for the reason.
std::string text(Wait wait);
// The three power reasons that "Write Now" lifts; busy and heat it never does.
bool liftedByWriteNow(Wait wait);

struct Conditions {
  bool enabled = true;
  bool writesOnThisComputer = false;
  bool busy = false;
  bool onlyPluggedIn = false;
  power::PowerState power;
  std::set<Uuid> writeNow;
  // The first that holds: busy, heat (serious or critical), low power, on battery with
  // "only plugged in", on battery below 20 %.
  std::optional<Wait> wait() const;
};

// "autoNotesEnabled" when it is a Bool, else true.
bool isEnabled(const UserDefaults& defaults);

// The state after a failed attempt: "noModel" waits for a model again; "noServer", "tooLong"
// and "language" are final at once; the others count up to two tries.
AutoNotesState afterFailure(ai::LocalNotesFailure failure, const std::optional<AutoNotesState>& current);
// Pending, or failed fewer than two times.
bool isCandidate(const std::optional<AutoNotesState>& state);

struct Announcement {
  std::string title;
  std::string body;
  bool operator==(const Announcement&) const = default;
};
// One entry per meeting: its title and word count.
Announcement notification(const std::vector<std::pair<std::string, int64_t>>& entries, bool firstTime);

// "dorvu://transcript/<ID>", and back (scheme and host in any case).
std::string link(const Uuid& id);
std::optional<Uuid> transcriptID(std::string_view url);

}  // namespace dorvu::meeting::AutoNotes
