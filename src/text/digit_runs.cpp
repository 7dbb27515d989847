/*
 * Finds digit runs of four or more digits in a text and decides whether a rewritten text still
 * states the same numbers as its source. A scan over user-perceived characters yields the runs,
 * and comparison then works on their bare digits, so spacing and dashes inside a number do not
 * matter. Runs without a direct counterpart may be explained by a country prefix, a list of years,
 * a date written out or number words. For number words, each word is split into morphemes, which
 * are both summed to a value and joined as digit groups, and the results form a set of candidate
 * strings. The helpers keep no state between calls beyond constant tables and one break iterator
 * per thread.
 */
#include "text/digit_runs.h"

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "text/fact_guard.h"
#include "text/internal/unicode.h"

namespace dorvu::text::DigitRuns {
namespace {

namespace u = unicode;

enum class MorphemeKind { Number, Hundred, Thousand, Million, Joiner };
// value has meaning only for Number; scale words and joiners carry 0 and are told apart by kind.
struct Morpheme {
  MorphemeKind kind;
  int value = 0;
  bool operator==(const Morpheme&) const = default;
};
using Morphemes = std::vector<Morpheme>;
using MorphemeTable = std::unordered_map<std::u32string, Morpheme>;

// Tabs and line breaks are left out, so a digit run never continues across a line.
bool isSpaceLike(char32_t c) { return c == U' ' || c == 0xA0 || c == 0x202F || c == 0x2009; }
bool isDash(char32_t c) { return c == U'-' || c == 0x2010 || c == 0x2011 || c == 0x2013; }
bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The text as user-perceived characters: a digit that carries a combining mark is no digit, and a
// letter whose accent is written apart is still a letter before a number.
class Characters {
 public:
  explicit Characters(std::u32string_view t) : m_text(t) {
    const std::u16string t16 = u::toUtf16(t);
    // One extra slot holds the end of the text, because the iterator also reports the end as a
    // break.
    std::vector<size_t> at16(t16.size() + 1, 0);  // code point index of each UTF-16 position
    for (size_t i = 0, k = 0; i < t16.size(); ++k) {
      at16[i] = k;
      i += (t16[i] >= 0xD800 && t16[i] <= 0xDBFF && i + 1 < t16.size()) ? 2 : 1;
      // The next turn overwrites this, except after the last code point, where it maps the end of
      // the text. The slot of a low surrogate stays 0, which is harmless because a character break
      // does not fall inside a pair.
      at16[i] = k + 1;
    }
    // Making a break iterator costs more than most texts take to walk; one per thread is kept.
    thread_local const std::unique_ptr<icu::BreakIterator> it = [] {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::BreakIterator> made(
          icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
      return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    // The iterator reads from this string during the walk below, so the string has to outlive the
    // loop. The shared iterator gets its text anew for each object before a break is read.
    const icu::UnicodeString u16(t16.data(), static_cast<int32_t>(t16.size()));
    // Without an iterator every code point counts as a character of its own, and the end is still
    // recorded as the last entry.
    if (!it) {
      for (size_t k = 0; k <= t.size(); ++k) m_starts.push_back(k);
      return;
    }
    it->setText(u16);
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
      m_starts.push_back(at16[static_cast<size_t>(b)]);
    if (m_starts.empty() || m_starts.back() != t.size()) m_starts.push_back(t.size());
  }

  // m_starts holds one entry more than there are characters. Even an empty text has the entry 0,
  // so the subtraction cannot wrap.
  size_t count() const { return m_starts.size() - 1; }
  // k may equal count(), which gives the end of the text; a run that reaches the end depends on
  // this.
  size_t position(size_t k) const { return m_starts[k]; }
  // Whether character k is exactly the one code point for which `is` holds.
  template <typename Pred>
  bool single(size_t k, Pred is) const {
    return k < count() && m_starts[k + 1] - m_starts[k] == 1 && is(m_text[m_starts[k]]);
  }
  // An index past the end gives false instead of reading outside the text, so the rules below can
  // look ahead without testing bounds themselves.
  bool digit(size_t k) const { return single(k, isDigit); }
  // Only the first code point is looked at, so a letter followed by a combining accent counts,
  // unlike a digit, which must stand alone.
  bool letter(size_t k) const { return k < count() && u::isLetter(m_text[m_starts[k]]); }
  bool is(size_t k, char32_t c) const {
    return single(k, [c](char32_t x) { return x == c; });
  }

 private:
  std::u32string_view m_text;
  std::vector<size_t> m_starts;
};

// Number of characters between two digit groups of the same run, or nothing when the run ends at
// e. The separator counts only if a digit follows it, so a run never ends in a separator.
std::optional<size_t> separatorLength(size_t e, const Characters& t) {
  if (e >= t.count()) return std::nullopt;
  if ((t.single(e, isSpaceLike) || t.single(e, isDash)) && t.digit(e + 1)) return 1;
  // A dash with a space on both sides, as in "2024 - 2025", is consumed as three characters and
  // later splits the run into two parts.
  if (t.single(e, isSpaceLike) && t.single(e + 1, isDash) && t.single(e + 2, isSpaceLike) && t.digit(e + 3)) return 3;
  // A comma or period joins only when exactly three digits follow. "1,234" becomes 1234, while in
  // "1,23" and "1,2345" the run stops at the comma.
  if ((t.is(e, U',') || t.is(e, U'.')) && t.digit(e + 1) && t.digit(e + 2) && t.digit(e + 3) && !t.digit(e + 4)) {
    return 1;
  }
  return std::nullopt;
}

bool isBlockingMark(const Characters& t, size_t k) {
  return t.letter(k) || t.is(k, U'@') || t.is(k, U'_') || t.is(k, U'/') || t.is(k, U'\\');
}

// True when the digits belong to something larger on their left: a word, an address or path, a
// decimal or time such as "12:3045", or a code such as "A-1234". The caller then drops the whole
// run.
bool blockedBefore(size_t start, const Characters& t) {
  if (start == 0) return false;
  const size_t k = start - 1;
  if (isBlockingMark(t, k)) return true;
  if ((t.is(k, U',') || t.is(k, U'.') || t.is(k, U':')) && k >= 1 && t.digit(k - 1)) return true;
  if (t.single(k, isDash) && k >= 1 && t.letter(k - 1)) return true;
  return false;
}

// Mirror of blockedBefore for the right side. In "1234.56" the period does not join the groups,
// yet a digit follows it, so 1234 is not reported as a number of its own.
bool blockedAfter(size_t end, const Characters& t) {
  if (end >= t.count()) return false;
  if (isBlockingMark(t, end)) return true;
  if (t.single(end, isDash) && t.letter(end + 1)) return true;
  if ((t.is(end, U',') || t.is(end, U'.') || t.is(end, U':')) && t.digit(end + 1)) return true;
  return false;
}

// The returned reference points to a static table and stays valid for later calls. Codes are
// compared exactly, and a code not listed gets the merged table.
const MorphemeTable& morphemeTable(std::string_view language) {
  auto make = [](std::vector<std::pair<std::u32string, int>> numbers, std::vector<std::u32string> hundreds,
                 std::vector<std::u32string> thousands, std::vector<std::u32string> millions, std::u32string joiner) {
    MorphemeTable t;
    for (auto& [w, v] : numbers) t.emplace(w, Morpheme{MorphemeKind::Number, v});
    for (auto& w : hundreds) t.emplace(w, Morpheme{MorphemeKind::Hundred, 0});
    for (auto& w : thousands) t.emplace(w, Morpheme{MorphemeKind::Thousand, 0});
    for (auto& w : millions) t.emplace(w, Morpheme{MorphemeKind::Million, 0});
    t.emplace(joiner, Morpheme{MorphemeKind::Joiner, 0});
    return t;
  };
  static const MorphemeTable sv =
      make({{U"noll", 0},     {U"ett", 1},     {U"en", 1},       {U"två", 2},      {U"tre", 3},     {U"fyra", 4},
            {U"fem", 5},      {U"sex", 6},     {U"sju", 7},      {U"åtta", 8},     {U"nio", 9},     {U"tio", 10},
            {U"elva", 11},    {U"tolv", 12},   {U"tretton", 13}, {U"fjorton", 14}, {U"femton", 15}, {U"sexton", 16},
            {U"sjutton", 17}, {U"arton", 18},  {U"aderton", 18}, {U"nitton", 19},  {U"tjugo", 20},  {U"trettio", 30},
            {U"fyrtio", 40},  {U"femtio", 50}, {U"sextio", 60},  {U"sjuttio", 70}, {U"åttio", 80},  {U"nittio", 90}},
           {U"hundra"}, {U"tusen"}, {U"miljon", U"miljoner"}, U"och");
  static const MorphemeTable no =
      make({{U"null", 0},     {U"en", 1},      {U"ett", 1},      {U"et", 1},      {U"ein", 1},     {U"to", 2},
            {U"tre", 3},      {U"fire", 4},    {U"fem", 5},      {U"seks", 6},    {U"sju", 7},     {U"syv", 7},
            {U"åtte", 8},     {U"ni", 9},      {U"ti", 10},      {U"elleve", 11}, {U"tolv", 12},   {U"tretten", 13},
            {U"fjorten", 14}, {U"femten", 15}, {U"seksten", 16}, {U"sytten", 17}, {U"atten", 18},  {U"nitten", 19},
            {U"tjue", 20},    {U"tretti", 30}, {U"førti", 40},   {U"femti", 50},  {U"seksti", 60}, {U"sytti", 70},
            {U"åtti", 80},    {U"nitti", 90}},
           {U"hundre"}, {U"tusen"}, {U"million", U"millioner"}, U"og");
  static const MorphemeTable en = make(
      {{U"zero", 0},     {U"oh", 0},         {U"one", 1},       {U"a", 1},         {U"two", 2},       {U"three", 3},
       {U"four", 4},     {U"five", 5},       {U"six", 6},       {U"seven", 7},     {U"eight", 8},     {U"nine", 9},
       {U"ten", 10},     {U"eleven", 11},    {U"twelve", 12},   {U"thirteen", 13}, {U"fourteen", 14}, {U"fifteen", 15},
       {U"sixteen", 16}, {U"seventeen", 17}, {U"eighteen", 18}, {U"nineteen", 19}, {U"twenty", 20},   {U"thirty", 30},
       {U"forty", 40},   {U"fifty", 50},     {U"sixty", 60},    {U"seventy", 70},  {U"eighty", 80},   {U"ninety", 90}},
      {U"hundred"}, {U"thousand"}, {U"million", U"millions"}, U"and");
  // This has to stay below the three tables, since its initializer reads them.
  static const MorphemeTable merged = [] {
    MorphemeTable t = sv;
    t.insert(no.begin(), no.end());  // insert keeps an existing Swedish entry
    t.insert(en.begin(), en.end());
    return t;
  }();
  if (language == "sv") return sv;
  if (language == "no" || language == "nb" || language == "nn") return no;
  if (language == "en") return en;
  return merged;
}

// Splits w from position a into number and scale words, or gives nothing if some letters are left
// over. In memo an empty outer optional means the position has not been tried, and an empty inner
// one means it was tried and cannot be split.
std::optional<Morphemes> segment(const std::u32string& w, size_t a,
                                 std::vector<std::optional<std::optional<Morphemes>>>& memo,
                                 const MorphemeTable& table) {
  if (a == w.size()) return Morphemes{};
  if (memo[a]) return *memo[a];
  std::optional<Morphemes> result;
  // The longest piece is tried first, with shorter ones as a fallback when the rest does not
  // split. Nine is the length of the longest table words, such as "seventeen" and "millioner", so
  // a longer entry needs a higher limit. The lower bound of 2 keeps the one-letter "a" from
  // matching inside a word.
  for (size_t len = std::min<size_t>(9, w.size() - a); len >= 2; --len) {
    const auto it = table.find(w.substr(a, len));
    // Joiners count only as words of their own, so a compound is never split at an "och" or "and"
    // inside it.
    if (it == table.end() || it->second.kind == MorphemeKind::Joiner) continue;
    if (auto rest = segment(w, a + len, memo, table)) {
      Morphemes m{it->second};
      m.insert(m.end(), rest->begin(), rest->end());
      result = m;
      break;
    }
  }
  memo[a] = result;
  return result;
}

// Whole words are looked up first, which is how joiners and "a" get through although segment
// refuses them. "tjugofem" is not in the table and is split into 20 and 5.
std::optional<Morphemes> morphemesOf(const std::u32string& w, const MorphemeTable& table) {
  if (const auto it = table.find(w); it != table.end()) return Morphemes{it->second};
  // The length limit bounds the recursion and the substring lookups for long letter sequences.
  if (w.size() > 40 || w.empty()) return std::nullopt;
  std::vector<std::optional<std::optional<Morphemes>>> memo(w.size() + 1);
  return segment(w, 0, memo, table);
}

// The 128-bit type is needed for the step before the check: a value just under this limit times
// 1000000 would not fit in 64 bits.
constexpr unsigned __int128 kValueLimit = 999999999999999ULL;

// Reads the morphemes as one amount. current collects the part below the next thousand or million,
// and total holds what is finished: "two hundred thousand five" goes 2, 200, total 200000, then 5,
// giving 200005. Plain numbers in sequence are added, so 20 and 5 give 25. Nothing is returned
// above the limit.
std::optional<uint64_t> valueOf(const Morphemes& ms) {
  unsigned __int128 total = 0;
  unsigned __int128 current = 0;
  for (const Morpheme& m : ms) {
    switch (m.kind) {
      case MorphemeKind::Number: current += static_cast<unsigned>(m.value); break;
      // A scale word with nothing before it counts as one of its kind, so a bare "hundra" is 100.
      case MorphemeKind::Hundred: current = std::max<unsigned __int128>(current, 1) * 100; break;
      case MorphemeKind::Thousand:
        total += std::max<unsigned __int128>(current, 1) * 1000;
        current = 0;
        break;
      case MorphemeKind::Million:
        total += std::max<unsigned __int128>(current, 1) * 1000000;
        current = 0;
        break;
      case MorphemeKind::Joiner: break;
    }
    if (current > kValueLimit || total > kValueLimit) return std::nullopt;
  }
  // Both terms are within the limit here, so the sum fits in 64 bits.
  return static_cast<uint64_t>(total + current);
}

// The digit groups one word stands for when read as written digits. A word with a scale in it is a
// single amount; otherwise a ten and a following unit merge, so "nittonåttiofyra" (19, 80, 4)
// gives 19 and 84, which join to 1984.
std::optional<std::vector<uint64_t>> groupsOf(const Morphemes& ms) {
  for (const Morpheme& m : ms) {
    if (m.kind != MorphemeKind::Number) {
      const auto v = valueOf(ms);
      if (!v) return std::nullopt;
      return std::vector<uint64_t>{*v};
    }
  }
  std::vector<uint64_t> groups;
  for (size_t i = 0; i < ms.size(); ++i) {
    const int v = ms[i].value;
    if (v >= 20 && v <= 90 && v % 10 == 0 && i + 1 < ms.size() && ms[i + 1].value >= 1 && ms[i + 1].value <= 9) {
      groups.push_back(static_cast<uint64_t>(v + ms[i + 1].value));
      ++i;
    } else {
      groups.push_back(static_cast<uint64_t>(v));
    }
  }
  return groups;
}

// One way to write the words read so far as a digit string. endsInTens marks that the last word
// was an English tens word, whose final zero a following unit may replace.
struct Joined {
  std::string text;
  bool endsInTens = false;
  bool operator==(const Joined&) const = default;
};

// Appends the groups of the next word to each reading. After "twenty", the word "five" gives both
// "25" and "205", since the speech alone does not tell which was meant. An empty list of readings
// stays empty, which callers use to switch joining off.
std::vector<Joined> extend(const std::vector<Joined>& readings, const std::vector<uint64_t>& groups, bool tensWord) {
  std::vector<Joined> out;
  auto add = [&](Joined j) {
    // Readings can double with each tens and unit pair, so their number is capped. Duplicates are
    // dropped below.
    if (out.size() >= 8) return;
    for (const auto& o : out) {
      if (o == j) return;
    }
    out.push_back(std::move(j));
  };
  std::string all;
  for (uint64_t g : groups) all += std::to_string(g);
  for (const Joined& r : readings) {
    if (r.endsInTens && !groups.empty() && groups[0] >= 1 && groups[0] <= 9 && !r.text.empty()) {
      std::string text = r.text.substr(0, r.text.size() - 1) + std::to_string(groups[0]);
      for (size_t k = 1; k < groups.size(); ++k) text += std::to_string(groups[k]);
      add({text, false});
    }
    add({r.text + all, tensWord});
  }
  return out;
}

bool isJoinerWord(std::u32string_view w) { return w == U"och" || w == U"og" || w == U"and"; }

bool hasNumeric(std::u32string_view w) {
  for (char32_t c : w) {
    if (u::isNumeric(c)) return true;
  }
  return false;
}

struct ClauseWord {
  std::u32string text;
  std::optional<Morphemes> morphemes;
};

// True also for words written with digits, which have no morphemes of their own.
bool isNumberWordIn(const ClauseWord& w) {
  return (w.morphemes && !w.morphemes->empty() && !isJoinerWord(w.text)) || hasNumeric(w.text);
}

// True when word i opens with a scale that multiplies the word before it. In "5 tusen" the word
// "tusen" must not start a reading of its own, or 1000 would become a candidate.
bool continuesNumber(size_t i, const std::vector<ClauseWord>& words) {
  if (i == 0 || !words[i].morphemes || words[i].morphemes->empty()) return false;
  const MorphemeKind first = words[i].morphemes->front().kind;
  if (first != MorphemeKind::Hundred && first != MorphemeKind::Thousand && first != MorphemeKind::Million) return false;
  const ClauseWord& prev = words[i - 1];
  if (!isNumberWordIn(prev)) return false;
  // A word of numeric characters continues the number unless it consists of zeros only; a zero
  // leaves nothing for the scale to multiply.
  bool allNumeric = !prev.text.empty();
  for (char32_t c : prev.text) allNumeric = allNumeric && u::isNumeric(c);
  if (allNumeric) {
    for (char32_t c : prev.text) {
      if (c != U'0') return true;
    }
    return false;
  }
  if (prev.morphemes && !prev.morphemes->empty() && prev.morphemes->back().kind == MorphemeKind::Number) {
    return prev.morphemes->back().value != 0;
  }
  return true;
}

bool isSingle(const std::optional<Morphemes>& m, MorphemeKind kind) {
  return m && m->size() == 1 && m->front().kind == kind;
}

// Adds the amounts spoken with a half. "en halv miljon" and "half a million" give 500000, and "två
// och en halv miljon" gives 2500000.
void halfValues(const std::vector<ClauseWord>& words, std::set<std::string>& out) {
  auto isArticle = [](std::u32string_view w) {
    return w == U"en" || w == U"ett" || w == U"et" || w == U"ei" || w == U"a";
  };
  // Gives 0 both past the end of the clause and when word k is not exactly a thousand or a
  // million, so callers need only test for a positive value.
  auto scaleOf = [&](size_t k) -> uint64_t {
    if (k >= words.size()) return 0;
    if (isSingle(words[k].morphemes, MorphemeKind::Thousand)) return 1000;
    if (isSingle(words[k].morphemes, MorphemeKind::Million)) return 1000000;
    return 0;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const auto& w = words[i].text;
    if (w != U"halv" && w != U"halva" && w != U"half") continue;
    // When a number and a joiner come before the article, the half belongs to that number. In "två
    // och en halv miljon" a plain 500000 must not be offered.
    bool allowed = !(i >= 3 && isJoinerWord(words[i - 2].text) && isNumberWordIn(words[i - 3]));
    if (i >= 1 && isArticle(words[i - 1].text) && allowed && scaleOf(i + 1) > 0) {
      out.insert(std::to_string(scaleOf(i + 1) / 2));
    }
    if (i + 1 < words.size() && words[i + 1].text == U"a" && scaleOf(i + 2) > 0)
      out.insert(std::to_string(scaleOf(i + 2) / 2));
    const uint64_t v = scaleOf(i + 1);
    if (i >= 3 && isArticle(words[i - 1].text) && isJoinerWord(words[i - 2].text) && v > 0) {
      Morphemes list;
      // Walks back over at most six words and offers every length of the number before the joiner:
      // "tjugo två och en halv miljon" gives 2500000 and then 22500000. j is signed because it can
      // drop below 0.
      for (long j = static_cast<long>(i) - 3; j >= std::max<long>(0, static_cast<long>(i) - 8); --j) {
        const ClauseWord& cw = words[static_cast<size_t>(j)];
        if (!cw.morphemes || cw.morphemes->empty() || isJoinerWord(cw.text)) break;
        list.insert(list.begin(), cw.morphemes->begin(), cw.morphemes->end());
        const auto value = valueOf(list);
        if (!value || *value > 999) break;
        out.insert(std::to_string(*value * v + v / 2));
      }
    }
  }
}

// Adds the numbers FactGuard finds. Entries with a comma are left out because runs hold digits
// only and could not equal them. Codes other than the three listed are read in all three
// languages.
void addWrittenNumbers(std::u32string_view text, std::string_view language, std::set<std::string>& out) {
  const auto ts = FactGuard::tokens(text);
  auto addFor = [&](std::string_view lang) {
    for (const auto& n : FactGuard::numbers(ts, lang)) {
      if (n.digits.find(',') == std::string::npos) out.insert(n.digits);
    }
  };
  if (language == "sv" || language == "no" || language == "en") {
    addFor(language);
  } else {
    for (std::string_view lang : {"sv", "no", "en"}) addFor(lang);
  }
}

// Handles years that stand side by side. "1999 2000" scans as the single run 19992000, while "1999
// and 2000" in the other text scans as two runs. Gives the years when the other text has them as
// consecutive runs in the same order, with only a listed joiner between them.
std::optional<std::vector<std::string>> yearList(const Run& run, std::u32string_view source,
                                                 const std::vector<Run>& otherRuns, std::u32string_view other) {
  if (run.parts.size() != 1) return std::nullopt;
  std::vector<std::string> groups;
  std::u32string current;
  // The loop goes one step past the last character so that the final group is stored too.
  for (size_t i = run.start; i <= run.end; ++i) {
    if (i < run.end && u::isNumeric(source[i])) {
      current.push_back(source[i]);
    } else if (!current.empty()) {
      groups.push_back(u::toUtf8(current));
      current.clear();
    }
  }
  if (groups.size() < 2 || otherRuns.size() < groups.size()) return std::nullopt;
  for (const auto& g : groups) {
    // Comparing as strings orders the years correctly because the length was checked to be four
    // first.
    if (g.size() != 4 || g < "1900" || g > "2099") return std::nullopt;
  }
  static const std::unordered_set<std::u32string> joiners = {U",",  U";",     U"&",     U"och", U"and",
                                                             U"og", U", och", U", and", U", og"};
  for (size_t i = 0; i + groups.size() <= otherRuns.size(); ++i) {
    bool fits = true;
    for (size_t k = 0; k < groups.size() && fits; ++k) {
      fits = otherRuns[i + k].digits == groups[k];
      if (fits && k > 0) {
        std::u32string between =
            u::lower(other.substr(otherRuns[i + k - 1].end, otherRuns[i + k].start - otherRuns[i + k - 1].end));
        while (!between.empty() && (isSpaceLike(between.back()) || between.back() == U'\t')) between.pop_back();
        size_t lead = 0;
        while (lead < between.size() && (isSpaceLike(between[lead]) || between[lead] == U'\t')) ++lead;
        // Only surrounding blanks and tabs were trimmed. Runs with a line break or other words
        // between them do not form a list, nor do runs with blanks alone.
        fits = joiners.count(between.substr(lead)) > 0;
      }
    }
    if (fits) return groups;
  }
  return std::nullopt;
}

// A pattern that does not compile or a search that fails counts as no match. Pattern and input are
// declared before the matcher because the matcher refers to both while it runs.
bool searchIgnoringCase(const std::u16string& pattern, std::u32string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError pe;
  std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
      icu::UnicodeString(pattern.data(), static_cast<int32_t>(pattern.size())), UREGEX_CASE_INSENSITIVE, pe, status));
  if (U_FAILURE(status)) return false;
  const std::u16string t16 = u::toUtf16(text);
  const icu::UnicodeString input(t16.data(), static_cast<int32_t>(t16.size()));
  std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
  if (U_FAILURE(status)) return false;
  return m->find(status) && U_SUCCESS(status);
}

// Looks for a date of the form 2024-03-05 written with a month name, such as "5 mars 2024", "5th
// of March, 2024" or "March 5, 2024". Returns the year, since that is the piece the scan of the
// other text sees as a four-digit run.
std::optional<std::string> dateWrittenOut(const std::vector<std::string>& parts, std::u32string_view other) {
  if (parts.size() != 3 || parts[0].size() != 4 || parts[1].size() != 2 || parts[2].size() != 2) return std::nullopt;
  const int month = std::stoi(parts[1]);
  const int day = std::stoi(parts[2]);
  // The month is used as an array index below, so this range check has to come first.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  static const std::array<const char16_t*, 12> names = {u"januari|januar|january|jan",
                                                        u"februari|februar|february|feb",
                                                        u"mars|march|mar",
                                                        u"april|apr",
                                                        u"maj|mai|may",
                                                        u"juni|june|jun",
                                                        u"juli|july|jul",
                                                        u"augusti|august|aug",
                                                        u"september|sept|sep",
                                                        u"oktober|october|okt|oct",
                                                        u"november|nov",
                                                        u"december|desember|dec|des"};
  const std::u16string m = names[static_cast<size_t>(month - 1)];
  std::u16string d = u"0?";
  for (char c : std::to_string(day)) d.push_back(static_cast<char16_t>(c));
  d += u"(?:st|nd|rd|th|:e|:a|e)?\\.?";
  std::u16string y;
  for (char c : parts[0]) y.push_back(static_cast<char16_t>(c));
  // The digit lookarounds keep day 5 from matching inside "15 mars 2024" and the year from
  // matching the start of a longer number.
  const std::u16string first = u"(?<![0-9])" + d + u"\\s+(?:of\\s+)?(?:" + m + u")\\.?,?\\s+" + y + u"(?![0-9])";
  const std::u16string second = u"(?<![\\p{L}])(?:" + m + u")\\.?\\s+" + d + u",?\\s+" + y + u"(?![0-9])";
  if (searchIgnoringCase(first, other) || searchIgnoringCase(second, other)) return parts[0];
  return std::nullopt;
}

// Relies on the runs being in text order and not overlapping, as runs() returns them. All shared
// runs get the same letters, so no digit of them remains in the result.
std::string replaceRuns(std::u32string_view t, const std::vector<Run>& rs, const std::set<std::string>& shared) {
  std::u32string out;
  size_t at = 0;
  for (const Run& r : rs) {
    if (shared.count(r.digits) == 0) continue;
    out.append(t.substr(at, r.start - at));
    out += U"zzsifferzz";
    at = r.end;
  }
  out.append(t.substr(at));
  return u::toUtf8(out);
}

}  // namespace

