/*
 * Finds the names in a drafted mail that the transcript does not account for. unverifiedNames
 * gathers the transcript's text into one source and its attendees and voice names into one list,
 * then adds to its result in three passes: names the fact guard does not find in the source, names
 * heading bullet lines, and names already flagged in the notes. greetedNames excuses names in the
 * first pass only. The later passes look at the result so far, so a name found twice is not added
 * again by them.
 */
#include "meeting/follow_up_names.h"

#include <algorithm>

#include "meeting/commitments.h"
#include "meeting/internal/notes_text_util.h"
#include "meeting/meeting_notes.h"
#include "platform/unicode_text.h"
#include "storage/regular_expression.h"
#include "text/fact_guard.h"

namespace dorvu::meeting::FollowUpNames {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Decodes a whole code point rather than looking at one byte, so a word starting with "Å" is
// judged by its letter. An empty word is not upper case.
bool startsUpper(const std::string& w) {
  size_t k = 0;
  return !w.empty() && unicode::isUpper(unicode::decode(w, k));
}

}  // namespace

// The caller must pass the word lowercased: "Jag" is not found, "jag" is.
bool isPronoun(std::string_view lower) {
  static const std::set<std::string, std::less<>> words = {"i",   "jag", "jeg",  "we",   "vi",
                                                           "you", "du",  "alla", "alle", "all"};
  return words.count(lower) > 0;
}

std::set<std::string> greetedNames(std::string_view mail, const std::vector<std::string>& known) {
  std::set<std::string> out;
  std::optional<std::string> greeting;
  for (auto& line : internal::split(mail, "\n"))
    if (!line.empty()) {
      greeting = line;
      break;
    }
  if (!greeting) return out;
  // Known names are compared word by word and without case, so the attendee "Maja Lind" also
  // covers a greeting that says only "Maja".
  std::set<std::string> knownWords;
  for (const auto& name : known)
    for (const auto& w : Commitments::nameWords(name)) knownWords.insert(unicode::lowercased(w));
  for (const auto& w : Commitments::nameWords(*greeting))
    if (knownWords.count(unicode::lowercased(w))) out.insert(w);
  return out;
}

std::vector<std::string> leadNames(std::string_view raw) {
  const std::string line = unicode::trimSpacesTabs(raw);
  if (!(line.starts_with("- ") || line.starts_with("* "))) return {};
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return {};
  // The two-character bullet mark guarantees colon >= 2, so the length cannot wrap below zero.
  const auto words = Commitments::nameWords(std::string_view(line).substr(2, colon - 2));
  if (words.empty() || words.size() > 3) return {};
  // One word without a capital rejects the whole line, since it is then more likely a phrase than
  // names. Pronouns and known non-names are dropped one by one further down instead.
  if (!std::all_of(words.begin(), words.end(), startsUpper)) return {};
  std::vector<std::string> out;
  for (const auto& w : words) {
    const std::string lower = unicode::lowercased(w);
    if (!text::FactGuard::nonNames().count(lower) && !isPronoun(lower)) out.push_back(w);
  }
  return out;
}

std::vector<std::string> bulletLeadNames(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& line : internal::nonEmptyLines(text))
    for (auto& n : leadNames(line)) out.push_back(std::move(n));
  return out;
}

std::vector<std::string> unverifiedNames(std::string_view mail, const Transcript& t,
                                         const std::vector<std::string>& notesFlagged,
                                         const std::optional<std::string>& language) {
  std::vector<std::string> parts = {t.fullText(), t.title};
  for (const auto& n : t.notes) parts.push_back(n.text);
  for (const auto& l : t.voiceLabels()) parts.push_back(l);
  // The blank line between parts keeps the last word of one from running into the first word of
  // the next.
  const std::string source = internal::join(parts, "\n\n");
  std::vector<std::string> known = t.attendees;
  for (const auto& n : t.voiceNames()) known.push_back(n);
  const auto greeted = greetedNames(mail, known);

  std::vector<std::string> out;
  const std::string lang = language.value_or(t.language);
  // The greeted set holds words as the mail spells them, so this lookup is exact, case included.
  for (const auto& name : text::FactGuard::namesNotSaid(mail, source, t.language, lang))
    if (!greeted.count(name) && !MeetingNotes::isKnownName(name, t)) out.push_back(name);
  for (const auto& name : bulletLeadNames(mail))
    if (!contains(out, name) && !MeetingNotes::isKnownName(name, t)) out.push_back(name);
  // isKnownName is not asked here: a name flagged in the notes stays flagged whenever the mail has
  // it.
  for (const auto& name : notesFlagged) {
    if (contains(out, name)) continue;
    // The name must stand alone: "Ann" is not found inside "Anna". Escaping makes a dot or bracket
    // in a name match only itself.
    auto re =
        cachedRegularExpression("(?<![\\p{L}\\p{N}])" + RegularExpression::escapedPattern(name) + "(?![\\p{L}\\p{N}])",
                                RegularExpression::CaseInsensitive);
    if (re && re->firstMatch(mail)) out.push_back(name);
  }
  return out;
}

}  // namespace dorvu::meeting::FollowUpNames
