// Builds a language's classify and verbalize grammars from its description.
#include <cmath>
#include <map>

#include "speech/textnorm/fst/grammars/language.h"

namespace sonvexa::textnorm::grammars {

namespace {

int power10(int w) {
  int p = 1;
  while (w-- > 0) p *= 10;
  return p;
}

// padded(7, 3) is "007". The max keeps the count from going negative for a number already wider
// than the field, which then stays whole.
std::string padded(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(s.size()))), '0') + s;
}

// Each group border decides for itself, so a number may have all its separators, none or only
// some.
F separator(const NumberSystem& ns) {
  return ns.group_separator.empty() ? accept("") : optional(remove(ns.group_separator));
}

// Zero groups of the levels below `levels`, each possibly preceded by a separator.
F zero_groups(const NumberSystem& ns, int levels) {
  // Goes from the highest of these groups down, the order in which they are written. With widths
  // {3, 2, 2, 2} and levels 2 it removes "00" and then "000"; with levels 0 it accepts just the
  // empty text.
  F f = accept("");
  for (int k = levels - 1; k >= 0; --k)
    f = f + separator(ns) + remove(std::string(static_cast<size_t>(ns.widths[static_cast<size_t>(k)]), '0'));
  return f;
}

// The groups of the levels below `levels`, written with leading zeros after a higher part;
// their value is not zero.
F lower_groups(const NumberSystem& ns, int levels) {
  const int w = ns.widths[static_cast<size_t>(levels - 1)];
  Pairs entries;
  if (levels == 1) {
    // Starts at 1: a group of zeros has no words and belongs to zero_groups(), which keeps the two
    // branches of a caller apart.
    for (int n = 1; n < power10(w); ++n) entries.emplace_back(padded(n, w), ns.tail(n, w));
    return separator(ns) + lexicon(entries);
  }
  const int k = levels - 1;
  for (int n = 1; n < power10(w); ++n) entries.emplace_back(padded(n, w), ns.scaled(n, k, true));
  // The joiner is written only when something nonzero follows, so a round number ends without a
  // stray blank.
  const F rest = zero_groups(ns, k) | (insert(ns.joiners[static_cast<size_t>(k)]) + lower_groups(ns, k));
  // Either this group is said, or it is all zeros and dropped. In the Hindi 1,00,005 the caller
  // has already written the joiner after लाख; "00" adds nothing and 005 follows, which leaves a
  // single blank.
  return (separator(ns) + lexicon(entries) + rest) |
         (separator(ns) + remove(std::string(static_cast<size_t>(w), '0')) + lower_groups(ns, k));
}

// Each pass adds the numbers whose highest group is t. That group is written without leading zeros
// and the lower ones in full width, so "007" is not accepted and "0" is the only spelling of zero.
// With Hindi widths 12345 takes t = 1: 12 is scaled, then 345 comes from lower_groups().
F number(const NumberSystem& ns) {
  F n = cross("0", ns.zero);
  for (size_t t = 0; t < ns.widths.size(); ++t) {
    Pairs entries;
    for (int m = 1; m < power10(ns.widths[t]); ++m)
      entries.emplace_back(std::to_string(m), t == 0 ? ns.words(m) : ns.scaled(m, static_cast<int>(t), false));
    if (t == 0) {
      n = n | lexicon(entries);
    } else {
      const int levels = static_cast<int>(t);
      n = n | (lexicon(entries) + (zero_groups(ns, levels) | (insert(ns.joiners[t]) + lower_groups(ns, levels))));
    }
  }
  return optimize(n);
}

// ---- Ordinals read like the cardinals ----

std::string scaled_before(const NumberSystem& ns, const OrdinalSystem& o, int n, int level, bool after) {
  // A system without scaled words of its own uses those of the cardinals.
  return o.scaled ? o.scaled(n, level, after) : ns.scaled(n, level, after);
}

