// Builds a language's classify and verbalize grammars from its description.
#include <cmath>

#include "textnorm/fst/grammars/language.h"

namespace sonvexa::textnorm::grammars {

namespace {

// Plain integer multiplication keeps the group limits exact. A width of zero or less gives 1, so
// the loops over a group's values then run zero times.
int power10(int w) {
  int p = 1;
  while (w-- > 0) p *= 10;
  return p;
}

// A number already as wide as `width` comes back unchanged, since the count of zeros is held at
// zero or above: padded(7, 3) gives 007 and padded(1234, 3) gives 1234.
std::string padded(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(s.size()))), '0') + s;
}

F separator(const NumberSystem& ns) {
  // Even a language that has a separator does not require it, so with a comma both 1000 and 1,000
  // are read.
  return ns.group_separator.empty() ? accept("") : optional(remove(ns.group_separator));
}

// Zero groups of the levels below `levels`, each possibly preceded by a separator.
F zero_groups(const NumberSystem& ns, int levels) {
  F f = accept("");
  // Runs from the highest of the lower levels down to level 0, the order in which the digits stand
  // in the text. With widths of 3 and two levels it takes away 000000 as well as 000,000.
  for (int k = levels - 1; k >= 0; --k) f = f + separator(ns) + remove(std::string(static_cast<size_t>(ns.widths[static_cast<size_t>(k)]), '0'));
  return f;
}

// The groups of the levels below `levels`, written with leading zeros after a higher part;
// their value is not zero.
F lower_groups(const NumberSystem& ns, int levels) {
  // `levels` must be at least 1 here. The recursion ends at 1, and number() calls this for the
  // levels above the first.
  const int w = ns.widths[static_cast<size_t>(levels - 1)];
  Pairs entries;
  if (levels == 1) {
    // Zero is left out of the entries, which keeps the promise that the value is not zero. Groups
    // that are all zeros belong to zero_groups, so no text is read by both.
    for (int n = 1; n < power10(w); ++n) entries.emplace_back(padded(n, w), ns.tail(n, w));
    return separator(ns) + lexicon(entries);
  }
  const int k = levels - 1;
  for (int n = 1; n < power10(w); ++n) entries.emplace_back(padded(n, w), ns.scaled(n, k, true));
  // After a group that is spoken, either nothing but zeros follows and nothing more is said, or a
  // joiner leads into the next part that has a value.
  const F rest = zero_groups(ns, k) | (insert(ns.joiners[static_cast<size_t>(k)]) + lower_groups(ns, k));
  // The second branch passes over a group of zeros without a word or a joiner. With widths of 3,
  // the part 000005 after a million drops 000 and reads 005 through the last level.
  return (separator(ns) + lexicon(entries) + rest) |
         (separator(ns) + remove(std::string(static_cast<size_t>(w), '0')) + lower_groups(ns, k));
}

F number(const NumberSystem& ns) {
  // Zero is read only as a lone 0. The other entries come from std::to_string and start at 1, so a
  // number with leading zeros, such as 007, is not accepted here.
  F n = cross("0", ns.zero);
  for (size_t t = 0; t < ns.widths.size(); ++t) {
    Pairs entries;
    // The highest group is written without padding, and the groups after it with full padding: in
    // 12,005 the 12 is an entry here and 005 comes from lower_groups.
    for (int m = 1; m < power10(ns.widths[t]); ++m)
      entries.emplace_back(std::to_string(m), t == 0 ? ns.words(m) : ns.scaled(m, static_cast<int>(t), false));
    if (t == 0) {
      n = n | lexicon(entries);
    } else {
      // Level t has exactly t levels below it, and each must appear in the text, either as zeros
      // or with a value.
      const int levels = static_cast<int>(t);
      n = n | (lexicon(entries) +
               (zero_groups(ns, levels) | (insert(ns.joiners[t]) + lower_groups(ns, levels))));
    }
  }
  return optimize(n);
}

F spaces() { return byte_of([](unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }); }

F token(std::string_view cls, const F& fields, float weight) {
  // The two closing braces match the two opened here. The text needs no space before them because
  // field() ends each value with one.
  return weighted(optimize(insert("tokens { " + std::string(cls) + " { ") + fields + insert("} } ")), weight);
}

