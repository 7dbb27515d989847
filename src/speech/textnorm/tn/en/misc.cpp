// Symbol words, ranges, Roman numerals, equations, abbreviations, clock times, serial codes and
// street addresses.
#include <array>
#include <map>

#include "speech/textnorm/tn/en/rules.h"

namespace sonvexa::textnorm::tn::en {

namespace word {
// Speaks a single token that holds a known symbol or mixes letters with digits. Each run of
// letters is kept, each run of digits is spelled, and each symbol is replaced by its word, so
// "R&D" gives "R and D".
Opt parse(std::string_view text) {
  const std::string_view s = trim(text);
  if (s.empty() || has_white_space(s)) return std::nullopt;
  if (ascii_lower(s) == "and/or") return std::nullopt;
  // Keyed by code point, because signs such as the euro take several bytes in UTF-8 and have to be
  // decoded before the lookup.
  static const std::map<char32_t, std::string_view> kSymbols = {{U'#', "hash"},       {U'$', "dollar"},
                                                                {U'%', "percent"},    {U'&', "and"},
                                                                {U'*', "asterisk"},   {U'+', "plus"},
                                                                {U'/', "slash"},      {U'=', "equal sign"},
                                                                {U'@', "at"},         {U'°', "degree"},
                                                                {U'º', "degree"},     {U'₩', "won"},
                                                                {U'™', "trademark"},  {U'^', "circumflex"},
                                                                {U'_', "underscore"}, {U'|', "vertical bar"},
                                                                {U'~', "tilde"},      {U'£', "pound"},
                                                                {U'¥', "yen"},        {U'§', "section"},
                                                                {U'©', "copyright"},  {U'®', "registered trademark"},
                                                                {U'€', "euro"}};
  std::vector<std::string> pieces;
  bool symbol = false, letters = false, digits = false, lower = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (is_alpha(c)) {
      size_t j = i;
      while (j < s.size() && is_alpha(s[j])) {
        lower = lower || (s[j] >= 'a' && s[j] <= 'z');
        ++j;
      }
      pieces.emplace_back(s.substr(i, j - i));
      letters = true;
      i = j;
    } else if (is_digit(c)) {
      size_t j = i;
      while (j < s.size() && is_digit(s[j])) ++j;
      pieces.push_back(spell_digits(s.substr(i, j - i)));
      digits = true;
      i = j;
    } else {
      const char32_t cp = next_cp(s, i);
      const auto it = kSymbols.find(cp);
      // One unknown character refuses the whole token, so no text is dropped without being spoken.
      if (it == kSymbols.end()) return std::nullopt;
      pieces.emplace_back(it->second);
      symbol = true;
    }
  }
  // Without a symbol, the token needs letters, digits and at least one lower-case letter: "b2b" is
  // taken, "B2B" is left to other rules.
  if (!symbol && !(letters && digits && lower)) return std::nullopt;
  std::string out = join(pieces, " ");
  if (out == s) return std::nullopt;
  return out;
}
}  // namespace word

