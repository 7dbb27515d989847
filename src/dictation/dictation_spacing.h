#pragma once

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

// The probe's answer at the stop: what lay before the caret and whether it was a password field.
struct CaretAnswer {
  Caret caret;
  bool passwordField = false;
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
