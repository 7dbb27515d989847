/*
 * Turns spoken layout phrases in a dictation into layout: line breaks, paragraphs, bullets,
 * deleted sentences and round brackets. apply first unwraps a quote that follows a command phrase
 * and a colon, then lets bracketsU16 make the brackets, and last walks the command matches,
 * handing the text between them and the commands to a Walk that builds the result. Offsets are
 * UTF-16 units throughout, because ICU's regex engine reports them so; UTF-8 is converted on the
 * way in and out. The compiled patterns are shared statics, while matchers and output buffers
 * belong to one call.
 */
#include "text/dictation_commands.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace dorvu::text::DictationCommands {
namespace {

using icu::RegexMatcher;
using icu::RegexPattern;
using icu::UnicodeString;

// Phrases must be lower case with single blanks: apply lower-cases what was matched, squeezes its
// white space and looks the result up in phraseMap. An entry written in another way would match in
// the text but not be found in the map.
const std::vector<PhraseGroup>& swedishGroups() {
  static const std::vector<PhraseGroup> groups = {
      {Command::NewLine, {"ny rad", "nyrad"}},
      {Command::NewParagraph, {"nytt stycke", "nyttstycke"}},
      {Command::BulletList, {"punktlista", "punkt lista"}},
      {Command::NextBullet, {"ny punkt", "nypunkt", "nästa punkt"}},
      {Command::DeleteSentence, {"stryk sista meningen", "ta bort sista meningen", "stryk senaste meningen"}},
  };
  return groups;
}

const std::vector<PhraseGroup>& norwegianGroups() {
  static const std::vector<PhraseGroup> groups = {
      {Command::NewLine, {"ny linje"}},
      {Command::NewParagraph, {"nytt avsnitt"}},
      {Command::BulletList, {"punktliste"}},
      {Command::NextBullet, {"nytt punkt", "neste punkt"}},
      {Command::DeleteSentence, {"stryk siste setning", "slett siste setning"}},
  };
  return groups;
}

const std::vector<PhraseGroup>& englishGroups() {
  static const std::vector<PhraseGroup> groups = {
      {Command::NewLine, {"new line"}},
      {Command::NewParagraph, {"new paragraph"}},
      {Command::BulletList, {"bullet list"}},
      {Command::NextBullet, {"next bullet", "new bullet"}},
      {Command::DeleteSentence, {"delete last sentence", "scratch that"}},
  };
  return groups;
}

// These lists only feed the open and close patterns, which ignore case, and no lookup by key
// follows. Misspellings such as "parantes" therefore just need to be listed.
const BracketPhrases kSwedishBrackets{{"inom parentes", "inom parantes", "i parentes"},
                                      {"slut parentes", "slutparentes", "stäng parentes"}};
const BracketPhrases kNordicBrackets{
    {"i parentes", "i parantes"}, {"slut parentes", "slutparentes", "slutt parentes", "luk parentes", "lukk parentes"}};
const BracketPhrases kEnglishBrackets{
    {"in brackets", "in parentheses", "in parenthesis"},
    {"close brackets", "close bracket", "end bracket", "close parenthesis", "end parenthesis"}};

// Looked up only for the word right before an open phrase. In "det står inom parentes att" the
// last word is "står", so the phrase is kept as ordinary words.
const std::unordered_set<std::u16string>& stateVerbs() {
  static const std::unordered_set<std::u16string> words = {
      u"står", u"stod",   u"stå",     u"skrivs",  u"skrevs", u"skriven", u"skrivet", u"sätts", u"sattes",  u"satt",
      u"sätt", u"sätta",  u"sätter",  u"anges",   u"angavs", u"angiven", u"angivet", u"nämns", u"skrives", u"skrevet",
      u"sat",  u"sættes", u"angives", u"angis",   u"is",     u"are",     u"was",     u"were",  u"be",      u"written",
      u"put",  u"shown",  u"given",   u"appears", u"appear", u"stays",   u"goes"};
  return words;
}

// Looked up for the last three words before an open phrase, since an object may stand between:
// "skriv det inom parentes" gives "skriv", "det", and the first of them keeps the phrase as text.
const std::unordered_set<std::u16string>& actionVerbs() {
  static const std::unordered_set<std::u16string> words = {
      u"sätt",   u"sätta", u"sätter", u"sätts",   u"skriv",   u"skrev",  u"skrivit", u"skriva",  u"skrivs", u"skrivas",
      u"sæt",    u"sætte", u"sætter", u"sættes",  u"skrevet", u"skrive", u"skrives", u"sett",    u"sette",  u"setter",
      u"settes", u"put",   u"puts",   u"putting", u"write",   u"writes", u"wrote",   u"written", u"says",   u"said"};
  return words;
}

// Looked up for the first word after an open phrase, for set expressions such as "inom parentes
// sagt", where no bracket is wanted.
const std::unordered_set<std::u16string>& idiomWords() {
  static const std::unordered_set<std::u16string> words = {u"sagt",  u"bemærket", u"bemerket",
                                                           u"nævnt", u"nevnt",    u"nämnt"};
  return words;
}

// Ill-formed UTF-8 becomes U+FFFD here, so a round trip through toU8 need not give back the same
// bytes. That is why the public functions return the caller's own text when nothing changed.
std::u16string toU16(std::string_view utf8) {
  UnicodeString s = UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<size_t>(s.length()));
}