namespace range {
namespace {
// Compares whole prefixes and not first bytes, since all but the dollar sign are longer than one
// byte.
bool is_currency_start(std::string_view s) {
  for (std::string_view c : {"$", "£", "¥", "₩", "€"})
    if (starts_with(s, c)) return true;
  return false;
}
// Looks at the shape alone, such as "80s", "'80s" or "1980s"; date::parse decides later whether it
// is a real decade. A lone "s" fails, as no digits are left.
bool decade_shape(std::string_view s) {
  if (s.empty() || s.back() != 's') return false;
  s.remove_suffix(1);
  if (!s.empty() && s[0] == '\'') s.remove_prefix(1);
  return all_digits(s);
}
}  // namespace

// Tries a "mid-" prefix, then '+', then 'x', then the first hyphen. The hyphen forms go from
// special to general, because most of them would also satisfy a later, plainer reading of their
// parts.
Opt parse(std::string_view text) {
  const std::string_view s = trim(text);
  if (starts_with(s, "mid-")) {
    auto d = date::parse(s.substr(4));
    if (!d) return std::nullopt;
    // The rest must be a date on its own: "mid-1980s" is "mid " followed by the reading of
    // "1980s".
    return "mid " + *d;
  }
  if (const size_t plus = s.find('+'); plus != std::string_view::npos) {
    const std::string_view l = trim(s.substr(0, plus)), r = trim(s.substr(plus + 1));
    // With something on both sides of the plus, this branch decides for good and a failed side
    // refuses the text. With one side empty, the later forms still get their turn.
    if (!l.empty() && !r.empty()) {
      auto a = cardinal::parse(l), b = cardinal::parse(r);
      if (!a || !b) return std::nullopt;
      return *a + " plus " + *b;
    }
  }
  if (const size_t x = s.find('x'); x != std::string_view::npos) {
    const std::string_view l = trim(s.substr(0, x)), r = trim(s.substr(x + 1));
    if (!l.empty() && !r.empty()) {
      auto a = cardinal::parse(l), b = cardinal::parse(r);
      // Unlike the plus, an 'x' between sides that are not both numbers falls through, since the
      // letter may simply belong to a word.
      if (a && b) return *a + " x " + *b;
    }
  }
  // The cut is at the first hyphen, so a text that begins with one has an empty left side and is
  // refused.
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view l = trim(s.substr(0, dash)), r = trim(s.substr(dash + 1));
  if (l.empty() || r.empty()) return std::nullopt;
  // Both sides need their own currency sign to be read as money; the amount on each side is then
  // parsed in full.
  if (is_currency_start(l) && is_currency_start(r)) {
    auto a = money::parse(l), b = money::parse(r);
    if (!a || !b) return std::nullopt;
    return *a + " to " + *b;
  }
  {
    // Both sides must be times by themselves. In "8-9pm" the left "8" has neither a colon nor AM
    // or PM, so the text goes on to the later forms.
    auto a = time::parse(l), b = time::parse(r);
    if (a && b) return *a + " to " + *b;
  }
  // Here the unit stands on the right alone, as in "2-5 kg", so the left side is read as a plain
  // number and the unit is spoken once.
  if (auto b = measure::parse(r)) {
    auto a = cardinal::parse(l);
    if (!a) return std::nullopt;
    return *a + " to " + *b;
  }
  if (decade_shape(l) && decade_shape(r)) {
    auto a = date::parse(l), b = date::parse(r);
    if (!a || !b) return std::nullopt;
    return *a + " to " + *b;
  }
  // A four-digit number on the left is read as a year. "1995-2005" gives two years, while in
  // "1995-98" the right side is an ordinary number.
  if (l.size() == 4 && all_digits(l) && all_digits(r)) {
    const std::string a = date::verbalize_year(*read_u32(l));
    Opt b;
    if (r.size() == 4) b = date::verbalize_year(*read_u32(r));
    else b = cardinal::parse(r);
    if (!b) return std::nullopt;
    return a + " to " + *b;
  }
  auto a = cardinal::parse(l), b = cardinal::parse(r);
  if (!a || !b) return std::nullopt;
  // For two plain numbers it is not settled that a span is meant, so the hyphen stays in the
  // output between their words instead of "to".
  return *a + " - " + *b;
}
}  // namespace range

namespace roman {
// Reads a word, a blank and a Roman numeral. Section titles give a cardinal, so "Chapter V" is
// "Chapter five"; capitalised names give an ordinal, so "Henry VIII" ends with the ordinal of 8.
Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  const size_t sp = t.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  const std::string_view word = t.substr(0, sp);
  const std::string_view numeral = trim(t.substr(sp + 1));
  if (numeral.empty()) return std::nullopt;
  int64_t total = 0, largest = 0;
  for (size_t i = numeral.size(); i-- > 0;) {
    int64_t v = 0;
    switch (numeral[i]) {
      case 'I':
      case 'i': v = 1; break;
      case 'V':
      case 'v': v = 5; break;
      case 'X':
      case 'x': v = 10; break;
      case 'L':
      case 'l': v = 50; break;
      case 'C':
      case 'c': v = 100; break;
      case 'D':
      case 'd': v = 500; break;
      case 'M':
      case 'm': v = 1000; break;
      default: return std::nullopt;
    }
    total += v < largest ? -v : v;
    largest = std::max(largest, v);
  }
  // The title is matched without regard to case but spoken as it was written.
  const std::string lw = to_lower(word);
  for (std::string_view title : {"part", "class", "chapter", "article", "section", "paragraph"})
    if (lw == title) return std::string(word) + " " + number_to_words(total);
  // A lone letter is too weak a sign after an ordinary word: "Plan C" would otherwise be read with
  // the ordinal of 100.
  if (numeral.size() < 2 || word.size() < 2 || !(word[0] >= 'A' && word[0] <= 'Z')) return std::nullopt;
  // The word must be one capital followed by lower-case ASCII letters, so all-capital words and
  // words with digits or signs are refused.
  for (char c : word.substr(1))
    if (!(c >= 'a' && c <= 'z')) return std::nullopt;
  return std::string(word) + " " + number_to_ordinal_words(total);
}
}  // namespace roman

