// German, Spanish and French: numbers, ordinals, decimals, money, measures, dates and times.
#include <array>

#include "speech/textnorm/fst/grammars/language.h"

namespace sonvexa::textnorm::grammars {

namespace {

// Days 1 to 31, with single digits also accepted with a leading zero, so "5" and "05" share one
// reading. `say` must handle that whole range.
Pairs days_said(const std::function<std::string(int)>& say) {
  Pairs days;
  for (int d = 1; d <= 31; ++d) {
    days.emplace_back(std::to_string(d), say(d));
    if (d < 10) days.emplace_back("0" + std::to_string(d), say(d));
  }
  return days;
}

// `names` starts at index 0 for month 1: both "3" and "03" give `names[2]`.
Pairs numbered_months(const std::array<const char*, 12>& names) {
  Pairs months;
  for (int m = 1; m <= 12; ++m) {
    months.emplace_back(std::to_string(m), names[static_cast<size_t>(m - 1)]);
    if (m < 10) months.emplace_back("0" + std::to_string(m), names[static_cast<size_t>(m - 1)]);
  }
  return months;
}

// Pairs the two arrays by index. Matching is exact, so only the capitalization in `written` is
// read.
Pairs named_months(const std::array<const char*, 12>& written, const std::array<const char*, 12>& said) {
  Pairs months;
  for (size_t m = 0; m < 12; ++m) months.emplace_back(written[m], said[m]);
  return months;
}

// Sets the range the year functions below have to handle, 1000 to 2099; other numbers have no path
// as a year.
Pairs years_said(const std::function<std::string(int)>& say) {
  Pairs years;
  for (int y = 1000; y <= 2099; ++y) years.emplace_back(std::to_string(y), say(y));
  return years;
}

// Clock times H:MM, said by `say(h, m)` as the fields of a time token.
F clock(const std::string& sep, const std::function<std::string(int, int)>& say, bool minutes_optional = false) {
  // Each time of the day is listed, with two digits for the minutes and one or two for hours below
  // 10: "9:05" and "09:05" are read, "9:5" is not.
  Pairs entries;
  for (int h = 0; h <= 23; ++h) {
    for (int m = 0; m <= 59; ++m) {
      const std::string mm = (m < 10 ? "0" : "") + std::to_string(m);
      entries.emplace_back(std::to_string(h) + sep + mm, say(h, m));
      if (h < 10) entries.emplace_back("0" + std::to_string(h) + sep + mm, say(h, m));
    }
    // The separator stays when the minutes are left out, as in "9h", and the reading is that of
    // the full hour.
    if (minutes_optional) entries.emplace_back(std::to_string(h) + sep, say(h, 0));
  }
  return lexicon(entries);
}

// Empty `minutes` leaves the field out altogether, which is how the callers express a full hour.
std::string hm(const std::string& hours, const std::string& minutes) {
  std::string out = "hours: \"" + hours + "\" ";
  if (!minutes.empty()) out += "minutes: \"" + minutes + "\" ";
  return out;
}

// ---- German ----

const std::array<const char*, 20> kDeOnes = {
    "null", "eins", "zwei",  "drei",     "vier",     "fünf",     "sechs",    "sieben",   "acht",     "neun",
    "zehn", "elf",  "zwölf", "dreizehn", "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn"};
// Indexes 0 and 1 are placeholders: numbers below 20 come from `kDeOnes`.
const std::array<const char*, 10> kDeTens = {"",        "",        "zwanzig", "dreißig", "vierzig",
                                             "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};

// Everything is one word with the unit before the ten: 342 is "dreihundert" + "zweiund" +
// "vierzig". One is "eins" only at the very end, as in 101, "einhunderteins"; before "hundert" and
// "und" it is "ein". 0 gives an empty string.
std::string de_words(int n) {
  std::string out;
  if (n >= 100) out += std::string(n / 100 == 1 ? "ein" : kDeOnes[static_cast<size_t>(n / 100)]) + "hundert";
  const int r = n % 100;
  if (r >= 1 && r < 20) out += kDeOnes[static_cast<size_t>(r)];
  if (r >= 20) {
    if (r % 10) out += std::string(r % 10 == 1 ? "ein" : kDeOnes[static_cast<size_t>(r % 10)]) + "und";
    out += kDeTens[static_cast<size_t>(r / 10)];
  }
  return out;
}

// "eins" loses its s in front of a noun or "tausend".
std::string de_prefix(int n) {
  std::string w = de_words(n);
  // The size test comes first because the subtraction would wrap around for a shorter word. 101
  // becomes "einhundertein", while 21, "einundzwanzig", is left alone.
  if (w.size() >= 4 && w.compare(w.size() - 4, 4, "eins") == 0) w.pop_back();
  return w;
}

// Years before 2000 are said in hundreds: 1999 neunzehnhundertneunundneunzig.
std::string de_year(int y) {
  // 1999 splits into 19 and 99, and 1900 stops after "neunzehnhundert". Years 1000 to 1099 and
  // those from 2000 on use the thousand form below: 1066 is "eintausendsechsundsechzig".
  if (y >= 1100 && y < 2000) return de_words(y / 100) + "hundert" + (y % 100 ? de_words(y % 100) : "");
  return de_prefix(y / 1000) + "tausend" + (y % 1000 ? de_words(y % 1000) : "");
}

// For the days of a month, 1 to 31. The irregular stems are matched only as whole numbers, so
// larger numbers ending in them, such as 103, belong to `de_ordinal_words`.
std::string de_ordinal(int n) {
  if (n == 1) return "erster";
  if (n == 3) return "dritter";
  if (n == 7) return "siebter";
  if (n == 8) return "achter";
  // The ending changes at 20: 19 is "neunzehnter", 20 is "zwanzigster".
  return de_words(n) + (n < 20 ? "ter" : "ster");
}

// Ordinals outside dates, in their form after "der", "die" or "das" ("-te"); `dative` gives the
// form after "dem", "den", "am" and the others ("-ten"). 100, 1000 and a million alone drop their
// "ein": "hundertste", "tausendste", "millionste".
std::string de_ordinal_words(int n, bool alone) {
  static const std::array<const char*, 20> kSmall = {
      "",           "erste",      "zweite",     "dritte",     "vierte",     "fünfte",    "sechste",
      "siebte",     "achte",      "neunte",     "zehnte",     "elfte",      "zwölfte",   "dreizehnte",
      "vierzehnte", "fünfzehnte", "sechzehnte", "siebzehnte", "achtzehnte", "neunzehnte"};
  // Needs `alone`: with other parts in front of it, 100 keeps its "ein" and is said
  // "einhundertste" by the last line.
  if (alone && n == 100) return "hundertste";
  const int r = n % 100;
  // Only the last two digits become an ordinal, with the hundreds as a cardinal in front: 103
  // splits into 100 and 3, giving "einhundert" + "dritte". 120 has remainder 20 and takes "ste" on
  // the whole word.
  if (r >= 1 && r < 20) return (n >= 100 ? de_words(n - r) : std::string()) + kSmall[static_cast<size_t>(r)];
  return de_words(n) + "ste";
}

OrdinalSystem de_ordinals(bool dative) {
  // The two forms differ only by a final "n": "dritte", "dritten". The lambdas capture it by value
  // because they outlive this call.
  const std::string ending = dative ? "n" : "";
  OrdinalSystem o;
  o.last = [ending](int n, bool alone) { return Pairs{{".", de_ordinal_words(n, alone) + ending}}; };
  o.scale_last = [ending](int n, int level, bool after) {
    // A single thousand or million with nothing before it is said without "ein". With `after` set,
    // 1 at level 1 gives "eintausendste" instead of "tausendste".
    const bool plain = n == 1 && !after;
    if (level == 1) return Pairs{{".", (plain ? std::string() : de_prefix(n)) + "tausendste" + ending}};
    return Pairs{{".", (plain ? std::string() : de_prefix(n)) + "millionste" + ending}};
  };
  return o;
}

// ---- Spanish ----

const std::array<const char*, 30> kEsSmall = {
    "cero",         "uno",         "dos",        "tres",        "cuatro",     "cinco",      "seis",      "siete",
    "ocho",         "nueve",       "diez",       "once",        "doce",       "trece",      "catorce",   "quince",
    "dieciséis",    "diecisiete",  "dieciocho",  "diecinueve",  "veinte",     "veintiuno",  "veintidós", "veintitrés",
    "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
// The tens start at 30 because `kEsSmall` has its own word for each number up to 29.
const std::array<const char*, 10> kEsTens = {"",          "",        "",        "treinta", "cuarenta",
                                             "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};
// "ciento" serves 101 to 199; exactly 100 is "cien" and never reaches this table.
const std::array<const char*, 10> kEsHundreds = {
    "",           "ciento",      "doscientos",  "trescientos", "cuatrocientos",
    "quinientos", "seiscientos", "setecientos", "ochocientos", "novecientos"};

// 101 is "ciento uno" and 42 "cuarenta y dos", with "y" only between a ten from 30 up and a unit
// other than zero. 0 gives an empty string, so callers must supply their own word for it.
std::string es_words(int n) {
  if (n == 100) return "cien";
  std::string out;
  if (n >= 100) out = kEsHundreds[static_cast<size_t>(n / 100)];
  const int r = n % 100;
  std::string rest;
  if (r >= 1 && r < 30) rest = kEsSmall[static_cast<size_t>(r)];
  if (r >= 30)
    rest = std::string(kEsTens[static_cast<size_t>(r / 10)]) +
           (r % 10 ? std::string(" y ") + kEsSmall[static_cast<size_t>(r % 10)] : "");
  if (!rest.empty()) out += (out.empty() ? "" : " ") + rest;
  return out;
}

// "uno" shortens before a noun: "veintiún mil", "un millón".
std::string es_apocope(int n) {
  std::string w = es_words(n);
  // Must come before the test for "uno", which "veintiuno" also satisfies, or the accent would be
  // lost. Dropping the three bytes of "uno" leaves "veinti", and "ún" completes it. 31 takes the
  // next line and becomes "treinta y un".
  if (w.size() >= 9 && w.compare(w.size() - 9, 9, "veintiuno") == 0) return w.substr(0, w.size() - 3) + "ún";
  if (w.size() >= 3 && w.compare(w.size() - 3, 3, "uno") == 0) w.pop_back();
  return w;
}

// Ordinals: each part of the number said as an ordinal ("vigésimo primero", "centésimo
// undécimo"); thousands and millions as the cardinal joined to "milésimo" and "millonésimo", in
// one word when the cardinal is one ("dosmilésimo", "veintiunmilésimo"), after it otherwise.
std::string es_ordinal_words(int n, bool feminine) {
  // The stems in these tables stop before the last vowel, which `add` supplies.
  static const std::array<const char*, 10> kUnits = {"",      "primer", "segund", "tercer", "cuart",
                                                     "quint", "sext",   "séptim", "octav",  "noven"};
  static const std::array<const char*, 10> kTens = {
      "",          "décim",       "vigésim",   "trigésim", "cuadragésim", "quincuagésim",
      "sexagésim", "septuagésim", "octogésim", "nonagésim"};
  static const std::array<const char*, 10> kHundreds = {"",
                                                        "centésim",
                                                        "ducentésim",
                                                        "tricentésim",
                                                        "cuadringentésim",
                                                        "quingentésim",
                                                        "sexcentésim",
                                                        "septingentésim",
                                                        "octingentésim",
                                                        "noningentésim"};
  // Each part agrees in gender, so 21 is "vigésimo primero" or "vigésima primera".
  const std::string end = feminine ? "a" : "o";
  std::string out;
  auto add = [&](const std::string& w) { out += (out.empty() ? "" : " ") + w + end; };
  if (n >= 100) add(kHundreds[static_cast<size_t>(n / 100)]);
  const int r = n % 100;
  // 11 and 12 are single words, also after hundreds: 111 is "centésimo undécimo". From 13 on, the
  // ten and the unit are said apart, as in "décimo tercero".
  if (r == 11) add("undécim");
  else if (r == 12) add("duodécim");
  else {
    if (r >= 10) add(kTens[static_cast<size_t>(r / 10)]);
    if (r % 10) add(kUnits[static_cast<size_t>(r % 10)]);
  }
  return out;
}

// `n` is the count of thousands or millions, and 1 is left unsaid: 1000 is just "milésimo".
std::string es_scale_ordinal(int n, int level, bool feminine) {
  const std::string scale = std::string(level == 1 ? "milésim" : "millonésim") + (feminine ? "a" : "o");
  if (n == 1) return scale;
  std::string cardinal = es_apocope(n);
  // A space in the cardinal decides between the two spellings: 2 gives "dosmilésimo", but 31 gives
  // "treinta y un milésimo", where accents are kept.
  if (cardinal.find(' ') != std::string::npos) return cardinal + " " + scale;
  // Joined, the cardinal loses its written accent: "veintidós" + "milésimo" is "veintidosmilésimo".
  for (const auto& [accented, plain] : {std::pair{"á", "a"}, {"é", "e"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"}})
    for (size_t at; (at = cardinal.find(accented)) != std::string::npos;) cardinal.replace(at, 2, plain);
  // Each accented vowel above takes two bytes in UTF-8, hence the replaced length of 2. The search
  // ends because every replacement removes one accented vowel.
  return cardinal + scale;
}

// Both written forms of the suffix, with and without the period, lead to the same words. `pairs`
// owns its copy of the list and is itself captured by value, so the returned functions do not
// depend on this call's locals.
OrdinalSystem es_ordinals(bool feminine) {
  const std::vector<std::string> suffixes =
      feminine ? std::vector<std::string>{"ª", ".ª"} : std::vector<std::string>{"º", ".º"};
  auto pairs = [suffixes](const std::string& words) {
    Pairs out;
    for (const auto& s : suffixes) out.emplace_back(s, words);
    return out;
  };
  OrdinalSystem o;
  o.last = [pairs, feminine](int n, bool) { return pairs(es_ordinal_words(n, feminine)); };
  o.scale_last = [pairs, feminine](int n, int level, bool) { return pairs(es_scale_ordinal(n, level, feminine)); };
  // Set for Spanish only among the systems here: 2 at level 1 is said "dosmilésimo" through this
  // function too, not as the cardinal "dos mil".
  o.scaled = [feminine](int n, int level, bool) { return es_scale_ordinal(n, level, feminine); };
  return o;
}

// ---- French ----

const std::array<const char*, 17> kFrSmall = {"zéro",  "un",     "deux",     "trois",  "quatre", "cinq",
                                              "six",   "sept",   "huit",     "neuf",   "dix",    "onze",
                                              "douze", "treize", "quatorze", "quinze", "seize"};
// Ends at 60 because 70 to 99 are built by adding to 60 or 80.
const std::array<const char*, 7> kFrTens = {"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

// 0 gives "zéro", unlike `fr_words`, which calls this only for a remainder other than zero.
std::string fr_below_100(int n) {
  if (n <= 16) return kFrSmall[static_cast<size_t>(n)];
  if (n < 20) return std::string("dix-") + kFrSmall[static_cast<size_t>(n - 10)];
  if (n < 70) {
    const std::string tens = kFrTens[static_cast<size_t>(n / 10)];
    if (n % 10 == 0) return tens;
    if (n % 10 == 1) return tens + " et un";
    return tens + "-" + kFrSmall[static_cast<size_t>(n % 10)];
  }
  // Counts on from 60 with 10 to 19: 75 is "soixante-" + "quinze" and 77 is "soixante-" +
  // "dix-sept". 71 stands apart because it takes "et" without hyphens.
  if (n < 80) return n == 71 ? "soixante et onze" : "soixante-" + fr_below_100(n - 60);
  // The plural s appears only on exactly 80. Above it the rest is joined without "et", so 81 is
  // "quatre-vingt-un" and 91 "quatre-vingt-onze".
  if (n == 80) return "quatre-vingts";
  return "quatre-vingt-" + fr_below_100(n - 80);
}

// "cents" has its s only when nothing follows: 200 is "deux cents", 203 "deux cent trois", and 100
// plain "cent". 0 gives an empty string.
std::string fr_words(int n) {
  const int h = n / 100, r = n % 100;
  std::string out;
  if (h == 1) out = "cent";
  if (h > 1) out = std::string(kFrSmall[static_cast<size_t>(h)]) + (r == 0 ? " cents" : " cent");
  if (r) out += (out.empty() ? "" : " ") + fr_below_100(r);
  return out;
}

// Before "mille" the plural s of "cents" and "vingts" is dropped.
std::string fr_before_mille(int n) {
  std::string w = fr_words(n);
  const auto ends = [&](std::string_view e) {
    return w.size() >= e.size() && w.compare(w.size() - e.size(), e.size(), e) == 0;
  };
  // 200 becomes "deux cent" and 80 "quatre-vingt", ready for "mille". A lone "cent" has no s and
  // stays as it is.
  if (ends("cents") || ends("vingts")) w.pop_back();
  return w;
}

// The ordinal of a cardinal said in words: its last word takes "ième" ("deux cents" gives "deux
// centième", "vingt et un" "vingt et unième", "mille" "millième").
std::string fr_ordinal_of(std::string w) {
  const auto ends = [&](std::string_view e) {
    return w.size() >= e.size() && w.compare(w.size() - e.size(), e.size(), e) == 0;
  };
  // Only these three plurals lose their s; a general rule would damage "trois", whose ordinal is
  // "troisième".
  if (ends("cents") || ends("vingts") || ends("millions")) w.pop_back();
  // Drops the mute e before the ending, so "quatre" gives "quatrième". `w` must not be empty,
  // since `back()` has no meaning on an empty string.
  if (w.back() == 'e') w.pop_back();
  // The spelling changes in front of "ième": "cinq" becomes "cinquième", and "neuf" becomes
  // "neuvième", also inside "dix-neuf".
  if (ends("cinq")) w += "u";
  if (ends("neuf")) w.back() = 'v';
  return w + "ième";
}

OrdinalSystem fr_ordinals() {
  OrdinalSystem o;
  o.last = [](int n, bool alone) {
    // "premier" is only for the number 1 by itself. 21 is "vingt et unième", and a 1 after
    // thousands is "unième". The feminine also has two written suffixes with one reading.
    if (alone && n == 1) return Pairs{{"er", "premier"}, {"re", "première"}, {"ère", "première"}};
    const std::string w = fr_ordinal_of(fr_words(n));
    return Pairs{{"e", w}, {"ème", w}};
  };
  o.scale_last = [](int n, int level, bool) {
    // The cardinal is built first and then turned into an ordinal: 2 at level 1 goes through "deux
    // mille" to "deux millième", and 1 through "mille" to "millième". For millions, `fr_words`
    // keeps the plural of "cents", and `fr_ordinal_of` drops the s of "millions".
    const std::string w = level == 1 ? fr_ordinal_of(n == 1 ? std::string("mille") : fr_before_mille(n) + " mille")
                                     : fr_ordinal_of(n == 1 ? std::string("un million") : fr_words(n) + " millions");
    return Pairs{{"e", w}, {"ème", w}};
  };
  return o;
}

}  // namespace

LanguageSpec german() {
  LanguageSpec s;
  s.code = "de";
  s.joiner = " ";
  s.numbers.widths = {3, 3, 3};
  s.numbers.words = de_words;
  s.numbers.tail = [](int n, int) { return de_words(n); };
  // Thousands are joined to their count, so they need the form without s: 1 is "eintausend".
  // "Million" is a separate feminine noun, hence "eine Million" for 1 and the plural for larger
  // counts.
  s.numbers.scaled = [](int n, int level, bool) {
    if (level == 1) return de_prefix(n) + "tausend";
    return n == 1 ? std::string("eine Million") : de_words(n) + " Millionen";
  };
  s.numbers.joiners = {"", "", " "};
  s.numbers.zero = "null";
  s.numbers.minus = "minus";
  s.numbers.group_separator = ".";
  s.digit = [](int d) { return std::string(kDeOnes[static_cast<size_t>(d)]); };
  s.one = "ein";
  // "3." is also a number ending a sentence: ordinals are read only after an article or a
  // preposition joined with one, and before a word.
  s.ordinals_after = {{{"der", "die", "das", "Der", "Die", "Das"}, de_ordinals(false)},
                      {{"den", "dem", "des", "am", "im", "zum", "zur", "vom", "beim", "Den", "Dem", "Des", "Am", "Im",
                        "Zum", "Zur", "Vom", "Beim"},
                       de_ordinals(true)}};
  s.decimal_mark = ",";
  s.decimal_word = "Komma";
  s.currencies = {{"€", false, "Euro", "Euro", "Cent", "Cent"}, {"€", true, "Euro", "Euro", "Cent", "Cent"}};
  s.minor_mark = ",";
  s.units = {{"km", "Kilometer", "Kilometer"},
             {"m", "Meter", "Meter"},
             {"kg", "Kilogramm", "Kilogramm"},
             {"g", "Gramm", "Gramm"},
             {"%", "Prozent", "Prozent"},
             {"°C", "Grad Celsius", "Grad Celsius"},
             {"km/h", "Kilometer pro Stunde", "Kilometer pro Stunde"}};
  // Static, so the lambdas below can use it without a capture and after this function has
  // returned.
  static const std::array<const char*, 12> kMonths = {"Januar",    "Februar", "März",     "April",
                                                      "Mai",       "Juni",    "Juli",     "August",
                                                      "September", "Oktober", "November", "Dezember"};
  // Reads "3. Oktober 1990" and "3.10.1990", both with the day as "dritter". The year may be
  // missing after a month name but not in the numeric form.
  s.dates = [](const F&) {
    const F day = field("day", lexicon(days_said(de_ordinal)));
    const F year = field("year", lexicon(years_said(de_year)));
    const F named =
        day + remove(". ") + field("month", lexicon(named_months(kMonths, kMonths))) + optional(remove(" ") + year);
    const F numeric = day + remove(".") + field("month", lexicon(numbered_months(kMonths))) + remove(".") + year;
    return named | numeric;
  };
  s.times = [](const F&) {
    const F t = clock(":", [](int h, int m) {
      // `de_prefix` gives "ein Uhr" for 1 and an empty string for 0, so midnight needs its own
      // word. 14:30 is "vierzehn Uhr" with "dreißig" as its minutes.
      return hm((h == 0 ? std::string("null") : de_prefix(h)) + " Uhr", m ? de_words(m) : "");
    });
    // A written "Uhr" is dropped because the hours field already says it.
    return t + optional(remove(" Uhr"));
  };
  return s;
}

LanguageSpec spanish() {
  LanguageSpec s;
  s.code = "es";
  s.joiner = " ";
  s.numbers.widths = {3, 3, 3};
  s.numbers.words = es_words;
  s.numbers.tail = [](int n, int) { return es_words(n); };
  // One thousand is "mil" with no count, but one million is "un millón". Larger counts are
  // shortened before both nouns: 21 gives "veintiún mil".
  s.numbers.scaled = [](int n, int level, bool) {
    if (level == 1) return n == 1 ? std::string("mil") : es_apocope(n) + " mil";
    return n == 1 ? std::string("un millón") : es_apocope(n) + " millones";
  };
  s.numbers.joiners = {"", " ", " "};
  s.numbers.zero = "cero";
  s.numbers.minus = "menos";
  s.numbers.group_separator = ".";
  s.digit = [](int d) { return std::string(kEsSmall[static_cast<size_t>(d)]); };
  s.one = "un";
  s.decimal_mark = ",";
  s.decimal_word = "coma";
  s.ordinal_systems = {es_ordinals(false), es_ordinals(true)};
  s.currencies = {{"€", false, "euro", "euros", "céntimo", "céntimos"},
                  {"$", true, "dólar", "dólares", "centavo", "centavos"}};
  s.minor_mark = ",";
  s.units = {{"km", "kilómetro", "kilómetros"},
             {"m", "metro", "metros"},
             {"kg", "kilogramo", "kilogramos"},
             {"g", "gramo", "gramos"},
             {"%", "por ciento", "por ciento"},
             {"°C", "grado Celsius", "grados Celsius"},
             {"km/h", "kilómetro por hora", "kilómetros por hora"}};
  static const std::array<const char*, 12> kMonths = {"enero",      "febrero", "marzo",     "abril",
                                                      "mayo",       "junio",   "julio",     "agosto",
                                                      "septiembre", "octubre", "noviembre", "diciembre"};
  s.dates = [](const F&) {
    const F day = field("day", lexicon(days_said(es_words)));
    // "de" belongs to the field value here, so the written " de " is removed outside the field and
    // the word is inserted inside it. A numeric date, which has no "de" in the text, is thereby
    // said the same way. 1999 is "mil novecientos noventa y nueve", and 2000 stops after "dos
    // mil".
    const F year = field("year", insert("de ") + lexicon(years_said([](int y) {
                                   return (y / 1000 == 1 ? std::string("mil") : es_apocope(y / 1000) + " mil") +
                                          (y % 1000 ? " " + es_words(y % 1000) : "");
                                 })));
    const F named = day + remove(" de ") + field("month", insert("de ") + lexicon(named_months(kMonths, kMonths))) +
                    optional(remove(" de ") + year);
    const F numeric =
        day + remove("/") + field("month", insert("de ") + lexicon(numbered_months(kMonths))) + remove("/") + year;
    return named | numeric;
  };
  s.times = [](const F&) {
    return clock(":", [](int h, int m) {
      // "horas" is said only on the full hour: 14:00 is "catorce horas", and 14:30 is "catorce"
      // with "y treinta" as its minutes. `es_words(0)` is empty, hence the separate "cero".
      return hm((h == 0 ? std::string("cero") : es_words(h)) + (m ? "" : " horas"), m ? "y " + es_words(m) : "");
    });
  };
  return s;
}

LanguageSpec french() {
  LanguageSpec s;
  s.code = "fr";
  s.joiner = " ";
  s.numbers.widths = {3, 3, 3};
  s.numbers.words = fr_words;
  s.numbers.tail = [](int n, int) { return fr_words(n); };
  s.numbers.scaled = [](int n, int level, bool) {
    // Before "mille" the count loses its plural s, but "millions" is a noun and leaves it: "deux
    // cent mille", "deux cents millions".
    if (level == 1) return n == 1 ? std::string("mille") : fr_before_mille(n) + " mille";
    return n == 1 ? std::string("un million") : fr_words(n) + " millions";
  };
  s.numbers.joiners = {"", " ", " "};
  s.numbers.zero = "zéro";
  s.numbers.minus = "moins";
  s.digit = [](int d) { return std::string(kFrSmall[static_cast<size_t>(d)]); };
  s.decimal_mark = ",";
  s.decimal_word = "virgule";
  s.ordinal_systems = {fr_ordinals()};
  s.currencies = {{"€", false, "euro", "euros", "centime", "centimes"},
                  {"$", true, "dollar", "dollars", "cent", "cents"}};
  s.minor_mark = ",";
  s.units = {{"km", "kilomètre", "kilomètres"},
             {"m", "mètre", "mètres"},
             {"kg", "kilogramme", "kilogrammes"},
             {"g", "gramme", "grammes"},
             {"%", "pour cent", "pour cent"},
             {"°C", "degré Celsius", "degrés Celsius"},
             {"km/h", "kilomètre par heure", "kilomètres par heure"}};
  static const std::array<const char*, 12> kMonths = {"janvier",   "février", "mars",     "avril",
                                                      "mai",       "juin",    "juillet",  "août",
                                                      "septembre", "octobre", "novembre", "décembre"};
  s.dates = [](const F&) {
    Pairs days = days_said(fr_words);
    // Only the written "1er" is said "premier"; a plain "1" stays "un", as the other days are
    // cardinals.
    days.emplace_back("1er", "premier");
    const F day = field("day", lexicon(days));
    const F year = field("year", lexicon(years_said([](int y) {
                           // The remainder is added only when it is not zero, since `fr_words(0)`
                           // is empty and would leave a trailing space. 1980 is "mille neuf cent
                           // quatre-vingts".
                           return (y / 1000 == 1 ? std::string("mille") : fr_before_mille(y / 1000) + " mille") +
                                  (y % 1000 ? " " + fr_words(y % 1000) : "");
                         })));
    const F named =
        day + remove(" ") + field("month", lexicon(named_months(kMonths, kMonths))) + optional(remove(" ") + year);
    const F numeric = day + remove("/") + field("month", lexicon(numbered_months(kMonths))) + remove("/") + year;
    return named | numeric;
  };
  s.times = [](const F&) {
    // `fr_words(0)` is empty, so midnight gets its word here, and a full hour passes empty minutes
    // to drop that field.
    auto say = [](int h, int m) {
      return hm((h == 0 ? std::string("zéro") : fr_words(h)) + (h == 1 ? " heure" : " heures"), m ? fr_words(m) : "");
    };
    // Minutes may be left out only with "h": "14h30", "14h" and "14:30" are read, "14:" is not.
    return clock("h", say, true) | clock(":", say);
  };
  return s;
}

}  // namespace sonvexa::textnorm::grammars
