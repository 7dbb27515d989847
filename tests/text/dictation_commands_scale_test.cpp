// Spoken commands at scale: the results are those of the straightforward algorithm the commands
// were first written with, kept here as the reference, on generated texts.
#include "text/dictation_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

// The reference: the first algorithm, which copies and rescans the text made so far at every
// bracket phrase.
namespace dorvu::text::reference_commands {

using DictationCommands::Applied;
using DictationCommands::bracketPhrases;
using DictationCommands::BracketPhrases;
using DictationCommands::Command;
using DictationCommands::phrases;

namespace {

using icu::RegexMatcher;
using icu::RegexPattern;
using icu::UnicodeString;

// Compared only with the word directly before a bracket phrase, so "it is in brackets" stays as
// spoken. Entries must be lower case, because letterWords lower-cases what is looked up here.
const std::unordered_set<std::u16string>& stateVerbs() {
  static const std::unordered_set<std::u16string> words = {
      u"står", u"stod",   u"stå",     u"skrivs",  u"skrevs", u"skriven", u"skrivet", u"sätts", u"sattes",  u"satt",
      u"sätt", u"sätta",  u"sätter",  u"anges",   u"angavs", u"angiven", u"angivet", u"nämns", u"skrives", u"skrevet",
      u"sat",  u"sættes", u"angives", u"angis",   u"is",     u"are",     u"was",     u"were",  u"be",      u"written",
      u"put",  u"shown",  u"given",   u"appears", u"appear", u"stays",   u"goes"};
  return words;
}

// Compared with each of the last three words before the phrase, so "write it in brackets" stays
// literal although "it" stands between. Some words are also state verbs; the two sets differ in
// how far back they reach.
const std::unordered_set<std::u16string>& actionVerbs() {
  static const std::unordered_set<std::u16string> words = {
      u"sätt",   u"sätta", u"sätter", u"sätts",   u"skriv",   u"skrev",  u"skrivit", u"skriva",  u"skrivs", u"skrivas",
      u"sæt",    u"sætte", u"sætter", u"sættes",  u"skrevet", u"skrive", u"skrives", u"sett",    u"sette",  u"setter",
      u"settes", u"put",   u"puts",   u"putting", u"write",   u"writes", u"wrote",   u"written", u"says",   u"said"};
  return words;
}

// Compared with the first word after the phrase, which keeps idioms such as "inom parentes sagt"
// in words.
const std::unordered_set<std::u16string>& idiomWords() {
  static const std::unordered_set<std::u16string> words = {u"sagt",  u"bemærket", u"bemerket",
                                                           u"nævnt", u"nevnt",    u"nämnt"};
  return words;
}

// The buffer belongs to the local UnicodeString, so its characters are copied out before it goes.
// Ill-formed UTF-8 turns into U+FFFD here, which is why callers hand back their own input when
// nothing changed.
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
  // The regex tries alternatives from left to right, so a phrase that begins another one has to
  // come after it. The stable sort keeps the listed order among phrases of equal length.
  std::stable_sort(phrases.begin(), phrases.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::u16string out;
  for (size_t i = 0; i < phrases.size(); ++i) {
    if (i > 0) out += u'|';
    for (char16_t c : phrases[i]) {
      if (c == u' ') {
        // Each blank becomes a pattern, so "new line" also matches with several blanks, and a
        // bracket phrase also with a hyphen.
        out += blank;
      } else if (c < 0x80 && !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) {
        // ASCII characters other than letters and digits could have a meaning in the pattern, so
        // they are escaped. Letters such as å or ä go in unchanged.
        out += u'\\';
        out += c;
      } else {
        out += c;
      }
    }
  }
  return out;
}

// Returns null if the pattern does not compile. Users of the result test for that and then skip
// the step or return the text unchanged.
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
  // Keys are the phrases as listed, while lookups use a lower-cased key with single blanks, so a
  // phrase must be listed in that shape to be found.
  std::unordered_map<std::u16string, Command> phraseMap;
  std::unique_ptr<RegexPattern> colonQuote;
  std::unique_ptr<RegexPattern> command;
};

struct BracketPatterns {
  std::unique_ptr<RegexPattern> open;
  std::unique_ptr<RegexPattern> close;
};

// The number is an index into the array built in commandPatterns, so it has to follow the order of
// the codes there. Codes not named here, "da" and "nb" among them, share the last group, built
// from the phrases for an empty code.
int commandGroup(std::string_view language) {
  if (language == "sv") return 0;
  if (language == "no") return 1;
  if (language == "en") return 2;
  return 3;
}

// Groups differ from commandGroup: Danish, Bokmål and Nynorsk share the "no" bracket phrases here,
// though for commands they fall into the last group.
int bracketGroup(std::string_view language) {
  if (language == "sv") return 0;
  if (language == "da" || language == "no" || language == "nb" || language == "nn") return 1;
  if (language == "en") return 2;
  return 3;
}

const CommandPatterns& commandPatterns(std::string_view language) {
  // A function-local static is filled on the first call, and the language guarantees that this
  // happens once even if several threads arrive together. Later calls only pick a group.
  static const std::array<CommandPatterns, 4> all = [] {
    std::array<CommandPatterns, 4> result;
    const std::array<std::string_view, 4> codes = {"sv", "no", "en", ""};
    for (size_t g = 0; g < 4; ++g) {
      CommandPatterns& cp = result[g];
      std::vector<std::string> list;
      for (const auto& group : phrases(codes[g])) {
        for (const auto& p : group.phrases) {
          // emplace keeps the first entry, so a phrase listed under two commands runs the one that
          // comes first.
          cp.phraseMap.emplace(toU16(p), group.command);
          list.push_back(p);
        }
      }
      const std::u16string alt = alternation(list, u"\\s+");
      cp.colonQuote = compile(u"(?i)\\b(" + alt + u")\\s*:\\s*[\"“]([^\"”\\n]*)[\"”]");
      // A command counts only where a clause can begin, at the start of the text or after a mark
      // or line break, and only if a mark, a line break or the end follows. So "the new line is
      // long" is plain text. Following marks are part of the match and vanish with it, but a line
      // break is only looked at and stays in the text.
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
      // The lookarounds refuse a letter on either side, so a phrase inside a longer word is not
      // taken. They stand in for \b, which would also refuse a digit.
      result[g].open = compile(u"(?i)(?<![\\p{L}])(" + alternation(bp.open, u"[\\s-]+") + u")(?![\\p{L}])");
      result[g].close = compile(u"(?i)(?<![\\p{L}])(" + alternation(bp.close, u"[\\s-]+") + u")(?![\\p{L}])");
    }
    return result;
  }();
  return all[static_cast<size_t>(bracketGroup(language))];
}

bool isSpaceOrTab(char16_t c) { return c == u' ' || c == u'\t'; }

// Joins a surrogate pair into one code point: 0xD835 and 0xDC9C give 0x10000 + (0x35 << 10) + 0x9C
// = 0x1D49C, the 𝒜 used in the generated texts. A lone surrogate is returned as it is.
char32_t codePointAt(const std::u16string& s, size_t i) {
  const char16_t c = s[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
  }
  return c;
}

// Has to agree with codePointAt on what forms a pair, or loops that step by this length would land
// in the middle of a character.
size_t codePointLength(const std::u16string& s, size_t i) {
  return (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ? 2 : 1;
}

bool isLetterAt(const std::u16string& s, size_t i) { return u_isalpha(static_cast<UChar32>(codePointAt(s, i))); }

std::u16string lowerU16(const std::u16string& s) {
  UnicodeString u = ustr(s);
  // The root locale makes the result independent of the machine's settings; under a Turkish locale
  // "I" would not become "i" and words would miss their sets.
  u.toLower(icu::Locale::getRoot());
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length()));
}