// A scale part of `level` said as an ordinal, the zero groups below it and the suffix; its digits
// written plainly, or with `width` digits after a higher part.
F scale_ending(const NumberSystem& ns, const OrdinalSystem& o, int level, int width, bool after) {
  // Grouped by suffix because the zero groups stand between the digits and the suffix: in "2000."
  // the lexicon takes "2", zero_groups() the "000" and the last step the ".". One lexicon per
  // suffix keeps words and suffix matched.
  std::map<std::string, Pairs> by_suffix;
  for (int n = 1; n < power10(ns.widths[static_cast<size_t>(level)]); ++n)
    for (const auto& [suffix, words] : o.scale_last(n, level, after))
      by_suffix[suffix].emplace_back(width ? padded(n, width) : std::to_string(n), words);
  F f;
  bool first = true;
  for (const auto& [suffix, pairs] : by_suffix) {
    F one = lexicon(pairs) + zero_groups(ns, level) + remove(suffix);
    f = first ? one : (f | one);
    first = false;
  }
  return f;
}

// The groups below `levels` after a higher part, ending in the ordinal.
F ordinal_lower(const NumberSystem& ns, const OrdinalSystem& o, int levels) {
  const int w = ns.widths[static_cast<size_t>(levels - 1)];
  if (levels == 1) {
    Pairs entries;
    // Passes false where ordinal_number() passes true, so a system can word the last group
    // differently when a higher part comes before it.
    for (int n = 1; n < power10(w); ++n)
      for (const auto& [suffix, words] : o.last(n, false)) entries.emplace_back(padded(n, w) + suffix, words);
    return separator(ns) + lexicon(entries);
  }
  const int k = levels - 1;
  Pairs before;
  for (int n = 1; n < power10(w); ++n) before.emplace_back(padded(n, w), scaled_before(ns, o, n, k, true));
  // Three ways to go on: the ordinal falls on this group and only zeros follow, the group is said
  // as a plain part and the ordinal lies lower, or the group is zero and skipped.
  return (separator(ns) + scale_ending(ns, o, k, w, true)) |
         (separator(ns) + lexicon(before) + insert(ns.joiners[static_cast<size_t>(k)]) + ordinal_lower(ns, o, k)) |
         (separator(ns) + remove(std::string(static_cast<size_t>(w), '0')) + ordinal_lower(ns, o, k));
}

// Splits numbers by their highest group as number() does, but exactly one group carries the
// ordinal. With three-digit groups, 2000 ends in scale_ending(), while 2005 takes 2 from before
// and 005 from ordinal_lower(). Zero has no ordinal.
F ordinal_number(const NumberSystem& ns, const OrdinalSystem& o) {
  Pairs alone;
  for (int m = 1; m < power10(ns.widths[0]); ++m)
    for (const auto& [suffix, words] : o.last(m, true)) alone.emplace_back(std::to_string(m) + suffix, words);
  F n = lexicon(alone);
  for (size_t t = 1; t < ns.widths.size(); ++t) {
    const int level = static_cast<int>(t);
    Pairs before;
    for (int m = 1; m < power10(ns.widths[t]); ++m)
      before.emplace_back(std::to_string(m), scaled_before(ns, o, m, level, false));
    n = n | scale_ending(ns, o, level, 0, false) |
        (lexicon(before) + insert(ns.joiners[t]) + ordinal_lower(ns, o, level));
  }
  return optimize(n);
}

// Texts whose first byte is (or is not) a digit and whose last byte is (or is not) one.
F digit_edges(bool first_digit, bool last_digit) {
  F f;
  // The state reached tells the kind of the last byte read. start is not final, so the empty text
  // is refused.
  const auto start = f.AddState(), digit = f.AddState(), other = f.AddState();
  f.SetStart(start);
  f.SetFinal(last_digit ? digit : other, ::fst::TropicalWeight::One());
  // Label 0 is epsilon in OpenFst and cannot stand for a byte. Bytes from 128 up, the parts of
  // UTF-8 characters, count as other.
  for (int b = 1; b < 256; ++b) {
    const bool d = b >= '0' && b <= '9';
    const auto to = d ? digit : other;
    // A single byte is first and last at once: "5" passes digit_edges(true, true) but not
    // digit_edges(true, false).
    if (d == first_digit) f.AddArc(start, ::fst::StdArc(b, b, ::fst::TropicalWeight::One(), to));
    f.AddArc(digit, ::fst::StdArc(b, b, ::fst::TropicalWeight::One(), to));
    f.AddArc(other, ::fst::StdArc(b, b, ::fst::TropicalWeight::One(), to));
  }
  return f;
}