// Start and end are code point positions in t, with end exclusive. digits holds the whole number
// and parts the same digits split at dashes: "070-123 45 67" gives 0701234567 with parts 070 and
// 1234567.
std::vector<Run> runs(std::u32string_view t) {
  std::vector<Run> out;
  const Characters chars(t);
  const size_t n = chars.count();
  size_t i = 0;
  while (i < n) {
    if (!chars.digit(i)) {
      ++i;
      continue;
    }
    Run run;
    run.parts.emplace_back();
    size_t e = i;
    while (true) {
      while (chars.digit(e)) {
        const char c = static_cast<char>(t[chars.position(e)]);
        run.digits.push_back(c);
        run.parts.back().push_back(c);
        ++e;
      }
      const auto len = separatorLength(e, chars);
      if (!len) break;
      bool dash = false;
      for (size_t k = e; k < e + *len; ++k) dash = dash || chars.single(k, isDash);
      if (dash) run.parts.emplace_back();
      e += *len;
    }
    // The context is tested only once the full extent is known, and a rejected run is skipped as a
    // whole rather than shortened. Runs under four digits are not reported, so callers never
    // compare them.
    if (!blockedBefore(i, chars) && !blockedAfter(e, chars) && run.digits.size() >= 4) {
      run.start = chars.position(i);
      run.end = chars.position(e);
      run.afterPlus = i > 0 && chars.is(i - 1, U'+');
      out.push_back(std::move(run));
    }
    // At least one digit was consumed, so the scan moves forward even when the run was rejected.
    i = e;
  }
  return out;
}

