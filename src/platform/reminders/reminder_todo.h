#pragma once

#include <optional>
#include <string>

// The VTODO component of one reminder, and what the lists keep of one.
namespace dorvu::reminders {

struct TodoFields {
  std::string uid;
  std::string title;
  std::optional<double> due;  // seconds since 1970
  bool hasTime = false;
  double now = 0;  // the time stamp, seconds since 1970
};

// A VTODO text: SUMMARY, STATUS NEEDS-ACTION, DTSTAMP and CREATED in UTC; the due day as a DATE
// (no time) or as a local DATE-TIME with a display alarm at that moment (time).
std::string todoComponent(const TodoFields& fields);

struct ParsedTodo {
  std::string uid;
  std::string title;
  std::optional<std::string> dueText;  // as stored, e.g. "20250304" or "20250304T140000"
  bool hasAlarm = false;
};
// Nothing for text that is not one VTODO.
std::optional<ParsedTodo> parseTodo(const std::string& component);

}  // namespace dorvu::reminders
