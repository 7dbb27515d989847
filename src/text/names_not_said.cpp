/*
 * Compares a generated text with its source and lists the numbers and name-like words that the
 * source does not bear out. namesNotSaid first strips the generated text's markup with plainLines,
 * then splits both texts into tokens. It gathers the source's numbers, including ordinals and
 * numbers hidden in words, and checks the generated numbers against them. Then it checks the
 * name-like words, allowing for currency words and, between different languages, for translated
 * names. The word tables are constant and are built on first use.
 */
#include <array>
#include <unordered_map>

#include <unicode/uchar.h>

#include "platform/unicode_text.h"
#include "text/fact_guard.h"
#include "text/internal/fact_guard_internal.h"
#include "text/internal/unicode.h"

namespace dorvu::text::FactGuard {
namespace {

namespace u = unicode;

// Keys are lower-case and serve Swedish, Norwegian and English together; a spelling shared by two
// languages, such as "tredje", stands once. Compounds such as "twenty-first" are not listed, as
// ordinalValue puts them together from a tens word and an entry up to 9.
const std::unordered_map<std::u32string, int>& ordinalWords() {
  static const std::unordered_map<std::u32string, int> words = {
      {U"första", 1},      {U"andra", 2},        {U"tredje", 3},      {U"fjärde", 4},      {U"femte", 5},
      {U"sjätte", 6},      {U"sjunde", 7},       {U"åttonde", 8},     {U"nionde", 9},      {U"tionde", 10},
      {U"elfte", 11},      {U"tolfte", 12},      {U"trettonde", 13},  {U"fjortonde", 14},  {U"femtonde", 15},
      {U"sextonde", 16},   {U"sjuttonde", 17},   {U"artonde", 18},    {U"nittonde", 19},   {U"tjugonde", 20},
      {U"trettionde", 30}, {U"første", 1},       {U"andre", 2},       {U"fjerde", 4},      {U"sjette", 6},
      {U"syvende", 7},     {U"åttende", 8},      {U"niende", 9},      {U"tiende", 10},     {U"ellevte", 11},
      {U"tolvte", 12},     {U"trettende", 13},   {U"fjortende", 14},  {U"femtende", 15},   {U"sekstende", 16},
      {U"syttende", 17},   {U"attende", 18},     {U"nittende", 19},   {U"tjuende", 20},    {U"trettiende", 30},
      {U"first", 1},       {U"second", 2},       {U"third", 3},       {U"fourth", 4},      {U"fifth", 5},
      {U"sixth", 6},       {U"seventh", 7},      {U"eighth", 8},      {U"ninth", 9},       {U"tenth", 10},
      {U"eleventh", 11},   {U"twelfth", 12},     {U"thirteenth", 13}, {U"fourteenth", 14}, {U"fifteenth", 15},
      {U"sixteenth", 16},  {U"seventeenth", 17}, {U"eighteenth", 18}, {U"nineteenth", 19}, {U"twentieth", 20},
      {U"thirtieth", 30}};
  return words;
}

// Entries are compared as beginnings of words, so a stem covers its inflections: "svensk" also
// covers "svenska" and "svenskar". A new entry should therefore be long enough not to begin
// unrelated words.
const std::vector<std::vector<std::u32string>>& crossLanguageGroups() {
  static const std::vector<std::vector<std::u32string>> groups = {
      {U"måndag", U"mandag", U"monday"},
      {U"tisdag", U"tirsdag", U"tuesday"},
      {U"onsdag", U"wednesday"},
      {U"torsdag", U"thursday"},
      {U"fredag", U"friday"},
      {U"lördag", U"lørdag", U"saturday"},
      {U"söndag", U"søndag", U"sunday"},
      {U"januar", U"january"},
      {U"februar", U"february"},
      {U"mars", U"march"},
      {U"april"},
      {U"maj", U"mai", U"may"},
      {U"juni", U"june"},
      {U"juli", U"july"},
      {U"august"},
      {U"september"},
      {U"oktober", U"october"},
      {U"november"},
      {U"december", U"desember"},
      {U"svensk", U"swedish", U"sverige", U"sweden"},
      {U"norsk", U"norwegian", U"norge", U"noreg", U"norway"},
      {U"dansk", U"danish", U"danmark", U"denmark"},
      {U"finsk", U"finnish", U"finland"},
      {U"polsk", U"polish", U"polen", U"poland"},
      {U"tysk", U"german"},
      {U"engelsk", U"english", U"england"},
      {U"fransk", U"french", U"frankrike", U"france"},
      {U"spansk", U"spanish", U"spanien", U"spania", U"spain"},
      {U"italiensk", U"italian", U"italien", U"italia", U"italy"},
      {U"holländsk", U"nederländsk", U"nederlandsk", U"dutch", U"nederländerna", U"nederland", U"netherlands",
       U"holland"},
      {U"skandinavisk", U"scandinavian", U"skandinavien", U"skandinavia", U"scandinavia"},
      {U"nordisk", U"nordic", U"norden"},
      {U"europeisk", U"european", U"europa", U"europe"},
      {U"amerikansk", U"american", U"usa"},
      {U"brittisk", U"britisk", U"british"},
      {U"estnisk", U"estonian", U"estland", U"estonia"},
      {U"baltisk", U"baltic", U"baltikum"},
      {U"ukrainsk", U"ukrainian", U"ukraina", U"ukraine"},
      {U"kinesisk", U"chinese", U"kina", U"china"},
      {U"indisk", U"indian", U"indien", U"india"},
      {U"göteborg", U"gøteborg", U"gothenburg"},
      {U"köpenhamn", U"københavn", U"copenhagen"},
      {U"helsingfors", U"helsinki"},
      {U"bryssel", U"brussel", U"brussels"},
      {U"lissabon", U"lisbon"},
      {U"warszawa", U"warsaw"},
      {U"jule", U"julhelg", U"julafton", U"julaften", U"christmas"},
      {U"påsk", U"påske", U"easter"},
      {U"midsommar", U"sankthans", U"midsummer"},
      {U"nyår", U"nyttår", U"new year"}};
  return groups;
}

// Keys are matched against a token's text as written, thus in capitals, while the words are
// matched against lower-cased source tokens and have to be lower-case.
const std::unordered_map<std::u32string, std::vector<std::u32string>>& currencyWords() {
  static const std::unordered_map<std::u32string, std::vector<std::u32string>> words = {
      {U"SEK", {U"kronor", U"krona", U"kr", U"kronan", U"spänn"}},
      {U"NOK", {U"kroner", U"krone", U"kr"}},
      {U"DKK", {U"kroner", U"krone", U"kr"}},
      {U"EUR", {U"euro", U"euros", U"€"}},
      {U"USD", {U"dollar", U"dollars", U"$"}},
      {U"GBP", {U"pund", U"pound", U"pounds", U"£"}}};
  return words;
}

// Lower-case words that namesNotSaid passes over even when they look like names. nonNames hands
// out the same list in UTF-8, so an entry added here shows up there too.
const std::unordered_set<std::u32string>& neverNames() {
  static const std::unordered_set<std::u32string> words = {
      U"you", U"others", U"du",       U"andra", U"inga",   U"ingen",          U"ej",    U"angivet", U"vem", U"vad",
      U"när", U"beslut", U"åtgärder", U"öppna", U"frågor", U"sammanfattning", U"mötet", U"notes",   U"none"};
  return words;
}

bool isNeverName(const std::u32string& w) { return neverNames().count(w) > 0; }

bool isPunctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }

// Line breaks are kept, so a carriage return at the end of a line stays, and blanks in front of it
// stay as well.
std::u32string trimLine(std::u32string_view s) {
  return dorvu::unicode::trimIf(s, [](char32_t c) { return u::isWhitespace(c) && !u::isLineBreak(c); });
}

void replaceAll(std::u32string& s, std::u32string_view from, std::u32string_view to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::u32string::npos) {
    s.replace(at, from.size(), to);
    // The search goes on behind the inserted text, so the loop ends even if the replacement
    // contains the text looked for.
    at += to.size();
  }
}

}  // namespace