namespace math {
// Speaks an equation token by token and needs an '=' to start. "x=3+y" gives "x equals three plus
// y".
Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  if (!contains(t, "=")) return std::nullopt;
  std::string spaced;
  for (char c : t) {
    // Blanks around every operator make it a token of its own, so "x=3" and "x = 3" split alike.
    if (c == '=' || c == '+' || c == '-' || c == '*' || c == '/') {
      spaced += ' ';
      spaced += c;
      spaced += ' ';
    } else {
      spaced += c;
    }
  }
  std::vector<std::string> out;
  for (auto tok : split_ws(spaced)) {
    if (tok == "=") out.emplace_back("equals");
    else if (tok == "+") out.emplace_back("plus");
    else if (tok == "-") out.emplace_back("minus");
    else if (tok == "*") out.emplace_back("times");
    else if (tok == "/") out.emplace_back("divided by");
    else if (all_digits(tok)) {
      const auto v = read_i64_digits(tok);
      // A number beyond int64_t refuses the whole equation, as does any token that mixes letters,
      // digits or other signs.
      if (!v) return std::nullopt;
      out.push_back(number_to_words(*v));
    } else if (all_alpha(tok)) {
      out.emplace_back(tok);
    } else {
      return std::nullopt;
    }
  }
  return join(out, " ");
}
}  // namespace math

namespace whitelist {
// Looks up fixed abbreviations first, then joins dotted initials, so "U.S.A." becomes "USA".
Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  // Keys match exactly, including case and dot. "No." is an abbreviation while "no" is not, and
  // forms accepted without the dot have an entry of their own.
  static const std::map<std::string, std::string, std::less<>> kAbbreviations = {{"Dr.", "doctor"},
                                                                                 {"Dr", "doctor"},
                                                                                 {"Mrs.", "misses"},
                                                                                 {"Mrs", "misses"},
                                                                                 {"Mr.", "mister"},
                                                                                 {"Mr", "mister"},
                                                                                 {"Ms.", "miss"},
                                                                                 {"Ms", "miss"},
                                                                                 {"St.", "saint"},
                                                                                 {"St", "saint"},
                                                                                 {"Prof.", "professor"},
                                                                                 {"Jr.", "junior"},
                                                                                 {"Sr.", "senior"},
                                                                                 {"Gen.", "general"},
                                                                                 {"Gov.", "governor"},
                                                                                 {"Sgt.", "sergeant"},
                                                                                 {"Capt.", "captain"},
                                                                                 {"Lt.", "lieutenant"},
                                                                                 {"Rev.", "reverend"},
                                                                                 {"e.g.", "for example"},
                                                                                 {"i.e.", "that is"},
                                                                                 {"etc.", "et cetera"},
                                                                                 {"vs.", "versus"},
                                                                                 {"vs", "versus"},
                                                                                 {"ft.", "feet"},
                                                                                 {"in.", "inches"},
                                                                                 {"oz.", "ounces"},
                                                                                 {"lb.", "pounds"},
                                                                                 {"lbs.", "pounds"},
                                                                                 {"Ave.", "avenue"},
                                                                                 {"Blvd.", "boulevard"},
                                                                                 {"Dept.", "department"},
                                                                                 {"Inc.", "incorporated"},
                                                                                 {"Corp.", "corporation"},
                                                                                 {"Ltd.", "limited"},
                                                                                 {"Co.", "company"},
                                                                                 {"No.", "number"},
                                                                                 {"approx.", "approximately"},
                                                                                 {"tv", "TV"},
                                                                                 {"ssn", "SSN"},
                                                                                 {"401(k)", "four oh one k"}};
  if (const auto it = kAbbreviations.find(t); it != kAbbreviations.end()) return it->second;
  if (!contains(t, ".")) return std::nullopt;
  std::string letters;
  size_t pieces = 0;
  size_t start = 0;
  // The loop runs one step past the end, so the last letter is handled even when no dot follows
  // it.
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '.' || t[i] == ' ') {
      const std::string_view p = t.substr(start, i - start);
      // Empty stretches, such as the one between the dot and the blank in "J. R.", are skipped
      // without being counted.
      if (!p.empty()) {
        if (p.size() != 1 || !(p[0] >= 'A' && p[0] <= 'Z')) return std::nullopt;
        letters += p;
        ++pieces;
      }
      start = i + 1;
    }
  }
  // A single initial such as "A." may just end a sentence, so at least two are needed.
  if (pieces < 2) return std::nullopt;
  return letters;
}
}  // namespace whitelist