// Letter runs of a text, lower-cased.
std::vector<std::u16string> letterWords(const std::u16string& s) {
  // Digits, marks and apostrophes end a word, so "don't" gives "don" and "t". The last run has no
  // character after it to end it and is added after the loop.
  std::vector<std::u16string> words;
  std::u16string current;
  for (size_t i = 0; i < s.size();) {
    const size_t len = codePointLength(s, i);
    if (isLetterAt(s, i)) {
      current.append(s, i, len);
    } else if (!current.empty()) {
      words.push_back(lowerU16(current));
      current.clear();
    }
    i += len;
  }
  if (!current.empty()) words.push_back(lowerU16(current));
  return words;
}

// These marks end the content of a bracket that has no close phrase. Commas, semicolons and colons
// count here, although they do not end a sentence when the words before the phrase are gathered.
bool isBracketStop(char16_t c) {
  return c == u'.' || c == u'!' || c == u'?' || c == u';' || c == u':' || c == u',' || c == u'\n' || c == u'\r';
}

void trimSpacesTabsEnd(std::u16string& s) {
  while (!s.empty() && isSpaceOrTab(s.back())) s.pop_back();
}

// True right after a bullet has been opened and is still empty, when its trailing blank must
// survive.
bool endsWithDash(const std::u16string& s) { return s.size() >= 2 && s[s.size() - 2] == u'-' && s.back() == u' '; }