bool sameWord(std::string_view a, std::string_view b) {
  auto norwegian = [](std::string_view c) { return c == "no" || c == "nb" || c == "nn"; };
  return a == b || (norwegian(a) && norwegian(b));
}

// Works line by line and keeps every line break of the input, so that text from separate lines
// doesn't run together.
std::string plainLines(std::string_view text) {
  const std::u32string t = u::fromUtf8(text);
  std::u32string out;
  size_t start = 0;
  while (true) {
    const size_t end = t.find(U'\n', start);
    std::u32string line =
        trimLine(std::u32string_view(t).substr(start, end == std::u32string::npos ? end : end - start));
    // A heading is emptied, not removed: its words can't be reported later, but its line break
    // remains.
    if (!line.empty() && line[0] == U'#') {
      line.clear();
    } else {
      // Markers are removed repeatedly with the blanks behind them, so "- * item" becomes "item".
      // The opening asterisks of emphasis at the start of a line go the same way.
      while (!line.empty() && (line[0] == U'-' || line[0] == U'*' || line[0] == 0x2022))
        line = trimLine(line.substr(1));
      // A dash with blanks around it separates two parts and becomes a line break. A hyphen inside
      // a word has no blanks and stays, which the check of "twenty-first" in namesNotSaid depends
      // on.
      replaceAll(line, U" \u2013 ", U"\n");
      replaceAll(line, U" - ", U"\n");
    }
    out += line;
    // The last piece has no line break behind it, so the loop ends before one is added; empty
    // input gives empty output.
    if (end == std::u32string::npos) break;
    out += U'\n';
    start = end + 1;
  }
  return u::toUtf8(out);
}

