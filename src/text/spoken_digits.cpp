/*
 * Rewrites runs of spoken digits as figures when the surrounding words suggest a phone number or a
 * code, and leaves other number words as they were. A language picks one word table, the text is
 * cut into tokens, and each token is turned into zero or more table words. Neighbouring tokens
 * with words form a run, which is judged as a whole: position rules, the words before and after
 * it, and the shape of the resulting figures can each refuse it. An accepted run replaces its
 * stretch of the text, while the rest is copied from the input. The tokens must have their
 * composed lowerCore before the lookups start, since the tables and word sets are matched by exact
 * string.
 */
#include "text/spoken_digits.h"

#include "text/internal/address_atoms.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "text/fact_guard.h"
#include "text/internal/unicode.h"

namespace dorvu::text::SpokenDigits {
namespace {

namespace u = unicode;

// Where a word may stand in a run. Inside needs a digit word on both sides. NotFirst may not open
// a run, and may close it only if no word follows directly. Article marks words that also serve as
// ordinary words: they open a run only right after a code word, and close it only under the
// conditions in convert.
enum class Position { Any, Inside, NotFirst, Article };

// One spoken number word; value runs from 0 to 99 and may give two figures when written, so
// fifteen adds "15".
struct Word {
  int value = 0;
  Position position = Position::Any;
};

using Table = std::unordered_map<std::u32string, Word>;
using WordSet = std::unordered_set<std::u32string>;

// Dictations are cut into words the same way as for spoken addresses.
using SpokenAddresses::internal::Token;
using SpokenAddresses::internal::tokenize;

// Adds the round tens and their one-word compounds, for example "tjugo" + "två" = 22. Compounds
// get Position::Any even when the unit alone is restricted, because "tjugoett" cannot be read as
// an article. emplace keeps an entry that is already there, so earlier additions win.
void addTensAndCompounds(Table& t, const std::vector<std::pair<std::u32string, int>>& tens,
                         const std::vector<std::pair<std::u32string, int>>& units) {
  for (const auto& [w, v] : tens) t.emplace(w, Word{v, Position::Any});
  for (const auto& [tw, tv] : tens) {
    for (const auto& [uw, uv] : units) t.emplace(tw + uw, Word{tv + uv, Position::Any});
  }
}

Table baseTable(const std::vector<std::pair<std::u32string, int>>& base) {
  Table t;
  for (const auto& [w, v] : base) t.emplace(w, Word{v, Position::Any});
  return t;
}

const Table& swedish() {
  static const Table table = [] {
    Table t = baseTable({{U"noll", 0},    {U"två", 2},      {U"tre", 3},      {U"fyra", 4},     {U"fem", 5},
                         {U"sex", 6},     {U"sju", 7},      {U"åtta", 8},     {U"nio", 9},      {U"tio", 10},
                         {U"elva", 11},   {U"tolv", 12},    {U"tretton", 13}, {U"fjorton", 14}, {U"femton", 15},
                         {U"sexton", 16}, {U"sjutton", 17}, {U"arton", 18},   {U"aderton", 18}, {U"nitton", 19}});
    // Kept out of the base list because emplace would not replace an entry already stored with
    // Position::Any.
    t.emplace(U"ett", Word{1, Position::Article});
    addTensAndCompounds(t,
                        {{U"tjugo", 20},
                         {U"trettio", 30},
                         {U"fyrtio", 40},
                         {U"femtio", 50},
                         {U"sextio", 60},
                         {U"sjuttio", 70},
                         {U"åttio", 80},
                         {U"nittio", 90}},
                        {{U"ett", 1},
                         {U"en", 1},
                         {U"två", 2},
                         {U"tre", 3},
                         {U"fyra", 4},
                         {U"fem", 5},
                         {U"sex", 6},
                         {U"sju", 7},
                         {U"åtta", 8},
                         {U"nio", 9}});
    return t;
  }();
  return table;
}

const Table& norwegian() {
  static const Table table = [] {
    Table t = baseTable({{U"null", 0},
                         {U"to", 2},
                         {U"tre", 3},
                         {U"fire", 4},
                         {U"fem", 5},
                         {U"seks", 6},
                         {U"sju", 7},
                         {U"syv", 7},
                         {U"åtte", 8},
                         {U"ti", 10},
                         {U"elleve", 11},
                         {U"tolv", 12},
                         {U"tretten", 13},
                         {U"fjorten", 14},
                         {U"femten", 15},
                         {U"seksten", 16},
                         {U"sytten", 17},
                         {U"atten", 18},
                         {U"nitten", 19}});
    // Accepted between two other digit words but not at either end of a run. Compounds such as
    // "tjueni" are separate entries and are not restricted.
    t.emplace(U"ni", Word{9, Position::Inside});
    t.emplace(U"ett", Word{1, Position::Article});
    t.emplace(U"et", Word{1, Position::Article});
    addTensAndCompounds(t,
                        {{U"tjue", 20},
                         {U"tretti", 30},
                         {U"førti", 40},
                         {U"femti", 50},
                         {U"seksti", 60},
                         {U"sytti", 70},
                         {U"åtti", 80},
                         {U"nitti", 90}},
                        {{U"en", 1},
                         {U"ett", 1},
                         {U"et", 1},
                         {U"to", 2},
                         {U"tre", 3},
                         {U"fire", 4},
                         {U"fem", 5},
                         {U"seks", 6},
                         {U"sju", 7},
                         {U"syv", 7},
                         {U"åtte", 8},
                         {U"ni", 9}});
    return t;
  }();
  return table;
}

const Table& english() {
  static const Table table = [] {
    Table t = baseTable({{U"zero", 0},     {U"nought", 0},   {U"two", 2},        {U"three", 3},     {U"four", 4},
                         {U"five", 5},     {U"six", 6},      {U"seven", 7},      {U"eight", 8},     {U"nine", 9},
                         {U"ten", 10},     {U"eleven", 11},  {U"twelve", 12},    {U"thirteen", 13}, {U"fourteen", 14},
                         {U"fifteen", 15}, {U"sixteen", 16}, {U"seventeen", 17}, {U"eighteen", 18}, {U"nineteen", 19}});
    // These two count as zero after another digit word, as in "five oh two", but never open a run.
    t.emplace(U"oh", Word{0, Position::NotFirst});
    t.emplace(U"o", Word{0, Position::NotFirst});
    t.emplace(U"one", Word{1, Position::Article});
    addTensAndCompounds(t,
                        {{U"twenty", 20},
                         {U"thirty", 30},
                         {U"forty", 40},
                         {U"fifty", 50},
                         {U"sixty", 60},
                         {U"seventy", 70},
                         {U"eighty", 80},
                         {U"ninety", 90}},
                        {{U"one", 1},
                         {U"two", 2},
                         {U"three", 3},
                         {U"four", 4},
                         {U"five", 5},
                         {U"six", 6},
                         {U"seven", 7},
                         {U"eight", 8},
                         {U"nine", 9}});
    return t;
  }();
  return table;
}

// Union of the three tables for text of undetermined language. English goes in first, and neither
// insert nor emplace overwrites, so a spelling shared by several languages keeps its first entry.
const Table& automatic() {
  static const Table table = [] {
    Table t = english();
    t.insert(swedish().begin(), swedish().end());
    for (const auto& [w, word] : norwegian()) {
      // "to" and "fire" are also everyday English words and "ni" is a Swedish pronoun, so these
      // short forms are left out here. The comparison is on the whole word, which keeps compounds
      // like "tjueto".
      if (w == U"to" || w == U"fire" || w == U"ni" || w == U"ti") continue;
      t.emplace(w, word);
    }
    t.erase(U"o");
    return t;
  }();
  return table;
}

// Codes are compared exactly, so "sv-SE" finds no table. A null result makes apply return the text
// unchanged.
const Table* tableFor(std::string_view language) {
  if (language == "sv") return &swedish();
  if (language == "no" || language == "nb" || language == "nn") return &norwegian();
  if (language == "en") return &english();
  if (language == "auto" || language.empty()) return &automatic();
  return nullptr;
}

// Defines a function whose set is built on its first call and then shared. Lookups are exact, so
// entries must be written in lower case and in composed form.
#define DORVU_SET(name, ...)                    \
  const WordSet& name() {                       \
    static const WordSet words = {__VA_ARGS__}; \
    return words;                               \
  }

// No member may be a prefix of another: splitRunTogether takes the first match it meets, and the
// iteration order of an unordered set is unspecified. With this rule at most one member can match
// at a given place.
DORVU_SET(runTogetherDigits, U"noll", U"null", U"två", U"tre", U"fyra", U"fem", U"sex", U"sju", U"åtta", U"nio",
          U"fire", U"seks", U"syv", U"åtte")
DORVU_SET(codeWords, U"nr", U"tel", U"tfn", U"tlf", U"mobil", U"mobilen", U"mobile", U"cell", U"phone", U"telefon",
          U"telefonen", U"ring", U"ringa", U"ringer", U"ringe", U"call", U"pin", U"ocr", U"order", U"ordern", U"ordre",
          U"ordren", U"beställning", U"beställningen", U"bestilling", U"bestillingen", U"ärende", U"ärendet", U"konto",
          U"kontot", U"kontoen", U"account", U"referens", U"referensen", U"referanse", U"referansen", U"ref",
          U"reference", U"faktura", U"fakturan", U"fakturaen", U"invoice", U"ticket", U"id", U"sms", U"swish",
          U"swisha", U"bankgiro", U"plusgiro", U"postnr", U"zip", U"postcode", U"extension", U"ext", U"anknytning",
          U"fax")
DORVU_SET(callWords, U"ring", U"ringa", U"ringer", U"ringe", U"call")
DORVU_SET(timeAndMeasure, U"klockan", U"kl", U"klocka", U"klokka", U"klokken", U"clock", U"o'clock", U"kvart", U"halv",
          U"halvt", U"quarter", U"half", U"past", U"år", U"året", U"årets", U"year", U"procent", U"prosent", U"percent",
          U"mellan", U"between")
DORVU_SET(units, U"minuter", U"minut", U"minuten", U"min", U"timmar", U"timme", U"timmen", U"tim", U"sekunder",
          U"sekund", U"sek", U"dagar", U"dag", U"dygn", U"veckor", U"vecka", U"månader", U"månad", U"år", U"åren",
          U"kronor", U"kr", U"kronan", U"spänn", U"procent", U"prosent", U"percent", U"meter", U"km", U"kilometer",
          U"mil", U"kilo", U"kg", U"gram", U"liter", U"grader", U"personer", U"stycken", U"st", U"gånger", U"ganger",
          U"gang", U"times", U"minutes", U"minute", U"hours", U"hour", U"seconds", U"second", U"days", U"day", U"weeks",
          U"week", U"months", U"month", U"years", U"year", U"dollar", U"dollars", U"euro", U"euros", U"pounds",
          U"kroner", U"krone", U"miles", U"mile", U"people", U"degrees", U"timer", U"dager", U"uker", U"måneder",
          U"stykker", U"poäng", U"points", U"sidor", U"sider", U"pages", U"barn", U"kunder", U"procentenheter", U"mm",
          U"cm", U"tum", U"inches", U"feet", U"gb", U"mb", U"kb", U"tb")
DORVU_SET(connectors, U"och", U"og", U"and", U"komma", U"comma", U"point", U"punkt", U"punktum", U"dot", U"plus",
          U"pluss", U"minus", U"gånger", U"ganger", U"times", U"delat", U"av", U"of", U"till", U"til", U"to", U"eller",
          U"or", U"by", U"x")
DORVU_SET(articles, U"en", U"ei", U"én", U"ein")
DORVU_SET(repeatWords, U"double", U"triple", U"dubbel", U"dubbla", U"dobbel", U"dobbelt")
DORVU_SET(dayWords, U"imorgon", U"idag", U"ikväll", U"inatt", U"igår", U"imorgen", U"ikveld", U"tomorrow", U"today",
          U"tonight", U"yesterday")
DORVU_SET(timesOfDay, U"morgon", U"morgen", U"dag", U"kväll", U"kveld", U"natt", U"går", U"förmiddag", U"formiddag",
          U"eftermiddag", U"ettermiddag", U"övermorgon", U"overmorgen")
DORVU_SET(quantifiers, U"en", U"ei", U"ein", U"én", U"resten", U"rest", U"övriga", U"resterande", U"remaining",
          U"andra", U"annat", U"andre", U"annet", U"another", U"other", U"others", U"fler", U"flera", U"flere", U"more",
          U"några", U"noen", U"some", U"nästa", U"neste", U"next")
DORVU_SET(eachWords, U"varje", U"vardera", U"hver", U"hvert", U"each", U"every", U"apiece")
DORVU_SET(weekdays, U"måndag", U"tisdag", U"onsdag", U"torsdag", U"fredag", U"lördag", U"söndag", U"mandag", U"tirsdag",
          U"lørdag", U"søndag", U"monday", U"tuesday", U"wednesday", U"thursday", U"friday", U"saturday", U"sunday")

bool in(const WordSet& set, const std::u32string& w) { return set.count(w) > 0; }

bool isHyphen(char32_t c) { return c == U'-' || c == 0x2011; }

// Splits digits written as one word, so "nollsjunoll" gives 0, 7, 0. The whole word must be used
// up and at least two digits found; one leftover letter refuses it.
std::optional<std::vector<Word>> splitRunTogether(const std::u32string& core, const Table& table) {
  std::vector<Word> out;
  size_t at = 0;
  while (at < core.size()) {
    bool found = false;
    for (const auto& member : runTogetherDigits()) {
      if (core.compare(at, member.size(), member) != 0) continue;
      const auto it = table.find(member);
      // A digit of another language than the table's refuses the word at once. No other member
      // could match here, so searching on would not help.
      if (it == table.end()) return std::nullopt;
      out.push_back(it->second);
      at += member.size();
      found = true;
      break;
    }
    if (!found) return std::nullopt;
  }
  if (out.size() < 2) return std::nullopt;
  return out;
}

// Turns one token into its number words, or nothing if some part of it is not a number word.
// Tokens with figures or other non-letters besides hyphens are refused.
std::optional<std::vector<Word>> pieces(const std::u32string& core, const Table& table) {
  if (core.empty()) return std::nullopt;
  bool hyphen = false;
  for (char32_t c : core) {
    if (isHyphen(c)) {
      hyphen = true;
    } else if (!u::isLetter(c)) {
      return std::nullopt;
    }
  }
  // The whole word goes first: "femton" must be found as 15, since splitting it would take "fem"
  // and then fail on "ton".
  if (const auto it = table.find(core); it != table.end()) return std::vector<Word>{it->second};
  if (!hyphen) return splitRunTogether(core, table);
  if (isHyphen(core.front()) || isHyphen(core.back())) return std::nullopt;
  std::vector<Word> out;
  std::u32string part;
  // Runs one step past the end so that the last part is looked up too, as no hyphen follows it.
  for (size_t k = 0; k <= core.size(); ++k) {
    if (k < core.size() && !isHyphen(core[k])) {
      part.push_back(core[k]);
      continue;
    }
    // Two hyphens in a row leave an empty part between them, which is skipped.
    if (part.empty()) continue;
    const auto it = table.find(part);
    if (it == table.end()) return std::nullopt;
    out.push_back(it->second);
    part.clear();
  }
  if (out.size() < 2) return std::nullopt;
  return out;
}

// Judges runs within one token list. It keeps references to the tokens and the table, so both must
// outlive it, and the tokens must already hold their final lowerCore.
class Run {
 public:
  Run(const std::vector<Token>& ts, const Table& table, std::string_view language)
      : m_ts(ts), m_table(table), m_language(language) {}

