/*
 * Turns a transcript into prompt text and works the reply over in separate passes, keeping nothing
 * between calls but compiled patterns. The prompt numbers the notes in the order sortedNotes
 * gives, and fillingNoteSlots sorts again the same way, so a slot finds its note only while the
 * notes stay unchanged. appendingUnmentionedNotes asks noteRanges what the text already holds, so
 * slots need filling before it runs. unverifiedNames strips time links, collects suspects from the
 * fact guard and actionNames, and lets isKnownName clear them.
 */
#include "meeting/meeting_notes.h"

#include <algorithm>

#include "meeting/commitments.h"
#include "meeting/internal/notes_text_util.h"
#include "meeting/notes_headings.h"
#include "platform/unicode_text.h"
#include "storage/transcript_exporter.h"
#include "text/fact_guard.h"
#include "text/spelling_candidates.h"

namespace dorvu::meeting::MeetingNotes {

namespace {

// The search resumes after the inserted text, so a replacement containing `from` is not replaced
// again. `from` must not be empty, or find would succeed forever.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
  return s;
}

// "<" and ">" cannot open or close the prompt's own tags; with numbered notes, braces cannot
// pose as note slots.
std::string harmless(std::string s, bool braces) {
  s = replaceAll(replaceAll(std::move(s), "<", "‹"), ">", "›");
  if (braces) s = replaceAll(replaceAll(std::move(s), "{", "("), "}", ")");
  return s;
}

std::string trimWhiteAndBreaks(std::string_view s) { return unicode::trimWhitespace(s); }

const std::shared_ptr<const RegularExpression>& linkPattern() {
  static const auto re = RegularExpression::compile("\\[\\d{1,2}:\\d{2}(?::\\d{2})?\\]\\s*");
  return re;
}

// The line of text around byte `at`: from after the nearest "\n" before it.
size_t lineStart(std::string_view text, size_t at) {
  // At 0, at - 1 would wrap round and rfind would search the whole text.
  const size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

}  // namespace

std::vector<Transcript::UserNote> sortedNotes(const std::vector<Transcript::UserNote>& notes) {
  std::vector<Transcript::UserNote> out = notes;
  // Slot numbers rest on this order, so notes of equal time must not change places between the
  // prompt and the reply.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  return out;
}

std::string paragraphLine(const Transcript::Paragraph& p, const Transcript& t) {
  const bool braces = !t.notes.empty();
  std::string line = "[" + TranscriptExporter::clock(p.start) + "] ";
  if (auto label = t.speakerLabel(p)) line += harmless(*label, braces) + ": ";
  return line + harmless(p.text, braces);
}

std::pair<std::string, int> transcriptForPrompt(const Transcript& t) {
  std::vector<std::string> lines;
  for (const auto& p : t.paragraphs) lines.push_back(paragraphLine(p, t));
  const std::string block = "<transcript>\n" + internal::join(lines, "\n") + "\n</transcript>";
  if (t.notes.empty()) return {block, 0};
  std::vector<std::string> noteLines;
  int n = 0;
  for (const auto& note : sortedNotes(t.notes))
    noteLines.push_back("{" + std::to_string(++n) + "} [" + TranscriptExporter::clock(note.time) + "] " +
                        harmless(note.text, true));
  return {"<notes>\n" + internal::join(noteLines, "\n") + "\n</notes>\n" + block, n};
}

TitleSplit splitTitle(std::string_view reply) {
  const std::vector<std::string> lines = internal::split(reply, "\n");
  size_t first = 0;
  while (first < lines.size() && unicode::trimSpacesTabs(lines[first]).empty()) ++first;
  if (first == lines.size()) return {std::nullopt, std::string(reply)};
  const std::string trimmed = unicode::trimSpacesTabs(lines[first]);
  if (!trimmed.starts_with("# ")) return {std::nullopt, std::string(reply)};
  std::string title = unicode::trimIf(std::string_view(trimmed).substr(2), [](char32_t c) {
    return c == U' ' || c == U'\t' || c == U'.' || c == U':' || c == U'!';
  });
  title = unicode::prefixCharacters(title, 80);
  size_t from = first + 1;
  while (from < lines.size() && unicode::trimSpacesTabs(lines[from]).empty()) ++from;
  std::vector<std::string> body(lines.begin() + long(from), lines.end());
  TitleSplit out;
  // "# ..." trims to nothing: no title is set, but the body still starts after that line.
  if (!title.empty()) out.title = title;
  out.body = internal::join(body, "\n");
  return out;
}

std::string fillingNoteSlots(std::string_view text, const std::vector<Transcript::UserNote>& notes) {
  if (notes.empty()) return std::string(text);
  // The second group takes a comma and the space after it, so a slot that goes takes its comma
  // along: with one note, "{9}, {1}" keeps only the text of note 1.
  static const auto slot = RegularExpression::compile("\\{(\\d{1,3})\\}(,\\s*)?");
  if (!slot) return std::string(text);
  const auto ordered = sortedNotes(notes);
  std::string out(text);
  auto matches = slot->matchesWithGroups(text);
  // Back to front, so the positions found in `text` still hold in `out` for the slots yet to be
  // filled.
  for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
    const auto n = internal::asciiNumber(internal::group(text, m->groups[0]));
    const std::string tail(internal::group(text, m->groups[1]));
    size_t from = m->whole.start;
    const size_t to = m->whole.end;
    if (!n || *n == 0 || *n > long(ordered.size())) {
      out.erase(from, to - from);
      continue;
    }
    std::string insert = trimWhiteAndBreaks(ordered[size_t(*n - 1)].text);
    // A single closing full stop goes, so that "{1}." does not end in two; an ellipsis stays.
    if (insert.ends_with(".") && !insert.ends_with("..")) insert.pop_back();
    // A label that the note itself begins with is replaced along with the slot. In "- Budget: {1}"
    // the slot starts at 10, the colon is at 8 and the space at 1; for the note "budget is cut"
    // the label "Budget" matches and `from` becomes 2, giving "- budget is cut".
    if (from >= 2 && text.substr(from - 2, 2) == ": ") {
      const size_t colon = from - 2;
      const size_t start = lineStart(text, from);
      const size_t space = colon > start ? text.rfind(' ', colon - 1) : std::string_view::npos;
      if (space != std::string_view::npos && space >= start) {
        const std::string_view label = text.substr(space + 1, colon - space - 1);
        if (!label.empty() && unicode::caseFolded(insert).starts_with(unicode::caseFolded(label))) from = space + 1;
      }
    }
    out.replace(from, to - from, insert + tail);
  }
  return out;
}