namespace time {
namespace {
// Testing for digits first keeps out the leading '+' that read_u32 would accept. An empty field,
// as in "5:", gives nullopt.
std::optional<uint32_t> parse_time_field(std::string_view f) {
  f = trim(f);
  if (!all_digits(f)) return std::nullopt;
  return read_u32(f);
}

// Minutes below ten get "oh", so 5:05 is "five oh five". On the full hour "o'clock" is added if
// the caller asks for it, and otherwise the hour stands alone.
std::string verbalize_clock(uint32_t h, uint32_t m, bool say_oclock) {
  if (m >= 10) return number_to_words(h) + " " + number_to_words(m);
  if (m >= 1) return number_to_words(h) + " oh " + number_to_words(m);
  return say_oclock ? number_to_words(h) + " o'clock" : number_to_words(h);
}

std::string unit(uint32_t v, std::string_view u) { return std::string(u) + (v == 1 ? "" : "s"); }
}  // namespace

// Peels the text from its end: zone, then AM or PM, then the clock itself. "3:30 pm est" loses
// "est", then "pm", and leaves "3:30"; the spoken parts are put together again in the original
// order.
Opt parse(std::string_view text) {
  std::string s = to_lower(trim(text));
  struct Zone {
    std::string_view dotted, plain, word;
  };
  static constexpr std::array<Zone, 6> kZones = {{{"e.s.t", "est", "EST"},
                                                  {"p.s.t", "pst", "PST"},
                                                  {"c.s.t", "cst", "CST"},
                                                  {"m.s.t", "mst", "MST"},
                                                  {"g.m.t", "gmt", "GMT"},
                                                  {"u.t.c", "utc", "UTC"}}};
  std::string zone;
  if (s.size() >= 3) {
    // The zone goes first because it stands after the AM or PM mark, which has to be at the very
    // end for the suffix test below.
    for (const auto& z : kZones) {
      if (s.size() >= 5 && ends_with(s, z.dotted)) {
        zone = z.word;
        s.resize(s.size() - z.dotted.size());
        break;
      }
      if (ends_with(s, z.plain)) {
        zone = z.word;
        s.resize(s.size() - z.plain.size());
        break;
      }
    }
  }
  // Removing the zone from "3 pm est" leaves a blank behind "pm", which would hide the suffix.
  s = std::string(trim_end(s));
  struct Meridiem {
    std::string_view suffix, word;
  };
  static constexpr std::array<Meridiem, 6> kMeridiems = {
      {{"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"}}};
  std::string meridiem;
  for (const auto& m : kMeridiems) {
    if (ends_with(s, m.suffix)) {
      meridiem = m.word;
      s.resize(s.size() - m.suffix.size());
      break;
    }
  }
  const std::string clock(trim(s));
  std::string spoken;
  if (contains(clock, ":")) {
    std::vector<uint32_t> f;
    for (auto piece : split_on(clock, ':')) {
      const auto v = parse_time_field(piece);
      if (!v) return std::nullopt;
      f.push_back(*v);
    }
    if (f.size() == 2) {
      if (f[0] > 23 || f[1] > 59) return std::nullopt;
      // "o'clock" is asked for only without AM or PM: "5:00" is "five o'clock", "5:00 pm" is "five
      // PM".
      spoken = verbalize_clock(f[0], f[1], meridiem.empty());
    } else if (f.size() == 3) {
      if (f[0] > 23 || f[1] > 59 || f[2] > 59) return std::nullopt;
      // Three fields are read as a duration with units, so "1:05:30" is one "hour", five "minutes"
      // and thirty "seconds".
      spoken = number_to_words(f[0]) + " " + unit(f[0], "hour") + " " + number_to_words(f[1]) + " " +
               unit(f[1], "minute") + " and " + number_to_words(f[2]) + " " + unit(f[2], "second");
    } else {
      return std::nullopt;
    }
  } else {
    // A number without a colon is a time only if AM or PM was found; a zone alone does not make "5
    // est" one.
    if (meridiem.empty()) return std::nullopt;
    // Here a dot parts hours from minutes, as in "5.30 pm". The mark is known to be present, so
    // "o'clock" is not wanted.
    if (const size_t dot = clock.find('.'); dot != std::string::npos) {
      const auto h = parse_time_field(std::string_view(clock).substr(0, dot));
      const auto m = parse_time_field(std::string_view(clock).substr(dot + 1));
      if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
      spoken = verbalize_clock(*h, *m, false);
    } else {
      const auto h = parse_time_field(clock);
      if (!h || *h > 23) return std::nullopt;
      spoken = number_to_words(*h);
    }
  }
  if (!meridiem.empty()) spoken += " " + meridiem;
  if (!zone.empty()) spoken += " " + zone;
  return spoken;
}
}  // namespace time

