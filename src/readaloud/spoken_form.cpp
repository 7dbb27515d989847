/*
 * Turns written text into the words a voice should say by running it through a fixed chain of
 * regex passes, each working on the text the one before it returned. apply() picks the language
 * once and hands it to each pass. A pass in this style is a pattern plus a callback given to
 * replace(), which matches in ICU's UTF-16 and gives UTF-8 back. Compiled patterns and spell-out
 * formatters are kept per thread. The order in apply() matters, because a later pass sees words
 * where an earlier one found digits, dots or signs.
 */
#include "readaloud/spoken_form.h"

#include <unicode/regex.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

#include "readaloud/internal/spoken_form_tables.h"

namespace dorvu::readaloud::SpokenForm {

namespace internal {

// The words are given by position, so a change to their order has to be made in all four tables
// alike. The tables are built on first use and never change, which lets callers keep the returned
// reference.
const LanguageWords& wordsOf(Kind kind) {
  static const LanguageWords sv{"sv_SE", "punkt",   "snabel-a", "Kodblock.", "och",   ",",      "komma",
                                "till",  "procent", "dollar",   "kronor",    "punkt", "klockan"};
  static const LanguageWords no{"nb_NO", "punktum", "krøllalfa", "Kodeblokk.", "og",    ",",      "komma",
                                "til",   "prosent", "dollar",    "kroner",     "punkt", "klokken"};
  static const LanguageWords da{"da_DK", "punktum", "snabel-a", "Kodeblok.", "og",    ",",      "komma",
                                "til",   "procent", "dollar",   "kroner",    "punkt", "klokken"};
  static const LanguageWords en{"en_US", "dot",     "at",      "Code block.", "and", ".", "point",
                                "to",    "percent", "dollars", "kronor",      "dot", ""};
  switch (kind) {
    case Kind::sv: return sv;
    case Kind::no: return no;
    case Kind::da: return da;
    case Kind::en: return en;
  }
  return en;
}

// Works on the first code point, not the first byte, so "å" becomes "Å" and a letter that takes
// two UTF-16 units stays whole. u_toupper maps one character to one character, so "ß" is left as
// it is.
std::string capitalizedFirst(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  if (u.isEmpty()) return std::string(text);
  const UChar32 first = u.char32At(0);
  icu::UnicodeString out;
  out.append(u_toupper(first));
  out.append(u, U16_LENGTH(first), u.length() - U16_LENGTH(first));
  std::string s;
  out.toUTF8String(s);
  return s;
}

bool startsWithUpper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  return !u.isEmpty() && u_isupper(u.char32At(0));
}

// The root locale keeps the result independent of the process's default locale; under Turkish
// rules "I" would become a dotless "ı".
std::string lowered(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string s;
  u.toUTF8String(s);
  return s;
}

// Takes ASCII digits alone: a sign, a blank or a separator gives none, as does the empty string.
// Leading zeros are accepted, so "08" gives 8.
std::optional<int64_t> parseInteger(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Checked before the multiplication, since signed overflow is undefined. INT64_MAX ends in
    // 807: with v = 922337203685477580 a last digit 7 passes, while 8 lowers the limit to
    // 922337203685477579 and is refused.
    if (v > (INT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace internal

using internal::wordsOf;

namespace {

icu::UnicodeString unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}

std::string utf8(const icu::UnicodeString& u) {
  std::string s;
  u.toUTF8String(s);
  return s;
}

// Compiled patterns by their text, one cache per thread: ICU patterns may be shared, but their
// matchers may not, and a per-thread cache needs no lock.
const icu::RegexPattern* compiled(std::string_view pattern) {
  // std::less<> lets find() take the string_view without building a string. Nothing is erased and
  // map nodes do not move, so the returned pointer holds until the thread ends.
  thread_local std::map<std::string, std::unique_ptr<icu::RegexPattern>, std::less<>> cache;
  auto it = cache.find(pattern);
  if (it != cache.end()) return it->second.get();
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse;
  std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(unicode(pattern), 0, parse, status));
  // A pattern that fails is stored as null, so it is tried once per thread and not on each call;
  // replace() checks for the null.
  if (U_FAILURE(status)) p.reset();
  return cache.emplace(std::string(pattern), std::move(p)).first->second.get();
}

// Keeps one formatter per language and thread. Null stands for a formatter that could not be
// built, and words() then falls back to decimal digits.
const icu::RuleBasedNumberFormat* spellOut(Kind kind) {
  thread_local std::map<Kind, std::unique_ptr<icu::RuleBasedNumberFormat>> cache;
  auto it = cache.find(kind);
  if (it != cache.end()) return it->second.get();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RuleBasedNumberFormat> f(new icu::RuleBasedNumberFormat(
      icu::URBNF_SPELLOUT, icu::Locale(std::string(wordsOf(kind).spellOutLocale).c_str()), status));
  if (U_FAILURE(status)) f.reset();
  return cache.emplace(kind, std::move(f)).first->second.get();
}

struct Abbreviation {
  std::string_view written;
  std::string_view expansion;
};

// Expansions are written in lower case; abbreviations() adds the capital when the written form has
// one. It also sorts its own copy by length, so a row may be added anywhere.
const std::vector<Abbreviation>& abbreviationTable(Kind kind) {
  // Swedish "dvs." is "det vill säga", which is what a reader says.
  static const std::vector<Abbreviation> sv{
      {"t.ex.", "till exempel"},  {"bl.a.", "bland annat"},    {"osv.", "och så vidare"}, {"dvs.", "det vill säga"},
      {"s.k.", "så kallad"},      {"o.s.v.", "och så vidare"}, {"m.m.", "med mera"},      {"fr.o.m.", "från och med"},
      {"t.o.m.", "till och med"}, {"kl.", "klockan"},          {"st.", "stycken"},        {"ca", "cirka"},
      {"nr", "nummer"},           {"resp.", "respektive"}};
  static const std::vector<Abbreviation> no{
      {"f.eks.", "for eksempel"}, {"bl.a.", "blant annet"}, {"osv.", "og så videre"},
      {"dvs.", "det vil si"},     {"m.m.", "med mer"},      {"kl.", "klokken"},
      {"ca.", "cirka"},           {"ca", "cirka"},          {"nr.", "nummer"}};
  static const std::vector<Abbreviation> da{
      {"f.eks.", "for eksempel"}, {"bl.a.", "blandt andet"}, {"osv.", "og så videre"},
      {"dvs.", "det vil sige"},   {"m.m.", "med mere"},      {"kl.", "klokken"},
      {"ca.", "cirka"},           {"ca", "cirka"},           {"nr.", "nummer"}};
  static const std::vector<Abbreviation> en{{"e.g.", "for example"},
                                            {"i.e.", "that is"},
                                            {"etc.", "et cetera"},
                                            {"vs.", "versus"},
                                            {"approx.", "approximately"}};
  switch (kind) {
    case Kind::sv: return sv;
    case Kind::no: return no;
    case Kind::da: return da;
    case Kind::en: return en;
  }
  return en;
}

std::string group(const std::vector<std::string>& g, size_t i) { return i < g.size() ? g[i] : std::string(); }

}  // namespace

// The first two bytes decide, in either case, so "sv-SE" and "NB_no" are recognised, and so is a
// longer code such as "dan".
Lang::Lang(std::string_view code) {
  const std::string lower = internal::lowered(code.substr(0, std::min<size_t>(code.size(), 2)));
  if (lower == "sv") kind = Kind::sv;
  else if (lower == "no" || lower == "nb" || lower == "nn") kind = Kind::no;
  else if (lower == "da") kind = Kind::da;
  else kind = Kind::en;
}

std::string replace(std::string_view pattern, std::string_view text, Kind kind, const Replacer& with) {
  const icu::RegexPattern* p = compiled(pattern);
  if (!p) return std::string(text);
  // The matcher refers to this string instead of copying it, so it must be a named local that
  // outlives m, not a temporary.
  const icu::UnicodeString input = unicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
  if (U_FAILURE(status) || !m) return std::string(text);
  icu::UnicodeString out;
  // Index of the first UTF-16 unit of the input that has not yet gone to the output.
  int32_t copied = 0;
  const int32_t groups = m->groupCount();
  // An ICU error ends the loop, and the input from the last finished match onward is then copied
  // unchanged.
  while (m->find(status) && U_SUCCESS(status)) {
    const int32_t start = m->start(status), end = m->end(status);
    std::vector<std::string> g;
    g.reserve(size_t(groups) + 1);
    for (int32_t i = 0; i <= groups; ++i) {
      const int32_t gs = m->start(i, status);
      // ICU gives start -1 for a group that took no part in the match.
      g.push_back(gs < 0 ? std::string() : utf8(m->group(i, status)));
    }
    out.append(input, copied, start - copied);
    // The callback's text goes to the output and never back into the input, so a pass cannot match
    // its own replacements.
    out.append(unicode(with(g, kind)));
    copied = end;
  }
  out.append(input, copied, input.length() - copied);
  return utf8(out);
}

std::string words(int64_t number, Kind kind) {
  const icu::RuleBasedNumberFormat* f = spellOut(kind);
  if (!f) return std::to_string(number);
  icu::UnicodeString u;
  f->format(static_cast<int64_t>(number), u);
  // ICU's spell-out rules put U+00AD between the parts of long number words; taken out, "tjugo"
  // and "tre" stand as one plain word.
  u.findAndReplace(icu::UnicodeString(UChar(0x00AD)), icu::UnicodeString());
  if (u.isEmpty()) return std::to_string(number);
  return utf8(u);
}

std::string digitByDigit(std::string_view text, Kind kind) {
  const icu::UnicodeString u = unicode(text);
  std::string out;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    const double v = u_getNumericValue(c);
    // Skips characters without a numeric value and those whose value is no whole number, such as
    // "½" with 0.5. So "08-12" is read as 0, 8, 1, 2.
    if (v == U_NO_NUMERIC_VALUE || v < 0 || v != static_cast<double>(static_cast<int64_t>(v))) continue;
    if (!out.empty()) out += ' ';
    out += words(static_cast<int64_t>(v), kind);
  }
  return out;
}

// Empty parts are skipped, so a leading, trailing or doubled dot adds no spoken dot. In English
// "shop.example.com" gives "shop dot example dot com".
std::string domain(std::string_view name, Kind kind) {
  std::string out;
  const std::string joiner = " " + std::string(wordsOf(kind).addressDot) + " ";
  size_t from = 0;
  // After a trailing dot, from equals the size; substr() still accepts that and gives an empty
  // part, and the npos test then ends the loop.
  while (from <= name.size()) {
    const size_t dot = name.find('.', from);
    const std::string_view part =
        name.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (!part.empty()) {
      if (!out.empty()) out += joiner;
      out += part;
    }
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return out;
}

std::string markdown(std::string_view text, Kind kind) {
  // Fenced blocks go first, so that the inline-code step does not see their backticks and no later
  // step reads the code. The lazy match ends each block at its nearest closing fence.
  std::string s =
      replace(R"(```[\s\S]*?```)", text, kind, [](const auto&, Kind k) { return std::string(wordsOf(k).codeBlock); });
  // The content stays in the text, so the steps and passes that follow still work on it.
  s = replace(R"(`([^`\n]+)`)", s, kind, [](const auto& g, Kind) { return group(g, 1); });
  s = replace(R"(!?\[([^\]]+)\]\([^)]+\))", s, kind, [](const auto& g, Kind) { return group(g, 1); });
  s = replace(R"(https?://([A-Za-z0-9.-]+)[^\s)]*)", s, kind, [](const auto& g, Kind) {
    std::string host = group(g, 1);
    // rfind with position 0 tests for a prefix without searching the rest of the host.
    return host.rfind("www.", 0) == 0 ? host.substr(4) : host;
  });
  s = replace(R"((?m)^[ \t]*#{1,6}[ \t]+)", s, kind, [](const auto&, Kind) { return std::string(); });
  // The blank after the mark is required, so a line that starts with "-5", "2.5" or "**bold**"
  // keeps its start.
  s = replace(R"((?m)^[ \t]*(?:[-*•]|\d+\.)[ \t]+)", s, kind, [](const auto&, Kind) { return std::string(); });
  // Must come before the single-star step: "***x***" becomes "*x*" here, and the next step takes
  // off the remaining pair.
  s = replace(R"((\*\*|__)(.+?)\1)", s, kind, [](const auto& g, Kind) { return group(g, 2); });
  // The guards tell emphasis from multiplication: "2*3*4" stays because its stars touch word
  // characters outside, and "a * b * c" because a blank follows the star.
  s = replace(R"((?<![\w*])\*(?!\s)([^*\n]+?)(?<!\s)\*(?![\w*]))", s, kind,
              [](const auto& g, Kind) { return group(g, 1); });
  return s;
}

std::string emails(std::string_view text, Kind kind) {
  return replace(R"((?<![\p{L}\p{N}._%+-])([\p{L}\p{N}._%+-]+)@([\p{L}\p{N}-]+(?:\.[\p{L}\p{N}-]+)+)\b)", text, kind,
                 [](const auto& g, Kind k) {
                   const auto& w = wordsOf(k);
                   std::string local;
                   // A '.' byte is never part of a longer UTF-8 character, so going byte by byte
                   // splits no letter.
                   for (char c : group(g, 1)) {
                     if (c == '.') local += " " + std::string(w.addressDot) + " ";
                     else local += c;
                   }
                   return local + " " + std::string(w.at) + " " + domain(group(g, 2), k);
                 });
}

std::string webAddresses(std::string_view text, Kind kind) {
  // The closed list of endings keeps file names such as "config.json" from being read as
  // addresses, and the word boundary after it keeps "co" from matching in "example.company". The
  // lookbehind stops a match from starting inside a longer name or right after an @.
  return replace(
      R"((?<![\p{L}\p{N}@.-])((?:[\p{L}\p{N}-]+\.)+(?:se|com|app|no|dk|org|net|io|ai|nu|eu|fi|de|uk|co|info|dev))\b(?![.\w]))",
      text, kind, [](const auto& g, Kind k) { return domain(group(g, 1), k); });
}

std::string abbreviations(std::string_view text, Kind kind) {
  std::vector<Abbreviation> table = abbreviationTable(kind);
  // Longest first: if "ca" ran before "ca.", it would take the letters and leave the
  // abbreviation's dot behind.
  std::stable_sort(table.begin(), table.end(),
                   [](const Abbreviation& a, const Abbreviation& b) { return a.written.size() > b.written.size(); });
  std::string s(text);
  for (const auto& a : table) {
    // \Q and \E make the dots literal. The lookbehind refuses a word character or dot in front, so
    // "kl." is not found at the end of a longer word.
    std::string pattern = "(?i)(?<![\\w.])\\Q" + std::string(a.written) + "\\E";
    // "ca" needs the boundary so that it does not match in "cake". After a closing dot a boundary
    // would demand a word character next, and "etc. " would no longer match.
    if (a.written.back() != '.') pattern += "\\b";
    // The pattern ignores case, so the capital is carried over here: "T.ex." becomes "Till
    // exempel".
    s = replace(pattern, s, kind, [&a](const auto& g, Kind) {
      return internal::startsWithUpper(group(g, 0)) ? internal::capitalizedFirst(a.expansion)
                                                    : std::string(a.expansion);
    });
  }
  return s;
}

// Whitespace is required on both sides, so "R&D" stays. Both are part of the match, so a line
// break beside the sign becomes a blank.
std::string ampersands(std::string_view text, Kind kind) {
  return replace(R"(\s&\s)", text, kind,
                 [](const auto&, Kind k) { return " " + std::string(wordsOf(k).ampersand) + " "; });
}

std::string productName(std::string_view text, Kind kind) {
  if (kind == Kind::en) return std::string(text);
  // Spelled as the Scandinavian voices should say it.
  return replace(R"(\bDorvu\b)", text, kind, [](const auto&, Kind) { return std::string("Dårvu"); });
}

// Runs of blanks and tabs become one blank; line breaks and a single tab are kept.
std::string blanks(std::string_view text, Kind kind) {
  return replace(R"([ \t]{2,})", text, kind, [](const auto&, Kind) { return std::string(" "); });
}

std::string apply(std::string_view text, std::string_view language) {
  const Kind k = Lang(language).kind;
  std::string s = markdown(text, k);
  s = emails(s, k);
  s = webAddresses(s, k);
  s = dates(s, k);
  s = clockAfterWord(s, k);
  s = clockWithColon(s, k);
  // Phone numbers go before ranges(), which would otherwise read the start of "08-12 34 56" as
  // eight to twelve.
  s = phoneNumbersWithZero(s, k);
  s = phoneNumbersInGroups(s, k);
  s = ranges(s, k);
  // money() and percent() need their digits, so they must run before plainNumbers(), which would
  // leave a bare sign behind the words.
  s = money(s, k);
  s = percent(s, k);
  s = fractions(s, k);
  s = ordinals(s, k);
  // Goes before plainNumbers() and leaves to it what is one number, such as the English "3.14" or
  // the Danish "2.500".
  s = dottedNumbers(s, k);
  s = plainNumbers(s, k);
  s = abbreviations(s, k);
  s = ampersands(s, k);
  s = productName(s, k);
  return blanks(s, k);
}

}  // namespace dorvu::readaloud::SpokenForm