std::vector<Range> noteRanges(std::string_view text, const std::vector<Transcript::UserNote>& notes) {
  std::vector<Range> taken;
  for (const auto& note : notes) {
    const std::string core = unicode::trimIf(note.text, [](char32_t c) {
      return unicode::isWhiteSpace(c) || c == U'.' || c == U',' || c == U';' || c == U':' || c == U'!' || c == U'?';
    });
    const auto words = unicode::splitWhitespace(core);
    std::string joined = internal::join(words, " ");
    // A note of one character is never searched for, so appendingUnmentionedNotes lists it even
    // when the text has it.
    if (unicode::graphemeCount(joined) < 2) continue;
    // Letters and digits are ruled out on both sides, so "plan" is not found in "planning". Unlike
    // \b, this also works for a note that ends in a symbol, such as "C++".
    std::string pattern = "(?<![\\p{L}\\p{N}])";
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) pattern += "\\s+";
      pattern += RegularExpression::escapedPattern(words[i]);
    }
    pattern += "(?![\\p{L}\\p{N}])";
    auto re = cachedRegularExpression(pattern, RegularExpression::CaseInsensitive);
    if (!re) continue;
    for (const Range& r : re->matches(text)) {
      // The note that comes first in `notes` keeps a contested stretch: with 3 to 8 taken, 5 to 10
      // is refused, while 8 to 12 only touches it and is kept.
      const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const Range& o) {
        return r.start < o.end && o.start < r.end && r.start != r.end && o.start != o.end;
      });
      if (!overlaps) taken.push_back(r);
    }
  }
  std::sort(taken.begin(), taken.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  return taken;
}

