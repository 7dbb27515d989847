// Dates and clock times as a voice says them: ordinal day, month name, year in words; hours and
// minutes in words.
#include <array>

#include "readaloud/internal/spoken_form_tables.h"
#include "readaloud/spoken_form.h"

namespace dorvu::readaloud::SpokenForm {

namespace {

using internal::parseInteger;
using internal::wordsOf;

// One row for each language, in the order Swedish, Norwegian, Danish, English. row() uses the
// value of Kind as the index, so the two orders must agree.
constexpr std::array<std::array<std::string_view, 12>, 4> kMonths = {{
    {"januari", "februari", "mars", "april", "maj", "juni", "juli", "augusti", "september", "oktober", "november",
     "december"},
    {"januar", "februar", "mars", "april", "mai", "juni", "juli", "august", "september", "oktober", "november",
     "desember"},
    {"januar", "februar", "marts", "april", "maj", "juni", "juli", "august", "september", "oktober", "november",
     "december"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
     "December"},
}};

// The same row order as kMonths. Day 1 is at index 0, hence the day - 1 in dayOrdinal().
constexpr std::array<std::array<std::string_view, 31>, 4> kOrdinals = {{
    {"första",      "andra",       "tredje",       "fjärde",     "femte",       "sjätte",      "sjunde",
     "åttonde",     "nionde",      "tionde",       "elfte",      "tolfte",      "trettonde",   "fjortonde",
     "femtonde",    "sextonde",    "sjuttonde",    "artonde",    "nittonde",    "tjugonde",    "tjugoförsta",
     "tjugoandra",  "tjugotredje", "tjugofjärde",  "tjugofemte", "tjugosjätte", "tjugosjunde", "tjugoåttonde",
     "tjugonionde", "trettionde",  "trettioförsta"},
    {"første",    "andre",      "tredje",      "fjerde",      "femte",      "sjette",     "sjuende",     "åttende",
     "niende",    "tiende",     "ellevte",     "tolvte",      "trettende",  "fjortende",  "femtende",    "sekstende",
     "syttende",  "attende",    "nittende",    "tjuende",     "tjueførste", "tjueandre",  "tjuetredje",  "tjuefjerde",
     "tjuefemte", "tjuesjette", "tjuesjuende", "tjueåttende", "tjueniende", "trettiende", "trettiførste"},
    {"første",      "anden",        "tredje",        "fjerde",       "femte",         "sjette",       "syvende",
     "ottende",     "niende",       "tiende",        "ellevte",      "tolvte",        "trettende",    "fjortende",
     "femtende",    "sekstende",    "syttende",      "attende",      "nittende",      "tyvende",      "enogtyvende",
     "toogtyvende", "treogtyvende", "fireogtyvende", "femogtyvende", "seksogtyvende", "syvogtyvende", "otteogtyvende",
     "niogtyvende", "tredivte",     "enogtredivte"},
    {"first",        "second",       "third",          "fourth",        "fifth",        "sixth",
     "seventh",      "eighth",       "ninth",          "tenth",         "eleventh",     "twelfth",
     "thirteenth",   "fourteenth",   "fifteenth",      "sixteenth",     "seventeenth",  "eighteenth",
     "nineteenth",   "twentieth",    "twenty-first",   "twenty-second", "twenty-third", "twenty-fourth",
     "twenty-fifth", "twenty-sixth", "twenty-seventh", "twenty-eighth", "twenty-ninth", "thirtieth",
     "thirty-first"},
}};

size_t row(Kind kind) { return static_cast<size_t>(kind); }

// A group past the end reads as empty, so callers can treat an optional part that did not match as
// empty text.
std::string g(const std::vector<std::string>& groups, size_t i) {
  return i < groups.size() ? groups[i] : std::string();
}

// Counts user-perceived letters closely enough for month words: each UTF-8 scalar once.
size_t scalars(std::string_view s) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are skipped: "å" takes two bytes but
  // counts once.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Words under five letters may be the start of a name, longer ones must be the whole name: "sept"
// finds September, "septe" finds nothing. Both sides are compared in lower case, so `word` must
// come in lowered.
std::optional<int> findIn(const std::array<std::string_view, 12>& names, const std::string& word) {
  const bool short_ = scalars(word) < 5;
  for (int m = 0; m < 12; ++m) {
    const std::string name = internal::lowered(names[size_t(m)]);
    if (word == name || (short_ && name.rfind(word, 0) == 0)) return m + 1;
  }
  return std::nullopt;
}

}  // namespace

// Out of range gives an empty view. Otherwise the view points into a constant table and stays
// valid for the whole run.
std::string_view monthName(int month, Kind kind) {
  if (month < 1 || month > 12) return {};
  return kMonths[row(kind)][size_t(month - 1)];
}

std::string_view dayOrdinal(int day, Kind kind) {
  if (day < 1 || day > 31) return {};
  return kOrdinals[row(kind)][size_t(day - 1)];
}

std::optional<int> monthIndex(std::string_view written, Kind kind) {
  std::string word = internal::lowered(written);
  while (!word.empty() && word.front() == '.') word.erase(word.begin());
  while (!word.empty() && word.back() == '.') word.pop_back();
  // Three letters are the least that tell the months apart: "ju" would fit both June and July, and
  // the first would win.
  if (scalars(word) < 3) return std::nullopt;
  if (auto m = findIn(kMonths[row(kind)], word)) return m;
  // English names are tried in any language: "Oct" in Swedish text misses "oktober" but gives 10
  // here, and the caller then says it as "oktober".
  return findIn(kMonths[row(Kind::en)], word);
}

// Does no range check of its own; both callers in this namespace pass hours 0 to 23 and minutes 0
// to 59. A full hour is said as the hour alone.
std::string clock(int hour, int minute, Kind kind) {
  std::string out = words(hour, kind);
  if (minute == 0) return out;
  // A single-digit minute keeps its zero: 9:05 is "nine oh five" in English, and the other
  // languages say their own word for zero.
  if (minute < 10) {
    const std::string zero = kind == Kind::en ? std::string("oh") : words(0, kind);
    return out + " " + zero + " " + words(minute, kind);
  }
  return out + " " + words(minute, kind);
}

// Three passes, each on the result of the one before: year-month-day in digits, then in English
// the month before the day, then in every language the day before the month. Year-month-day goes
// first, so its digits are already words when the looser patterns run.
std::string dates(std::string_view text, Kind kind) {
  std::string s = replace(R"(\b(\d{4})-(\d{2})-(\d{2})\b)", text, kind, [](const auto& gr, Kind k) {
    const auto year = parseInteger(g(gr, 1)), month = parseInteger(g(gr, 2)), day = parseInteger(g(gr, 3));
    // Returning group 0 puts the match back as it was written, so "2024-13-05" is left alone. The
    // other replacements here refuse a match in the same way.
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return g(gr, 0);
    if (k == Kind::en)
      return std::string(monthName(int(*month), k)) + " " + std::string(dayOrdinal(int(*day), k)) + ", " +
             words(*year, k);
    return std::string(dayOrdinal(int(*day), k)) + " " + std::string(monthName(int(*month), k)) + " " + words(*year, k);
  });
  if (kind == Kind::en) {
    // The pattern takes any capitalized word of three to nine letters, so monthIndex() decides:
    // "Chapter 12" matches but is put back. The closing \b keeps "March 2024" from being read as
    // March 20.
    s = replace(R"(\b([A-Z][a-z]{2,8})\.? (\d{1,2})(?:st|nd|rd|th)?(,? (\d{4}))?\b)", s, kind,
                [](const auto& gr, Kind k) {
                  const auto month = monthIndex(g(gr, 1), k);
                  const auto day = parseInteger(g(gr, 2));
                  if (!month || !day || *day < 1 || *day > 31) return g(gr, 0);
                  std::string out = std::string(monthName(*month, k)) + " " + std::string(dayOrdinal(int(*day), k));
                  // Group 4 is the year without its comma and blank, so "Sept. 3rd, 2024" gives
                  // "September third, " and the year in words.
                  if (auto year = parseInteger(g(gr, 4))) out += ", " + words(*year, k);
                  return out;
                });
  }
  // The lookbehind skips a day that follows a digit, hyphen or dash, so in "3-5 mars" the 5 is not
  // turned into an ordinal while the 3 stays a digit.
  return replace(R"((?<![\d–—-])\b(\d{1,2})\.? ([A-Za-zåäöæøÅÄÖÆØ]{3,9})(\.?)(?: (\d{4})\b)?)", s, kind,
                 [](const auto& gr, Kind k) {
                   const auto day = parseInteger(g(gr, 1));
                   // As above, the pattern lets through ordinary words: "12 bilar" matches, finds
                   // no month and stays as written.
                   const auto month = monthIndex(g(gr, 2), k);
                   if (!day || !month || *day < 1 || *day > 31) return g(gr, 0);
                   const std::string name(monthName(*month, k));
                   std::string out = std::string(dayOrdinal(int(*day), k)) + " " + name;
                   const auto year = parseInteger(g(gr, 4));
                   if (year) out += " " + words(*year, k);
                   // A full stop after a full month name ends the sentence; an abbreviation's dot goes.
                   if (internal::lowered(g(gr, 2)) == internal::lowered(name) && g(gr, 3) == "." && g(gr, 4).empty())
                     out += ".";
                   return out;
                 });
}

std::string clockAfterWord(std::string_view text, Kind kind) {
  // After the word for the clock a full stop may part hour and minutes, so "kl. 14.30" is a time
  // here. A bare "14.30" is not touched, and clockWithColon() wants a colon as well.
  return replace(R"((?i)\b(kl\.?|klockan|klokken)\s*(\d{1,2})(?:[:.](\d{2}))?\b)", text, kind,
                 [](const auto& gr, Kind k) {
                   const auto hour = parseInteger(g(gr, 2));
                   const std::string minuteText = g(gr, 3);
                   // Left-out minutes count as 0, so "kl 9" is said as the hour alone. Minutes
                   // that are written but over 59 leave the whole match as it was.
                   const auto minute = minuteText.empty() ? std::optional<int64_t>(0) : parseInteger(minuteText);
                   if (!hour || !minute || *hour > 23 || *minute > 59) return g(gr, 0);
                   // The abbreviation becomes the language's own lead word, with a capital if the
                   // written one had it. English keeps the word as written.
                   std::string lead(wordsOf(k).clockLead);
                   if (k == Kind::en) lead = g(gr, 1);
                   else if (internal::startsWithUpper(g(gr, 1))) lead = internal::capitalizedFirst(lead);
                   return lead + " " + clock(int(*hour), int(*minute), k);
                 });
}

std::string clockWithColon(std::string_view text, Kind kind) {
  // The pattern itself holds hours to 0-23 and minutes to 00-59, so "24:00" does not match. Run
  // before clockAfterWord(), this would use up the digits of "kl 14:30" and leave the "kl" as
  // written.
  return replace(R"(\b([01]?\d|2[0-3]):([0-5]\d)\b)", text, kind, [](const auto& gr, Kind k) {
    const auto hour = parseInteger(g(gr, 1)), minute = parseInteger(g(gr, 2));
    if (!hour || !minute) return g(gr, 0);
    return clock(int(*hour), int(*minute), k);
  });
}

}  // namespace dorvu::readaloud::SpokenForm