std::string toU8(const std::u16string& s) {
  std::string out;
  UnicodeString(s.data(), static_cast<int32_t>(s.size())).toUTF8String(out);
  return out;
}

UnicodeString ustr(const std::u16string& s) { return UnicodeString(s.data(), static_cast<int32_t>(s.size())); }

// Phrases longest first, escaped, blanks widened to `blank`, joined with "|".
std::u16string alternation(std::vector<std::string> list, const std::u16string& blank) {
  std::vector<std::u16string> phrases;
  for (const auto& p : list) phrases.push_back(toU16(p));
  // A regex alternation takes the first alternative that fits, so a longer phrase has to come
  // before a shorter one that begins it: "close brackets" before "close bracket". Equal lengths
  // keep their listed order.
  std::stable_sort(phrases.begin(), phrases.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::u16string out;
  for (size_t i = 0; i < phrases.size(); ++i) {
    if (i > 0) out += u'|';
    for (char16_t c : phrases[i]) {
      // With `\s+` as `blank`, "ny rad" becomes `ny\s+rad` and also matches two blanks or a line
      // break between the words. Letters outside ASCII, such as "ä", go in as they are.
      if (c == u' ') {
        out += blank;
      } else if (c < 0x80 && !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) {
        out += u'\\';
        out += c;
      } else {
        out += c;
      }
    }
  }
  return out;
}

// Returns null when ICU rejects the pattern. Callers test for that and leave the text alone, so a
// bad phrase list switches the feature off instead of crashing.
std::unique_ptr<RegexPattern> compile(const std::u16string& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<RegexPattern> p(RegexPattern::compile(ustr(pattern), 0, parseError, status));
  if (U_FAILURE(status)) return nullptr;
  return p;
}

// The compiled patterns depend only on the language group, so they are built once per group and
// shared; matchers are made per call because they hold the search state.
struct CommandPatterns {
  // Lower-case phrase with single blanks, to the command it stands for.
  std::unordered_map<std::u16string, Command> phraseMap;
  std::unique_ptr<RegexPattern> colonQuote;
  std::unique_ptr<RegexPattern> command;
};

struct BracketPatterns {
  std::unique_ptr<RegexPattern> open;
  std::unique_ptr<RegexPattern> close;
};

// The result indexes the array in commandPatterns, so the numbers must follow the order of `codes`
// there. Codes not named here, "nb" and "da" among them, get group 3, which holds the phrases of
// all three languages.
int commandGroup(std::string_view language) {
  if (language == "sv") return 0;
  if (language == "no") return 1;
  if (language == "en") return 2;
  return 3;
}

// Indexes the array in bracketPatterns and also picks the list in bracketPhrases. Danish and both
// written forms of Norwegian share group 1 here, unlike in commandGroup.
int bracketGroup(std::string_view language) {
  if (language == "sv") return 0;
  if (language == "da" || language == "no" || language == "nb" || language == "nn") return 1;
  if (language == "en") return 2;
  return 3;
}

const CommandPatterns& commandPatterns(std::string_view language) {
  // Built on the first call for all four groups; C++ makes the initialisation of a local static
  // run once even when threads arrive together. The empty code stands for group 3.
  static const std::array<CommandPatterns, 4> all = [] {
    std::array<CommandPatterns, 4> result;
    const std::array<std::string_view, 4> codes = {"sv", "no", "en", ""};
    for (size_t g = 0; g < 4; ++g) {
      CommandPatterns& cp = result[g];
      std::vector<std::string> list;
      for (const auto& group : phrases(codes[g])) {
        for (const auto& p : group.phrases) {
          cp.phraseMap.emplace(toU16(p), group.command);
          list.push_back(p);
        }
      }
      const std::u16string alt = alternation(list, u"\\s+");
      // Finds a phrase followed by a colon and a quote on the same line. apply rewrites it with a
      // full stop: `ny rad: "Hej"` becomes `ny rad. Hej`, which the command pattern below can then
      // match.
      cp.colonQuote = compile(u"(?i)\\b(" + alt + u")\\s*:\\s*[\"“]([^\"”\\n]*)[\"”]");
      // A command must fill the space between two stops: "Hej, ny rad. Då" matches, "en ny rad
      // text" does not. The stop before it is only looked at and stays in the text, so two
      // commands in a row both match; the stops after it are consumed. A line break after it is
      // only looked ahead to and is kept.
      cp.command =
          compile(u"(?i)(?:^|(?<=[.,!?;:\\n]))[ \\t]*[\"“”']?(" + alt + u")[\"“”']?[ \\t]*(?:[.,!?;:]+|(?=\\n)|$)");
    }
    return result;
  }();
  return all[static_cast<size_t>(commandGroup(language))];
}

const BracketPatterns& bracketPatterns(std::string_view language) {
  static const std::array<BracketPatterns, 4> all = [] {
    std::array<BracketPatterns, 4> result;
    const std::array<std::string_view, 4> codes = {"sv", "no", "en", ""};
    for (size_t g = 0; g < 4; ++g) {
      const BracketPhrases bp = bracketPhrases(codes[g]);
      // The tests on both sides refuse a letter, so "i parentesen" is not an open phrase. Blanks
      // may also be hyphens, as in "inom-parentes".
      result[g].open = compile(u"(?i)(?<![\\p{L}])(" + alternation(bp.open, u"[\\s-]+") + u")(?![\\p{L}])");
      result[g].close = compile(u"(?i)(?<![\\p{L}])(" + alternation(bp.close, u"[\\s-]+") + u")(?![\\p{L}])");
    }
    return result;
  }();
  return all[static_cast<size_t>(bracketGroup(language))];
}

bool isSpaceOrTab(char16_t c) { return c == u' ' || c == u'\t'; }

// `i` must be inside the string. A surrogate pair is joined, for example D83D DE00 to 0x10000 +
// 0xF400 + 0x200 = 0x1F600; a lone surrogate is returned as it is.
char32_t codePointAt(const std::u16string& s, size_t i) {
  const char16_t c = s[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
  }
  return c;
}

size_t codePointLength(const std::u16string& s, size_t i) {
  return (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ? 2 : 1;
}

bool isLetterAt(const std::u16string& s, size_t i) { return u_isalpha(static_cast<UChar32>(codePointAt(s, i))); }

std::u16string lowerU16(const std::u16string& s) {
  UnicodeString u = ustr(s);
  u.toLower(icu::Locale::getRoot());
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length()));
}

