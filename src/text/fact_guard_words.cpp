/*
 * Decides whether a word is a number, calendar term, name, email or link, and finds places where a
 * speaker corrects an earlier fact, using word lists for several European languages. The lists are
 * function-local statics, built on first use and constant afterwards, so references to them stay
 * valid. Numbers and calendar terms go through prefix and suffix rules on top of the lists, which
 * lets compounds and inflected forms match. isOfKind puts these checks behind one FactKind switch,
 * and isCorrected applies it to the words after a correction phrase. List lookups are exact and
 * the entries are lower case, whereas the name check needs the original capitals.
 */
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "text/fact_guard.h"
#include "text/internal/fact_guard_internal.h"
#include "text/internal/unicode.h"

namespace dorvu::text::FactGuard {
namespace {

namespace u = unicode;
using WordSet = std::unordered_set<std::u32string>;

// These words count as numbers whatever language is passed, so an entry here that is an everyday
// word elsewhere changes the result there too; languageNumberWords is the place for such words.
// The bare forms en, ett and one are absent, and numberWord accepts them only as part of a
// compound.
const WordSet& knownNumberWords() {
  static const WordSet words = {
      U"noll",       U"två",        U"tre",       U"fyra",        U"fem",        U"sju",        U"åtta",
      U"nio",        U"tio",        U"elva",      U"tolv",        U"tretton",    U"fjorton",    U"femton",
      U"sexton",     U"sjutton",    U"arton",     U"nitton",      U"hundra",     U"tusen",      U"miljon",
      U"miljoner",   U"miljard",    U"miljarder", U"tredje",      U"fjärde",     U"femte",      U"sjätte",
      U"sjunde",     U"åttonde",    U"nionde",    U"tionde",      U"elfte",      U"tolfte",     U"halvtimme",
      U"kvart",      U"seks",       U"syv",       U"åtte",        U"elleve",     U"tretten",    U"fjorten",
      U"femten",     U"seksten",    U"sytten",    U"atten",       U"nitten",     U"hundre",     U"million",
      U"millioner",  U"milliard",   U"zero",      U"two",         U"three",      U"four",       U"five",
      U"six",        U"seven",      U"eight",     U"nine",        U"ten",        U"eleven",     U"twelve",
      U"thirteen",   U"fourteen",   U"fifteen",   U"sixteen",     U"seventeen",  U"eighteen",   U"nineteen",
      U"hundred",    U"thousand",   U"billion",   U"third",       U"fourth",     U"fifth",      U"sixth",
      U"seventh",    U"eighth",     U"ninth",     U"tenth",       U"eleventh",   U"twelfth",    U"thirteenth",
      U"fourteenth", U"fifteenth",  U"sixteenth", U"seventeenth", U"eighteenth", U"nineteenth", U"twentieth",
      U"thirtieth",  U"fortieth",   U"fiftieth",  U"sixtieth",    U"seventieth", U"eightieth",  U"ninetieth",
      U"hundredth",  U"thousandth", U"dozen",     U"zwei",        U"drei",       U"fünf",       U"sechs",
      U"sieben",     U"neun",       U"zehn",      U"zwölf",       U"hundert",    U"tausend",    U"millionen",
      U"deux",       U"trois",      U"quatre",    U"cinq",        U"huit",       U"neuf",       U"dix",
      U"onze",       U"douze",      U"mille",     U"millions",    U"cuatro",     U"cinco",      U"seis",
      U"siete",      U"ocho",       U"nueve",     U"diez",        U"doce",       U"cien",       U"ciento",
      U"millón",     U"millones",   U"dois",      U"duas",        U"três",       U"quatro",     U"sete",
      U"oito",       U"nove",       U"dez",       U"cem",         U"milhão",     U"milhões",    U"quattro",
      U"cinque",     U"sette",      U"dieci",     U"dodici",      U"cento",      U"milione",    U"milioni",
      U"twee",       U"drie",       U"vijf",      U"zes",         U"zeven",      U"negen",      U"tien",
      U"twaalf",     U"honderd",    U"duizend",   U"miljoen"};
  return words;
}

// Adds words that are numbers for particular languages, such as fire, which means four under "no"
// but is an ordinary noun in English. Keys match exactly: "sv" is found, while a longer tag such
// as "sv-SE" gives null and leaves the caller with the shared list. The pointer refers to the
// static table, so the caller must not free it.
const WordSet* languageNumberWords(std::string_view language) {
  static const std::unordered_map<std::string_view, WordSet> table = {
      {"sv", {U"sex", U"halv"}},
      {"no", {U"fire", U"ti", U"tre", U"to", U"ni", U"halv"}},
      {"en", {U"half", U"quarter"}},
      {"de", {U"elf", U"acht", U"vier", U"null"}},
      {"nl", {U"elf", U"acht", U"vier", U"nul"}},
      {"fr", {U"cent", U"sept"}},
      {"es", {U"dos", U"tres", U"mil", U"seis"}},
      {"pt", {U"mil", U"seis"}},
      {"it", {U"otto", U"sei", U"tre", U"mille"}},
  };
  const auto it = table.find(language);
  return it == table.end() ? nullptr : &it->second;
}

// Stems that numberWord strips from the front of a word. The remainder has to equal a tensEndings
// entry as a whole, so the two lists work as a pair: a new stem is at once valid with every ending
// there, whatever language the ending comes from.
const std::vector<std::u32string>& tensPrefixes() {
  static const std::vector<std::u32string> words = {
      U"tjugo",   U"trettio", U"fyrtio",  U"femtio",  U"sextio", U"sjuttio", U"åttio",    U"nittio",
      U"tjue",    U"tretti",  U"førti",   U"femti",   U"seksti", U"sytti",   U"åtti",     U"nitti",
      U"twenty",  U"thirty",  U"forty",   U"fifty",   U"sixty",  U"seventy", U"eighty",   U"ninety",
      U"zwanzig", U"dreißig", U"vierzig", U"fünfzig", U"vingt",  U"trente",  U"quarante", U"veinte",
      U"treinta", U"vinte",   U"trinta",  U"venti",   U"trenta", U"twintig", U"dertig"};
  return words;
}

// Units, ordinals and ordinal tails: tjugo + fem accepts "tjugofem", and femtio + nde accepts
// "femtionde". A hyphen is not bridged, since "twenty-one" leaves "-one", which is not listed.
const WordSet& tensEndings() {
  static const WordSet words = {
      U"",       U"en",    U"ett",     U"två",    U"tre",     U"fyra",    U"fem",    U"sex",     U"sju",    U"åtta",
      U"nio",    U"to",    U"fire",    U"seks",   U"syv",     U"åtte",    U"ni",     U"nde",     U"de",     U"ende",
      U"första", U"andra", U"tredje",  U"fjärde", U"femte",   U"sjätte",  U"sjunde", U"åttonde", U"nionde", U"første",
      U"annen",  U"andre", U"fjerde",  U"sjette", U"syvende", U"åttende", U"niende", U"one",     U"two",    U"three",
      U"four",   U"five",  U"six",     U"seven",  U"eight",   U"nine",    U"first",  U"second",  U"third",  U"fourth",
      U"fifth",  U"sixth", U"seventh", U"eighth", U"ninth"};
  return words;
}

// Each suffix is also an entry of knownNumberWords. That matters because numberWord skips a suffix
// with nothing in front of it, so plain "tusen" is accepted by the shared list alone.
const std::vector<std::u32string>& multiplierSuffixes() {
  static const std::vector<std::u32string> words = {U"hundra",   U"tusen",   U"hundre", U"hundred",
                                                    U"thousand", U"hundert", U"tausend"};
  return words;
}

// Tells calendarWord which names are weekdays and may carry any tail. It has to agree with
// calendarWords: a weekday present only there is held to the month endings, and one present only
// here is never found, because the search runs over calendarWords.
const WordSet& weekdayWords() {
  static const WordSet words = {
      U"måndag",   U"tisdag",    U"onsdag",    U"torsdag",  U"fredag",   U"lördag",     U"söndag",    U"mandag",
      U"tirsdag",  U"lørdag",    U"søndag",    U"monday",   U"tuesday",  U"wednesday",  U"thursday",  U"friday",
      U"saturday", U"sunday",    U"montag",    U"dienstag", U"mittwoch", U"donnerstag", U"freitag",   U"samstag",
      U"sonntag",  U"lundi",     U"mardi",     U"mercredi", U"jeudi",    U"vendredi",   U"samedi",    U"dimanche",
      U"lunes",    U"martes",    U"miércoles", U"jueves",   U"viernes",  U"sábado",     U"domingo",   U"lunedì",
      U"martedì",  U"mercoledì", U"giovedì",   U"venerdì",  U"sabato",   U"domenica",   U"segunda",   U"terça",
      U"quarta",   U"quinta",    U"sexta",     U"maandag",  U"dinsdag",  U"woensdag",   U"donderdag", U"vrijdag",
      U"zaterdag", U"zondag"};
  return words;
}

// Weekdays, then months, ordered longest first so that "augustus" wins over "august".
const std::vector<std::u32string>& calendarWords() {
  static const std::vector<std::u32string> words = [] {
    std::vector<std::u32string> all = {
        U"måndag",    U"tisdag",    U"onsdag",    U"torsdag",   U"fredag",   U"lördag",     U"söndag",    U"mandag",
        U"tirsdag",   U"lørdag",    U"søndag",    U"monday",    U"tuesday",  U"wednesday",  U"thursday",  U"friday",
        U"saturday",  U"sunday",    U"montag",    U"dienstag",  U"mittwoch", U"donnerstag", U"freitag",   U"samstag",
        U"sonntag",   U"lundi",     U"mardi",     U"mercredi",  U"jeudi",    U"vendredi",   U"samedi",    U"dimanche",
        U"lunes",     U"martes",    U"miércoles", U"jueves",    U"viernes",  U"sábado",     U"domingo",   U"lunedì",
        U"martedì",   U"mercoledì", U"giovedì",   U"venerdì",   U"sabato",   U"domenica",   U"segunda",   U"terça",
        U"quarta",    U"quinta",    U"sexta",     U"maandag",   U"dinsdag",  U"woensdag",   U"donderdag", U"vrijdag",
        U"zaterdag",  U"zondag",    U"januari",   U"februari",  U"mars",     U"april",      U"maj",       U"juni",
        U"juli",      U"augusti",   U"september", U"oktober",   U"november", U"december",   U"januar",    U"februar",
        U"mai",       U"desember",  U"january",   U"february",  U"march",    U"june",       U"july",      U"august",
        U"october",   U"märz",      U"dezember",  U"janvier",   U"février",  U"avril",      U"juin",      U"juillet",
        U"août",      U"septembre", U"octobre",   U"novembre",  U"décembre", U"enero",      U"febrero",   U"marzo",
        U"abril",     U"mayo",      U"junio",     U"julio",     U"agosto",   U"septiembre", U"octubre",   U"noviembre",
        U"diciembre", U"gennaio",   U"febbraio",  U"aprile",    U"maggio",   U"giugno",     U"luglio",    U"settembre",
        U"ottobre",   U"dicembre",  U"janeiro",   U"fevereiro", U"março",    U"maio",       U"junho",     U"julho",
        U"setembro",  U"outubro",   U"novembro",  U"dezembro",  U"maart",    U"mei",        U"augustus"};
    // Order decides the result when one name begins another and the rest is a valid ending: with
    // "april" first, "aprile" would match as april + e and return the wrong name. Names of equal
    // length cannot both begin the same word, so their relative order has no effect.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return all;
  }();
  return words;
}

// Inflections allowed after a month, as in mars + en. Each addition widens what passes for a
// month: with "ch" listed, "marsch" would be read as "mars".
const WordSet& calendarEndings() {
  static const WordSet words = {U"", U"en", U"s", U"ens", U"ar", U"arna", U"na", U"er", U"ene", U"e", U"n"};
  return words;
}

const WordSet& fillerWords() {
  static const WordSet words = {U"um",     U"uh",     U"uhm",   U"eh",  U"ehm", U"öh",   U"øh", U"äh",
                                U"liksom", U"alltså", U"altså", U"typ", U"ba",  U"asså", U"va", U"like",
                                U"so",     U"ähm",    U"euh",   U"eeh", U"ehh", U"nou"};
  return words;
}

// Each inner list is one phrase, a word per token, compared exactly with Token::lower. No phrase
// here begins another, so order is free for now; a longer phrase added later must precede a
// shorter one that starts it, because phraseLength returns the first match. An empty phrase would
// match everywhere with length 0 and hide the entries after it.
const std::vector<std::vector<std::u32string>>& correctionPhrases() {
  static const std::vector<std::vector<std::u32string>> phrases = {{U"nej"},
                                                                   {U"nä"},
                                                                   {U"jag", U"menar"},
                                                                   {U"menar", U"jag"},
                                                                   {U"förresten"},
                                                                   {U"rättare", U"sagt"},
                                                                   {U"förlåt"},
                                                                   {U"nei"},
                                                                   {U"jeg", U"mener"},
                                                                   {U"mener", U"jeg"},
                                                                   {U"forresten"},
                                                                   {U"rettere", U"sagt"},
                                                                   {U"unnskyld"},
                                                                   {U"no"},
                                                                   {U"sorry"},
                                                                   {U"i", U"mean"},
                                                                   {U"scratch", U"that"},
                                                                   {U"nein"},
                                                                   {U"ich", U"meine"},
                                                                   {U"quatsch"},
                                                                   {U"non"},
                                                                   {U"pardon"},
                                                                   {U"je", U"veux", U"dire"},
                                                                   {U"perdón"},
                                                                   {U"quiero", U"decir"},
                                                                   {U"mejor", U"dicho"},
                                                                   {U"cioè"},
                                                                   {U"anzi"},
                                                                   {U"scusa"},
                                                                   {U"não"},
                                                                   {U"quer", U"dizer"},
                                                                   {U"desculpa"},
                                                                   {U"nee"},
                                                                   {U"ik", U"bedoel"}};
  return phrases;
}

// These words are also plain negations or determiners, as in "no problem", so hasCorrection
// doesn't take them alone as a sign of a correction. The forms nej, nei and nein are not in this
// group and do count.
bool isBareNo(std::u32string_view w) { return w == U"no" || w == U"non" || w == U"não" || w == U"nee"; }
bool isApostrophe(std::u32string_view s) { return s == U"'" || s == U"\u2019"; }

// Tries the cheap exact lookups first, then tens plus ending, then multiplier suffixes by
// recursion. An empty word is never a number.
bool numberWord(std::u32string_view w, std::string_view language, int depth) {
  // Each level strips a suffix of at least four characters, so the depth is bounded by the word.
  if (w.empty() || depth > 64) return false;
  const std::u32string word(w);
  if (knownNumberWords().count(word) > 0) return true;
  if (const WordSet* own = languageNumberWords(language); own && own->count(word) > 0) return true;
  for (const auto& prefix : tensPrefixes()) {
    if (u::startsWith(w, prefix) && tensEndings().count(std::u32string(w.substr(prefix.size()))) > 0) return true;
  }
  // Peels multipliers off the end: "tvåhundratusen" loses tusen, then "tvåhundra" loses hundra,
  // and "två" is in the shared list, so the whole word is a number.
  for (const auto& suffix : multiplierSuffixes()) {
    if (w.size() <= suffix.size() || !u::endsWith(w, suffix)) continue;
    const std::u32string_view head = w.substr(0, w.size() - suffix.size());
    // The words for one are missing from the standalone lists, so "etthundra" needs this test; the
    // recursive call would reject "ett".
    if (head == U"en" || head == U"ett" || head == U"et" || head == U"one") return true;
    if (numberWord(head, language, depth + 1)) return true;
  }
  return false;
}

}  // namespace

bool isFillerWord(std::u32string_view w) { return fillerWords().count(std::u32string(w)) > 0; }

bool isNumberWord(std::u32string_view w, std::string_view language) { return numberWord(w, language, 0); }

// Counts tokens, not values: "two hundred" adds 2, while the single token "tvåhundra" adds 1.
int numberWordCount(const std::vector<Token>& ts, std::string_view language) {
  int count = 0;
  for (const Token& t : ts) count += isNumberWord(t.lower, language) ? 1 : 0;
  return count;
}

// Returns the listed base name rather than the word itself, so differently inflected forms of one
// name give the same result: "mars" and "marsen" both yield "mars".
std::optional<std::u32string> calendarWord(std::u32string_view w) {
  for (const auto& name : calendarWords()) {
    if (!u::startsWith(w, name)) continue;
    // A weekday accepts whatever follows it, which lets compounds such as "måndagskväll" yield
    // "måndag". Months are short enough to begin unrelated words, so they must pass the ending
    // test below: "majoritet" leaves "oritet" and is refused as "maj".
    if (weekdayWords().count(name) > 0) return name;
    if (calendarEndings().count(std::u32string(w.substr(name.size()))) > 0) return name;
  }
  return std::nullopt;
}

// A capital at the start of a sentence says nothing about names, so those tokens are excluded, as
// is the English pronoun "I", which is always capitalised. The empty check has to come before
// text[0] is read.
bool isNameLike(const Token& t) {
  return t.kind == Kind::Word && !t.text.empty() && u::isUpper(t.text[0]) && u::isLetter(t.text[0]) &&
         !t.sentenceInitial && t.text != U"I";
}

bool isOfKind(const Token& t, FactKind kind, std::string_view language) {
  switch (kind) {
    case FactKind::Number: {
      if (t.kind != Kind::Word) return false;
      // One numeric character is enough, so mixed tokens such as "3rd" count as numbers without
      // any word lookup.
      for (char32_t c : t.text) {
        if (u::isNumeric(c)) return true;
      }
      return isNumberWord(t.lower, language);
    }
    case FactKind::Email: return t.kind == Kind::Email;
    case FactKind::Link: return t.kind == Kind::Link;
    case FactKind::Calendar: return t.kind == Kind::Word && calendarWord(t.lower).has_value();
    case FactKind::Name: return isNameLike(t);
  }
  return false;
}

namespace internal {

// Returns the length in words of the correction phrase starting at the given position, or 0 if
// there is none. Words come through a callback, so the caller's container doesn't matter; the size
// check keeps requested indices below count.
int phraseLength(size_t count, size_t at, const std::function<const std::u32string&(size_t)>& wordAt) {
  for (const auto& phrase : correctionPhrases()) {
    if (at + phrase.size() > count) continue;
    bool equal = true;
    for (size_t k = 0; k < phrase.size() && equal; ++k) equal = wordAt(at + k) == phrase[k];
    if (equal) return static_cast<int>(phrase.size());
  }
  return 0;
}

int phraseLengthInTokens(const std::vector<Token>& ts, size_t at) {
  // The explicit reference return type is required. Without it the lambda would return a copy, and
  // the std::function would hand out a reference to a temporary that is already gone.
  return phraseLength(ts.size(), at, [&](size_t k) -> const std::u32string& { return ts[k].lower; });
}

}  // namespace internal

bool hasCorrection(const std::vector<Token>& ts) {
  for (size_t p = 0; p < ts.size(); ++p) {
    if (internal::phraseLengthInTokens(ts, p) > 0 && !isBareNo(ts[p].lower)) return true;
  }
  return false;
}

// Tells whether the fact at index f is followed by a correction and then by another fact of the
// same kind. In "three no sorry um four" with f = 0, "no" matches at 1, "sorry" uses one of the
// three places, "um" is skipped, and "four" gives true. Values are not compared, so repeating the
// same number also counts.
bool isCorrected(int f, FactKind kind, const std::vector<Token>& ts, std::string_view language) {
  if (f < 0 || ts.empty()) return false;
  // A phrase must start within eight tokens after f: with 20 tokens and f = 3, positions 4 to 11
  // are tried. The phrase and the words after it may extend past that window, limited only by the
  // end of the list.
  const int last = std::min(static_cast<int>(ts.size()) - 1, f + 8);
  if (f >= last) return false;
  for (int p = f + 1; p <= last; ++p) {
    const int n = internal::phraseLengthInTokens(ts, static_cast<size_t>(p));
    if (n == 0) continue;
    int taken = 0;
    for (size_t k = static_cast<size_t>(p + n); k < ts.size() && taken < 3; ++k) {
      if (isFillerWord(ts[k].lower)) continue;
      // A single character after an apostrophe, like the s in "that's" when split there, is a
      // leftover of the previous word and must not use up one of the three places.
      if (ts[k].text.size() == 1 && k > 0 && isApostrophe(ts[k - 1].separatorAfter)) continue;
      ++taken;
      if (isOfKind(ts[k], kind, language)) return true;
    }
  }
  return false;
}

}  // namespace dorvu::text::FactGuard