F spaces() {
  return byte_of([](unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; });
}

// The weight is charged once for the whole token. Weights add up along a path and the smallest sum
// wins.
F token(std::string_view cls, const F& fields, float weight) {
  return weighted(optimize(insert("tokens { " + std::string(cls) + " { ") + fields + insert("} } ")), weight);
}

// Undoes field(): key, quotes and the blank after them go, the value stays. The value cannot
// contain a quote, so the repetition has to stop at the closing one.
F vfield(std::string_view key) {
  return remove(std::string(key) + ": \"") + star(any_char_except("\"")) + remove("\" ");
}

// The blank before the class name comes on top of the one that ends " tokens { ", so verbalize
// expects two there while token() writes one. The output of classify therefore does not match this
// input byte for byte.
F vclass(std::string_view cls, const F& fields) {
  return remove(" " + std::string(cls) + " { ") + fields + optional(remove("preserve_order: true ")) + remove(" } ");
}

constexpr std::string_view kPunct = ".,!?;:\"()[]{}";

}  // namespace

F field(std::string_view key, const F& value) { return insert(std::string(key) + ": \"") + value + insert("\" "); }

F number_list(int lo, int hi, const std::function<std::string(int)>& say, bool pad2) {
  Pairs entries;
  for (int n = lo; n <= hi; ++n) {
    entries.emplace_back(std::to_string(n), say(n));
    // From 10 on the padded spelling equals the plain one and would enter the lexicon twice.
    if (pad2 && n < 10) entries.emplace_back(padded(n, 2), say(n));
  }
  return lexicon(entries);
}