// Builds the output from left to right while scan marks how much of the text is used up. If "in
// brackets" and "close bracket" are listed, "milk in brackets two litres close bracket and bread"
// takes "milk " as prefix and "two litres" as content, and goes on at " and bread" to give "milk
// (two litres) and bread". The flag is false when no bracket was made, and the text then comes
// back as given.
std::pair<std::u16string, bool> bracketsU16(const std::u16string& text, std::string_view language) {
  const BracketPatterns& patterns = bracketPatterns(language);
  if (!patterns.open || !patterns.close) return {text, false};
  UErrorCode status = U_ZERO_ERROR;
  // A matcher refers to its input without copying it, so this string must be a named object that
  // outlives both matchers.
  const UnicodeString input = ustr(text);
  std::unique_ptr<RegexMatcher> open(patterns.open->matcher(input, status));
  std::unique_ptr<RegexMatcher> close(patterns.close->matcher(input, status));
  if (U_FAILURE(status)) return {text, false};

  std::u16string output;
  size_t scan = 0;
  bool changed = false;
  const size_t n = text.size();
  while (scan < n) {
    status = U_ZERO_ERROR;
    if (!open->find(static_cast<int64_t>(scan), status) || U_FAILURE(status)) break;
    const auto openStart = static_cast<size_t>(open->start(status));
    const auto openEnd = static_cast<size_t>(open->end(status));
    const std::u16string prefix = text.substr(scan, openStart - scan);

    // The words of the current sentence right before the phrase.
    const std::u16string before = output + prefix;
    size_t sentenceStart = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      const char16_t c = before[i];
      if (c == u'.' || c == u'!' || c == u'?' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) {
        sentenceStart = i + 1;
      }
    }
    std::vector<std::u16string> lastWords = letterWords(before.substr(sentenceStart));
    // Three words are enough for the checks below: a verb further back does not keep the phrase
    // literal.
    if (lastWords.size() > 3) lastWords.erase(lastWords.begin(), lastWords.end() - 3);

    // Blanks and light marks after the phrase are passed over, so "in brackets, two litres" still
    // has content. A full stop or line break is not, which leaves the content empty and the phrase
    // literal.
    size_t insideStart = openEnd;
    while (insideStart < n && (isSpaceOrTab(text[insideStart]) || text[insideStart] == u',' ||
                               text[insideStart] == u';' || text[insideStart] == u':')) {
      ++insideStart;
    }
    size_t stop = insideStart;
    while (stop < n && !isBracketStop(text[stop])) ++stop;
    size_t insideEnd = stop;
    size_t next = stop;
    status = U_ZERO_ERROR;
    bool closed = false;
    if (insideStart <= n && close->find(static_cast<int64_t>(insideStart), status) && U_SUCCESS(status)) {
      const auto closeStart = static_cast<size_t>(close->start(status));
      // A close phrase beyond the first stop mark belongs to a later clause. It is ignored, and
      // the content ends at the mark.
      if (closeStart < stop) {
        closed = true;
        insideEnd = closeStart;
        next = static_cast<size_t>(close->end(status));
        while (next < n && (text[next] == u',' || text[next] == u';' || text[next] == u':')) ++next;
      }
    }
    // Without a close phrase one comma is swallowed, since it only ended the content: "milk in
    // brackets two litres, bread" gives "milk (two litres) bread". Any other mark stays and
    // follows the bracket.
    if (!closed && next < n && text[next] == u',') ++next;

    std::u16string inside = text.substr(insideStart, insideEnd - insideStart);
    auto isTrim = [](char16_t c) { return u_isUWhiteSpace(c) || (c >= 0x0A && c <= 0x0D); };
    while (!inside.empty() && isTrim(inside.back())) inside.pop_back();
    size_t lead = 0;
    while (lead < inside.size() && isTrim(inside[lead])) ++lead;
    inside.erase(0, lead);
    const std::vector<std::u16string> insideWords = letterWords(inside);

    bool literal = inside.empty();
    if (!literal && !lastWords.empty() && stateVerbs().count(lastWords.back()) > 0) literal = true;
    for (const auto& w : lastWords) {
      if (actionVerbs().count(w) > 0) literal = true;
    }
    if (!literal && !insideWords.empty() && idiomWords().count(insideWords.front()) > 0) literal = true;

    // The phrase itself is copied and the scan moves just past it, so the loop advances and the
    // words after it can still hold another phrase. The changed flag is left alone.
    if (literal) {
      output += text.substr(scan, openEnd - scan);
      scan = openEnd;
      continue;
    }
    output += prefix;
    // Marks before the phrase go, a full stop included, so "Buy milk. In brackets two litres"
    // becomes "Buy milk (two litres)". Exclamation and question marks stay.
    while (!output.empty() && (isSpaceOrTab(output.back()) || output.back() == u'.' || output.back() == u',' ||
                               output.back() == u';' || output.back() == u':')) {
      output.pop_back();
    }
    if (!output.empty()) output += u' ';
    output += u'(';
    output += inside;
    output += u')';
    // A blank is needed only if a letter, a digit or a character above U+FFFF, such as an emoji,
    // comes next. Before a blank or a mark it would be one too many.
    if (next < n) {
      const char32_t c = codePointAt(text, next);
      if (u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c)) || c > 0xFFFF) output += u' ';
    }
    changed = true;
    scan = next;
  }
  if (!changed) return {text, false};
  if (scan < n) output += text.substr(scan);
  return {output, true};
}