F vfield(std::string_view key) {
  // Undoes what field() writes, down to the space after the closing quote. A value ends at the
  // first quote, so it cannot contain one itself.
  return remove(std::string(key) + ": \"") + star(any_char_except("\"")) + remove("\" ");
}

F vclass(std::string_view cls, const F& fields) {
  // The spaces are matched exactly, and the layout is not the one token() writes: here a space of
  // its own stands before the class name and before the closing brace.
  return remove(" " + std::string(cls) + " { ") + fields + optional(remove("preserve_order: true ")) +
         remove(" } ");
}

// The name token in build() spells out these same characters as the ones a word may not contain.
// Both lists have to change together, or a mark would be read as part of a word or by neither
// token.
constexpr std::string_view kPunct = ".,!?;:\"()[]{}";

}  // namespace

F field(std::string_view key, const F& value) {
  return insert(std::string(key) + ": \"") + value + insert("\" ");
}

// Both bounds are included. With `pad2`, 5 and 05 lead to the same words, while numbers from 10 up
// get one entry.
F number_list(int lo, int hi, const std::function<std::string(int)>& say, bool pad2) {
  Pairs entries;
  for (int n = lo; n <= hi; ++n) {
    entries.emplace_back(std::to_string(n), say(n));
    if (pad2 && n < 10) entries.emplace_back(padded(n, 2), say(n));
  }
  return lexicon(entries);
}

