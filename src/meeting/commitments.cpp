/*
 * Finds the user's action items in the text of meeting notes. A walk over the non-empty lines
 * remembers whether the last heading was an action heading; lines under one are split by
 * actionLine at the spaced en dash, and mention then judges the who-part. commitments keeps the
 * lines that name the user, while lineTicks marks action lines by position; both build their ids
 * with key, so a tick and a commitment from the same line agree. nameOwnActions applies the same
 * heading rule in its own loop, because it has to give back the whole text.
 */
#include "meeting/commitments.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "meeting/internal/notes_text_util.h"
#include "meeting/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/regular_expression.h"

namespace dorvu::meeting::Commitments {

namespace {

constexpr std::string_view kSeparator = " – ";

const std::vector<std::string>& actionWords() {
  static const std::vector<std::string> w = {"action",  "åtgärd", "next step", "nästa steg", "neste steg",
                                             "to-do",   "todo",   "to do",     "att göra",   "uppgift",
                                             "oppgave", "task",   "follow-up", "uppföljning"};
  return w;
}

// Compared exactly, case included, when nameOwnActions puts the name in. "I" is one of ownNames
// but not of these, so it counts as the user yet stays as written.
const std::vector<std::string>& replacedPronouns() {
  static const std::vector<std::string> w = {"You", "Du", "Jag", "Jeg", "Meg"};
  return w;
}

bool isJoiner(std::string_view lower) { return lower == "och" || lower == "og" || lower == "and" || lower == "samt"; }

// Gives at least one piece, and an empty one between adjacent separators, so join with the same
// separator restores the text exactly. nameOwnActions relies on that.
std::vector<std::string> splitOn(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    const size_t next = text.find(separator, at);
    out.emplace_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + separator.size();
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += separator;
    out += parts[i];
  }
  return out;
}

bool startsWithBullet(std::string_view s) { return s.starts_with("- ") || s.starts_with("* "); }

// The non-empty lines; a line holding only blanks stays.
std::vector<std::string_view> nonEmptyLines(std::string_view notes) {
  // The views point into `notes`, which must outlive them.
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= notes.size()) {
    size_t nl = notes.find('\n', at);
    if (nl == std::string_view::npos) nl = notes.size();
    if (nl > at) out.push_back(notes.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Walks the lines with the action-section rule: `visit(line, index, inActions)` for every line
// that is not a heading.
template <class Visit>
void walk(std::string_view notes, Visit visit) {
  bool inActions = false;
  int index = 0;
  for (std::string_view raw : nonEmptyLines(notes)) {
    const std::string line = unicode::trimBlanks(raw);
    // A heading of any level sets the flag anew, so a subheading without an action word ends the
    // section.
    if (line.starts_with("#")) inActions = isActionHeading(line);
    else visit(line, index, inActions);
    // Headings are counted too: the index is the place among all non-empty lines, which is what
    // lineTicks hands out.
    ++index;
  }
}

// The names as a mention compares them: "I" exactly, every other name without regard to case
// or diacritics. Folded once per call, not once per word.
struct FoldedNames {
  bool withI = false;
  std::vector<std::string> folded;
  explicit FoldedNames(const std::vector<std::string>& names) {
    for (const auto& n : names) {
      if (n == "I") withI = true;
      else folded.push_back(unicode::fold(n));
    }
  }
  bool matches(const std::string& word, const std::string& foldedWord) const {
    // Case matters here because "i" is an everyday Swedish and Norwegian word ("in"); folding it
    // would find the user in ordinary text.
    if (withI && word == "I") return true;
    return std::find(folded.begin(), folded.end(), foldedWord) != folded.end();
  }
};

// Every action word, each at a word start: one expression, made once.
const std::shared_ptr<const RegularExpression>& actionWordsPattern() {
  static const std::shared_ptr<const RegularExpression> re = [] {
    std::string alternation;
    for (const auto& w : actionWords())
      alternation += (alternation.empty() ? "" : "|") + RegularExpression::escapedPattern(w);
    // Only the start of the word is bound: "Tasks" and "Uppgifter" match through "task" and
    // "uppgift", but "Transaction" does not match "action".
    return RegularExpression::compile("(?<![\\p{L}\\p{N}])(?:" + alternation + ")", RegularExpression::CaseInsensitive);
  }();
  return re;
}

}  // namespace

const std::unordered_set<std::string>& notStatedWords() {
  static const std::unordered_set<std::string> w = {"ej angivet", "ikke oppgitt", "not stated", "inte angivet",
                                                    "ikke angitt"};
  return w;
}

// Compares the whole text without trimming, so blanks must be gone already; actionLine trims its
// parts first.
bool isNotStated(std::string_view text) { return notStatedWords().count(unicode::lowercased(text)) > 0; }

std::string fullNameOf(std::string_view comment, std::string_view login) {
  std::string name = unicode::trimWhitespace(comment.substr(0, comment.find(',')));
  // System accounts (root, daemons) carry their login name there, which is no person's name:
  // the notes would call the user "root" where they say "You".
  if (unicode::lowercased(name) == unicode::lowercased(login)) return {};
  return name;
}

std::string accountFullName() {
  // The strings in `pw` point into this buffer, so it has to live until fullNameOf has made its
  // own copy.
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A user without an account entry is no error to getpwuid_r: it returns 0 and leaves `found`
  // null, hence both checks.
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !pw.pw_gecos) return {};
  return fullNameOf(pw.pw_gecos, pw.pw_name ? pw.pw_name : "");
}

// The setting is kept whole, while the account name gives only its first word: "Anna Berg" becomes
// "Anna". Nothing when both are blank.
std::optional<std::string> firstNameFrom(std::string_view setting, std::string_view accountName) {
  const std::string trimmed = unicode::trimWhitespace(setting);
  if (!trimmed.empty()) return trimmed;
  auto words = unicode::splitWhitespace(accountName);
  if (words.empty()) return std::nullopt;
  return words.front();
}

std::optional<std::string> userFirstName(const UserDefaults& defaults) {
  return firstNameFrom(defaults.get(settings::kUserFirstName), accountFullName());
}

std::vector<std::string> ownNames(const std::optional<std::string>& firstName) {
  std::vector<std::string> names = {"You", "Du", "Jag", "Jeg", "Meg", "I"};
  if (firstName && !firstName->empty()) names.push_back(*firstName);
  return names;
}

bool isActionHeading(std::string_view line) {
  size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  const std::string heading = unicode::trimBlanks(line.substr(hashes));
  const auto& re = actionWordsPattern();
  return re && re->firstMatch(heading).has_value();
}

// Takes "- [1:02:03] Send report – Anna – Friday" apart into time 3723, what "Send report", who
// "Anna" and when "Friday". Nothing for a line without a bullet, without a separator or with an
// empty task. The line must come trimmed, since the bullet is looked for at its very start.
std::optional<ActionLine> actionLine(std::string_view line) {
  if (!startsWithBullet(line)) return std::nullopt;
  std::string rest = unicode::trimBlanks(line.substr(2));
  ActionLine a;
  static const auto link = RegularExpression::compile("^\\[(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\]\\s*");
  if (link) {
    auto found = link->matchesWithGroups(rest);
    if (!found.empty() && found[0].whole.start == 0) {
      const auto& m = found[0];
      // The link goes also when its numbers do not read (other scripts' digits): then no time.
      auto h = internal::asciiNumber(internal::group(rest, m.groups[0]));
      auto mi = internal::asciiNumber(internal::group(rest, m.groups[1]));
      auto se = m.groups[2] ? internal::asciiNumber(internal::group(rest, m.groups[2])) : std::nullopt;
      // With two numbers the first is minutes, with three it is hours: "[12:05]" is 725 seconds.
      if (m.groups[2] && h && mi && se) a.time = double(*h * 3600 + *mi * 60 + *se);
      else if (!m.groups[2] && h && mi) a.time = double(*h * 60 + *mi);
      rest.erase(0, m.whole.end);
    }
  }
  std::vector<std::string> parts = splitOn(rest, kSeparator);
  for (auto& p : parts) p = unicode::trimBlanks(p);
  if (parts.size() < 2 || parts[0].empty()) return std::nullopt;
  if (parts.size() == 2) {
    a.what = parts[0];
    a.who = parts[1];
    return a;
  }
  const size_t n = parts.size();
  // The last two parts are who and when; earlier separators belong to the task. "Book room – the
  // big one – Anna – Friday" gives the task "Book room – the big one".
  a.what = join(parts, kSeparator, 0, n - 2);
  a.who = parts[n - 2];
  if (!parts[n - 1].empty() && !isNotStated(parts[n - 1])) a.when = parts[n - 1];
  return a;
}

// The hyphen is part of a word, so "Anna-Lena" is one word and does not match the name "Anna".
std::vector<std::string> nameWords(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = unicode::decode(text, i);
    if (c == U'-' || unicode::isLetter(c)) {
      word.append(text.substr(at, i - at));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      // A moved-from string has an unspecified value; clearing it makes the next word start empty.
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// For a user called Anna, "Du (Anna)" gives false, "Du och Erik" gives true and "Erik" gives
// nothing. Joining words do not count as someone else, but any other word that is not a name does.
// The result has three states: testing the optional itself asks whether the user is named, not
// whether the item is shared.
std::optional<bool> mention(std::string_view text, const std::vector<std::string>& names) {
  const auto words = nameWords(text);
  if (words.empty()) return std::nullopt;
  const FoldedNames folded(names);
  std::vector<bool> isName;
  isName.reserve(words.size());
  bool any = false;
  for (const auto& w : words) {
    isName.push_back(folded.matches(w, unicode::fold(w)));
    any = any || isName.back();
  }
  if (!any) return std::nullopt;
  for (size_t i = 0; i < words.size(); ++i)
    if (!isName[i] && !isJoiner(unicode::lowercased(words[i]))) return true;
  return false;
}

// The user's decisions are stored under this key, so changing how the text is normalized would cut
// existing decisions off from their items. Time links are dropped and case and blanks evened out:
// "Send  [12:05] Report" ends as "send report". Who and when are not part of it, so two lines of
// one meeting with the same task share a key.
std::string key(const Uuid& transcriptID, std::string_view what) {
  static const auto links = RegularExpression::compile("\\[\\d{1,2}:\\d{2}(?::\\d{2})?\\]\\s*");
  const std::string cleaned = links ? links->replacingMatches(what, "") : std::string(what);
  std::string joined;
  for (const auto& piece : unicode::splitWhitespace(unicode::lowercased(cleaned))) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return transcriptID.str() + "|" + joined;
}

std::vector<Commitment> commitments(std::string_view notes, const Uuid& transcriptID,
                                    const std::vector<std::string>& names) {
  std::vector<Commitment> out;
  walk(notes, [&](const std::string& line, int, bool inActions) {
    if (!inActions) return;
    auto a = actionLine(line);
    if (!a || !a->who) return;
    auto r = mention(*a->who, names);
    // An item that does not name the user is left out; otherwise the answer becomes the
    // commitment's `shared`.
    if (!r) return;
    out.push_back({key(transcriptID, a->what), transcriptID, a->what, a->when, a->time, *r});
  });
  return out;
}

std::map<int, LineTick> lineTicks(std::string_view notes, const Uuid& transcriptID,
                                  const std::vector<std::string>& names) {
  std::map<int, LineTick> out;
  walk(notes, [&](const std::string& line, int index, bool inActions) {
    if (!inActions) return;
    auto a = actionLine(line);
    if (!a) return;
    // Action lines of other people get an entry as well, with `mine` false.
    out[index] = {key(transcriptID, a->what), a->who && mention(*a->who, names).has_value()};
  });
  return out;
}

std::string nameOwnActions(std::string_view notes, const std::optional<std::string>& name) {
  if (!name || name->empty()) return std::string(notes);
  // Split at each newline rather than through nonEmptyLines, so that blank lines survive the
  // joining at the end.
  std::vector<std::string> lines = splitOn(notes, "\n");
  bool inActions = false;
  for (auto& line : lines) {
    const std::string trimmed = unicode::trimBlanks(line);
    if (trimmed.starts_with("#")) {
      inActions = isActionHeading(trimmed);
      continue;
    }
    if (!inActions || !startsWithBullet(trimmed)) continue;
    // Splits the untrimmed line to keep its indentation. Only the who-part is changed: "- Call You
    // – You – Friday" becomes "- Call You – Anna – Friday".
    std::vector<std::string> parts = splitOn(line, kSeparator);
    if (parts.size() < 2) continue;
    // A reference into `parts`, so the new text is in place when the line is joined again.
    std::string& who = parts[parts.size() == 2 ? 1 : parts.size() - 2];
    std::vector<std::string> pieces = splitOn(who, " ");
    for (auto& p : pieces)
      for (const auto& pronoun : replacedPronouns())
        if (p == pronoun) p = *name;
    who = join(pieces, " ", 0, pieces.size());
    line = join(parts, kSeparator, 0, parts.size());
  }
  return join(lines, "\n", 0, lines.size());
}

bool needsConfirmation(const Commitment& c, const std::vector<Transcript::Paragraph>& paragraphs,
                       const std::optional<std::string>& firstName) {
  if (c.shared || !c.time) return true;
  const double t = *c.time;
  const std::string first = firstName ? unicode::trimWhitespace(*firstName) : std::string();
  for (const auto& p : paragraphs) {
    // The paragraph must overlap the span from 5 seconds before to 15 seconds after the time. For
    // t = 100 that is 95 to 115, and one ending at exactly 95 or starting at exactly 115 does not
    // count.
    if (!(p.end > t - 5 && p.start < t + 15)) continue;
    if (p.speaker == Transcript::Speaker::You) return false;
    // Only the first name is searched for, not ownNames: a "du" or "you" on the others' track may
    // be meant for anyone. Being named at all is enough, alone or with others.
    if (!first.empty() && p.speaker == Transcript::Speaker::Others && mention(p.text, {first})) return false;
  }
  return true;
}

}  // namespace dorvu::meeting::Commitments
