#pragma once
// What a language's grammars need to know: how it says numbers, ordinals, decimals, money,
// dates, times and measures. The classify and verbalize grammars are built from this.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "speech/textnorm/fst/grammars/dsl.h"

namespace sonvexa::textnorm::grammars {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct NumberSystem {
  // Digits per group from the lowest: {3, 3, 3} is units, thousands, millions.
  std::vector<int> widths;
  // A group said on its own (the whole number, or the lowest group): 1 <= n < 10^widths[0].
  std::function<std::string(int n)> words;
  // The lowest group after a higher part; `width` digits were written, with leading zeros.
  std::function<std::string(int n, int width)> tail;
  // A multiplier of the scale of `level` (1 and up); `after` is true below a higher part.
  std::function<std::string(int n, int level, bool after)> scaled;
  // What joins a scale part to the rest below it, by level.
  std::vector<std::string> joiners;
  std::string zero;
  std::string minus;
  std::string group_separator;  // optional separator between written groups ("" for none)
};

// Ordinals written as digits with a suffix, read group by group like the cardinals: the number
// is said as its cardinal up to the last part, which is said as an ordinal. Every function gives
// pairs of the written suffix and the spoken words, so that the suffix agrees with the number
// ("21st", not "21th").
struct OrdinalSystem {
  // The last group, 1 <= n < 10^widths[0]; `alone` when nothing is written before it.
  std::function<Pairs(int n, bool alone)> last;
  // A scale part with nothing but zeros below it ("2000th", "dosmilésimo").
  std::function<Pairs(int n, int level, bool after)> scale_last;
  // A scale part before a lower ordinal part; nothing: as the cardinal says it.
  std::function<std::string(int n, int level, bool after)> scaled;
};

struct Currency {
  std::string sign;
  bool sign_first = true;
  std::string major_one, major_many, minor_one, minor_many;
};

struct Unit {
  std::string symbol, one, many;
};

struct LanguageSpec {
  std::string code;
  std::string joiner;  // between words of the output: " " or ""
  NumberSystem numbers;
  std::function<std::string(int)> digit;       // a digit said alone
  std::string one;                             // "one" before a unit or currency, when it differs from the number alone
  std::string decimal_mark;                    // as written
  std::string decimal_word;                    // said between the parts
  Pairs ordinals;                              // written ordinal -> spoken, listed one by one
  std::vector<OrdinalSystem> ordinal_systems;  // ordinals read like the cardinals
  // Ordinals written as a prefix and the number ("第11"), said as the prefix and the cardinal.
  std::string ordinal_prefix;
  // Where ordinals cannot be told from a number ending a sentence by their form ("3."): the
  // words after which they are read, each set with its own ordinals ("der 3. Platz", "am 3.
  // Tag"); they are also read only before a word.
  std::vector<std::pair<std::vector<std::string>, OrdinalSystem>> ordinals_after;
  std::vector<Currency> currencies;
  std::string minor_mark;  // decimal mark of money amounts
  std::vector<Unit> units;
  // Dates: the written forms this language accepts, with their spoken form, built from the
  // word lists below by the language itself.
  std::function<F(const F& number)> dates;
  std::function<F(const F& number)> times;
  std::string point_in_time_suffix;
  // Text tidied after verbalizing, for the languages that have a postprocess grammar.
  std::function<F()> postprocess;
};

LanguageSpec english();
LanguageSpec german();
LanguageSpec spanish();
LanguageSpec french();
LanguageSpec hindi();
LanguageSpec japanese();
LanguageSpec chinese();

// Field of a token description: key: "value"
F field(std::string_view key, const F& value);
// Lexicon of the numbers lo..hi written plainly, said by `say`.
F number_list(int lo, int hi, const std::function<std::string(int)>& say, bool pad2 = false);

struct Grammars {
  F classify, verbalize;
  std::optional<F> postprocess;
};
Grammars build(const LanguageSpec& spec);

}  // namespace sonvexa::textnorm::grammars
