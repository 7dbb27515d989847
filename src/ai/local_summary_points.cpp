#include "ai/local_summary_points.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "ai/internal/unicode_text.h"
#include "platform/unicode_text.h"

namespace dorvu::ai::summary_points {
namespace {

using text::fromUtf32;
using text::toUtf32;

const std::set<std::string> kPronouns{"jag", "du", "han", "hon", "vi",   "ni",  "de",  "dom",  "man", "i",
                                      "you", "he", "she", "we",  "they", "jeg", "hun", "dere", "dem", "dig"};
const std::set<std::string> kWeWords{"vi", "we"};
const std::set<std::string> kAndWords{"och", "and", "og", "&"};
const std::vector<std::u32string> kDefiniteEndings{U"en", U"et", U"na", U"ne", U"erna", U"arna", U"orna"};
const std::set<std::string> kCommonWords{
    "hej",    "hejsan", "tack",   "bra",     "okej",   "ok",    "då",      "nu",      "men",  "och",   "så",   "ja",
    "nej",    "jo",     "det",    "den",     "där",    "här",   "vad",     "hur",     "när",  "var",   "vem",  "varför",
    "alltså", "precis", "toppen", "absolut", "kanske", "sedan", "sen",     "också",   "även", "inte",  "om",   "för",
    "att",    "hello",  "thanks", "thank",   "good",   "great", "okay",    "yes",     "the",  "this",  "that", "then",
    "and",    "but",    "what",   "how",     "when",   "where", "why",     "also",    "not",  "right", "well", "sure",
    "tak",    "takk",   "godt",   "fint",    "hvad",   "hva",   "hvordan", "hvorfor", "også", "ikke",  "og"};
const std::set<std::string> kReportingVerbs{
    "är",          "har",          "säger",     "berättar",    "presenterar", "föreslår",  "menar",     "tycker",
    "tror",        "anser",        "frågar",    "förklarar",   "påpekar",     "beskriver", "visar",     "nämner",
    "undrar",      "rapporterar",  "redovisar", "informerar",  "konstaterar", "betonar",   "lyfter",    "håller",
    "instämmer",   "vill",         "kan",       "får",         "måste",       "bör",       "behöver",   "verkar",
    "känner",      "ser",          "hör",       "minns",       "vet",         "gillar",    "oroar",     "svarar",
    "summerar",    "sammanfattar", "inleder",   "avslutar",    "leder",       "kräver",    "önskar",    "förväntar",
    "efterfrågar", "beställer",    "is",        "has",         "says",        "thinks",    "believes",  "suggests",
    "presents",    "explains",     "asks",      "mentions",    "notes",       "reports",   "describes", "shows",
    "agrees",      "disagrees",    "feels",     "wants",       "points",      "argues",    "answers",   "replies",
    "summarizes",  "summarises",   "opens",     "closes",      "leads",       "seems",     "knows",     "likes",
    "worries",     "proposes",     "raises",    "recalls",     "requires",    "demands",   "expects",   "requests",
    "wishes",      "er",           "siger",     "sier",        "fortæller",   "forteller", "mener",     "synes",
    "spørger",     "spør",         "foreslår",  "præsenterer", "presenterer", "forklarer", "viser",     "nævner",
    "nevner",      "tror",         "vil",       "skal",        "kan",         "må",        "bør",       "svarer",
    "ved",         "vet",          "ser",       "hører",       "virker",      "kræver",    "krever",    "ønsker",
    "forventer",   "efterspørger", "etterspør"};

const text::Regex& responsibilityPattern() {
  static const text::Regex re = *text::Regex::compile(
      "\\b(?:ansvarig|ansvariga|ansvarar|ansvar för|ansvarlig|ansvarlige|responsible|owner|owners|"
      "ägare|eier|ejer|action items?|åtgärd(?:er|erna)?|att göra|to-?dos?|uppgift(?:er)? för|tasks? "
      "for|oppgave|opgave|handlingspunkt(?:er)?|deadline)\\b");
  return re;
}
const text::Regex& commitmentPattern() {
  static const text::Regex re = *text::Regex::compile(
      "^(?:ska|skall|kommer att|tar på sig att|åtar sig att|lovar att|will|shall|is going to|are "
      "going to|am going to|agreed to|promised to|volunteered to|skal|vil|kommer til å|påtar seg|"
      "lover at)\\b");
  return re;
}
const text::Regex& deadlinePattern() {
  static const text::Regex re = *text::Regex::compile(
      "\\b(?:senast|(?:innan|före|till|før|inden|innen|til) (?:på )?(?:måndag|tisdag|onsdag|torsdag|"
      "fredag|lördag|söndag|mandag|tirsdag|lørdag|søndag|helgen|i morgon|imorgon|i morgen)|i "
      "morgon|imorgon|nästa vecka|by (?:monday|tuesday|wednesday|thursday|friday|tomorrow|next "
      "week|the end)|before (?:monday|tuesday|wednesday|thursday|friday|tomorrow)|tomorrow|next "
      "week|i morgen|neste uke|næste uge)\\b");
  return re;
}
const text::Regex& assigneePattern() {
  static const text::Regex re = *text::Regex::compile("(?:[\\u2013\\u2014-]|\\()\\s*([\\p{L}]+)\\)?\\s*\\.?$");
  return re;
}

bool isPunct(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }
bool isSentenceEnd(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U':' || c == U'…'; }

using unicode::trimIf;

bool isSpaceTab(char32_t c) { return c == U' ' || c == U'\t'; }

std::vector<std::string> splitAtSpaces(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const auto sp = s.find(' ', start);
    const std::string piece = s.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
    if (!piece.empty()) out.push_back(piece);
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  return out;
}

std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string lower(const std::string& s) { return text::toLower(s); }

// The user-perceived characters of `w`: a letter written with combining marks is one.
std::vector<std::u32string> characters(const std::u32string& w) {
  const std::string utf8 = fromUtf32(w);
  const auto bounds = unicode::graphemeBoundaries(utf8);
  std::vector<std::u32string> out;
  for (std::size_t i = 1; i < bounds.size(); ++i)
    out.push_back(toUtf32(std::string_view(utf8).substr(bounds[i - 1], bounds[i] - bounds[i - 1])));
  return out;
}

// One scalar goes by its own property; a letter with marks is upper (lower) case when it is
// cased and upper-casing (lower-casing) leaves it as it is.
bool hasCase(const std::u32string& c, bool upper) {
  if (c.size() == 1) return upper ? text::isUpper(c[0]) : text::isLower(c[0]);
  icu::UnicodeString u;
  for (char32_t s : c) u.append(static_cast<UChar32>(s));
  icu::UnicodeString up = u, low = u;
  up.toUpper(icu::Locale::getRoot());
  low.toLower(icu::Locale::getRoot());
  const bool cased = up != u || low != u;
  return cased && (upper ? up : low) == u;
}

// At least `minLength` characters, the first upper case and every other lower case.
bool isCapitalised(const std::u32string& w, std::size_t minLength) {
  const auto cs = characters(w);
  if (cs.size() < minLength || !hasCase(cs[0], true)) return false;
  for (std::size_t i = 1; i < cs.size(); ++i)
    if (!hasCase(cs[i], false)) return false;
  return true;
}

bool endsWithSentenceEnd(const std::string& word) {
  const auto u = toUtf32(word);
  return !u.empty() && isSentenceEnd(u.back());
}

}  // namespace

std::string cleanPoint(const std::string& point) {
  std::u32string u = toUtf32(text::trim(point));
  auto isBullet = [](char32_t c) { return c == U'-' || c == U'•' || c == U'*' || c == U'–' || c == U'·'; };
  while (!u.empty() && isBullet(u[0])) u = trimIf(std::u32string_view(u).substr(1), isSpaceTab);
  return fromUtf32(u);
}

std::string cleanHeadline(const std::string& headline) {
  const std::string first = headline.substr(0, headline.find('\n'));
  auto trimmed = trimIf(toUtf32(first), [](char32_t c) {
    return text::isWhiteSpace(c) || c == U'"' || c == U'\'' || c == U'“' || c == U'”' || c == U'«' || c == U'»' ||
           c == U'#' || c == U'*';
  });
  if (!trimmed.empty() && trimmed.back() == U'.') trimmed.pop_back();
  std::string out = fromUtf32(trimmed);
  if (text::characterCount(out) >= 91) out = text::trim(text::prefixCharacters(out, 90)) + "…";
  return out;
}

std::set<std::string> namesSaid(const std::string& fullText, const std::vector<std::string>& extra) {
  std::set<std::string> names;
  for (const auto& name : extra)
    for (const auto& w : splitAtSpaces(name)) names.insert(lower(w));
  const auto lines = splitLines(fullText);
  for (const auto& line : lines) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string label = text::trimSpacesTabs(line.substr(0, colon));
    const auto words = splitAtSpaces(label);
    if (!label.empty() && words.size() <= 3)
      for (const auto& w : words) names.insert(lower(w));
  }
  for (const auto& line : lines) {
    const auto words = splitAtSpaces(line);
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (endsWithSentenceEnd(words[i - 1])) continue;
      const auto w = trimIf(toUtf32(words[i]), isPunct);
      if (isCapitalised(w, 2)) names.insert(lower(fromUtf32(w)));
    }
  }
  std::set<std::string> ordinary;
  std::u32string piece;
  std::optional<std::u32string> first;
  auto flush = [&] {
    if (first && hasCase(*first, false)) ordinary.insert(lower(fromUtf32(piece)));
    piece.clear();
    first.reset();
  };
  // A character is a letter by its first scalar, so a letter's combining marks stay in its word.
  for (const auto& c : characters(toUtf32(fullText))) {
    if (!text::isLetter(c[0])) {
      flush();
      continue;
    }
    if (!first) first = c;
    piece += c;
  }
  flush();
  for (const auto& line : lines) {
    const auto words = splitAtSpaces(line);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0 && !endsWithSentenceEnd(words[i - 1])) continue;
      const auto w = trimIf(toUtf32(words[i]), isPunct);
      if (!isCapitalised(w, 3)) continue;
      const std::string l = lower(fromUtf32(w));
      const auto lu = toUtf32(l);
      bool definite = false;
      for (const auto& e : kDefiniteEndings)
        if (lu.size() >= e.size() && lu.compare(lu.size() - e.size(), e.size(), e) == 0) definite = true;
      if (ordinary.count(l) || kCommonWords.count(l) || kPronouns.count(l) || definite) continue;
      names.insert(l);
    }
  }
  names.erase("i");
  return names;
}