// Ends a bracket that has no spoken close phrase, and also limits how far a close phrase is
// searched for. Comma, semicolon and colon count here but not in isSentenceBreak.
bool isBracketStop(char16_t c) {
  return c == u'.' || c == u'!' || c == u'?' || c == u';' || c == u':' || c == u',' || c == u'\n' || c == u'\r';
}

void trimSpacesTabsEnd(std::u16string& s) {
  while (!s.empty() && isSpaceOrTab(s.back())) s.pop_back();
}

// True when the output ends in "- ", a bullet still waiting for its text. That blank must survive
// trimming, or the text would stick to the dash.
bool endsWithDash(const std::u16string& s) { return s.size() >= 2 && s[s.size() - 2] == u'-' && s.back() == u' '; }

bool isSentenceBreak(char16_t c) {
  return c == u'.' || c == u'!' || c == u'?' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Start of the code point that ends at `end` (exclusive), `end` > 0.
size_t codePointBefore(const std::u16string& s, size_t end) {
  return end >= 2 && isLowSurrogate(s[end - 1]) && isHighSurrogate(s[end - 2]) ? end - 2 : end - 1;
}

// The text made so far, with, for each position, the last position at or before it that holds a
// sentence break or a possible letter, so that the words before a bracket phrase are found
// without walking back over the whole sentence.
class MarkedOutput {
 public:
  std::u16string text;

  // Positions from `size` on were taken away (and may come back different).
  void truncated() { marks_.resize(std::min(marks_.size(), text.size())); }

  // The last three letter runs of the current sentence, lower-cased, in order.
  std::vector<std::u16string> lastSentenceWords() {
    // Marks are brought up to date only when words are asked for, so each unit is marked once
    // unless it was cut away.
    update();
    std::vector<std::u16string> words;
    size_t end = text.size();
    while (words.size() < 3 && end > 0) {
      // The mark jumps straight over digits, blanks and commas, so in "står 3 " the last word is
      // still "står". A sentence break ends the search, which keeps words of the previous sentence
      // out.
      const size_t mark = marks_[end - 1];
      if (mark == kNone || isSentenceBreak(text[mark])) break;
      const size_t at = codePointBefore(text, mark + 1);
      if (!isLetterAt(text, at)) {
        // The mark was half of a pair that is no letter, such as an emoji; go on before it.
        end = at;
        continue;
      }
      const size_t wordEnd = at + codePointLength(text, at);
      size_t wordStart = at;
      while (wordStart > 0) {
        const size_t previous = codePointBefore(text, wordStart);
        if (!isLetterAt(text, previous)) break;
        wordStart = previous;
      }
      words.push_back(lowerU16(text.substr(wordStart, wordEnd - wordStart)));
      end = wordStart;
    }
    std::reverse(words.begin(), words.end());
    return words;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // One entry per unit of `text` that update has seen. After text is shortened, truncated must be
  // called before anything is appended, or old marks would be taken for the new characters.
  std::vector<size_t> marks_;

  void update() {
    for (size_t i = marks_.size(); i < text.size(); ++i) {
      const char16_t c = text[i];
      // Surrogates are marked without deciding whether they form a letter; lastSentenceWords joins
      // the pair and checks.
      const bool marked = isSentenceBreak(c) || (c >= 0xD800 && c <= 0xDFFF) || u_isalpha(c);
      marks_.push_back(marked ? i : (i > 0 ? marks_[i - 1] : kNone));
    }
  }
};

bool isInsideTrim(char16_t c) { return u_isUWhiteSpace(c) || (c >= 0x0A && c <= 0x0D); }

// Whether text[from, to) holds nothing but white space.
bool blankRange(const std::u16string& text, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (!isInsideTrim(text[i])) return false;
  }
  return true;
}

// The first letter run of text[from, to), lower-cased (empty when there is none).
std::u16string firstWordIn(const std::u16string& text, size_t from, size_t to) {
  // Reading through a view of the range keeps a pair from being joined across `to`.
  const std::u16string_view range(text.data() + from, to - from);
  auto letterAt = [&](size_t i) {
    const char16_t c = range[i];
    if (isHighSurrogate(c) && i + 1 < range.size() && isLowSurrogate(range[i + 1])) {
      return std::make_pair(
          u_isalpha(static_cast<UChar32>(0x10000 + ((c - 0xD800) << 10) + (range[i + 1] - 0xDC00))) != 0, size_t{2});
    }
    return std::make_pair(u_isalpha(c) != 0, size_t{1});
  };
  // Anything that is not a letter is skipped first, so "12 sagt" gives "sagt".
  size_t i = 0;
  while (i < range.size()) {
    const auto [letter, len] = letterAt(i);
    if (letter) break;
    i += len;
  }
  const size_t start = i;
  while (i < range.size()) {
    const auto [letter, len] = letterAt(i);
    if (!letter) break;
    i += len;
  }
  if (start == i) return {};
  return lowerU16(std::u16string(range.substr(start, i - start)));
}

// Replaces open phrases with "(" and the close phrase or next stop with ")"; the flag tells
// whether any bracket was made. "Kalle, inom parentes chefen, kom" goes as follows: "Kalle, " is
// copied and trimmed to "Kalle", the inside "chefen" runs to the comma, the comma is swallowed,
// and the result is "Kalle (chefen) kom". With no bracket made, the text comes back as it was.
std::pair<std::u16string, bool> bracketsU16(const std::u16string& text, std::string_view language) {
  const BracketPatterns& patterns = bracketPatterns(language);
  if (!patterns.open || !patterns.close) return {text, false};
  UErrorCode status = U_ZERO_ERROR;
  // Both matchers refer to this string without copying it, so it has to outlive them.
  const UnicodeString input = ustr(text);
  std::unique_ptr<RegexMatcher> open(patterns.open->matcher(input, status));
  std::unique_ptr<RegexMatcher> close(patterns.close->matcher(input, status));
  if (U_FAILURE(status)) return {text, false};

  const size_t n = text.size();
  // Every close phrase's place, found once: the nearest one after an open phrase is then a
  // look-up, where a search from there would run on to the end of the text each time.
  std::vector<std::pair<size_t, size_t>> closes;
  bool closesFound = false;
  auto findCloses = [&] {
    closesFound = true;
    size_t from = 0;
    while (from <= n) {
      // ICU calls do nothing once the status holds a failure, so it is reset before each search.
      status = U_ZERO_ERROR;
      if (!close->find(static_cast<int64_t>(from), status) || U_FAILURE(status)) break;
      const auto s = static_cast<size_t>(close->start(status));
      const auto e = static_cast<size_t>(close->end(status));
      if (U_FAILURE(status)) break;
      closes.emplace_back(s, e);
      // Moves one character past the start of the match, not past its end, so overlapping phrases
      // are found too. The list comes out sorted by start, which the binary search below relies
      // on.
      from = s + (s < n ? codePointLength(text, s) : 1);
    }
  };
  // The next bracket stop at or after a place; the places asked about only move forward.
  size_t stopFrom = 0, stopAt = 0;
  bool stopKnown = false;
  auto nextStop = [&](size_t from) {
    // The known stop holds for any place between the last one asked about and the stop itself: if
    // a search from 5 found 20, one from 12 returns 20 without scanning. When no stop is left the
    // answer is `n`.
    if (!stopKnown || from < stopFrom || from > stopAt) {
      stopAt = from;
      while (stopAt < n && !isBracketStop(text[stopAt])) ++stopAt;
      stopKnown = true;
    }
    stopFrom = from;
    return stopAt;
  };

  MarkedOutput output;
  size_t scan = 0;
  bool changed = false;
  while (scan < n) {
    status = U_ZERO_ERROR;
    if (!open->find(static_cast<int64_t>(scan), status) || U_FAILURE(status)) break;
    const auto openStart = static_cast<size_t>(open->start(status));
    const auto openEnd = static_cast<size_t>(open->end(status));
    if (!closesFound) findCloses();

    // The words of the current sentence right before the phrase.
    output.text.append(text, scan, openStart - scan);
    const std::vector<std::u16string> lastWords = output.lastSentenceWords();

    size_t insideStart = openEnd;
    while (insideStart < n && (isSpaceOrTab(text[insideStart]) || text[insideStart] == u',' ||
                               text[insideStart] == u';' || text[insideStart] == u':')) {
      ++insideStart;
    }
    const size_t stop = nextStop(insideStart);
    size_t insideEnd = stop;
    size_t next = stop;
    bool closed = false;
    // The first close phrase that starts at or after the inside. It counts only if it comes before
    // the stop, so a close phrase beyond a comma or full stop does not end this bracket.
    const auto found = std::lower_bound(closes.begin(), closes.end(), std::make_pair(insideStart, size_t{0}));
    if (found != closes.end() && found->first < stop) {
      closed = true;
      insideEnd = found->first;
      next = found->second;
      while (next < n && (text[next] == u',' || text[next] == u';' || text[next] == u':')) ++next;
    }
    // Without a close phrase the comma did the closing and is dropped. Other stops stay in the
    // text after the bracket, as in "(chefen).".
    if (!closed && next < n && text[next] == u',') ++next;

    // `literal` means the phrase is kept as words. An empty inside also keeps it, so "i parentes."
    // never turns into "().".
    bool literal = !lastWords.empty() && stateVerbs().count(lastWords.back()) > 0;
    for (const auto& w : lastWords) {
      if (actionVerbs().count(w) > 0) literal = true;
    }
    // Only the first word inside is looked at before the phrase is known to make brackets: a
    // phrase kept as it stands is looked past, and what follows it is read again.
    if (!literal) literal = blankRange(text, insideStart, insideEnd);
    if (!literal) literal = idiomWords().count(firstWordIn(text, insideStart, insideEnd)) > 0;

    if (literal) {
      output.text.append(text, openStart, openEnd - openStart);
      // Only the phrase itself is passed over, so the words after it can still hold another open
      // phrase.
      scan = openEnd;
      continue;
    }
    std::u16string inside = text.substr(insideStart, insideEnd - insideStart);
    while (!inside.empty() && isInsideTrim(inside.back())) inside.pop_back();
    size_t lead = 0;
    while (lead < inside.size() && isInsideTrim(inside[lead])) ++lead;
    inside.erase(0, lead);

    std::u16string& out = output.text;
    // Removes the pause marks before the phrase, a full stop included: "Kalle. Inom parentes
    // chefen." becomes "Kalle (chefen).". "!", "?" and line breaks stay.
    while (!out.empty() && (isSpaceOrTab(out.back()) || out.back() == u'.' || out.back() == u',' ||
                            out.back() == u';' || out.back() == u':')) {
      out.pop_back();
    }
    // Must come after the cutting and before the appending below, while the text is at its
    // shortest.
    output.truncated();
    if (!out.empty()) out += u' ';
    out += u'(';
    out += inside;
    out += u')';
    if (next < n) {
      const char32_t c = codePointAt(text, next);
      // A blank is needed when a swallowed stop had none after it: "slut parentes,sedan" gives ")
      // sedan". Before a full stop or an existing blank nothing is added.
      if (u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c)) || c > 0xFFFF) out += u' ';
    }
    changed = true;
    // `next` is never before the end of the open phrase, so the loop moves forward each time.
    scan = next;
  }
  if (!changed) return {text, false};
  if (scan < n) output.text += text.substr(scan);
  return {std::move(output.text), true};
}