namespace serial {
namespace {
// The one table serves both the first check in parse and the reading of each group, so the two
// agree on which signs are allowed.
const std::map<char32_t, std::string_view>& symbols() {
  static const std::map<char32_t, std::string_view> kSymbols = {
      {U'#', "hash"},   {U'$', "dollar"}, {U'%', "percent"}, {U'&', "and"}, {U'*', "asterisk"}, {U'+', "plus"},
      {U'=', "equals"}, {U'@', "at"},     {U'£', "pound"},   {U'¥', "yen"}, {U'₩', "won"},      {U'€', "euro"}};
  return kSymbols;
}

// Puts a blank between readings, but none at the start or after a kept '-' or '/', so "A-12"
// becomes "A-" directly followed by its number.
void append_reading(std::string& out, std::string_view reading) {
  if (!out.empty() && out.back() != '-' && out.back() != '/') out += ' ';
  out += reading;
}

// Appends the reading of one stretch between separators to out. On false, out may already hold
// part of the group, so the caller has to drop it.
bool verbalize_serial_group(std::string_view group, std::string& out) {
  // Whether letters occur anywhere in the group is settled first, because it changes how every
  // digit run in it is read.
  bool letters = false;
  for (char c : group) letters = letters || is_alpha(c);
  size_t i = 0;
  while (i < group.size()) {
    const char c = group[i];
    if (is_alpha(c)) {
      size_t j = i;
      while (j < group.size() && is_alpha(group[j])) ++j;
      append_reading(out, group.substr(i, j - i));
      i = j;
    } else if (is_digit(c)) {
      size_t j = i;
      while (j < group.size() && is_digit(group[j])) ++j;
      const std::string_view run = group.substr(i, j - i);
      bool as_number;
      if (!letters) {
        // In a group without letters, up to four digits with no leading zero are a number; longer
        // runs and those like "007" are spelled.
        as_number = run.size() <= 4 && run[0] != '0';
      } else {
        // Next to letters, a run is a number if it has at most two digits or is one digit followed
        // by zeros. "B52" and "A300" are read as numbers, "A320" digit by digit; a leading zero
        // always means spelling.
        bool zeros_after = true;
        for (char d : run.substr(1)) zeros_after = zeros_after && d == '0';
        as_number = run[0] != '0' && (run.size() <= 2 || zeros_after);
      }
      // Spelling is the fallback, and it stays in place if a long run of zeros makes the number
      // too large for int64_t.
      std::string reading = spell_digits(run);
      if (as_number) {
        const auto v = read_i64_digits(run);
        if (v) reading = number_to_words(*v);
      }
      append_reading(out, reading);
      i = j;
    } else {
      const char32_t cp = next_cp(group, i);
      const auto it = symbols().find(cp);
      if (it == symbols().end()) return false;
      append_reading(out, it->second);
    }
  }
  return true;
}
}  // namespace

// Reads codes made of letters, digits, known signs, '-' and '/'. The first pass refuses foreign
// characters and texts without a digit before anything is built.
Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  bool digit = false;
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (is_alpha(c) || c == '-' || c == '/') {
      ++i;
      continue;
    }
    if (is_digit(c)) {
      digit = true;
      ++i;
      continue;
    }
    if (!symbols().contains(next_cp(t, i))) return std::nullopt;
  }
  if (!digit) return std::nullopt;
  if (t.size() >= 2) {
    bool caps = true;
    for (char c : t.substr(0, t.size() - 1)) caps = caps && c >= 'A' && c <= 'Z';
    // Capitals followed by a single 0, 1 or 2, such as "CO2", are refused and not read as a serial
    // code.
    if (caps && (t.back() == '0' || t.back() == '1' || t.back() == '2')) return std::nullopt;
  }
  if (const size_t slash = t.find('/'); slash != std::string_view::npos && slash > 0) {
    const std::string_view head = t.substr(0, slash);
    // Digits, a slash and exactly one letter are a rate: "60/h" is "sixty per H". Anything longer
    // after the slash is read as groups.
    if (all_digits(head) && t.size() == slash + 2 && is_alpha(t[slash + 1])) {
      const auto v = read_i64_digits(head);
      if (!v) return std::nullopt;
      return number_to_words(*v) + " per " + ascii_upper(t.substr(slash + 1));
    }
  }
  std::string out;
  size_t start = 0;
  // Cuts at each '-' and '/' and copies the separator into the output. The extra step at the end
  // reads the last group; an empty group adds nothing.
  for (size_t k = 0; k <= t.size(); ++k) {
    if (k == t.size() || t[k] == '-' || t[k] == '/') {
      if (!verbalize_serial_group(t.substr(start, k - start), out)) return std::nullopt;
      if (k < t.size()) out += t[k];
      start = k + 1;
    }
  }
  if (out == t) return std::nullopt;
  return out;
}
}  // namespace serial