bool isTaskForSomebody(const std::string& point, const std::set<std::string>& names) {
  const std::string trimmed = text::trim(point);
  const std::string p = lower(trimmed);
  if (responsibilityPattern().search(p)) return true;
  std::vector<std::string> words;
  {
    std::string current;
    auto flush = [&] {
      if (!current.empty()) words.push_back(fromUtf32(trimIf(toUtf32(current), isPunct)));
      current.clear();
    };
    for (char c : p) {
      if (c == ' ' || c == ',') flush();
      else current += c;
    }
    flush();
  }
  if (words.empty()) return false;
  auto nameOrPronoun = [&](const std::string& w) { return names.count(w) || kPronouns.count(w); };
  std::size_t subjectLength = 1;
  if (words.size() >= 3 && kAndWords.count(words[1]) && nameOrPronoun(words[2])) subjectLength = 3;
  if (nameOrPronoun(words[0])) {
    std::string rest;
    for (std::size_t i = subjectLength; i < words.size(); ++i) rest += (rest.empty() ? "" : " ") + words[i];
    if (commitmentPattern().search(rest)) {
      if (subjectLength == 1 && kWeWords.count(words[0])) {
        for (std::size_t i = 1; i < words.size(); ++i)
          if (names.count(words[i])) return true;
      } else {
        return true;
      }
    }
    if (deadlinePattern().search(p)) return true;
  }
  if (names.count(words[0]) && words.size() >= subjectLength + 2) {
    const std::string& next = words[subjectLength];
    if (text::characterCount(next) >= 2 && !kReportingVerbs.count(next)) {
      auto endsWith = [&](const std::string& suffix) {
        return next.size() >= suffix.size() && next.compare(next.size() - suffix.size(), suffix.size(), suffix) == 0;
      };
      if (endsWith("r") || (endsWith("s") && !endsWith("ss") && !endsWith("'s"))) return true;
    }
  }
  const auto matches = assigneePattern().findAll(trimmed);
  if (!matches.empty()) {
    const auto& m = matches.front();
    auto who = trimIf(toUtf32(trimmed.substr(m.begin, m.end - m.begin)), [](char32_t c) {
      return c == U'–' || c == U'—' || c == U'-' || c == U'(' || c == U' ' || c == U')' || c == U'.';
    });
    const std::string l = lower(fromUtf32(who));
    if (names.count(l) || l == "you" || l == "du") return true;
  }
  return false;
}

std::variant<LocalSummary, LocalSummaryError> makeSummary(
    const std::string& headline, const std::vector<std::string>& points, const std::string& fullText,
    const std::vector<std::string>& names, const std::string& language, std::chrono::system_clock::time_point now) {
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const auto& p : points) {
    std::string c = cleanPoint(p);
    if (c.empty() || !seen.insert(lower(c)).second) continue;
    unique.push_back(std::move(c));
  }
  const auto nameSet = namesSaid(fullText, names);
  std::vector<std::string> kept;
  for (const auto& p : unique)
    if (!isTaskForSomebody(p, nameSet)) kept.push_back(p);
  if (kept.empty())
    return LocalSummaryError::of(unique.empty() ? LocalSummaryError::Kind::Failed
                                                : LocalSummaryError::Kind::OnlyActions);
  std::string head = cleanHeadline(headline);
  if (head.empty()) head = kept.front();
  if (kept.size() > 7) kept.resize(7);
  return LocalSummary{head, kept, now, language};
}

}  // namespace dorvu::ai::summary_points