// Cuts the text back to its last sentence break before the end, in place: only what is cut is
// looked at, so repeated deletions cost no more than the text.
void dropLastSentenceInPlace(std::u16string& text) {
  trimSpacesTabsEnd(text);
  if (text.size() <= 1) {
    text.clear();
    return;
  }
  // The first place looked at is the one before the last character, so the sentence's own full
  // stop is not taken for the earlier break. "Hej. Bra dag." is cut to "Hej."; with no earlier
  // break the whole text goes.
  for (size_t i = text.size() - 1; i-- > 0;) {
    if (isSentenceBreak(text[i])) {
      text.resize(i + 1);
      return;
    }
  }
  text.clear();
}

// Builds the result from left to right. The caller alternates append, for the text between
// commands, with run, for the command that follows it; `bullet` and `capitalise` carry over from
// one call to the next.
struct Walk {
  std::u16string output;
  // True while the output is inside a list item, whose closing stops are removed before the next
  // command and at the end.
  bool bullet = false;
  // Set by a command and cleared by the first letter appended afterwards; a piece without letters
  // leaves it set for the next one.
  bool capitalise = false;

  void append(std::u16string piece) {
    // At the start of the output, of a line or of a bullet, the blank that followed the spoken
    // command would show as an indent.
    if (output.empty() || output.back() == u'\n' || endsWithDash(output)) {
      size_t k = 0;
      while (k < piece.size() && isSpaceOrTab(piece[k])) ++k;
      piece.erase(0, k);
    }
    if (capitalise) {
      for (size_t i = 0; i < piece.size();) {
        const size_t len = codePointLength(piece, i);
        if (isLetterAt(piece, i)) {
          UnicodeString letter = ustr(piece.substr(i, len));
          letter.toUpper(icu::Locale::getRoot());
          // The upper-case form may be longer than the letter, as "ß" becomes "SS", so the piece
          // is replaced by length and not unit by unit.
          piece.replace(i, len,
                        std::u16string(reinterpret_cast<const char16_t*>(letter.getBuffer()),
                                       static_cast<size_t>(letter.length())));
          capitalise = false;
          break;
        }
        i += len;
      }
    }
    output += piece;
  }