// National forms of a number written with a plus sign: digits 46701234567 after "+" give
// 0701234567, while codes 47 and 45 are dropped without adding a zero. At least six digits must
// follow the code.
std::vector<std::string> countryAlternatives(const std::string& digits, bool afterPlus) {
  std::vector<std::string> out;
  if (!afterPlus) return out;
  static const std::array<std::pair<std::string_view, std::string_view>, 5> prefixes = {
      std::pair<std::string_view, std::string_view>{"46", "0"}, {"358", "0"}, {"44", "0"}, {"47", ""}, {"45", ""}};
  for (const auto& [code, prefix] : prefixes) {
    if (digits.size() >= code.size() + 6 && digits.compare(0, code.size(), code) == 0) {
      out.push_back(std::string(prefix) + digits.substr(code.size()));
    }
  }
  return out;
}

// Runs count as shared when their digits are equal, so "0701234567" and "070-123 45 67" are both
// masked. A run that differs in a digit or a country prefix stays readable in both texts.
std::pair<std::string, std::string> maskSharedRuns(std::string_view source, std::string_view rewrite) {
  const std::u32string s = u::fromUtf8(source);
  const std::u32string r = u::fromUtf8(rewrite);
  const auto sr = runs(s);
  const auto rr = runs(r);
  std::set<std::string> sourceDigits;
  for (const auto& run : sr) sourceDigits.insert(run.digits);
  std::set<std::string> shared;
  for (const auto& run : rr) {
    if (sourceDigits.count(run.digits) > 0) shared.insert(run.digits);
  }
  // With nothing shared, the original bytes are returned without passing through the conversion.
  if (shared.empty()) return {std::string(source), std::string(rewrite)};
  return {replaceRuns(s, sr, shared), replaceRuns(r, rr, shared)};
}

