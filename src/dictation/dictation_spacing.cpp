/*
 * Chooses whether a dictation is pasted with a leading space, a trailing space or none, and words
 * that choice for the log and the history. decideAtPaste applies its overrides in order and
 * consults the character before the caret only when the caret answer is known and belongs to the
 * process now in front; otherwise the end of the text alone decides. Characters are compared as
 * whole UTF-8 code points held in strings. CaretProbeLog pairs a probe's answer with the paste's
 * decision by token, in either order, and emits one line once both are in or when it is flushed.
 */
#include "dictation/dictation_spacing.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "dictation/clipboard_keeper.h"
#include "platform/unicode_text.h"

namespace dorvu::dictation::DictationSpacing {
namespace {

// Characters before the caret that the next word sticks to, so no space follows them: after "("
// the text "hello" gives "(hello".
const std::set<std::string>& openers() {
  static const std::set<std::string> s{"(",      "[",      "{",      "<",      "\u201C", "\u2018", "\u00AB", "\u201E",
                                       "\u201A", "\u00BF", "\u00A1", "\"",     "'",      "`",      "/",      "\\",
                                       "@",      "#",      "$",      "\u20AC", "\u00A3", "-",      "\u2013", "\u2014"};
  return s;
}

// Characters that stick to the word before them. They are looked up in the first character of the
// dictation, not in the one before the caret.
const std::set<std::string>& attachers() {
  static const std::set<std::string> s{".", ",", ";",      ":",      "!",      "?",      ")",
                                       "]", "}", "\u201D", "\u2019", "\u00BB", "\u2026", "%"};
  return s;
}

const std::set<std::string>& sentenceEnders() {
  static const std::set<std::string> s{".", "!", "?", "\u2026", "\u203D", "\u3002", "\uFF01", "\uFF1F"};
  return s;
}

bool isWhitespace(const std::string& c) {
  static const std::set<std::string> s{" ",      "\t",     "\n",     "\r",     "\v",     "\f",    "\u00A0",
                                       "\u2028", "\u2029", "\u3000", "\u2009", "\u202F", "\u0085"};
  return s.count(c) > 0;
}

// Bytes in a code point, read from the high bits of its lead byte: 0xC3 gives 2, 0xE2 gives 3,
// 0xF0 gives 4. A stray continuation byte counts as 1, so a caller still moves forward on
// malformed text.
size_t codePointLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// The rule for when the caret can't be relied on: "Done." gets a trailing space, "ls -la" gets
// none. Only the very last character counts, so a text ending in a closing quote or a space after
// its full stop gets none.
Decision sentenceRule(const std::string& text, Reason reason) {
  return {sentenceEnders().count(lastCharacter(text)) ? Spacing::Trailing : Spacing::None, reason};
}

}  // namespace

std::string firstCharacter(const std::string& s) {
  if (s.empty()) return {};
  return s.substr(0, std::min(s.size(), codePointLength(static_cast<unsigned char>(s[0]))));
}

// Walks back over continuation bytes (10xxxxxx) to the lead byte: for "Hi…" it passes 0xA6 and
// 0x80 and stops at 0xE2, returning all three bytes.
std::string lastCharacter(const std::string& s) {
  if (s.empty()) return {};
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return s.substr(i);
}

std::string text(Reason r) {
  switch (r) {
    case Reason::EndsAWordOrSentence: return "text before ends a word or sentence";
    case Reason::AtStart: return "start of field";
    case Reason::AfterWhitespace: return "after whitespace";
    case Reason::AfterOpener: return "after an opening character";
    case Reason::TextAttaches: return "dictation starts with punctuation or space";
    case Reason::EmptyText: return "empty dictation";
    case Reason::Rewrite: return "Rewrite";
    case Reason::PasswordField: return "password field";
    case Reason::RemoteDesktop: return "remote desktop";
    case Reason::Terminal: return "terminal";
    case Reason::ProbePending: return "no answer before the paste";
    case Reason::CursorUnknown: return "no text exposed";
    case Reason::AppChanged: return "app changed since the stop";
  }
  return {};
}

std::string summary(const Decision& d, const std::string& text) {
  // Qualified because the parameter `text` hides the function of that name.
  const std::string r = DictationSpacing::text(d.reason);
  // The reasons that go through sentenceRule. With them, no space means the text had no sentence
  // end, and the log says so: "no space (terminal, no sentence end)".
  const bool guessed = d.reason == Reason::Terminal || d.reason == Reason::ProbePending ||
                       d.reason == Reason::CursorUnknown || d.reason == Reason::AppChanged;
  switch (d.spacing) {
    case Spacing::Leading: return "leading space (" + r + ")";
    case Spacing::Trailing:
      return "trailing space (" + r +
             (sentenceEnders().count(lastCharacter(text)) ? ", ends a sentence)" : ", ends a word)");
    case Spacing::None: return "no space (" + r + (guessed ? ", no sentence end)" : ")");
  }
  return {};
}

// Gives a leading space or none, never a trailing one. With "d" before the caret, "hello" gets a
// leading space and ", then" gets none.
Decision decide(const Caret& caret, const std::string& first) {
  if (caret.kind != Caret::Kind::After) return {Spacing::None, Reason::AtStart};
  if (isWhitespace(caret.character)) return {Spacing::None, Reason::AfterWhitespace};
  if (openers().count(caret.character)) return {Spacing::None, Reason::AfterOpener};
  if (isWhitespace(first) || attachers().count(first)) return {Spacing::None, Reason::TextAttaches};
  return {Spacing::Leading, Reason::EndsAWordOrSentence};
}

// The order of the checks is the precedence. A rewrite or a password field wins over everything
// below it, and a terminal is judged by the text even when a caret answer exists. The check for a
// missing answer must stay above the lines that read it.
std::pair<std::string, Decision> decideAtPaste(const PasteInput& in) {
  auto decision = [&]() -> Decision {
    if (in.commandMode) return {Spacing::None, Reason::Rewrite};
    if (in.secureField || (in.caretAtStop && in.caretAtStop->second.passwordField))
      return {Spacing::None, Reason::PasswordField};
    if (in.frontmostBundleID && ClipboardKeeper::isRemoteScreen(*in.frontmostBundleID))
      return {Spacing::None, Reason::RemoteDesktop};
    if (in.text.empty()) return {Spacing::None, Reason::EmptyText};
    if (in.frontmostBundleID && ClipboardKeeper::isTerminal(*in.frontmostBundleID))
      return sentenceRule(in.text, Reason::Terminal);
    if (!in.caretAtStop) return sentenceRule(in.text, Reason::ProbePending);
    if (in.caretAtStop->second.caret.kind == Caret::Kind::Unknown) return sentenceRule(in.text, Reason::CursorUnknown);
    // The caret answer describes the process that was probed: if that was 100 and 200 is in front
    // now, it says nothing about this field. An unknown process in front counts as changed too.
    if (!in.frontmostPID || *in.frontmostPID != in.caretAtStop->first) return sentenceRule(in.text, Reason::AppChanged);
    return decide(in.caretAtStop->second.caret, firstCharacter(in.text));
  }();
  return {spaced(in.text, decision.spacing), decision};
}

std::string spaced(const std::string& text, Spacing spacing) {
  if (spacing == Spacing::Leading) return " " + text;
  if (spacing == Spacing::Trailing) return text + " ";
  return text;
}

std::optional<std::string> storedName(Spacing spacing) {
  if (spacing == Spacing::Leading) return "leading";
  if (spacing == Spacing::Trailing) return "trailing";
  return std::nullopt;
}

Spacing fromStoredName(const std::optional<std::string>& name) {
  // An empty optional equals neither literal, so a missing name also reads as no space.
  if (name == "leading") return Spacing::Leading;
  if (name == "trailing") return Spacing::Trailing;
  return Spacing::None;
}

std::string keepingEdges(const std::string& dictated, const std::string& cleaned) {
  // A carriage return before a line feed makes the pair one character that is no line feed.
  const auto lineFeedAt = [&](size_t i) { return dictated[i] == '\n' && (i == 0 || dictated[i - 1] != '\r'); };
  size_t headEnd = 0;
  while (headEnd < dictated.size() && dictated[headEnd] == '\n') ++headEnd;
  size_t tailStart = dictated.size();
  while (tailStart > 0) {
    const char c = dictated[tailStart - 1];
    if (c == '-' || c == ' ' || (c == '\n' && lineFeedAt(tailStart - 1))) --tailStart;
    else break;
  }
  std::string tail = dictated.substr(tailStart);
  // A run of spaces alone is no edge and is dropped.
  if (tail.find_first_of("\n-") == std::string::npos) tail.clear();
  // A tail that starts with a dash or space keeps only what follows from its first line feed: " -
  // \n" becomes "\n", and " -" with no line feed becomes nothing. "milk\n- " has the tail "\n- ",
  // which stays whole.
  if (!tail.empty() && (tail[0] == '-' || tail[0] == ' ')) {
    const size_t feed = tail.find('\n');
    tail = feed == std::string::npos ? std::string() : tail.substr(feed);
  }
  return dictated.substr(0, headEnd) + unicode::trimWhitespace(cleaned) + tail;
}

std::string summary(ProbePath path) {
  switch (path) {
    case ProbePath::NoFocusedElement: return "none(no focused element, 0)";
    case ProbePath::NoRole: return "none(no role, 0)";
    case ProbePath::NotATextField: return "none(not a text field: no role)";
    case ProbePath::NoSelectedRange: return "none(no selected range, 0)";
    case ProbePath::NoCharacter: return "none(string-for-range 0, value unavailable)";
    case ProbePath::StringForRange: return "string-for-range";
    case ProbePath::ValueFallback: return "value";
    case ProbePath::SelectionAtStart: return "selected-range";
    case ProbePath::NotTrusted: return "none(no Accessibility)";
    case ProbePath::PasswordField: return "none(password field)";
  }
  return {};
}

std::string characterClass(const Caret& caret) {
  if (caret.kind == Caret::Kind::Unknown) return "none";
  if (caret.kind == Caret::Kind::AtStart) return "start";
  const std::string& c = caret.character;
  if (c.empty()) return "other";
  size_t i = 0;
  const char32_t first = unicode::decode(c, i);
  // The line-breaking code points are singled out from the other white space here.
  if (unicode::isWhiteSpace(first))
    return (first >= 0x0A && first <= 0x0D) || first == 0x85 || first == 0x2028 || first == 0x2029 ? "newline"
                                                                                                   : "whitespace";
  if (unicode::isLetter(first)) return "letter";
  // Letters have already returned, so only numbers are left to match.
  if (unicode::isLetterOrNumber(first)) return "digit";
  if (unicode::isPunctuation(first)) return "punctuation";
  if (unicode::isSymbol(first)) return "symbol";
  return "other";
}

int64_t CaretProbeLog::msSince(double startedAt) const {
  // Clock values are in seconds; a clock that stepped back gives 0 rather than a negative time.
  return std::max<int64_t>(0, int64_t(std::llround((m_now() - startedAt) * 1000)));
}

void CaretProbeLog::begin(uint64_t token, const std::optional<std::string>& app) {
  flush();
  m_entry = Entry{token, app, m_now(), std::nullopt, std::nullopt, 0, false};
}

void CaretProbeLog::recordAnswer(const CaretAnswer& answer, uint64_t token) {
  // Drops an answer for an earlier dictation, and a second one for the same dictation.
  if (!m_entry || m_entry->token != token || m_entry->answer) return;
  m_entry->answer = std::make_pair(answer, msSince(m_entry->startedAt));
  if (m_entry->decision) flush();
}

void CaretProbeLog::recordDecision(const Decision& decision, const std::string& text, uint64_t token) {
  if (!m_entry || m_entry->token != token || m_entry->decision) return;
  // Stored as finished words, so the dictated text itself is not kept in the entry.
  m_entry->decision = summary(decision, text);
  m_entry->decisionMs = msSince(m_entry->startedAt);
  // Must be noted now: by the time the line is written, an answer that came after the paste would
  // look the same.
  m_entry->answeredFirst = m_entry->answer.has_value();
  if (m_entry->answer) flush();
}

void CaretProbeLog::flush() {
  if (!m_entry) return;
  const Entry e = std::move(*m_entry);
  // Cleared before emitting, so each entry is written once, even if the writer calls back into
  // this log.
  m_entry.reset();
  std::string line = "Dictation spacing: app=" + e.app.value_or("unknown");
  if (!e.answer) {
    line += " path=no answer";
  } else {
    const CaretAnswer& a = e.answer->first;
    line += " path=" + summary(a.path) + " char=" + characterClass(a.caret) +
            " probe=" + std::to_string(e.answer->second) + " ms";
  }
  if (!e.decision) {
    line += " decision=nothing pasted";
  } else {
    line += " paste=" + std::to_string(e.decisionMs) + " ms answered=" +
            (!e.answer         ? "never"
             : e.answeredFirst ? "before paste"
                               : "after paste") +
            " decision=" + *e.decision;
  }
  if (m_emit) m_emit(line);
}

}  // namespace dorvu::dictation::DictationSpacing