  // Gives the figures for tokens i to b, both included, or nothing if the run should stay as
  // words. Each entry of pieces in that range must hold a value, as they are dereferenced without
  // a check.
  std::optional<std::string> convert(size_t i, size_t b,
                                     const std::vector<std::optional<std::vector<Word>>>& pieces) const;

 private:
  bool exists(size_t k) const { return k < m_ts.size(); }
  // Allows a colon between the two tokens, so "kod: ett två" still ties the code word to the run;
  // joinsStrictly does not.
  bool joinsLoosely(size_t a, size_t b) const {
    return (m_ts[a].trail.empty() || m_ts[a].trail == U":") && m_ts[b].lead.empty() && !m_ts[b].afterNewline;
  }
  bool joinsStrictly(size_t a, size_t b) const { return m_ts[a].trail.empty() && joinsLoosely(a, b); }
  bool nextTokenJoins(size_t b) const { return exists(b + 1) && joinsStrictly(b, b + 1) && !m_ts[b + 1].core.empty(); }
  bool hasSoftTrail(size_t t) const {
    const auto& tr = m_ts[t].trail;
    return tr.empty() || tr == U"," || tr == U";" || tr == U":";
  }
  static bool isCodeContext(const std::u32string& w) {
    // Checked before the endings below, because "lottnummer" would otherwise pass through
    // "nummer".
    if (u::startsWith(w, U"lott") || u::startsWith(w, U"bingo")) return false;
    if (in(codeWords(), w)) return true;
    // Matching on endings admits compounds such as "telefonnummer" and "portkod" without listing
    // them.
    for (std::u32string_view s : {U"nummer", U"numret", U"nummeret", U"number", U"kod", U"koden", U"kode", U"code"}) {
      if (u::endsWith(w, s)) return true;
    }
    return false;
  }
  // Broader than the table: it also accepts tokens containing figures and the number words and
  // multipliers known to FactGuard. It serves to spot numbers next to a run, not to convert them.
  // A language string other than the three named, "auto" and "nb" included, is tried against all
  // three.
  bool isNumberWord(const std::u32string& w) const {
    for (char32_t c : w) {
      if (u::isNumeric(c)) return true;
    }
    if (m_table.count(w) > 0) return true;
    auto test = [&](std::string_view lang) {
      return FactGuard::isNumberWord(w, lang) || FactGuard::multiplier(w, lang).has_value();
    };
    if (m_language == "sv" || m_language == "no" || m_language == "en") return test(m_language);
    return test("sv") || test("no") || test("en");
  }
  // Up to three words before the run, nearest first. The search stops at a line break or the end
  // of a sentence, so a code word in an earlier sentence has no effect.
  std::vector<std::u32string> contextWords(size_t i) const {
    std::vector<std::u32string> out;
    if (i == 0) return out;
    for (size_t j = i - 1; out.size() < 3; --j) {
      if (m_ts[j + 1].afterNewline) break;
      const auto& tr = m_ts[j].trail;
      bool ends = false;
      for (char32_t c : tr) ends = ends || c == U'.' || c == U'!' || c == U'?' || c == 0x2026;
      if (ends) break;
      out.push_back(m_ts[j].lowerCore);
      // A word with opening punctuation is itself kept, but nothing before it. The test for j == 0
      // also keeps the unsigned index from wrapping around.
      if (!m_ts[j].lead.empty() || j == 0) break;
    }
    return out;
  }
  // Tells whether the words after the run make it part of a longer number or a quantity, as in
  // "två tre fyra minuter" or "noll komma fem". A number word counts even across punctuation or a
  // line break; articles, units and connectors count only when no punctuation follows the run.
  bool numberContinues(size_t b) const {
    if (!exists(b + 1)) return false;
    const auto& w = m_ts[b + 1].lowerCore;
    if (isNumberWord(w)) return true;
    if (!m_ts[b].trail.empty()) return false;
    if (in(articles(), w) || in(units(), w)) return true;
    return in(connectors(), w) && nextTokenJoins(b + 1) && exists(b + 2) && isNumberWord(m_ts[b + 2].lowerCore);
  }
  // A final "ett" or "one" followed by another word usually belongs to that word. It is taken as a
  // digit only when a code word other than a call verb precedes the run and a day expression
  // follows, as in "koden fyra sju två ett imorgon".
  bool articleEndAllowed(size_t b, const std::vector<std::u32string>& context) const {
    bool strong = false;
    for (const auto& w : context) strong = strong || (isCodeContext(w) && !in(callWords(), w));
    if (!strong || !exists(b + 1)) return false;
    const auto& n = m_ts[b + 1].lowerCore;
    // Handles the day expression written as two words, "i morgon", which dayWords holds only in
    // its joined form.
    if (n == U"i") {
      if (!exists(b + 2) || !joinsStrictly(b + 1, b + 2) || !in(timesOfDay(), m_ts[b + 2].lowerCore)) return false;
    } else if (!in(dayWords(), n)) {
      return false;
    }
    // Looks at up to five more words. A quantity, another number or a second day suggests that the
    // last word was counting something, as in "ett imorgon och resten ...", so the run is refused.
    for (size_t k = b + 2; k <= b + 6 && exists(k); ++k) {
      const auto& w = m_ts[k].lowerCore;
      if (in(quantifiers(), w) || isNumberWord(w) || in(dayWords(), w) || in(weekdays(), w) || in(eachWords(), w)) {
        return false;
      }
      if (w == U"i" && exists(k + 1) && in(timesOfDay(), m_ts[k + 1].lowerCore)) return false;
    }
    return true;
  }