std::u16string dropLastSentenceU16(std::u16string text) {
  trimSpacesTabsEnd(text);
  if (text.empty()) return text;
  if (text.size() == 1) return {};
  // Starts at the last character but one, so a sentence's own closing mark is not taken for the
  // end of the sentence before it. "One. Two." gives "One.", and a text with just one sentence
  // gives an empty string.
  for (size_t i = text.size() - 1; i-- > 0;) {
    const char16_t c = text[i];
    if (c == u'.' || c == u'!' || c == u'?' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) {
      return text.substr(0, i + 1);
    }
  }
  return {};
}

// Carries the state between commands: run sets bullet and capitalise, and append acts on
// capitalise when the next piece of text arrives. The two must be called in text order.
struct Walk {
  std::u16string output;
  bool bullet = false;
  bool capitalise = false;

  void append(std::u16string piece) {
    if (output.empty() || output.back() == u'\n' || endsWithDash(output)) {
      size_t k = 0;
      while (k < piece.size() && isSpaceOrTab(piece[k])) ++k;
      piece.erase(0, k);
    }
    // The flag is cleared only when a letter has been raised, so a piece of digits or marks passes
    // it on. "123 milk" becomes "123 Milk".
    if (capitalise) {
      for (size_t i = 0; i < piece.size();) {
        const size_t len = codePointLength(piece, i);
        if (isLetterAt(piece, i)) {
          UnicodeString letter = ustr(piece.substr(i, len));
          letter.toUpper(icu::Locale::getRoot());
          // Upper case can be longer than the letter it replaces: ﬁ becomes FI. The loop ends
          // right after this, so the changed length does not upset the index.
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

  void closeItem() {
    trimSpacesTabsEnd(output);
    // A list item loses its closing full stop, comma, semicolon or colon, but keeps an exclamation
    // or question mark because it carries meaning.
    while (!output.empty() &&
           (output.back() == u'.' || output.back() == u',' || output.back() == u';' || output.back() == u':')) {
      output.pop_back();
    }
    trimSpacesTabsEnd(output);
  }

  // Removes one mark at most, unlike closeItem, which strips a whole run.
  void dropTrailing(std::u16string_view marks) {
    if (!output.empty() && marks.find(output.back()) != std::u16string_view::npos) {
      output.pop_back();
      trimSpacesTabsEnd(output);
    }
  }

  void run(Command command) {
    // Brackets are already in place by the time the walk runs, so this command changes nothing and
    // does not capitalise what follows.
    if (command == Command::Parenthesis) return;
    if (bullet && !endsWithDash(output)) closeItem();
    trimSpacesTabsEnd(output);
    switch (command) {
      case Command::NewLine:
      case Command::NewParagraph:
        // A clause mark before a spoken line break was only a pause and goes, while a full stop
        // stays.
        dropTrailing(u",;:");
        output += command == Command::NewLine ? u"\n" : u"\n\n";
        bullet = false;
        break;
      case Command::BulletList:
      case Command::NextBullet:
        // The colon is kept here, so a lead-in survives: "Buy: bullet list. milk" becomes "Buy:",
        // a line break and "- Milk".
        dropTrailing(u",;");
        // No break is added at the very start or when the output already stands on a new line,
        // which avoids an empty line before the item.
        if (!output.empty() && output.back() != u'\n') output += u'\n';
        output += u"- ";
        bullet = true;
        break;
      case Command::DeleteSentence:
        dropTrailing(u",;:");
        // A line break counts as a sentence end, so inside a list this removes the current item
        // together with its dash and keeps the lines above.
        output = dropLastSentenceU16(output);
        bullet = false;
        break;
      case Command::Parenthesis: break;
    }
    capitalise = true;
  }
};

}  // namespace

std::string dropLastSentence(std::string_view text) { return toU8(dropLastSentenceU16(toU16(text))); }

std::pair<std::string, bool> applyBrackets(std::string_view text, std::string_view language) {
  auto [out, changed] = bracketsU16(toU16(text), language);
  // Hands back the caller's bytes instead of converting the UTF-16 copy, so unchanged text stays
  // identical even if it is not valid UTF-8.
  if (!changed) return {std::string(text), false};
  return {toU8(out), true};
}

// The order of the three passes matters: quoted text after a command is freed first, then brackets
// are made, and then commands are run on the result. All command offsets therefore refer to the
// bracketed text.
Applied apply(std::string_view text, std::string_view language) {
  const CommandPatterns& patterns = commandPatterns(language);
  if (!patterns.command) return {std::string(text), {}};
  std::u16string current = toU16(text);

  if (patterns.colonQuote) {
    UErrorCode status = U_ZERO_ERROR;
    const UnicodeString source = ustr(current);  // the matcher keeps a reference to it
    std::unique_ptr<RegexMatcher> m(patterns.colonQuote->matcher(source, status));
    if (U_SUCCESS(status)) {
      // The quoted part becomes ordinary text after the phrase: new line: "milk" turns into new
      // line. milk, whose full stop lets the command pattern accept the phrase.
      UnicodeString replaced = m->replaceAll(UnicodeString(u"$1. $2"), status);
      if (U_SUCCESS(status)) {
        current.assign(reinterpret_cast<const char16_t*>(replaced.getBuffer()), static_cast<size_t>(replaced.length()));
      }
    }
  }

  auto [bracketed, madeBrackets] = bracketsU16(current, language);

  UErrorCode status = U_ZERO_ERROR;
  const UnicodeString input = ustr(bracketed);
  std::unique_ptr<RegexMatcher> m(patterns.command->matcher(input, status));
  if (U_FAILURE(status)) return {std::string(text), {}};

  Walk walk;
  std::vector<Command> commands;
  // Recorded once however many brackets were made, and ahead of the other commands. The generated
  // test reads the front of the list to count bracketed texts.
  if (madeBrackets) commands.push_back(Command::Parenthesis);
  size_t previous = 0;
  bool any = false;
  while (m->find(status) && U_SUCCESS(status)) {
    any = true;
    const auto start = static_cast<size_t>(m->start(status));
    const auto end = static_cast<size_t>(m->end(status));
    // Only the text between matches is copied, so the spoken phrase and the marks matched with it
    // drop out.
    walk.append(bracketed.substr(previous, start - previous));
    UnicodeString phrase = m->group(1, status);
    phrase.toLower(icu::Locale::getRoot());
    std::u16string raw(reinterpret_cast<const char16_t*>(phrase.getBuffer()), static_cast<size_t>(phrase.length()));
    std::u16string key;
    std::u16string part;
    // Runs one step past the end so that the last word is added too. Runs of white space shrink to
    // one blank, which turns "NEW  LINE", lower-cased above, into the key "new line".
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
  // With no command found the walk is skipped, so leading and trailing blanks stay as dictated;
  // they are trimmed only when a command matched.
  if (!any) {
    if (madeBrackets) return {toU8(bracketed), {Command::Parenthesis}};
    return {std::string(text), {}};
  }
  walk.append(bracketed.substr(previous));
  // No later command will close the last item, so it is done here. An item with no text yet is
  // left alone.
  if (walk.bullet && !endsWithDash(walk.output)) walk.closeItem();
  std::u16string& out = walk.output;
  size_t lead = 0;
  while (lead < out.size() && isSpaceOrTab(out[lead])) ++lead;
  out.erase(0, lead);
  // Trimming would cut the blank from an empty bullet's "- ".
  if (!endsWithDash(out)) trimSpacesTabsEnd(out);
  return {toU8(out), commands};
}

}  // namespace dorvu::text::reference_commands

namespace dorvu::text {
namespace {

// Dictations made of pieces that the commands react to: command and bracket phrases in any case
// and spacing, the verbs and idioms that keep a bracket phrase literal, sentence and clause
// marks, line breaks, quotes, and letters of more than one byte or two UTF-16 units.
std::string generatedDictation(std::mt19937& rng) {
  // Some pieces change length with case: "ﬁne" grows in upper case and "İstanbul" in lower case,
  // which shows up offsets that are carried over from one form to the other.
  static const std::vector<std::string> pieces = {"new line",
                                                  "New Line",
                                                  "NEW LINE",
                                                  "new  line",
                                                  "new paragraph",
                                                  "bullet list",
                                                  "next bullet",
                                                  "new bullet",
                                                  "delete last sentence",
                                                  "scratch that",
                                                  "Scratch that",
                                                  "ny rad",
                                                  "nyrad",
                                                  "nytt stycke",
                                                  "punktlista",
                                                  "ny punkt",
                                                  "nästa punkt",
                                                  "stryk sista meningen",
                                                  "ny linje",
                                                  "nytt avsnitt",
                                                  "slett siste setning",
                                                  "in brackets",
                                                  "In Brackets",
                                                  "in-brackets",
                                                  "in  brackets",
                                                  "in parentheses",
                                                  "in parenthesis",
                                                  "close bracket",
                                                  "close brackets",
                                                  "Close Bracket",
                                                  "end bracket",
                                                  "close parenthesis",
                                                  "inom parentes",
                                                  "i parentes",
                                                  "i parantes",
                                                  "slut parentes",
                                                  "slutparentes",
                                                  "stäng parentes",
                                                  "slutt parentes",
                                                  "lukk parentes",
                                                  "is",
                                                  "are",
                                                  "put",
                                                  "write",
                                                  "says",
                                                  "står",
                                                  "skriv",
                                                  "sagt",
                                                  "nämnt",
                                                  "Anna",
                                                  "milk",
                                                  "two litres",
                                                  "bread",
                                                  "Ångström",
                                                  "naïve",
                                                  "Øl",
                                                  "ÅSA",
                                                  "𝒜lpha",
                                                  "x𝒜",
                                                  "😀",
                                                  "日本",
                                                  "ﬁne",
                                                  "İstanbul",
                                                  "ΣΟΦΟΣ",
                                                  "123",
                                                  "a",
                                                  "b",
                                                  ".",
                                                  ",",
                                                  ";",
                                                  ":",
                                                  "?",
                                                  "!",
                                                  "...",
                                                  "\n",
                                                  "\n\n",
                                                  "\r\n",
                                                  "\t",
                                                  "\"",
                                                  "“",
                                                  "”",
                                                  "'",
                                                  "-",
                                                  "- ",
                                                  ":\"",
                                                  ": “"};
  // Draws up to 24 pieces, so a text can also be empty. Of the six gap values one adds no blank,
  // one adds two and the other four add one; pieces without a gap run together and test the word
  // limits of the patterns.
  std::uniform_int_distribution<size_t> count(0, 24), pick(0, pieces.size() - 1), gap(0, 5);
  std::string text;
  const size_t n = count(rng);
  for (size_t i = 0; i < n; ++i) {
    switch (gap(rng)) {
      case 0: break;
      case 1: text += "  "; break;
      default: text += ' '; break;
    }
    text += pieces[pick(rng)];
  }
  if (gap(rng) == 0) text += ' ';
  return text;
}

TEST(DictationCommandsScaleTest, GeneratedDictations_MatchTheReference) {
  // The fixed seed makes a failure repeatable with the same standard library. The standard fixes
  // the engine's numbers but not how the distributions use them, so another library may generate
  // other texts.
  std::mt19937 rng(8317);
  // Each code gets 500 of the 3000 rounds. "da" and "nb" matter because they pair the fallback
  // commands with the Norwegian bracket phrases, and "fr" uses the fallback for both.
  const std::array<const char*, 6> languages = {"en", "sv", "no", "da", "nb", "fr"};
  int bracketed = 0, commanded = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = generatedDictation(rng);
    const char* language = languages[static_cast<size_t>(round) % languages.size()];
    SCOPED_TRACE(testing::Message() << language << ": " << text);
    const auto got = DictationCommands::apply(text, language);
    const auto want = reference_commands::apply(text, language);
    ASSERT_EQ(got.text, want.text);
    ASSERT_EQ(got.commands, want.commands);
    // These two are also compared on the raw text, since apply hands the bracket step a text whose
    // quotes may be rewritten and drops a sentence only when that command is spoken.
    ASSERT_EQ(DictationCommands::applyBrackets(text, language), reference_commands::applyBrackets(text, language));
    ASSERT_EQ(DictationCommands::dropLastSentence(text), reference_commands::dropLastSentence(text));
    if (!got.commands.empty()) ++commanded;
    if (!got.commands.empty() && got.commands.front() == DictationCommands::Command::Parenthesis) ++bracketed;
  }
  // If the texts stopped containing phrases that match, both sides would return them unchanged and
  // agree on everything. The lower limits keep the comparison from passing that way.
  EXPECT_GT(commanded, 600) << "commands were hardly ever found";
  EXPECT_GT(bracketed, 200) << "brackets were hardly ever made";
}

// Long dictations, where a bracket phrase's words and its close phrase lie far from the phrase.
TEST(DictationCommandsScaleTest, LongDictations_MatchTheReference) {
  std::mt19937 rng(83);
  for (int round = 0; round < 40; ++round) {
    std::string text;
    // Forty dictations of up to 24 pieces each make one text, so output built by earlier commands
    // and brackets is long when later ones are handled.
    for (int part = 0; part < 40; ++part) text += generatedDictation(rng) + " ";
    SCOPED_TRACE(text);
    // Alternates between the English phrases and the fallback group, with 20 rounds each.
    const char* language = round % 2 == 0 ? "en" : "";
    const auto got = DictationCommands::apply(text, language);
    const auto want = reference_commands::apply(text, language);
    ASSERT_EQ(got.text, want.text);
    ASSERT_EQ(got.commands, want.commands);
  }
}

}  // namespace
}  // namespace dorvu::text