std::optional<int> ordinalValue(std::u32string_view word) {
  while (!word.empty() && isPunctuation(word.front())) word.remove_prefix(1);
  while (!word.empty() && isPunctuation(word.back())) word.remove_suffix(1);
  // The word is looked up as it stands after its outer punctuation is gone, so callers pass it
  // lower-cased. A word of nothing but punctuation is empty by now and finds no entry.
  const std::u32string w(word);
  if (const auto it = ordinalWords().find(w); it != ordinalWords().end()) return it->second;
  static const std::array<std::pair<std::u32string_view, int>, 6> tens = {
      std::pair<std::u32string_view, int>{U"tjugo", 20},
      {U"trettio", 30},
      {U"tjue", 20},
      {U"tretti", 30},
      {U"twenty", 20},
      {U"thirty", 30}};
  for (const auto& [prefix, value] : tens) {
    if (!u::startsWith(w, prefix)) continue;
    std::u32string rest = w.substr(prefix.size());
    while (!rest.empty() && rest.front() == U'-') rest.erase(0, 1);
    while (!rest.empty() && rest.back() == U'-') rest.pop_back();
    const auto it = ordinalWords().find(rest);
    // "tjugoförsta" leaves "första" and gives 20 + 1 = 21. The limit of 9 rejects forms such as
    // "twenty-tenth". A remainder that isn't found moves on to the next prefix instead of ending
    // the search, since words with "trettio" also begin with "tretti".
    if (it != ordinalWords().end() && it->second <= 9) return value + it->second;
  }
  return std::nullopt;
}

// Collects numbers that the source expresses without a separate number word, so that a generated
// "30" is accepted when the source says "halvtimme". The results are digit strings, ready to be
// compared with the texts of the other numbers.
std::set<std::string> impliedNumbers(const std::vector<Token>& ts, std::string_view language) {
  static const std::array<std::u32string_view, 19> unitStems = {
      U"veck",  U"uke",    U"måna",    U"mån",     U"år",  U"dag",    U"dygn",  U"døgn", U"timm", U"time",
      U"minut", U"sekund", U"procent", U"prosent", U"rum", U"person", U"sidig", U"steg", U"fas"};
  std::set<std::string> out;
  for (const Token& t : ts) {
    if (t.kind != Kind::Word) continue;
    const std::u32string& w = t.lower;
    if (w == U"en" || w == U"ett" || w == U"one" || w == U"ei" || w == U"et" || w == U"én") out.insert("1");
    if (w == U"halv" || w == U"halva" || w == U"halvt" || w == U"half" || w == U"halvannan" || w == U"halvannen") {
      out.insert("5");
    }
    if (u::startsWith(w, U"halvtimm") || u::startsWith(w, U"halvtime")) out.insert("30");
    if (u::startsWith(w, U"kvart") || w == U"quarter" || w == U"quarters") {
      // A quarter may be meant as past or to the hour, so both minute values count as said.
      out.insert("15");
      out.insert("45");
    }
    // Shorter words can't hold a number and a unit here, and the test also keeps the subtraction
    // in the next line from wrapping below zero.
    if (w.size() < 6) continue;
    // Tries each cut from the longest head down to two characters, leaving at least three for the
    // unit. For "tvåveckors" the cut after "två" leaves "veckors", which begins with a unit stem,
    // so wordValue is asked about "två". If it knows no value, a shorter head is tried.
    for (size_t head = std::min<size_t>(w.size() - 3, 20); head >= 2; --head) {
      const std::u32string_view rest = std::u32string_view(w).substr(head);
      bool unit = false;
      for (const auto stem : unitStems) unit = unit || u::startsWith(rest, stem);
      if (!unit) continue;
      if (const auto value = wordValue(std::u32string_view(w).substr(0, head), language)) {
        out.insert(*value);
        break;
      }
    }
  }
  return out;
}