Grammars build(const LanguageSpec& spec) {
  const std::string& j = spec.joiner;
  const F num = number(spec.numbers);
  // The minus word is spoken before the number, and the sign itself is taken out of the text.
  const F signed_num = num | (remove("-") + insert(spec.numbers.minus + j) + num);
  Pairs digit_entries;
  for (int d = 0; d <= 9; ++d) digit_entries.emplace_back(std::to_string(d), spec.digit(d));
  const F digit = lexicon(digit_entries);
  // Digits after the decimal mark are spoken one by one, so zeros keep their place: 05 is read as
  // zero and then five.
  const F digits = digit + star(insert(j) + digit);
  // The decimal word is not part of this field. For a decimal the verbalizer inserts it, while a
  // measure puts it into its value below.
  const F fraction = remove(spec.decimal_mark) + digits;

  // Amounts read as one or as many, so that units agree with the number.
  const F one = cross("1", spec.one.empty() ? spec.numbers.words(1) : spec.one);
  // A plain 1 fits this reading as well as `one`. The extra weight tells the two apart, so that
  // the singular form of a unit or currency can be chosen.
  const F many = weighted(signed_num, 0.1f);

  F classes = token("cardinal", field("integer", signed_num), 0.5f);
  classes = classes | token("decimal", field("integer_part", signed_num) + field("fractional_part", fraction), 0.5f);
  if (!spec.ordinals.empty()) classes = classes | token("ordinal", field("integer", lexicon(spec.ordinals)), 0.45f);

  for (const Currency& c : spec.currencies) {
    const F gap = optional(remove(" "));
    const F sign = remove(c.sign);
    Pairs cents_one{{"01", spec.one.empty() ? spec.numbers.words(1) : spec.one}};
    Pairs cents_many;
    for (int n = 2; n <= 99; ++n) cents_many.emplace_back(padded(n, 2), spec.numbers.words(n));
    // A single digit after the mark counts tens: 5 stands for 50, as in an amount written 3.5. It
    // cannot clash with the entries above, which all have two digits.
    for (int n = 10; n <= 90; n += 10) cents_many.emplace_back(std::to_string(n / 10), spec.numbers.words(n));
    const F minor = remove(spec.minor_mark) +
                    ((field("fractional_part", lexicon(cents_one)) + field("currency_min", insert(c.minor_one))) |
                     (field("fractional_part", lexicon(cents_many)) + field("currency_min", insert(c.minor_many))));
    // An amount without cents and one ending in 00 give the same fields, with no fractional part
    // to be spoken.
    const F no_minor = optional(remove(spec.minor_mark + "00"));
    const F amount_one = field("integer_part", one);
    const F amount_many = field("integer_part", many);
    if (c.sign_first) {
      // The currency is written before the amount here, yet the verbalizer takes integer_part
      // first. Unlike measures, dates and times, money carries no preserve_order mark, so its
      // fields have to be put into the verbalizer's order in between.
      classes = classes | token("money", sign + gap + field("currency_maj", insert(c.major_one)) + amount_one + (no_minor | minor), 0.45f);
      classes = classes | token("money", sign + gap + field("currency_maj", insert(c.major_many)) + amount_many + (no_minor | minor), 0.45f);
    } else {
      classes = classes | token("money", amount_one + (no_minor | minor) + gap + sign + field("currency_maj", insert(c.major_one)), 0.45f);
      classes = classes | token("money", amount_many + (no_minor | minor) + gap + sign + field("currency_maj", insert(c.major_many)), 0.45f);
    }
  }

  {
    const F decimal_value = signed_num + remove(spec.decimal_mark) + insert(j + spec.decimal_word + j) + digits;
    F units_one, units_many;
    bool first = true;
    for (const Unit& u : spec.units) {
      const F one_unit = remove(u.symbol) + insert(u.one);
      const F many_unit = remove(u.symbol) + insert(u.many);
      // The first unit is assigned rather than joined, because there is no grammar yet to join it
      // to.
      units_one = first ? one_unit : (units_one | one_unit);
      units_many = first ? many_unit : (units_many | many_unit);
      first = false;
    }
    if (!first) {
      const F gap = optional(remove(" "));
      const F measure_one = field("value", one) + gap + field("units", units_one);
      // Decimals take the plural unit whatever their value, so 1.5 and 1.0 both use `many`.
      const F measure_many = field("value", many | decimal_value) + gap + field("units", units_many);
      classes = classes | token("measure", (measure_one | measure_many) + insert("preserve_order: true "), 0.4f);
    }
  }
  // The dates and times get the unsigned number grammar, so a minus sign is not read through it.
  if (spec.dates) classes = classes | token("date", spec.dates(num) + insert("preserve_order: true "), 0.4f);
  if (spec.times) classes = classes | token("time", spec.times(num) + insert("preserve_order: true "), 0.4f);

  const F name = weighted(insert("tokens { name: \"") + plus(any_char_except(" \t\n\r.,!?;:\"()[]{}")) + insert("\" } "), 1.0f);
  std::vector<std::string> marks;
  for (char c : kPunct) marks.emplace_back(1, c);
  const F punct = weighted(insert("tokens { name: \"") + any_of(marks) + insert("\" } "), 1.0f);
  const F unit = tidy(classes | name | punct);
  const F gap = remove(plus(spaces())) | weighted(accept(""), 0.01f);
  // At least one token is required, so a text of nothing but spaces is not accepted.
  const F classify = tidy(remove(star(spaces())) + unit + star(gap + unit) + remove(star(spaces())));

  const F vname = remove(" tokens { name: \"") + star(any_char_except("")) + remove("\"  } ");
  const auto in_class = [](std::string_view cls, const F& fields) {
    return remove(" tokens { ") + vclass(cls, fields) + remove(" } ");
  };
  F verbalize = vname;
  verbalize = verbalize | in_class("cardinal", vfield("integer"));
  verbalize = verbalize | in_class("ordinal", vfield("integer"));
  verbalize = verbalize | in_class("decimal", vfield("integer_part") + insert(j + spec.decimal_word + j) + vfield("fractional_part"));
  // The minor part is spoken only when both of its fields are present, in this order.
  verbalize = verbalize | in_class("money", vfield("integer_part") + insert(j) + vfield("currency_maj") +
                                                optional(insert(j) + vfield("fractional_part") + insert(j) + vfield("currency_min")));
  verbalize = verbalize | in_class("measure", vfield("value") + insert(j) + vfield("units"));
  const F any_field = vfield("day") | vfield("month") | vfield("year") | vfield("era") | vfield("hours") |
                      vfield("minutes") | vfield("suffix") | vfield("zone");
  // Takes the fields in whatever order they arrive and does not check which ones are there. The
  // spoken order is therefore settled by the classify side, which marks dates and times with
  // preserve_order.
  const F date_fields = any_field + star(insert(j) + any_field);
  verbalize = verbalize | in_class("date", date_fields) | in_class("time", date_fields);

  // The postprocess grammar stays empty unless the language supplies one, so callers have to check
  // for it.
  Grammars g{classify, tidy(verbalize), std::nullopt};
  if (spec.postprocess) g.postprocess = tidy(spec.postprocess());
  return g;
}

}  // namespace sonvexa::textnorm::grammars