namespace address {
// Reads a house number, an optional direction, street words and a street type, then optionally a
// comma and the place. "12 N Main St, Austin, TX" gives the words for 12 and "North Main Street,
// Austin, Texas".
Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty() || !(is_alpha(t.back()) || is_digit(t.back()))) return std::nullopt;
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"st", "Street"},   {"ave", "Avenue"},      {"blvd", "Boulevard"}, {"rd", "Road"},
      {"dr", "Drive"},    {"ln", "Lane"},         {"ct", "Court"},       {"pl", "Place"},
      {"ter", "Terrace"}, {"cir", "Circle"},      {"way", "Way"},        {"pkwy", "Parkway"},
      {"hwy", "Highway"}, {"expy", "Expressway"}, {"sq", "Square"},      {"trl", "Trail"}};
  // Direction and state codes are matched in capitals, unlike street types. "NE" is in both
  // tables, and its place decides: right after the house number it is "Northeast", after the comma
  // it is "Nebraska".
  static const std::map<std::string, std::string, std::less<>> kDirections = {
      {"N", "North"},      {"S", "South"},      {"E", "East"},       {"W", "West"},
      {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"}};
  static const std::map<std::string, std::string, std::less<>> kStates = {
      {"AL", "Alabama"},        {"AK", "Alaska"},       {"AZ", "Arizona"},      {"AR", "Arkansas"},
      {"CA", "California"},     {"CO", "Colorado"},     {"CT", "Connecticut"},  {"DE", "Delaware"},
      {"FL", "Florida"},        {"GA", "Georgia"},      {"HI", "Hawaii"},       {"ID", "Idaho"},
      {"IL", "Illinois"},       {"IN", "Indiana"},      {"IA", "Iowa"},         {"KS", "Kansas"},
      {"KY", "Kentucky"},       {"LA", "Louisiana"},    {"ME", "Maine"},        {"MD", "Maryland"},
      {"MA", "Massachusetts"},  {"MI", "Michigan"},     {"MN", "Minnesota"},    {"MS", "Mississippi"},
      {"MO", "Missouri"},       {"MT", "Montana"},      {"NE", "Nebraska"},     {"NV", "Nevada"},
      {"NH", "New Hampshire"},  {"NJ", "New Jersey"},   {"NM", "New Mexico"},   {"NY", "New York"},
      {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"},         {"OK", "Oklahoma"},
      {"OR", "Oregon"},         {"PA", "Pennsylvania"}, {"RI", "Rhode Island"}, {"SC", "South Carolina"},
      {"SD", "South Dakota"},   {"TN", "Tennessee"},    {"TX", "Texas"},        {"UT", "Utah"},
      {"VT", "Vermont"},        {"VA", "Virginia"},     {"WA", "Washington"},   {"WV", "West Virginia"},
      {"WI", "Wisconsin"},      {"WY", "Wyoming"}};
  // Each comma becomes a token of its own. The tokens are views into this string, so it must stay
  // alive and unchanged until the end.
  const std::string spaced = replace_all(t, ",", " , ");
  const auto tokens = split_ws(spaced);
  if (tokens.size() < 2) return std::nullopt;
  if (!all_digits(tokens[0])) return std::nullopt;
  const auto house = read_u32(tokens[0]);
  if (!house) return std::nullopt;
  std::vector<std::string> out;
  {
    // The house number is read like a year, with "zero" in place of "oh": 805 is "eight zero
    // five", and 1600 is "sixteen hundred".
    const std::string year = date::verbalize_year(*house);
    auto words = split_ws(year);
    std::vector<std::string> w;
    for (auto x : words) w.emplace_back(x == "oh" ? "zero" : std::string(x));
    out.push_back(join(w, " "));
  }
  size_t i = 1;
  // A direction is looked for in the second token alone; later in the street name the same letters
  // are copied as they stand.
  if (const auto it = kDirections.find(tokens[1]); it != kDirections.end()) {
    out.push_back(it->second);
    i = 2;
  }
  bool typed = false;
  // Copies street words until the first token that is a street type, which ends the street part. A
  // comma before that refuses the text.
  for (; i < tokens.size(); ++i) {
    if (tokens[i] == ",") return std::nullopt;
    if (const auto it = kTypes.find(ascii_lower(tokens[i])); it != kTypes.end()) {
      out.push_back(it->second);
      typed = true;
      ++i;
      break;
    }
    // Numbered streets such as "5th" get their ordinal words; other words keep their spelling and
    // case.
    if (auto o = ordinal::parse(tokens[i])) out.push_back(*o);
    else out.emplace_back(tokens[i]);
  }
  if (!typed) return std::nullopt;
  if (i < tokens.size()) {
    // After the street type the text must either end or go on with a comma, which keeps ordinary
    // sentences that merely contain such a word from matching.
    if (tokens[i] != ",") return std::nullopt;
    // In the place part, state codes are written out and five-digit codes are spelled, while town
    // names and further commas pass unchanged.
    for (; i < tokens.size(); ++i) {
      const std::string_view tok = tokens[i];
      if (const auto it = kStates.find(tok); it != kStates.end()) out.push_back(it->second);
      else if (tok.size() == 5 && all_digits(tok)) out.push_back(spell_digits(tok));
      else out.emplace_back(tok);
    }
  }
  std::string joined;
  for (size_t k = 0; k < out.size(); ++k) {
    // Leaves out the blank before a comma, undoing the spacing added for the split.
    if (k > 0 && out[k] != ",") joined += ' ';
    joined += out[k];
  }
  return joined;
}
}  // namespace address

}  // namespace sonvexa::textnorm::tn::en