std::string appendingUnmentionedNotes(std::string_view text, const std::vector<Transcript::UserNote>& notes,
                                      std::string_view language) {
  std::vector<std::string> lines;
  for (const auto& note : sortedNotes(notes)) {
    // Each note is asked about alone; together, "budget" could claim the words of "budget cut" and
    // make that note look missing.
    if (!noteRanges(text, {note}).empty()) continue;
    lines.push_back("- [" + TranscriptExporter::clock(note.time) + "] " + trimWhiteAndBreaks(note.text));
  }
  if (lines.empty()) return std::string(text);
  return std::string(text) + "\n## " + NotesHeadings::of(language).yourNotes + "\n" + internal::join(lines, "\n");
}

std::string sources(const Transcript& t) {
  std::vector<std::string> parts = {t.fullText()};
  for (const auto& n : t.notes) parts.push_back(n.text);
  for (const auto& l : t.voiceLabels()) parts.push_back(l);
  return internal::join(parts, "\n\n");
}

// A name passes if the sources have it at the start of a word, in any case, or if it is an
// attendee's and a near spelling was said. The first test has no boundary at the end, so "Anna" is
// known from "Annas".
bool isKnownName(std::string_view name, const Transcript& t) {
  const std::string source = sources(t);
  if (auto re =
          cachedRegularExpression("\\b" + RegularExpression::escapedPattern(name), RegularExpression::CaseInsensitive);
      re && re->firstMatch(source))
    return true;
  const std::string foldedName = unicode::caseFolded(name);
  bool attendee = false;
  for (const auto& entry : t.attendees)
    for (const auto& w : Commitments::nameWords(entry)) attendee = attendee || unicode::caseFolded(w) == foldedName;
  if (!attendee) return false;
  const std::string lowerName = unicode::lowercased(name);
  const size_t nameLength = unicode::graphemeCount(name);
  size_t i = 0;
  auto firstLetter = [](std::string_view s) {
    size_t k = 0;
    std::string out;
    if (!s.empty()) unicode::append(out, unicode::decode(s, k));
    return unicode::lowercased(out);
  };
  std::string word;
  // Near means capitalised, with the same first letter, at most one character longer or shorter,
  // and within the edit limit. For the attendee "Erik" the limit is 1, so "Eric" counts and
  // "Emil", two edits away, does not.
  auto consider = [&](const std::string& w) {
    if (w.empty()) return false;
    size_t k = 0;
    if (!unicode::isUpper(unicode::decode(w, k))) return false;
    const size_t length = unicode::graphemeCount(w);
    if ((length > nameLength ? length - nameLength : nameLength - length) > 1) return false;
    if (firstLetter(w) != firstLetter(name)) return false;
    const int limit = nameLength >= 7 ? 2 : 1;
    return text::SpellingCandidates::editDistance(unicode::lowercased(w), lowerName) <= limit;
  };
  while (i < source.size()) {
    const size_t at = i;
    const char32_t c = unicode::decode(source, i);
    if (unicode::isLetter(c)) {
      word.append(source, at, i - at);
      continue;
    }
    if (consider(word)) return true;
    word.clear();
  }
  // Words are checked when a non-letter ends them, so a source that ends in a letter leaves one to
  // check here.
  return consider(word);
}