// Digit strings that the number words of text can stand for. "nineteen eighty four" offers 19,
// 1980, 1984 and 19804 as joined digits and 99 and 103 as sums; extra candidates do no harm as
// long as the caller only looks up a number it already has. maxLength limits the joined readings
// to the length that can still match.
std::set<std::string> spokenCandidates(std::u32string_view text, std::string_view language, size_t maxLength) {
  std::set<std::string> out;
  addWrittenNumbers(text, language, out);
  const MorphemeTable& table = morphemeTable(language);
  const std::u32string lowered = u::lower(text);
  size_t clauseStart = 0;
  // Going to size() inclusive closes the last clause when no mark ends it. Number words are never
  // joined across these marks.
  for (size_t i = 0; i <= lowered.size(); ++i) {
    if (i < lowered.size() && lowered[i] != U'.' && lowered[i] != U',' && lowered[i] != U'?' && lowered[i] != U'\n')
      continue;
    const std::u32string_view clause = std::u32string_view(lowered).substr(clauseStart, i - clauseStart);
    clauseStart = i + 1;
    std::vector<ClauseWord> words;
    std::u32string current;
    for (size_t k = 0; k <= clause.size(); ++k) {
      if (k < clause.size() && u::isLetterOrNumber(clause[k])) {
        current.push_back(clause[k]);
      } else if (!current.empty()) {
        words.push_back(ClauseWord{current, morphemesOf(current, table)});
        current.clear();
      }
    }
    for (size_t k = 0; k < words.size(); ++k) {
      // Every number word may start a reading, so a number later in a sequence is found by itself
      // too.
      if (!words[k].morphemes || words[k].morphemes->empty() || isJoinerWord(words[k].text) ||
          continuesNumber(k, words)) {
        continue;
      }
      Morphemes gathered;
      std::vector<Joined> readings{Joined{}};
      for (size_t p = k; p < words.size() && p < k + 12; ++p) {
        const ClauseWord& w = words[p];
        if (!w.morphemes || w.morphemes->empty()) break;
        gathered.insert(gathered.end(), w.morphemes->begin(), w.morphemes->end());
        if (isJoinerWord(w.text) && w.morphemes->size() == 1 && w.morphemes->front().kind == MorphemeKind::Joiner) {
          // A reading cannot start with a joiner, so p is greater than k here and a previous word
          // exists.
          const ClauseWord& prev = words[p - 1];
          const bool hasNext = p + 1 < words.size() && words[p + 1].morphemes && !words[p + 1].morphemes->empty();
          bool allowed = false;
          if (p > k && hasNext && prev.morphemes && !prev.morphemes->empty()) {
            const Morpheme last = prev.morphemes->back();
            const Morpheme next = words[p + 1].morphemes->front();
            // A joiner continues a number after a scale, as in "hundred and five", or between a
            // unit and a ten, as in "five and twenty". In "five and six" it separates two numbers,
            // and the reading stops.
            allowed =
                last.kind == MorphemeKind::Hundred || last.kind == MorphemeKind::Thousand ||
                last.kind == MorphemeKind::Million ||
                (last.kind == MorphemeKind::Number && last.value >= 1 && last.value <= 9 &&
                 next.kind == MorphemeKind::Number && next.value >= 20 && next.value <= 90 && next.value % 10 == 0);
          }
          if (!allowed) break;
          // From here on the words form one amount, so joining digits no longer applies. The empty
          // list stays empty for the rest of this reading, and only sums are added.
          readings.clear();
          continue;
        }
        // In "two thousand" the scale multiplies. Without clearing, the joined digits would offer
        // 21000 beside the correct 2000.
        if (p > k && continuesNumber(p, words)) readings.clear();
        const auto groups = groupsOf(*w.morphemes);
        if (!groups) break;
        const auto value = valueOf(gathered);
        if (!value) break;
        // Only English tens words are listed. For "tjugo fem" in two words, 25 comes from the sum
        // instead.
        static const std::unordered_set<std::u32string> tens = {U"twenty", U"thirty",  U"forty",  U"fifty",
                                                                U"sixty",  U"seventy", U"eighty", U"ninety"};
        std::vector<Joined> kept;
        for (auto& j : extend(readings, *groups, tens.count(w.text) > 0)) {
          if (j.text.size() <= maxLength) kept.push_back(std::move(j));
        }
        const std::string valueText = std::to_string(*value);
        if (!kept.empty()) {
          out.insert(valueText);
          for (const auto& j : kept) out.insert(j.text);
        } else {
          // The sum never shrinks as words are added, so once it is too long no further word can
          // help.
          if (valueText.size() > maxLength) break;
          out.insert(valueText);
        }
        readings = std::move(kept);
      }
    }
    halfValues(words, out);
  }
  return out;
}