  // Strips the stops that dictation leaves after a list item, so "- Mjölk." becomes "- Mjölk". "!"
  // and "?" are kept.
  void closeItem() {
    trimSpacesTabsEnd(output);
    while (!output.empty() &&
           (output.back() == u'.' || output.back() == u',' || output.back() == u';' || output.back() == u':')) {
      output.pop_back();
    }
    trimSpacesTabsEnd(output);
  }

  // Takes away at most one mark, and only one listed in `marks`: the pause that came before the
  // spoken command.
  void dropTrailing(std::u16string_view marks) {
    if (!output.empty() && marks.find(output.back()) != std::u16string_view::npos) {
      output.pop_back();
      trimSpacesTabsEnd(output);
    }
  }

  void run(Command command) {
    // Brackets are already in the text by the time the walk starts, so there is nothing to do, and
    // the next letter must not be capitalised.
    if (command == Command::Parenthesis) return;
    // Has to happen before the switch, which changes `bullet`: the item being closed belongs to
    // the state before this command.
    if (bullet && !endsWithDash(output)) closeItem();
    trimSpacesTabsEnd(output);
    switch (command) {
      case Command::NewLine:
      case Command::NewParagraph:
        dropTrailing(u",;:");
        output += command == Command::NewLine ? u"\n" : u"\n\n";
        bullet = false;
        break;
      case Command::BulletList:
      case Command::NextBullet:
        // The colon is kept, unlike for a new line, because it often introduces the list: "Köp:
        // punktlista" gives "Köp:" and then a bullet on the next line.
        dropTrailing(u",;");
        if (!output.empty() && output.back() != u'\n') output += u'\n';
        output += u"- ";
        bullet = true;
        break;
      case Command::DeleteSentence:
        dropTrailing(u",;:");
        dropLastSentenceInPlace(output);
        // Line breaks count as sentence breaks, so deleting in a list removes the last item with
        // its dash. What follows is plain text on that line until another bullet is asked for.
        bullet = false;
        break;
      case Command::Parenthesis: break;
    }
    capitalise = true;
  }
};

}  // namespace