// Joins all token readings into one weighted union, runs it over the text as a small graph and
// then builds the verbalize grammar, which strips the fields again. The two halves meet only in
// class and field names, so a class or field added to one needs its counterpart in the other.
Grammars build(const LanguageSpec& spec) {
  const std::string& j = spec.joiner;
  const F num = number(spec.numbers);
  const F signed_num = num | (remove("-") + insert(spec.numbers.minus + j) + num);
  Pairs digit_entries;
  for (int d = 0; d <= 9; ++d) digit_entries.emplace_back(std::to_string(d), spec.digit(d));
  const F digit = lexicon(digit_entries);
  // Digits after the mark are said one by one with joiners only in between, so leading and
  // trailing zeros are spoken too.
  const F digits = digit + star(insert(j) + digit);
  const F fraction = remove(spec.decimal_mark) + digits;

  // Amounts read as one or as many, so that units agree with the number.
  const F one = cross("1", spec.one.empty() ? spec.numbers.words(1) : spec.one);
  // many also covers "1"; the extra 0.1 makes the singular reading win there.
  const F many = weighted(signed_num, 0.1f);

  // The weights settle overlaps. "12:30" costs 0.4 as a time, but as cardinal, mark and cardinal
  // it costs 0.5 + 1.0 + 0.5 plus two seams of 0.01, or 2.02.
  F classes = token("cardinal", field("integer", signed_num), 0.5f);
  classes = classes | token("decimal", field("integer_part", signed_num) + field("fractional_part", fraction), 0.5f);
  F ordinals;
  bool any_ordinal = false;
  auto add_ordinal = [&](const F& f) {
    ordinals = any_ordinal ? (ordinals | f) : f;
    any_ordinal = true;
  };
  if (!spec.ordinals.empty()) add_ordinal(lexicon(spec.ordinals));
  for (const OrdinalSystem& o : spec.ordinal_systems) add_ordinal(ordinal_number(spec.numbers, o));
  if (!spec.ordinal_prefix.empty()) add_ordinal(accept(spec.ordinal_prefix) + num);
  if (any_ordinal) classes = classes | token("ordinal", field("integer", ordinals), 0.45f);

  for (const Currency& c : spec.currencies) {
    const F gap = optional(remove(" "));
    const F sign = remove(c.sign);
    Pairs cents_one{{"01", spec.one.empty() ? spec.numbers.words(1) : spec.one}};
    Pairs cents_many;
    for (int n = 2; n <= 99; ++n) cents_many.emplace_back(padded(n, 2), spec.numbers.words(n));
    // A single digit after the mark counts tens: "5" stands for 50 and gets the words for 50.
    for (int n = 10; n <= 90; n += 10) cents_many.emplace_back(std::to_string(n / 10), spec.numbers.words(n));
    const F minor = remove(spec.minor_mark) +
                    ((field("fractional_part", lexicon(cents_one)) + field("currency_min", insert(c.minor_one))) |
                     (field("fractional_part", lexicon(cents_many)) + field("currency_min", insert(c.minor_many))));
    // A written "00" is dropped without a word. The minor lexicons have no entry for it, so the
    // two alternatives do not overlap.
    const F no_minor = optional(remove(spec.minor_mark + "00"));
    const F amount_one = field("integer_part", one);
    const F amount_many = field("integer_part", many);
    // Fields come out in written order, so here the currency precedes the amount, although
    // verbalize reads the amount first. Money also lacks the preserve_order mark that measures,
    // dates and times carry.
    if (c.sign_first) {
      classes = classes |
                token("money",
                      sign + gap + field("currency_maj", insert(c.major_one)) + amount_one + (no_minor | minor), 0.45f);
      classes =
          classes |
          token("money", sign + gap + field("currency_maj", insert(c.major_many)) + amount_many + (no_minor | minor),
                0.45f);
    } else {
      classes = classes |
                token("money",
                      amount_one + (no_minor | minor) + gap + sign + field("currency_maj", insert(c.major_one)), 0.45f);
      classes =
          classes |
          token("money", amount_many + (no_minor | minor) + gap + sign + field("currency_maj", insert(c.major_many)),
                0.45f);
    }
  }

  {
    // A measure has a single value field, so the decimal word goes inside it, unlike the decimal
    // class, where verbalize inserts it between two fields.
    const F decimal_value = signed_num + remove(spec.decimal_mark) + insert(j + spec.decimal_word + j) + digits;
    F units_one, units_many;
    bool first = true;
    for (const Unit& u : spec.units) {
      const F one_unit = remove(u.symbol) + insert(u.one);
      const F many_unit = remove(u.symbol) + insert(u.many);
      units_one = first ? one_unit : (units_one | one_unit);
      units_many = first ? many_unit : (units_many | many_unit);
      first = false;
    }
    // Without any unit both unions are still machines without states, so the class is left out.
    if (!first) {
      const F gap = optional(remove(" "));
      const F measure_one = field("value", one) + gap + field("units", units_one);
      const F measure_many = field("value", many | decimal_value) + gap + field("units", units_many);
      classes = classes | token("measure", (measure_one | measure_many) + insert("preserve_order: true "), 0.4f);
    }
  }
  if (spec.dates) classes = classes | token("date", spec.dates(num) + insert("preserve_order: true "), 0.4f);
  if (spec.times) classes = classes | token("time", spec.times(num) + insert("preserve_order: true "), 0.4f);

  // Costs more than the number classes, so "5" becomes a cardinal. Digits still qualify, which
  // lets a number too long for number() pass as written.
  const F name =
      weighted(insert("tokens { name: \"") + plus(any_char_except(" \t\n\r.,!?;:\"()[]{}")) + insert("\" } "), 1.0f);
  for (const auto& [words, system] : spec.ordinals_after) {
    // Only between one of the words that come before an ordinal and a word: "der 3. Platz". A
    // number ending a sentence ("Das war 2020.") stays a number.
    const F before = insert("tokens { name: \"") + any_of(words) + insert("\" } ");
    const F word = insert("tokens { name: \"") + any_char_except(" \t\n\r.,!?;:\"()[]{}0123456789") +
                   star(any_char_except(" \t\n\r.,!?;:\"()[]{}")) + insert("\" } ");
    const F ordinal =
        insert("tokens { ordinal { ") + field("integer", ordinal_number(spec.numbers, system)) + insert("} } ");
    // The weight covers all three tokens at once. Read separately, "der 3. Platz" costs 1.0 + 0.5
    // + 1.0 + 1.0 for word, cardinal, mark and word, so 1.4 wins.
    classes = classes | weighted(tidy(before + remove(plus(spaces())) + ordinal + remove(plus(spaces())) + word), 1.4f);
  }
  std::vector<std::string> marks;
  for (char c : kPunct) marks.emplace_back(1, c);
  const F punct = weighted(insert("tokens { name: \"") + any_of(marks) + insert("\" } "), 1.0f);
  const F unit = tidy(classes | name | punct);
  // Units follow each other after blanks or glued, but never glued digit to digit: "11º" is one
  // ordinal or, where no reading covers it, one word as written, never "1" and "1º".
  const F unit_dd = restrict_input(digit_edges(true, true), unit),
          unit_dn = restrict_input(digit_edges(true, false), unit);
  // First and last byte put each token text into exactly one of the four groups, so the split
  // loses no reading.
  const F unit_nd = restrict_input(digit_edges(false, true), unit),
          unit_nn = restrict_input(digit_edges(false, false), unit);
  const F blanks = remove(plus(spaces()));
  // A small price per seam, so that of otherwise equal readings the one with fewer glued tokens
  // wins.
  const F glued = weighted(accept(""), 0.01f);
  // kNoDigit is entered when a token ending in a digit is followed directly by another, and it has
  // no arc for tokens that start with a digit. "125" thus cannot become "12" and "5", while "12 5"
  // returns to kAny over the blank. kEnd is reached only after a token, so text made of blanks
  // alone is not accepted. kStates is the number of states and has to stay last.
  enum { kStart, kAny, kNoDigit, kAfterOther, kAfterDigit, kEnd, kStates };
  const F classify = tidy(graph(kStates, {kEnd},
                                {{kStart, remove(star(spaces())), kAny},
                                 {kAny, unit_dd, kAfterDigit},
                                 {kAny, unit_nd, kAfterDigit},
                                 {kAny, unit_dn, kAfterOther},
                                 {kAny, unit_nn, kAfterOther},
                                 {kNoDigit, unit_nd, kAfterDigit},
                                 {kNoDigit, unit_nn, kAfterOther},
                                 {kAfterOther, blanks, kAny},
                                 {kAfterOther, glued, kAny},
                                 {kAfterDigit, blanks, kAny},
                                 {kAfterDigit, glued, kNoDigit},
                                 {kAfterOther, remove(star(spaces())), kEnd},
                                 {kAfterDigit, remove(star(spaces())), kEnd}}));

  // A name may be the quote mark itself, so this accepts any byte where vfield() stops at a quote.
  const F vname = remove(" tokens { name: \"") + star(any_char_except("")) + remove("\"  } ");
  const auto in_class = [](std::string_view cls, const F& fields) {
    return remove(" tokens { ") + vclass(cls, fields) + remove(" } ");
  };
  F verbalize = vname;
  verbalize = verbalize | in_class("cardinal", vfield("integer"));
  verbalize = verbalize | in_class("ordinal", vfield("integer"));
  verbalize = verbalize | in_class("decimal", vfield("integer_part") + insert(j + spec.decimal_word + j) +
                                                  vfield("fractional_part"));
  // The minor part is optional as a whole, joiners included, so an amount without cents ends right
  // after the currency.
  verbalize =
      verbalize |
      in_class("money", vfield("integer_part") + insert(j) + vfield("currency_maj") +
                            optional(insert(j) + vfield("fractional_part") + insert(j) + vfield("currency_min")));
  verbalize = verbalize | in_class("measure", vfield("value") + insert(j) + vfield("units"));
  // Dates and times share one loop that takes these fields in any order, so the order chosen by
  // the language's classify grammar is the order spoken.
  const F any_field = vfield("day") | vfield("month") | vfield("year") | vfield("era") | vfield("hours") |
                      vfield("minutes") | vfield("suffix") | vfield("zone");
  const F date_fields = any_field + star(insert(j) + any_field);
  verbalize = verbalize | in_class("date", date_fields) | in_class("time", date_fields);

  Grammars g{classify, tidy(verbalize), std::nullopt};
  // Without a postprocess function the member stays empty, which tells the caller that the
  // language has only two stages.
  if (spec.postprocess) g.postprocess = tidy(spec.postprocess());
  return g;
}

}  // namespace sonvexa::textnorm::grammars