  const std::vector<Token>& m_ts;
  const Table& m_table;
  std::string_view m_language;
};

// Recognises times of day. An hour from 10 to 23, a zero and a single digit is refused even after
// a code word: 14, 0, 5 is 14:05. When weak is set, any four figures that form a valid time are
// refused as well, so 1430 is a time but 1475 is not.
bool looksLikeClockTime(const std::vector<int>& values, const std::string& digits, bool weak) {
  if (values.size() == 3 && values[0] >= 10 && values[0] <= 23 && values[1] == 0) {
    if (values[2] < 10) return true;
    if (!weak) return false;
  } else if (!weak) {
    return false;
  }
  if (digits.size() != 4) return false;
  return std::stoi(digits.substr(0, 2)) < 24 && std::stoi(digits.substr(2)) < 60;
}

// Three or more values with the same non-zero step, such as 1, 2, 3, 4 or 10, 20, 30, are taken as
// counting aloud. Step zero is let through, so a repeated digit like 5, 5, 5, 5 does not count as
// a sequence.
bool isCountingSequence(const std::vector<int>& values) {
  if (values.size() < 3) return false;
  const int step = values[1] - values[0];
  if (step == 0) return false;
  for (size_t k = 2; k < values.size(); ++k) {
    if (values[k] - values[k - 1] != step) return false;
  }
  return true;
}

// The checks refuse first and accept last, so a run must pass the position rules, its neighbours,
// the context and the shape tests before its figures are returned. With "koden är fyra sju två
// nio" the context is "är", "koden", the values are 4, 7, 2, 9, and the result is "4729".
std::optional<std::string> Run::convert(size_t i, size_t b,
                                        const std::vector<std::optional<std::vector<Word>>>& ps) const {
  std::vector<Word> words;
  for (size_t k = i; k <= b; ++k) words.insert(words.end(), ps[k]->begin(), ps[k]->end());
  const Position first = words.front().position;
  if (first == Position::Inside || first == Position::NotFirst) return std::nullopt;
  if (first == Position::Article && !(i > 0 && joinsLoosely(i - 1, i) && isCodeContext(m_ts[i - 1].lowerCore))) {
    return std::nullopt;
  }
  const auto context = contextWords(i);
  const Position last = words.back().position;
  if (last == Position::Inside) return std::nullopt;
  if (last == Position::NotFirst && nextTokenJoins(b)) return std::nullopt;
  if (last == Position::Article && nextTokenJoins(b) && !articleEndAllowed(b, context)) return std::nullopt;
  if (i > 0) {
    const auto& prev = m_ts[i - 1].lowerCore;
    // A number word right before the run means that the run is only the tail of something longer,
    // for instance a list split by commas; converting just a part would mix figures and words.
    if (isNumberWord(prev)) return std::nullopt;
    if (hasSoftTrail(i - 1)) {
      if (in(articles(), prev) || in(repeatWords(), prev)) return std::nullopt;
      // Catches a run that is the second half of an expression such as "fem komma noll två", where
      // the connector links it to an earlier number.
      if (in(connectors(), prev) && i >= 2 && hasSoftTrail(i - 2) && isNumberWord(m_ts[i - 2].lowerCore)) {
        return std::nullopt;
      }
    }
  }
  if (numberContinues(b)) return std::nullopt;
  std::vector<int> values;
  for (size_t k = 0; k < words.size(); ++k) {
    const int v = words[k].value;
    if (v >= 20 && v % 10 == 0 && k + 1 < words.size() && words[k + 1].value >= 1 && words[k + 1].value <= 9) {
      // "twenty one" is merged to 21 for "en" alone. In the other settings, "auto" included,
      // separate words could mean 21 or 20 and 1, so the run is left as words.
      if (m_language != "en") return std::nullopt;
      values.push_back(v + words[k + 1].value);
      ++k;
    } else {
      values.push_back(v);
    }
  }
  std::string digits;
  for (int v : values) digits += std::to_string(v);
  bool code = false;
  // Stays true while no code word, or nothing but call verbs, has been found. "ring" fits a time
  // as well as a number, so looksLikeClockTime is stricter then.
  bool weak = true;
  for (const auto& w : context) {
    // A word for time or measure outweighs a code word among the same three words.
    if (in(timeAndMeasure(), w)) return std::nullopt;
    if (isCodeContext(w)) {
      code = true;
      if (!in(callWords(), w)) weak = false;
    }
  }
  if (looksLikeClockTime(values, digits, weak)) return std::nullopt;
  if (isCountingSequence(values)) return std::nullopt;
  bool distinct = false;
  for (char c : digits) distinct = distinct || c != digits[0];
  // Without a code word, a leading zero and at least seven figures are required, and they may not
  // all be the same.
  if (values[0] == 0 && digits.size() >= 7 && distinct) return digits;
  // After a code word four figures are enough, but they must come from at least three values:
  // "tjugo trettio" gives 2030 from two values and stays as words.
  if (code && digits.size() >= 4 && values.size() >= 3) return digits;
  return std::nullopt;
}

}  // namespace

// Whenever nothing is converted, the input string itself is returned rather than a copy that has
// passed through UTF-32.
Applied apply(std::string_view text, std::string_view language) {
  const Table* table = tableFor(language);
  if (table == nullptr) return {std::string(text), 0};
  const std::u32string t32 = u::fromUtf8(text);
  std::vector<Token> ts = tokenize(t32);
  if (ts.empty()) return {std::string(text), 0};
  // Words are looked up composed, so that a decomposed "två" or "åtta" is still a number word;
  // the text itself is copied as it was written.
  for (Token& t : ts) t.lowerCore = u::fromUtf8(dorvu::unicode::nfc(u::toUtf8(t.lowerCore)));
  std::vector<std::optional<std::vector<Word>>> ps(ts.size());
  bool any = false;
  for (size_t k = 0; k < ts.size(); ++k) {
    ps[k] = pieces(ts[k].lowerCore, *table);
    any = any || ps[k].has_value();
  }
  if (!any) return {std::string(text), 0};

  const Run run(ts, *table, language);
  std::u32string out;
  size_t copy = 0;
  int written = 0;
  size_t i = 0;
  while (i < ts.size()) {
    if (!ps[i]) {
      ++i;
      continue;
    }
    size_t a = i;
    // A run ends at punctuation, a line break or a token that is not a number word.
    while (a + 1 < ts.size() && ps[a + 1] && ts[a].trail.empty() && ts[a + 1].lead.empty() && !ts[a + 1].afterNewline)
      ++a;
    if (const auto digits = run.convert(i, a, ps)) {
      // Copies the text since the last replacement, then writes the run's opening punctuation,
      // figures and closing punctuation. The spaces inside the run disappear with the words.
      out.append(t32, copy, ts[i].start - copy);
      out += ts[i].lead;
      for (char c : *digits) out.push_back(static_cast<char32_t>(c));
      out += ts[a].trail;
      copy = ts[a].end;
      ++written;
    }
    // Moves past the whole run even when it was refused, so no shorter part of it is tried on its
    // own.
    i = a + 1;
  }
  if (written == 0) return {std::string(text), 0};
  out.append(t32, copy, std::u32string::npos);
  return {u::toUtf8(out), written};
}

}  // namespace dorvu::text::SpokenDigits