// The first group with an entry that begins the word decides the answer; later groups are not
// consulted. "swedish" against a source containing "svenska" matches, because both begin with
// entries of the same group.
bool crossLanguageMatch(std::u32string_view word, const std::unordered_set<std::u32string>& words) {
  for (const auto& group : crossLanguageGroups()) {
    bool member = false;
    for (const auto& entry : group) member = member || u::startsWith(word, entry);
    if (!member) continue;
    for (const auto& candidate : words) {
      for (const auto& entry : group) {
        if (u::startsWith(candidate, entry)) return true;
      }
    }
    return false;
  }
  return false;
}

// Returns each finding once, numbers before names, each part in the order of the generated text.
// The findings are spelled as in that text, so a caller can find them there again.
std::vector<std::string> namesNotSaid(std::string_view generated, std::string_view source,
                                      std::string_view sourceLanguage,
                                      std::optional<std::string_view> generatedLanguage) {
  // Just the generated side is stripped of markup; the source is taken as it is, so words in its
  // headings count as said. The string from plainLines ends with this statement, so tokens must
  // not refer back to it.
  const std::vector<Token> gen = tokens(std::string_view(plainLines(generated)));
  const std::vector<Token> src = tokens(source);
  const std::string_view outLanguage = generatedLanguage.value_or(sourceLanguage);
  const bool same = sameWord(sourceLanguage, outLanguage);

  const auto srcNumbers = numbers(src, sourceLanguage);
  const auto genNumbers = numbers(gen, outLanguage);
  std::set<std::string> said;
  for (const auto& n : alignNumbers(srcNumbers, src, genNumbers)) said.insert(n.text);
  for (const Token& t : src) {
    // Ordinals join the same set as plain digits: "tredje" in the source adds "3", which then
    // covers a "3" in the generated text.
    if (const auto v = ordinalValue(t.lower)) said.insert(std::to_string(*v));
  }
  for (const auto& v : impliedNumbers(src, sourceLanguage)) said.insert(v);

  std::vector<std::string> reported;
  auto report = [&](std::string text) {
    if (std::find(reported.begin(), reported.end(), text) == reported.end()) reported.push_back(std::move(text));
  };
  for (const auto& n : alignNumbers(genNumbers, gen, srcNumbers)) {
    if (said.count(n.text) > 0) continue;
    const auto index = static_cast<size_t>(n.tokenIndex);
    const Token& t = gen[index];
    // In "twenty-first" the number may be found at "twenty" alone. The hyphenated pair is
    // therefore valued as a whole, 21, and is either accepted or reported as a pair; the 20 is not
    // reported in either case.
    if (t.separatorAfter == U"-" && index + 1 < gen.size()) {
      const auto value = ordinalValue(t.lower + U"-" + gen[index + 1].lower);
      if (value) {
        if (said.count(std::to_string(*value)) == 0) report(internal::utf8(t.text + U"-" + gen[index + 1].text));
        continue;
      }
    }
    report(internal::utf8(t.text));
  }
  // German writes ordinary nouns with a capital, so a capital doesn't mark a name there, and
  // German output gets the number check alone.
  if (outLanguage != "de") {
    const auto sourceWords = internal::wordSet(src);
    for (const Token& t : gen) {
      if (!isNameLike(t) || isNeverName(t.lower)) continue;
      // "SEK" passes if the source has a word such as "kronor". If it has none, the code goes
      // through the tests below like other words, so a source that says "SEK" itself still covers
      // it.
      if (const auto it = currencyWords().find(t.text); it != currencyWords().end()) {
        bool named = false;
        for (const Token& s : src) {
          for (const auto& word : it->second) named = named || s.lower == word;
        }
        if (named) continue;
      }
      // Translations count just between different languages; sameWord treats "no", "nb" and "nn"
      // as one, so they don't use the groups against each other.
      if (!same && crossLanguageMatch(t.lower, sourceWords)) continue;
      if (internal::hasWord(t.lower, sourceWords)) continue;
      report(internal::utf8(t.text));
    }
  }
  return reported;
}

}  // namespace dorvu::text::FactGuard

namespace dorvu::text::FactGuard {

const std::unordered_set<std::string>& nonNames() {
  static const std::unordered_set<std::string> words = [] {
    std::unordered_set<std::string> out;
    for (const auto& w : neverNames()) out.insert(internal::utf8(w));
    return out;
  }();
  return words;
}

}  // namespace dorvu::text::FactGuard