std::vector<PhraseGroup> phrases(std::string_view language) {
  if (language == "sv") return swedishGroups();
  if (language == "no") return norwegianGroups();
  if (language == "en") return englishGroups();
  std::vector<PhraseGroup> all = swedishGroups();
  all.insert(all.end(), norwegianGroups().begin(), norwegianGroups().end());
  all.insert(all.end(), englishGroups().begin(), englishGroups().end());
  return all;
}

// Phrases shared by two languages, such as "i parentes", appear twice in the combined list. The
// repeat does no harm, as the alternation takes the first.
BracketPhrases bracketPhrases(std::string_view language) {
  switch (bracketGroup(language)) {
    case 0: return kSwedishBrackets;
    case 1: return kNordicBrackets;
    case 2: return kEnglishBrackets;
    default: break;
  }
  BracketPhrases all;
  for (const BracketPhrases* b : {&kSwedishBrackets, &kNordicBrackets, &kEnglishBrackets}) {
    all.open.insert(all.open.end(), b->open.begin(), b->open.end());
    all.close.insert(all.close.end(), b->close.begin(), b->close.end());
  }
  return all;
}

std::string dropLastSentence(std::string_view text) {
  std::u16string s = toU16(text);
  dropLastSentenceInPlace(s);
  return toU8(s);
}

