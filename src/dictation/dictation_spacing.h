#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace dorvu::dictation {

// Whether a pasted dictation gets a space before or after it, from the character before the
// caret at the stop and the edges of the text.
namespace DictationSpacing {

// What lies before the caret: a character (UTF-8), the start of the field, or nothing known.
struct Caret {
  enum class Kind { After, Unknown, AtStart };
  Kind kind = Kind::Unknown;
  std::string character;
  static Caret after(std::string c) { return {Kind::After, std::move(c)}; }
  static Caret unknown() { return {Kind::Unknown, {}}; }
  static Caret atStart() { return {Kind::AtStart, {}}; }
  bool operator==(const Caret&) const = default;
};

enum class Spacing { Leading, Trailing, None };
enum class Reason {
  EndsAWordOrSentence,
  AtStart,
  AfterWhitespace,
  AfterOpener,
  TextAttaches,
  EmptyText,
  Rewrite,
  PasswordField,
  RemoteDesktop,
  Terminal,
  ProbePending,
  CursorUnknown,
  AppChanged,
};
std::string text(Reason r);  // the log's words

struct Decision {
  Spacing spacing = Spacing::None;
  Reason reason = Reason::AtStart;
  bool operator==(const Decision&) const = default;
};

// How a probe of the caret ended. The accessibility bus gives no error codes here: a path that
// carries one in its log text shows 0.
enum class ProbePath {
  NoFocusedElement,
  NoRole,
  NotATextField,
  NoSelectedRange,
  NoCharacter,
  StringForRange,
  ValueFallback,
  SelectionAtStart,
  NotTrusted,
  PasswordField,
};
// The log's words for a path: "string-for-range", "none(no focused element, 0)".
std::string summary(ProbePath path);
// The log's class of what lies before the caret: "letter", "start", "none".
std::string characterClass(const Caret& caret);

// The probe's answer at the stop: what lay before the caret and whether it was a password field.
struct CaretAnswer {
  Caret caret;
  bool passwordField = false;
  ProbePath path = ProbePath::NoFocusedElement;
};

// One log line per dictation on the caret: what the probe at the stop saw and how long it took,
// and what the paste decided, in whichever order they come. A new stop writes out the line still
// open ("path=no answer", "decision=nothing pasted"). Main thread only.
class CaretProbeLog {
 public:
  CaretProbeLog(std::function<void(const std::string&)> write, std::function<double()> now)
      : m_emit(std::move(write)), m_now(std::move(now)) {}
  // `app`: the desktop id of the application in front, as the log names it.
  void begin(uint64_t token, const std::optional<std::string>& app);
  void recordAnswer(const CaretAnswer& answer, uint64_t token);
  void recordDecision(const Decision& decision, const std::string& text, uint64_t token);
  void flush();

 private:
  struct Entry {
    uint64_t token = 0;
    std::optional<std::string> app;
    double startedAt = 0;
    std::optional<std::pair<CaretAnswer, int64_t>> answer;
    std::optional<std::string> decision;  // its summary
    int64_t decisionMs = 0;
    bool answeredFirst = false;
  };
  int64_t msSince(double startedAt) const;
  std::function<void(const std::string&)> m_emit;
  std::function<double()> m_now;
  std::optional<Entry> m_entry;
};

Decision decide(const Caret& caret, const std::string& firstCharacter);

struct PasteInput {
  std::string text;
  std::optional<std::pair<int, CaretAnswer>> caretAtStop;  // pid probed, answer
  std::optional<int> frontmostPID;
  std::optional<std::string> frontmostBundleID;
  bool commandMode = false;
  bool secureField = false;
};
// Where nothing is known of the caret (no answer, no text exposed), a text that does not end in a
// space or an opening character gets a trailing space, so that the next dictation does not stick
// to it; a terminal, and another application than the one at the stop, get one only after a
// sentence.
std::pair<std::string, Decision> decideAtPaste(const PasteInput& in);
// The text with the space a decision puts before or after it.
std::string spaced(const std::string& text, Spacing spacing);
// A spacing as a history entry keeps it ("leading", "trailing"; none for no space), and back: a
// name this version does not know reads as no space.
std::optional<std::string> storedName(Spacing spacing);
Spacing fromStoredName(const std::optional<std::string>& name);
// The log's account of a decision for `text`: "trailing space (terminal, ends a sentence)".
std::string summary(const Decision& d, const std::string& text);

// A cleaned-up text between the edges that dictation commands put on the dictated text: its
// leading line feeds, and its trailing run of line feeds, dashes and spaces when that run holds a
// line feed or a dash (a new line, a bullet begun); a trailing dash inside a sentence is no edge.
std::string keepingEdges(const std::string& dictated, const std::string& cleaned);

// First and last character of a UTF-8 text (a code point with following combining marks is
// close enough for the sets here); empty for an empty text.
std::string firstCharacter(const std::string& s);
std::string lastCharacter(const std::string& s);

}  // namespace DictationSpacing
}  // namespace dorvu::dictation
