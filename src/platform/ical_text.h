#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::ical {

// One content line of iCalendar text as it stands in the file: its physical lines with their
// folds and line ends, and its length once unfolded (line ends and the one blank that starts
// each continuation left out).
struct ContentLine {
  std::string_view bytes;
  size_t unfoldedBytes = 0;
  // The property or component name, upper-cased ("BEGIN", "UID"): the bytes before the first
  // ';' or ':' of the unfolded line.
  std::string name() const;
  // The unfolded text after the first ':' outside a quoted parameter (its value), without the
  // line end.
  std::string value() const;
};

// The content lines of `text`: a line break followed by a space or a tab continues the line.
// Every byte of the text is in exactly one line, in order.
std::vector<ContentLine> contentLines(std::string_view text);

// The text without its content lines that are longer than `maxBytes` once unfolded, every other
// byte as it was. `skipped` counts the lines left out. Past `deadline` the rest of the text is
// left out too and `timedOut` is set.
struct Trimmed {
  std::string text;
  size_t skipped = 0;
  bool timedOut = false;
};
Trimmed withoutLongLines(std::string_view text, size_t maxBytes,
                         std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// The components of calendar text, each as a text of its own, so that a reader hands the calendar
// library one component at a time and can stop between them: the components in every VCALENDAR
// (not the calendar's own properties), or the text itself when it is one bare component. Lines
// longer than `maxLineBytes` (unfolded) are left out as by withoutLongLines; a component of more
// than `maxLines` content lines or nested more than `maxDepth` deep is left out whole, and so is
// one that never ends (`unended`). Past `deadline` the rest is left out and `timedOut` is set.
struct ComponentLimits {
  size_t maxLineBytes = 0;
  size_t maxLines = 0;
  size_t maxDepth = 0;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};
struct Components {
  std::vector<std::string> texts;
  bool isCalendar = false;  // a VCALENDAR or a bare component began
  size_t skippedLines = 0;
  size_t refused = 0;  // too many lines or too deep
  bool unended = false;  // the text ends inside a component
  bool timedOut = false;
};
Components components(std::string_view text, const ComponentLimits& limits);

}  // namespace dorvu::ical
