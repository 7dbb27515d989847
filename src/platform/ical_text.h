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
  // The unfolded text after the first ':' (its value), without the line end.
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

}  // namespace dorvu::ical
