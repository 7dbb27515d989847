#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

// The program's one way to the user's reminders: add one with a title and an optional due day or
// due time, remove one again by its identifier (the undo of a reminder made by voice), and open
// the program that shows them. Shared by the meeting notes, the commitments, the detail screen
// and the voice actions.
namespace dorvu::reminders {

enum class ReminderFailure { Denied, NoDefaultList, SaveFailed };

// A reminder that was made.
struct CreatedReminder {
  std::string identifier;  // what remove() takes
  std::string title;
  std::optional<double> due;  // as given: seconds since 1970
  bool hasTime = false;
  bool operator==(const CreatedReminder&) const = default;
};

using AddResult = std::variant<CreatedReminder, ReminderFailure>;

// Whether the program may make reminders. The desktop gives every program of the user its task
// lists, so the services here answer Full; the state exists for the places that ask first.
enum class ReminderAccess { Full, NotDetermined, Denied };

class ReminderService {
 public:
  virtual ~ReminderService() = default;

  virtual ReminderAccess access() const = 0;
  // Asks for access when it is not decided; `done` runs on the interface thread with the answer.
  virtual void requestAccess(std::function<void(bool granted)> done) = 0;
  // One reminder in the default list: the title unchanged; with a due time, the day and clock
  // time in local time and an alarm at that moment (`hasTime`), else the day alone and no alarm.
  // Returns at once; `done` runs exactly once, on the interface thread, also for an immediate
  // failure. A failed save is logged as "Reminders: save failed: " and the reason.
  virtual void add(std::string title, std::optional<double> due, bool hasTime, std::function<void(AddResult)> done) = 0;
  // False when no reminder has that identifier or it could not be removed; nothing is logged.
  virtual void remove(std::string identifier, std::function<void(bool)> done = {}) = 0;
  virtual void openRemindersApp() = 0;
};

}  // namespace dorvu::reminders
