/*
 * Turns text into tokens and reads the numbers in them, so that 2 500, 2500 and "två tusen fem
 * hundra" all give the same digits. Text is cut at whitespace, and each piece is kept whole as an
 * email address or link or else split into words, with the separators stored on the token before
 * them. The number reader walks those tokens once and relies on the separators to tell a grouped
 * or decimal number from two neighbours. Spoken numbers are valued from word tables for Swedish,
 * Norwegian and English; under another language code only digits are read. Finally, one text's
 * numbers can be aligned with another's where the two group them differently.
 */
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "text/fact_guard.h"
#include "text/internal/fact_guard_internal.h"
#include "text/internal/top_level_domains.h"
#include "text/internal/unicode.h"

namespace dorvu::text::FactGuard {
namespace {

namespace u = unicode;
using internal::isWhitespaceOnly;
using internal::utf8;
using WordValues = std::unordered_map<std::u32string, int>;
using TensList = std::vector<std::pair<std::u32string, int>>;

// -1 marks a language without tables. numberWords and tensWords index with the result unchecked,
// so it must be tested before they are called, as wordDecimal does.
int languageIndex(std::string_view language) {
  if (language == "sv") return 0;
  if (language == "no") return 1;
  if (language == "en") return 2;
  return -1;
}

// Cardinals and ordinals share a value, so tre and tredje both give 3. The words for one are
// absent because en and ett are also articles; readSpokenNumber accepts them only in context.
const WordValues& numberWords(int lang) {
  static const std::array<WordValues, 3> tables = {
      WordValues{{U"noll", 0},       {U"två", 2},       {U"tre", 3},       {U"fyra", 4},       {U"fem", 5},
                 {U"sex", 6},        {U"sju", 7},       {U"åtta", 8},      {U"nio", 9},        {U"tio", 10},
                 {U"elva", 11},      {U"tolv", 12},     {U"tretton", 13},  {U"fjorton", 14},   {U"femton", 15},
                 {U"sexton", 16},    {U"sjutton", 17},  {U"arton", 18},    {U"nitton", 19},    {U"tredje", 3},
                 {U"fjärde", 4},     {U"femte", 5},     {U"sjätte", 6},    {U"sjunde", 7},     {U"åttonde", 8},
                 {U"nionde", 9},     {U"tionde", 10},   {U"elfte", 11},    {U"tolfte", 12},    {U"trettonde", 13},
                 {U"fjortonde", 14}, {U"femtonde", 15}, {U"sextonde", 16}, {U"sjuttonde", 17}, {U"artonde", 18},
                 {U"nittonde", 19}},
      WordValues{{U"noll", 0},    {U"to", 2},       {U"tre", 3},     {U"fire", 4},     {U"fem", 5},
                 {U"seks", 6},    {U"sju", 7},      {U"syv", 7},     {U"åtte", 8},     {U"ni", 9},
                 {U"ti", 10},     {U"elleve", 11},  {U"tolv", 12},   {U"tretten", 13}, {U"fjorten", 14},
                 {U"femten", 15}, {U"seksten", 16}, {U"sytten", 17}, {U"atten", 18},   {U"nitten", 19},
                 {U"tredje", 3},  {U"fjerde", 4},   {U"femte", 5},   {U"sjette", 6},   {U"sjuende", 7},
                 {U"syvende", 7}, {U"åttende", 8},  {U"niende", 9},  {U"tiende", 10},  {U"ellevte", 11},
                 {U"tolvte", 12}},
      WordValues{{U"zero", 0},        {U"two", 2},        {U"three", 3},      {U"four", 4},         {U"five", 5},
                 {U"six", 6},         {U"seven", 7},      {U"eight", 8},      {U"nine", 9},         {U"ten", 10},
                 {U"eleven", 11},     {U"twelve", 12},    {U"thirteen", 13},  {U"fourteen", 14},    {U"fifteen", 15},
                 {U"sixteen", 16},    {U"seventeen", 17}, {U"eighteen", 18},  {U"nineteen", 19},    {U"third", 3},
                 {U"fourth", 4},      {U"fifth", 5},      {U"sixth", 6},      {U"seventh", 7},      {U"eighth", 8},
                 {U"ninth", 9},       {U"tenth", 10},     {U"eleventh", 11},  {U"twelfth", 12},     {U"thirteenth", 13},
                 {U"fourteenth", 14}, {U"fifteenth", 15}, {U"sixteenth", 16}, {U"seventeenth", 17}, {U"eighteenth", 18},
                 {U"nineteenth", 19}},
  };
  return tables[static_cast<size_t>(lang)];
}

// wordDecimal uses these as prefixes, so closed compounds such as tjugofem need no entry of their
// own.
const TensList& tensWords(int lang) {
  static const std::array<TensList, 3> tables = {
      TensList{{U"tjugo", 20},
               {U"trettio", 30},
               {U"fyrtio", 40},
               {U"femtio", 50},
               {U"sextio", 60},
               {U"sjuttio", 70},
               {U"åttio", 80},
               {U"nittio", 90}},
      TensList{{U"tjue", 20},
               {U"tretti", 30},
               {U"førti", 40},
               {U"femti", 50},
               {U"seksti", 60},
               {U"sytti", 70},
               {U"åtti", 80},
               {U"nitti", 90}},
      TensList{{U"twenty", 20},
               {U"thirty", 30},
               {U"forty", 40},
               {U"fifty", 50},
               {U"sixty", 60},
               {U"seventy", 70},
               {U"eighty", 80},
               {U"ninety", 90},
               {U"twentieth", 20},
               {U"thirtieth", 30},
               {U"fortieth", 40},
               {U"fiftieth", 50},
               {U"sixtieth", 60},
               {U"seventieth", 70},
               {U"eightieth", 80},
               {U"ninetieth", 90}},
  };
  return tables[static_cast<size_t>(lang)];
}

bool inSet(std::initializer_list<std::u32string_view> set, std::u32string_view w) {
  for (auto s : set) {
    if (s == w) return true;
  }
  return false;
}

// Endings that add one to a tens word: tjugoett and twentyfirst are both 21.
bool isPlusOneEnding(std::u32string_view w) {
  return inSet({U"en", U"ett", U"ein", U"første", U"första", U"first"}, w);
}
bool isOneForm(std::u32string_view w) { return inSet({U"en", U"ett", U"et"}, w); }
bool isOneWord(std::u32string_view w) {
  return inSet({U"one", U"first", U"en", U"ett", U"ei", U"et", U"första", U"første"}, w);
}
bool isDecimalWord(std::u32string_view w) { return inSet({U"komma", U"point", U"comma"}, w); }

bool isSentenceEnd(char32_t c) { return c == U'.' || c == U'?' || c == U'!' || c == U':' || c == 0x2026; }

// The separator must be exactly one character, so the comma and space in "100, 200" keep two
// numbers apart.
bool isThousandSeparator(std::u32string_view s) {
  return s.size() == 1 && (s[0] == U' ' || s[0] == 0xA0 || s[0] == 0x202F || s[0] == U',' || s[0] == U'.');
}

// The colon makes a clock time read like a decimal: 14:30 becomes 14,30.
bool isDecimalMark(std::u32string_view s) { return s == U"," || s == U"." || s == U":"; }

bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Expects outer punctuation to be stripped already. There must be exactly one @ with something
// before it, and the last label needs at least two ASCII letters.
bool isEmail(std::u32string_view core) {
  const size_t at = core.find(U'@');
  if (at == std::u32string_view::npos || at == 0 || core.find(U'@', at + 1) != std::u32string_view::npos) return false;
  for (size_t i = 0; i < at; ++i) {
    const char32_t c = core[i];
    if (!(u::isLetterOrNumber(c) || c == U'.' || c == U'_' || c == U'%' || c == U'+' || c == U'-')) return false;
  }
  const std::u32string_view rest = core.substr(at + 1);
  const size_t dot = rest.rfind(U'.');
  if (dot == std::u32string_view::npos || dot == 0 || rest.size() - dot - 1 < 2) return false;
  for (size_t i = dot + 1; i < rest.size(); ++i) {
    if (!isAsciiLetter(rest[i])) return false;
  }
  for (size_t i = 0; i < dot; ++i) {
    const char32_t c = rest[i];
    if (!(u::isLetterOrNumber(c) || c == U'.' || c == U'-')) return false;
  }
  return true;
}

// Host labels joined by full stops, an ASCII top-level label, then an optional path. `unicodeLabels`
// admits letters and numbers of any script in the labels before the last; returns the last label.
std::optional<std::u32string> linkTopLevel(std::u32string_view core, bool unicodeLabels) {
  const std::u32string lowered = u::lower(core.substr(0, std::min<size_t>(core.size(), 8)));
  if (u::startsWith(lowered, U"https://")) {
    core.remove_prefix(8);
  } else if (u::startsWith(lowered, U"http://")) {
    core.remove_prefix(7);
  }
  size_t hostEnd = core.size();
  for (size_t i = 0; i < core.size(); ++i) {
    if (core[i] == U'/' || core[i] == U'?' || core[i] == U'#') {
      hostEnd = i;
      break;
    }
  }
  for (size_t i = hostEnd; i < core.size(); ++i) {
    if (u::isWhitespace(core[i])) return std::nullopt;
  }
  const std::u32string_view host = core.substr(0, hostEnd);
  const size_t lastDot = host.rfind(U'.');
  if (lastDot == std::u32string_view::npos) return std::nullopt;
  const std::u32string_view top = host.substr(lastDot + 1);
  // One-letter labels are refused here and in the loop below, which keeps abbreviations such as
  // bl.a and t.ex from becoming links.
  if (top.size() < 2) return std::nullopt;
  for (char32_t c : top) {
    if (!isAsciiLetter(c)) return std::nullopt;
  }
  size_t labelStart = 0;
  while (labelStart <= lastDot) {
    const size_t dot = host.find(U'.', labelStart);
    const std::u32string_view label = host.substr(labelStart, dot - labelStart);
    if (label.size() < 2) return std::nullopt;
    for (char32_t c : label) {
      const bool ok = c == U'-' || (unicodeLabels ? u::isLetterOrNumber(c) : (isAsciiLetter(c) || u::isAsciiDigit(c)));
      if (!ok) return std::nullopt;
    }
    labelStart = dot + 1;
  }
  return std::u32string(top);
}

// A host wholly in ASCII passes with a top label of two or more letters, listed or not. With other
// letters in the host, the top label must be lower case and listed, so "på.Det", where a space is
// missing, is still split into words.
bool isLink(std::u32string_view core) {
  if (core.find(U'.') == std::u32string_view::npos) return false;
  if (linkTopLevel(core, false)) return true;
  const auto top = linkTopLevel(core, true);
  return top && u::isAllLower(*top) && knownTopLevelDomains().count(*top) > 0;
}

bool isAsciiDigits(std::u32string_view s) {
  if (s.empty()) return false;
  for (char32_t c : s) {
    if (!u::isAsciiDigit(c)) return false;
  }
  return true;
}

bool isDigitsToken(const Token& t) { return t.kind == Kind::Word && isAsciiDigits(t.text); }

// The next token counts only if nothing but whitespace stands between, so a comma or full stop
// keeps a multiplier from scaling the number before it.
std::optional<uint64_t> multiplierAfter(size_t i, const std::vector<Token>& ts, std::string_view language) {
  if (i + 1 >= ts.size() || !isWhitespaceOnly(ts[i].separatorAfter) || ts[i + 1].kind != Kind::Word) {
    return std::nullopt;
  }
  return multiplier(ts[i + 1].lower, language);
}

// Expects a power of ten, which is what multiplier returns: 1000 gives 3.
int exponentOf(uint64_t m) {
  int e = 0;
  while (m >= 10) {
    m /= 10;
    ++e;
  }
  return e;
}

// Returns the fraction as text with the index after its last token. Spoken digits are joined as
// strings, not added, so zeros keep their place: "noll fem" gives 05. A token of one or two digits
// is taken as it stands, and a single word below 100, such as tjugofem, gives 25.
std::optional<std::pair<std::string, size_t>> fractionDigits(size_t k, const std::vector<Token>& ts,
                                                             std::string_view language) {
  if (k >= ts.size() || ts[k].kind != Kind::Word) return std::nullopt;
  if (isAsciiDigits(ts[k].text) && ts[k].text.size() <= 2) return std::make_pair(utf8(ts[k].text), k + 1);
  std::string gathered;
  size_t i = k;
  while (i < ts.size() && ts[i].kind == Kind::Word && (i == k || isWhitespaceOnly(ts[i - 1].separatorAfter))) {
    const auto v = internal::wordDecimal(ts[i].lower, language);
    if (!v || !v->lessThan(10)) break;
    gathered += v->text();
    ++i;
  }
  if (!gathered.empty()) return std::make_pair(gathered, i);
  const auto v = internal::wordDecimal(ts[k].lower, language);
  if (v && v->lessThan(100)) return std::make_pair(v->text(), k + 1);
  return std::nullopt;
}

// An empty or all-zero fraction is dropped, so 3,0 equals 3 and 14:00 becomes 14. Other trailing
// zeros stay, so 3,50 differs from 3,5. whole and fraction are set only for a real decimal, and
// alignNumbers tells the two cases apart by that.
Number makeNumber(const std::string& whole, const std::string& fraction, int tokenIndex) {
  if (fraction.find_first_not_of('0') == std::string::npos)
    return Number{whole, tokenIndex, std::nullopt, std::nullopt};
  return Number{whole + "," + fraction, tokenIndex, whole, fraction};
}

// Lower-cased and composed, so that a word typed with combining marks finds its entry in the
// word tables and equals the same word typed precomposed.
std::u32string composedLower(std::u32string_view text) {
  return u::fromUtf8(dorvu::unicode::nfc(u::toUtf8(u::lower(text))));
}

// pending holds the text since the previous token, so it must be stored on that token before the
// new one is appended. The word uses up the sentence flag, which stays false until a new mark or
// line break sets it. An empty word changes nothing, so pending keeps growing across several
// marks.
void flushWord(std::vector<Token>& list, std::u32string& word, std::u32string& pending, bool& sentence) {
  if (word.empty()) return;
  if (!list.empty()) list.back().separatorAfter = pending;
  list.push_back(Token{word, composedLower(word), Kind::Word, sentence, U""});
  sentence = false;
  pending.clear();
  word.clear();
}

}  // namespace

namespace internal {

bool isNumberLanguage(std::string_view language) { return languageIndex(language) >= 0; }

bool isNumberJoiner(std::u32string_view w) { return w == U"och" || w == U"and" || w == U"og"; }

// An empty string counts as whitespace only, which also covers the last token, whose separator is
// empty.
bool isWhitespaceOnly(std::u32string_view s) {
  for (char32_t c : s) {
    if (!u::isWhitespace(c)) return false;
  }
  return true;
}

std::string utf8(std::u32string_view s) { return u::toUtf8(s); }

// Values one word, compounds included, by trying a whole entry, a tens prefix, a multiplier inside
// the word and a multiplier at its end. Bare hundra or tusen gives no value here because
// multiplier handles those, and neither does a lone en.
std::optional<Decimal> wordDecimal(std::u32string_view word, std::string_view language) {
  const int lang = languageIndex(language);
  if (lang < 0 || word.empty()) return std::nullopt;
  // Counted and looked up as user-perceived characters: composed, a combining mark with its letter.
  const std::string composed = dorvu::unicode::nfc(u::toUtf8(word));
  // The cap also bounds the recursion below, which works on ever shorter parts of the word.
  if (dorvu::unicode::graphemeCount(composed) > 48) return std::nullopt;
  const std::u32string composedWord = u::fromUtf8(composed);
  const std::u32string_view w = composedWord;
  const WordValues& words = numberWords(lang);
  if (const auto it = words.find(std::u32string(w)); it != words.end()) {
    return Decimal::fromInt(static_cast<uint64_t>(it->second));
  }
  for (const auto& [prefix, value] : tensWords(lang)) {
    if (!u::startsWith(w, prefix)) continue;
    const std::u32string_view rest = w.substr(prefix.size());
    // These rests are ordinal endings, so tjugonde is 20. Units must be below 10, so tjugotolv
    // gets no value from this loop.
    if (rest.empty() || rest == U"nde" || rest == U"de" || rest == U"ende")
      return Decimal::fromInt(static_cast<uint64_t>(value));
    if (isPlusOneEnding(rest)) return Decimal::fromInt(static_cast<uint64_t>(value + 1));
    if (const auto it = words.find(std::u32string(rest)); it != words.end() && it->second < 10) {
      return Decimal::fromInt(static_cast<uint64_t>(value + it->second));
    }
  }
  // tusen comes first because it must split the word before hundra does: tvåtusenfemhundratre is 2
  // and 503, giving 2503, while a split at hundra would start from 2005.
  static const std::array<std::pair<std::u32string_view, int>, 3> inner = {
      std::pair<std::u32string_view, int>{U"tusen", 3}, {U"hundra", 2}, {U"hundre", 2}};
  for (const auto& [m, exponent] : inner) {
    const size_t pos = w.find(m);
    if (pos == std::u32string_view::npos || pos + m.size() >= w.size()) continue;
    const std::u32string_view left = w.substr(0, pos);
    const std::u32string_view right = w.substr(pos + m.size());
    std::optional<Decimal> leftValue;
    if (left.empty() || isOneForm(left)) {
      leftValue = Decimal::fromInt(1);
    } else {
      leftValue = wordDecimal(left, language);
    }
    if (!leftValue) continue;
    const auto rightValue = wordDecimal(right, language);
    if (!rightValue) continue;
    // The right part must fit below the multiplier, otherwise the two parts would overlap in the
    // sum.
    if (rightValue->lessThan(exponent == 3 ? 1000 : 100)) return leftValue->timesPowerOfTen(exponent).plus(*rightValue);
  }
  static const std::array<std::pair<std::u32string_view, int>, 3> ending = {
      std::pair<std::u32string_view, int>{U"hundra", 2}, {U"hundre", 2}, {U"tusen", 3}};
  for (const auto& [m, exponent] : ending) {
    // A word that is nothing but the multiplier is skipped, so left is not empty here; femhundra
    // leaves fem and gives 500.
    if (!u::endsWith(w, m) || w.size() <= m.size()) continue;
    const std::u32string_view left = w.substr(0, w.size() - m.size());
    if (isOneForm(left)) return Decimal::fromInt(1).timesPowerOfTen(exponent);
    if (const auto v = wordDecimal(left, language)) return v->timesPowerOfTen(exponent);
  }
  return std::nullopt;
}

// total holds the closed groups of a thousand or more, and current the group still open. In "två
// tusen fem hundra", tusen moves 2000 into total, fem and hundra make current 500, and the result
// is 2500 with the index after the last token used. Returns nothing if no word was consumed, which
// tells the caller to step on by itself.
std::optional<std::pair<Decimal, size_t>> readSpokenNumber(size_t start, const std::vector<Token>& ts,
                                                           std::string_view language) {
  if (start >= ts.size()) return std::nullopt;
  Decimal total;
  Decimal current;
  bool consumed = false;
  size_t i = start;
  auto result = [&](size_t end) -> std::optional<std::pair<Decimal, size_t>> {
    if (!consumed) return std::nullopt;
    return std::make_pair(total.plus(current), end);
  };
  auto nextIsWordWith = [&](size_t k, auto predicate) {
    return k + 1 < ts.size() && ts[k + 1].kind == Kind::Word && predicate(ts[k + 1].lower);
  };
  while (i < ts.size()) {
    const Token& t = ts[i];
    if (t.kind != Kind::Word) break;
    // Words join across whitespace and hyphens only, so twenty-one is one number while "fem, sex"
    // is two.
    if (i > start) {
      bool ok = true;
      for (char32_t c : ts[i - 1].separatorAfter) ok = ok && (u::isWhitespace(c) || c == U'-');
      if (!ok) break;
    }
    if (const auto m = multiplier(t.lower, language)) {
      const Decimal base = current.isZero() ? Decimal::fromInt(1) : current;
      // hundra scales the open group, and without one it counts as 1 times 100. A group already at
      // 100 or more ends the number instead.
      if (*m == 100) {
        if (!current.lessThan(100)) break;
        current = base.timesPowerOfTen(2);
      } else {
        total = total.plus(base.timesPowerOfTen(exponentOf(*m)));
        current = Decimal();
      }
      consumed = true;
      ++i;
      continue;
    }
    // A joiner belongs to the number only after a group of at least 100 and before a word with a
    // value: "hundra och fem" is 105, while "tjugo och fem" stays 20 and 5.
    if (isNumberJoiner(t.lower) && !current.lessThan(100) &&
        nextIsWordWith(i, [&](const std::u32string& w) { return wordDecimal(w, language).has_value(); })) {
      ++i;
      continue;
    }
    std::optional<Decimal> value = wordDecimal(t.lower, language);
    if (!value) {
      // The words for one are accepted only after a non-zero group below 1000 or right before a
      // multiplier. So "en miljon" starts a number, and the article in "en bil" does not.
      const bool oneHere = isOneWord(t.lower) && isNumberLanguage(language) &&
                           ((!current.isZero() && current.lessThan(1000)) ||
                            (current.isZero() && nextIsWordWith(i, [&](const std::u32string& w) {
                               return multiplier(w, language).has_value();
                             })));
      if (!oneHere) break;
      value = Decimal::fromInt(1);
    }
    // Zero stands by itself. As the first word it is returned at once, and after tjugo it ends the
    // reading, so that it starts the next number.
    if (value->isZero()) {
      if (current.isZero() && total.isZero()) {
        if (!consumed) {
          consumed = true;
          return std::make_pair(Decimal(), i + 1);
        }
        return std::make_pair(Decimal(), i);
      }
      break;
    }
    // In "fem hundra två hundra", två belongs to the hundra after it. Stopping here gives 500 and
    // 200, where going on would make 502.
    if (!current.lessThan(100) &&
        nextIsWordWith(i, [&](const std::u32string& w) { return multiplier(w, language) == 100u; })) {
      break;
    }
    // A word is added only where it fits below the open group: "twenty five" makes 25, while "five
    // six" stops and stays two numbers.
    if (!current.isZero()) {
      const auto g = current.asInteger();
      if (!g) break;
      uint64_t bound = 0;
      if (*g >= 20 && *g <= 90 && *g % 10 == 0) {
        bound = 10;
      } else if (*g >= 100 && *g % 100 == 0) {
        bound = 100;
      } else {
        break;
      }
      if (!value->lessThan(bound)) break;
    }
    current = current.plus(*value);
    consumed = true;
    ++i;
  }
  return result(i);
}

}  // namespace internal

// One table serves the three languages, so billion is 10 to the ninth whichever of them is passed.
// Each value is a power of ten, as exponentOf requires.
std::optional<uint64_t> multiplier(std::u32string_view w, std::string_view language) {
  if (!internal::isNumberLanguage(language)) return std::nullopt;
  static const std::unordered_map<std::u32string, uint64_t> words = {
      {U"hundra", 100},          {U"hundre", 100},
      {U"hundred", 100},         {U"tusen", 1000},
      {U"thousand", 1000},       {U"miljon", 1000000},
      {U"miljoner", 1000000},    {U"million", 1000000},
      {U"millioner", 1000000},   {U"millions", 1000000},
      {U"miljard", 1000000000},  {U"miljarder", 1000000000},
      {U"milliard", 1000000000}, {U"milliarder", 1000000000},
      {U"billion", 1000000000},  {U"billions", 1000000000}};
  const auto it = words.find(std::u32string(w));
  if (it == words.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> wordValue(std::u32string_view word, std::string_view language) {
  const auto v = internal::wordDecimal(word, language);
  if (!v) return std::nullopt;
  return v->text();
}

// 007 gives 7, and a string of zeros or an empty one gives 0, so the result is not empty.
std::string withoutLeadingZeros(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  return std::string(digits.substr(first));
}

std::vector<Token> tokens(std::string_view text) { return tokens(u::fromUtf8(text)); }

std::vector<Token> tokens(std::u32string_view text) {
  std::vector<Token> list;
  std::u32string pending;
  bool sentence = true;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char32_t c = text[i];
    if (u::isWhitespace(c)) {
      // Separators are gathered until the next token appears. Those before the first token are
      // dropped, and those after the last are not stored.
      pending.push_back(c);
      if (u::isLineBreak(c)) sentence = true;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && !u::isWhitespace(text[j])) ++j;
    const bool flag = sentence;
    size_t a = i;
    size_t b = j;
    while (a < b && u::isLeadingPunctuation(text[a])) ++a;
    while (b > a && u::isTrailingPunctuation(text[b - 1])) --b;
    // The tests see the piece without its outer punctuation, so a bracket or full stop around an
    // address ends up in the separators.
    const std::u32string_view core = text.substr(a, b - a);
    Kind kind = Kind::Word;
    if (!core.empty() && isEmail(core)) {
      kind = Kind::Email;
    } else if (isLink(core)) {
      kind = Kind::Link;
    }
    // These tokens stay whole, and numbers skips them, so digits inside a link are not compared.
    // The punctuation after the token alone decides whether the next one starts a sentence.
    if (kind != Kind::Word) {
      pending.append(text.substr(i, a - i));
      if (!list.empty()) list.back().separatorAfter = pending;
      list.push_back(Token{std::u32string(core), composedLower(core), kind, flag, U""});
      pending.assign(text.substr(b, j - b));
      sentence = false;
      for (char32_t ch : pending) sentence = sentence || isSentenceEnd(ch);
      i = j;
      continue;
    }
    std::u32string word;
    for (size_t k = i; k < j; ++k) {
      const char32_t ch = text[k];
      // A combining mark continues a word but cannot start one. Other characters end it, so 14:30
      // becomes two tokens with a colon as separator, which is what numbers looks for.
      if (u::isLetterOrNumber(ch) || (!word.empty() && u::extendsCharacter(ch))) {
        word.push_back(ch);
        continue;
      }
      flushWord(list, word, pending, sentence);
      pending.push_back(ch);
      if (isSentenceEnd(ch)) sentence = true;
    }
    flushWord(list, word, pending, sentence);
    i = j;
  }
  return list;
}

// Digit tokens are tried first, then words with digits inside, then spoken words. A number's
// tokenIndex is the first token it was read from, and i moves past the tokens it used, so no token
// is read twice.
std::vector<Number> numbers(const std::vector<Token>& ts, std::string_view language) {
  std::vector<Number> out;
  size_t i = 0;
  while (i < ts.size()) {
    const Token& t = ts[i];
    const int index = static_cast<int>(i);
    if (t.kind != Kind::Word) {
      ++i;
      continue;
    }
    if (isDigitsToken(t)) {
      std::string d = utf8(t.text);
      size_t h = i;
      // A following group of exactly three digits is joined, so 1,250 and 1.250 both read as 1250
      // and not as decimals, and 1 250 000 uses three tokens.
      while (h + 1 < ts.size() && isThousandSeparator(ts[h].separatorAfter) && isDigitsToken(ts[h + 1]) &&
             ts[h + 1].text.size() == 3) {
        d += utf8(ts[h + 1].text);
        ++h;
      }
      bool plain = false;
      if (isDecimalMark(ts[h].separatorAfter) && h + 1 < ts.size() && isDigitsToken(ts[h + 1]) &&
          ts[h + 1].text.size() <= 2) {
        const std::string f = utf8(ts[h + 1].text);
        // A multiplier after the decimal makes a whole number: for "2,5 miljoner" d becomes 2.5,
        // and plain keeps it out of the decimal-word branch so that the multiplier loop below
        // yields 2500000.
        if (multiplierAfter(h + 1, ts, language)) {
          d += "." + f;
          ++h;
          plain = true;
        } else if (d.size() <= 30) {
          out.push_back(makeNumber(withoutLeadingZeros(d), f, index));
          i = h + 2;
          continue;
        }
      }
      if (!plain && h + 2 < ts.size() && d.size() <= 30 && isDecimalWord(ts[h + 1].lower) &&
          isWhitespaceOnly(ts[h].separatorAfter) && isWhitespaceOnly(ts[h + 1].separatorAfter)) {
        // "3 komma 5" gives 3,5. next is the index after the fraction, so a multiplier is looked
        // up from next - 1, and i steps past it as well when it is applied.
        if (const auto frac = fractionDigits(h + 2, ts, language)) {
          const auto& [f, next] = *frac;
          const std::string w = withoutLeadingZeros(d);
          const auto m = multiplierAfter(next - 1, ts, language);
          const auto parsed = Decimal::parse(w + "." + f);
          if (m && parsed) {
            out.push_back(Number{parsed->timesPowerOfTen(exponentOf(*m)).text(), index, std::nullopt, std::nullopt});
            i = next + 1;
          } else {
            out.push_back(makeNumber(w, f, index));
            i = next;
          }
          continue;
        }
      }
      // Beyond 30 characters the digits are kept as text, and a multiplier after them is not
      // applied to them.
      const auto parsed = d.size() > 30 ? std::nullopt : Decimal::parse(d);
      if (!parsed) {
        out.push_back(Number{withoutLeadingZeros(d), index, std::nullopt, std::nullopt});
        i = h + 1;
        continue;
      }
      Decimal value = *parsed;
      size_t j = h + 1;
      // Multipliers stack, so "3 hundra tusen" is 3 times 100 times 1000, or 300000.
      while (j < ts.size() && isWhitespaceOnly(ts[j - 1].separatorAfter) && ts[j].kind == Kind::Word) {
        const auto m = multiplier(ts[j].lower, language);
        if (!m) break;
        value = value.timesPowerOfTen(exponentOf(*m));
        ++j;
      }
      out.push_back(Number{value.text(), index, std::nullopt, std::nullopt});
      i = j;
      continue;
    }
    // A mixed token such as B12 or 3x4 gives one Number for each run of digits, all with the same
    // tokenIndex. The loop goes one step past the last character to close a run that ends the
    // token.
    bool hasNumeric = false;
    for (char32_t c : t.text) hasNumeric = hasNumeric || u::isNumeric(c);
    if (hasNumeric) {
      std::u32string run;
      for (size_t k = 0; k <= t.text.size(); ++k) {
        if (k < t.text.size() && u::isNumeric(t.text[k])) {
          run.push_back(t.text[k]);
        } else if (!run.empty()) {
          out.push_back(Number{withoutLeadingZeros(utf8(run)), index, std::nullopt, std::nullopt});
          run.clear();
        }
      }
      ++i;
      continue;
    }
    const auto spoken = internal::readSpokenNumber(i, ts, language);
    if (!spoken) {
      ++i;
      continue;
    }
    const auto& [value, e] = *spoken;
    // For "tre komma fem" the spoken part stops at komma, which is index e, and the fraction is
    // read from e + 1, giving 3,5.
    if (e + 1 < ts.size() && e >= 1 && isDecimalWord(ts[e].lower) && isWhitespaceOnly(ts[e - 1].separatorAfter) &&
        isWhitespaceOnly(ts[e].separatorAfter)) {
      if (const auto frac = fractionDigits(e + 1, ts, language)) {
        const auto& [f, next] = *frac;
        const std::string w = value.text();
        const auto m = multiplierAfter(next - 1, ts, language);
        const auto parsed = Decimal::parse(w + "." + f);
        if (m && parsed) {
          out.push_back(Number{parsed->timesPowerOfTen(exponentOf(*m)).text(), index, std::nullopt, std::nullopt});
          i = next + 1;
        } else {
          out.push_back(makeNumber(w, f, index));
          i = next;
        }
        continue;
      }
    }
    out.push_back(Number{value.text(), index, std::nullopt, std::nullopt});
    i = e;
  }
  return out;
}

// Rewrites a, whose indices point into ts, towards the forms that occur in b; b itself is only
// read.
std::vector<AlignedNumber> alignNumbers(const std::vector<Number>& a, const std::vector<Token>& ts,
                                        const std::vector<Number>& b) {
  // b is divided by whether whole is set, the mark that makeNumber leaves on decimals, so a
  // decimal in b does not count as a plain number.
  std::unordered_set<std::string> decimalForms;
  std::unordered_set<std::string> plainDigits;
  for (const Number& n : b) {
    if (n.whole) {
      decimalForms.insert(*n.whole + "," + n.fraction.value_or(""));
    } else {
      plainDigits.insert(n.digits);
    }
  }
  std::vector<AlignedNumber> out;
  size_t k = 0;
  while (k < a.size()) {
    const Number& n = a[k];
    if (n.whole && n.fraction && decimalForms.count(n.digits) == 0 && plainDigits.count(*n.whole) > 0 &&
        plainDigits.count(withoutLeadingZeros(*n.fraction)) == 0) {
      out.push_back({*n.whole, n.tokenIndex});
      out.push_back({withoutLeadingZeros(*n.fraction), n.tokenIndex});
      ++k;
      continue;
    }
    // Two neighbouring plain numbers become one decimal if b has that decimal: 14 and 30 turn into
    // 14,30. Their first tokens must be one apart, or two apart with a joiner such as och between
    // them. The joined number keeps the first index, and both entries are consumed.
    if (!n.whole && k + 1 < a.size() && !a[k + 1].whole) {
      const int next = a[k + 1].tokenIndex;
      const bool adjacent =
          next == n.tokenIndex + 1 || (next == n.tokenIndex + 2 && static_cast<size_t>(n.tokenIndex + 1) < ts.size() &&
                                       internal::isNumberJoiner(ts[static_cast<size_t>(n.tokenIndex + 1)].lower));
      const std::string joined = n.digits + "," + a[k + 1].digits;
      if (adjacent && decimalForms.count(joined) > 0) {
        out.push_back({joined, n.tokenIndex});
        k += 2;
        continue;
      }
    }
    out.push_back({n.digits, n.tokenIndex});
    ++k;
  }
  return out;
}

}  // namespace dorvu::text::FactGuard