// Checks both directions: first that each source run is found again in the rewrite, then that each
// new run in the rewrite is explained by the source. With allowDropped a source run may disappear,
// but not come back in part.
bool sameNumbers(std::string_view sourceText, std::string_view rewriteText, std::string_view language,
                 bool allowDropped) {
  const std::u32string s = u::fromUtf8(sourceText);
  const std::u32string r = u::fromUtf8(rewriteText);
  const auto sr = runs(s);
  const auto rr = runs(r);
  if (sr.empty() && rr.empty()) return true;
  std::set<std::string> sourceDigits;
  std::set<std::string> rewriteDigits;
  std::set<std::string> rewriteAlternatives;
  for (const auto& run : sr) sourceDigits.insert(run.digits);
  for (const auto& run : rr) {
    rewriteDigits.insert(run.digits);
    // Alternatives are made for rewrite runs only. The rewrite may therefore write 0701234567 as
    // +46701234567, while the reverse change is not matched by this rule.
    for (auto& alt : countryAlternatives(run.digits, run.afterPlus)) rewriteAlternatives.insert(alt);
  }
  std::set<std::string> extras;
  std::vector<std::string> unmatched;
  std::optional<std::set<std::string>> written;
  for (const Run& run : sr) {
    if (rewriteDigits.count(run.digits) > 0 || rewriteAlternatives.count(run.digits) > 0) continue;
    if (const auto years = yearList(run, s, rr, r)) {
      // The years also occur as runs of their own in the rewrite, and recording them lets the
      // second loop accept them.
      extras.insert(years->begin(), years->end());
      continue;
    }
    if (const auto year = dateWrittenOut(run.parts, r)) {
      extras.insert(*year);
      continue;
    }
    if (allowDropped) {
      unmatched.push_back(run.digits);
      continue;
    }
    if (!written) {
      // Read from the rewrite at most once, and only when a source run has no simpler match.
      written.emplace();
      addWrittenNumbers(r, language, *written);
    }
    if (written->count(run.digits) == 0) return false;
  }
  // Has to be known before the spoken candidates are built, because one set built with this length
  // serves all remaining runs.
  size_t longest = 0;
  for (const auto& run : rr) {
    if (sourceDigits.count(run.digits) == 0) longest = std::max(longest, run.digits.size());
  }
  std::optional<std::set<std::string>> spoken;
  for (const Run& run : rr) {
    if (sourceDigits.count(run.digits) > 0 || extras.count(run.digits) > 0) continue;
    bool alternative = false;
    for (const auto& alt : countryAlternatives(run.digits, run.afterPlus))
      alternative = alternative || sourceDigits.count(alt) > 0;
    if (alternative) continue;
    if (allowDropped) {
      for (const auto& missing : unmatched) {
        // A new run contained in a missing source run is a shortened number, not a dropped one:
        // 1234567 is refused when 0701234567 is gone.
        if (missing.find(run.digits) != std::string::npos) return false;
      }
    }
    if (!spoken) spoken = spokenCandidates(s, language, longest);
    if (spoken->count(run.digits) > 0) continue;
    // A run with one dash may be a range or pair whose halves were spoken separately, so "1990-95"
    // passes when both 1990 and 95 are candidates. A two-digit part with a leading zero may match
    // without it, "05" as 5.
    if (run.parts.size() != 2) return false;
    for (const auto& part : run.parts) {
      const bool ok =
          spoken->count(part) > 0 || (part.size() == 2 && part[0] == '0' && spoken->count(part.substr(1)) > 0);
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace dorvu::text::DigitRuns