std::vector<std::string> actionNames(std::string_view text, std::string_view language,
                                     const std::optional<std::vector<std::string>>& headings) {
  const NotesHeadings h = NotesHeadings::of(language);
  std::vector<std::string> titles = headings ? *headings : std::vector<std::string>{h.actions};
  for (auto& title : titles) title = unicode::lowercased(title);
  const auto unknownWords = unicode::splitWhitespace(h.unknown);
  // The first word of the language's `unknown` text can stand in the who-column without being a
  // name, so it is skipped below.
  const std::string unknownFirst = unknownWords.empty() ? std::string() : unicode::lowercased(unknownWords.front());
  std::vector<std::string> out;
  bool inSection = false;
  for (const auto& raw : internal::nonEmptyLines(text)) {
    const std::string line = unicode::trimSpacesTabs(raw);
    if (line.starts_with("#")) {
      // A line of hashes alone gives npos, which substr would reject; the cap turns it into an
      // empty heading.
      const size_t hashes = std::min(line.find_first_not_of('#'), line.size());
      const std::string heading = unicode::lowercased(unicode::trimSpacesTabs(line.substr(hashes)));
      inSection = std::any_of(titles.begin(), titles.end(),
                              [&](const std::string& t) { return heading.find(t) != std::string::npos; });
      continue;
    }
    if (!inSection || !(line.starts_with("-") || line.starts_with("*"))) continue;
    // The who-column is the second part between spaced en dashes: "- Send the report – Anna –
    // Friday" gives "Anna"; plain hyphens do not split.
    const auto parts = internal::split(line, " – ");
    if (parts.size() < 2) continue;
    for (const auto& w : Commitments::nameWords(parts[1])) {
      size_t k = 0;
      if (!unicode::isUpper(unicode::decode(w, k))) continue;
      const std::string lower = unicode::lowercased(w);
      if (text::FactGuard::nonNames().count(lower) || lower == unknownFirst) continue;
      out.push_back(w);
    }
  }
  return out;
}

std::string withoutTimeLinks(std::string_view text) {
  const auto& re = linkPattern();
  return re ? re->replacingMatches(text, "") : std::string(text);
}

std::vector<std::string> unverifiedNames(std::string_view notes, const Transcript& t,
                                         const NotesTemplate& notesTemplate,
                                         const std::optional<std::string>& language) {
  const std::string lang = language.value_or(t.language);
  const std::string cleaned = withoutTimeLinks(notes);
  std::vector<std::string> out;
  for (const auto& name : text::FactGuard::namesNotSaid(cleaned, sources(t), t.language, lang))
    if (!isKnownName(name, t)) out.push_back(name);
  std::vector<std::string> titles;
  for (const auto& s : notesTemplate.sections(lang))
    if (s.kind == NotesTemplate::Kind::Actions) titles.push_back(s.title);
  // actionNames falls back only when given no list at all; an empty one would match no heading.
  if (titles.empty()) titles.push_back(NotesHeadings::of(lang).actions);
  for (const auto& name : actionNames(cleaned, lang, titles))
    if (std::find(out.begin(), out.end(), name) == out.end() && !isKnownName(name, t)) out.push_back(name);
  return out;
}

std::vector<TimeLink> timeLinks(std::string_view text, const std::vector<Transcript::Paragraph>& paragraphs) {
  static const auto re = RegularExpression::compile("\\[(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\]");
  std::vector<TimeLink> out;
  if (!re) return out;
  std::vector<double> starts;
  for (const auto& p : paragraphs) starts.push_back(p.start);
  std::sort(starts.begin(), starts.end());
  for (const auto& m : re->matchesWithGroups(text)) {
    auto a = internal::asciiNumber(internal::group(text, m.groups[0]));
    auto b = internal::asciiNumber(internal::group(text, m.groups[1]));
    auto c = m.groups[2] ? internal::asciiNumber(internal::group(text, m.groups[2])) : std::optional<long>(0);
    if (!a || !b || !c) continue;
    // "[1:05]" is 65 seconds and "[1:02:03]" is 3723.
    double seconds = m.groups[2] ? double(*a * 3600 + *b * 60 + *c) : double(*a * 60 + *b);
    if (!starts.empty()) {
      // Picks the last start no later than half a second past the link: with a paragraph at 65.4,
      // "[1:05]" searches up to 65.5 and snaps to 65.4, not to the paragraph before. A time ahead
      // of every start takes the first one; without paragraphs the link keeps its own time.
      auto after = std::upper_bound(starts.begin(), starts.end(), seconds + 0.5);
      seconds = after == starts.begin() ? starts.front() : *(after - 1);
    }
    out.push_back({m.whole, seconds});
  }
  return out;
}

}  // namespace dorvu::meeting::MeetingNotes
