#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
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
  // ';' or ':' of the unfolded line. A byte-order mark before it is not part of it.
  std::string name() const;
  // Whether name() is `upperName`, found without building it: most lines of a large calendar
  // are looked at only for this.
  bool isNamed(std::string_view upperName) const;
  // The unfolded text after the first ':' outside a quoted parameter (its value), without the
  // line end.
  std::string value() const;
  // The whole line unfolded, without its line end.
  std::string unfoldedText() const;
  // The value of a parameter of the line ("TZID" of "DTSTART;TZID=Europe/Oslo:…"), its quotes
  // taken off; nothing when the line has none of that name.
  std::optional<std::string> parameter(std::string_view upperName) const;
};

// The content lines of a text one at a time, none of them kept: a calendar of millions of short
// lines costs no memory of its own. A line break followed by a space or a tab continues the line.
// Every byte of the text is in exactly one line, in order.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : m_text(text) {}
  // The next line into `line`; false at the end of the text.
  bool next(ContentLine& line);
  // Where the next line begins.
  size_t offset() const { return m_at; }

 private:
  std::string_view m_text;
  size_t m_at = 0;
};

// The content lines of a short text (a line, one event), one entry per line.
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

struct ComponentLimits {
  size_t maxLineBytes = 0;
  size_t maxLines = 0;
  size_t maxDepth = 0;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// One component of a calendar as a text of its own.
struct Component {
  std::string kind;  // upper-cased: "VEVENT"
  std::string text;
  size_t lines = 0;  // content lines of `text`
  // The names of its own lines (not those of the parts inside it) that were left out for their
  // length, each once: a reader can tell whether what it reads of the component is still whole.
  // An empty name stands for lines of other names past the first few.
  std::vector<std::string> lost;
};

// The components of calendar text one at a time, so that a reader hands the calendar library one
// component at a time, can stop between them, and keeps only the one it reads: the components in
// every VCALENDAR (not the calendar's own properties), or the text itself when it is one bare
// component. Lines longer than `maxLineBytes` (unfolded) are left out as by withoutLongLines.
// A component of more than `maxLines` content lines or nested more than `maxDepth` deep is left
// out whole (`refused`). One that never ends is left out whole too (`unclosed`): it ends at the
// text's end, at the END of its calendar, at the BEGIN of another calendar-level component (an
// event cannot hold an event, so the BEGIN starts the next one, which is read), or at an END that
// does not match what it opened. Past `deadline` the rest is left out and `timedOut` is set.
class ComponentReader {
 public:
  // Components whose kind `wanted` refuses are walked over without being copied (and counted as
  // the others are); without `wanted` every component is given.
  ComponentReader(std::string_view text, const ComponentLimits& limits,
                  std::function<bool(std::string_view kind)> wanted = {});
  // The next component that ends within the limits; nothing at the end of the text or past the
  // deadline.
  std::optional<Component> next();

  bool isCalendar() const { return m_isCalendar; }  // a VCALENDAR or a bare component began
  size_t skippedLines() const { return m_skippedLines; }
  size_t refused() const { return m_refused; }
  size_t unclosed() const { return m_unclosed; }
  bool timedOut() const { return m_timedOut; }

 private:
  void begin(std::string kind, const ContentLine& line);
  void append(const ContentLine& line);
  void endUnclosed();
  void noteLost(std::string name);
  static constexpr size_t kMaxLostNames = 16;

  LineReader m_lines;
  ComponentLimits m_limits;
  std::function<bool(std::string_view)> m_wanted;
  size_t m_read = 0;  // lines, for the clock
  bool m_isCalendar = false, m_timedOut = false;
  size_t m_skippedLines = 0, m_refused = 0, m_unclosed = 0;
  // The component being gathered: the kinds it has open, innermost last, kept up to a depth past
  // the bound (`m_deeper` counts the rest); its lines, and whether it is copied.
  bool m_gathering = false, m_copying = false, m_tooBig = false, m_broken = false;
  std::vector<std::string> m_open;
  size_t m_deeper = 0, m_componentLines = 0;
  Component m_current;
};

// Every component of a text at once, for a short text (one event); as ComponentReader reads them.
struct Components {
  std::vector<std::string> texts;
  bool isCalendar = false;
  size_t skippedLines = 0;
  size_t refused = 0;   // too many lines or too deep
  size_t unclosed = 0;  // never ended
  bool timedOut = false;
};
Components components(std::string_view text, const ComponentLimits& limits);

// The calendar-level components: one of them never holds another.
bool isCalendarLevel(std::string_view kind);

}  // namespace dorvu::ical