std::pair<std::string, bool> applyBrackets(std::string_view text, std::string_view language) {
  auto [out, changed] = bracketsU16(toU16(text), language);
  if (!changed) return {std::string(text), false};
  return {toU8(out), true};
}

// Returns the new text and the commands in spoken order, except that Parenthesis comes first and
// once, however many brackets were made. When nothing is recognised the text comes back unchanged
// with an empty list.
Applied apply(std::string_view text, std::string_view language) {
  const CommandPatterns& patterns = commandPatterns(language);
  if (!patterns.command) return {std::string(text), {}};
  std::u16string current = toU16(text);

  if (patterns.colonQuote) {
    UErrorCode status = U_ZERO_ERROR;
    const UnicodeString source = ustr(current);  // the matcher keeps a reference to it
    std::unique_ptr<RegexMatcher> m(patterns.colonQuote->matcher(source, status));
    if (U_SUCCESS(status)) {
      UnicodeString replaced = m->replaceAll(UnicodeString(u"$1. $2"), status);
      if (U_SUCCESS(status)) {
        current.assign(reinterpret_cast<const char16_t*>(replaced.getBuffer()), static_cast<size_t>(replaced.length()));
      }
    }
  }

  // Brackets come before the command walk, so the commands are matched, and their offsets counted,
  // in the bracketed text.
  auto [bracketed, madeBrackets] = bracketsU16(current, language);

  UErrorCode status = U_ZERO_ERROR;
  const UnicodeString input = ustr(bracketed);
  std::unique_ptr<RegexMatcher> m(patterns.command->matcher(input, status));
  if (U_FAILURE(status)) return {std::string(text), {}};

  Walk walk;
  std::vector<Command> commands;
  if (madeBrackets) commands.push_back(Command::Parenthesis);
  size_t previous = 0;
  bool any = false;
  while (m->find(status) && U_SUCCESS(status)) {
    any = true;
    const auto start = static_cast<size_t>(m->start(status));
    const auto end = static_cast<size_t>(m->end(status));
    // The match includes the blanks and quote mark before the phrase, so these are left out of the
    // piece.
    walk.append(bracketed.substr(previous, start - previous));
    UnicodeString phrase = m->group(1, status);
    phrase.toLower(icu::Locale::getRoot());
    std::u16string raw(reinterpret_cast<const char16_t*>(phrase.getBuffer()), static_cast<size_t>(phrase.length()));
    std::u16string key;
    std::u16string part;
    // Runs one step past the end so that the last word is added too. "Ny  rad" was lower-cased
    // above and becomes the key "ny rad".
    for (size_t i = 0; i <= raw.size(); ++i) {
      if (i == raw.size() || u_isUWhiteSpace(raw[i]) || (raw[i] >= 0x0A && raw[i] <= 0x0D)) {
        if (!part.empty()) {
          if (!key.empty()) key += u' ';
          key += part;
          part.clear();
        }
      } else {
        part += raw[i];
      }
    }
    const auto found = patterns.phraseMap.find(key);
    if (found != patterns.phraseMap.end()) {
      commands.push_back(found->second);
      walk.run(found->second);
    }
    previous = end;
  }
  // Without a command or a bracket the original text is returned, so the quote rewrite above is
  // dropped as well; it survives only together with one of them.
  if (!any) {
    if (madeBrackets) return {toU8(bracketed), {Command::Parenthesis}};
    return {std::string(text), {}};
  }
  walk.append(bracketed.substr(previous));
  // The last item has no command after it to close it. "Punktlista. mjölk. Nästa punkt. ägg." ends
  // as "- Mjölk" and "- Ägg" on two lines, both without full stops.
  if (walk.bullet && !endsWithDash(walk.output)) walk.closeItem();
  std::u16string& out = walk.output;
  size_t lead = 0;
  while (lead < out.size() && isSpaceOrTab(out[lead])) ++lead;
  out.erase(0, lead);
  // A dictation that ends by opening a bullet keeps the blank after the dash: "punktlista" alone
  // gives "- ".
  if (!endsWithDash(out)) trimSpacesTabsEnd(out);
  return {toU8(out), commands};
}

}  // namespace dorvu::text::DictationCommands
