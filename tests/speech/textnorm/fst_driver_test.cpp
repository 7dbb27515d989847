// Token description parsing, serialisation orderings, punctuation spacing and the driver's
// steps, with small stand-in grammars.
#include <gtest/gtest.h>

#include "speech/textnorm/fst/driver.h"

namespace drv = sonvexa::textnorm::fst::driver;
using sonvexa::textnorm::Opt;
using sonvexa::textnorm::to_u32;

namespace {

// The position where reading ended is dropped, so tests judge a parse by the returned fields
// alone: garbage shows up as missing or empty fields, not as an error.
std::vector<drv::TokenField> parse(std::string_view s) {
  size_t pos = 0;
  return drv::parse_fields(to_u32(s), pos);
}

// Leaves kind at its default, which the expected strings below show written as a quoted value.
drv::TokenField text(std::string key, std::string value) {
  drv::TokenField f;
  f.key = std::move(key);
  f.text = std::move(value);
  return f;
}

// Children alone do not make a field nested, so kind is set as well.
drv::TokenField nested(std::string key, std::vector<drv::TokenField> fields) {
  drv::TokenField f;
  f.key = std::move(key);
  f.kind = drv::TokenField::Kind::Nested;
  f.fields = std::move(fields);
  return f;
}

TEST(DriverParse, ReadsNestedTextAndFlagFields) {
  const auto fields = parse(
      "tokens { name: \"hello\" } tokens { money { integer_part: \"five\" currency_maj: \"dollars\" "
      "preserve_order: true } }");
  // Two groups with the same key stay two entries in input order; they are not merged. The
  // assertion also guards the indexing of fields[1] below.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].key, "tokens");
  ASSERT_EQ(fields[0].fields.size(), 1u);
  EXPECT_EQ(fields[0].fields[0].text, "hello");
  const auto& money = fields[1].fields.at(0);
  EXPECT_EQ(money.key, "money");
  ASSERT_EQ(money.fields.size(), 3u);
  EXPECT_EQ(money.fields[1].text, "dollars");
  // The unquoted word true is what makes this a flag rather than a text field.
  EXPECT_EQ(money.fields[2].kind, drv::TokenField::Kind::Flag);
}

TEST(DriverParse, KeepsInnerQuotesAndStopsOnGarbage) {
  // A quote does not end the value just by being there: the ones before "hi" and "there" are
  // followed by a letter and stay in the text, while the last one, followed by a blank, closes it.
  const auto quoted = parse("tokens { name: \"say \"hi\"there\" }");
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0].fields.at(0).text, "say \"hi\"there");
  EXPECT_TRUE(parse("### nothing").empty());
  EXPECT_TRUE(parse("").empty());
  // A key followed by something else becomes an empty nested field; reading then stops.
  const auto odd = parse("tokens # x");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_TRUE(odd[0].fields.empty());
  // Unterminated text runs to the end rather than past it.
  const auto open = parse("tokens { name: \"abc");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].fields.at(0).text, "abc");
}

TEST(DriverSerialize, WritesEveryOrderingInPositionOrder) {
  const auto one = drv::serialize_fields({nested("tokens", {text("name", "hello")})});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], " tokens { name: \"hello\"  } ");
  const auto time =
      drv::serialize_fields({nested("tokens", {nested("time", {text("hours", "ten"), text("minutes", "thirty")})})});
  // Only siblings swap places: one ordering of tokens times 2! of hours and minutes gives two,
  // with the given order first.
  ASSERT_EQ(time.size(), 2u);
  EXPECT_EQ(time[0], " tokens {  time { hours: \"ten\" minutes: \"thirty\"  }  } ");
  EXPECT_EQ(time[1], " tokens {  time { minutes: \"thirty\" hours: \"ten\"  }  } ");
  drv::TokenField flag;
  flag.key = "preserve_order";
  flag.kind = drv::TokenField::Kind::Flag;
  // Three siblings would have 3! = 6 orderings, but the flag among them pins the group to the
  // given one. The flag is still written out, in its own place.
  const auto kept = drv::serialize_fields({text("b", "2"), flag, text("a", "1")});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], "b: \"2\" preserve_order: true a: \"1\" ");
  // All 3! = 6 orders fit under 100 and come sorted by index, so the unchanged order is the first
  // one.
  const auto orders = drv::permutations(3, 100);
  const std::vector<std::vector<size_t>> expected = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  EXPECT_EQ(orders, expected);
}

TEST(DriverSerialize, CapsTheCandidatesOfAWideGroup) {
  std::vector<drv::TokenField> wide;
  for (char c = 'a'; c <= 'h'; ++c) wide.push_back(text(std::string(1, c), "x"));
  // Eight fields would be 40320 orderings; nested levels multiply further.
  const auto candidates = drv::serialize_fields({nested("tokens", {nested("t", wide), nested("u", wide)})});
  EXPECT_EQ(candidates.size(), drv::kMaxCandidatesPerGroup);
  // The first 20 characters end inside the first value, which shows that capping still leaves the
  // given order in front.
  EXPECT_EQ(candidates[0].substr(0, 20), " tokens {  t { a: \"x");
}

TEST(DriverSpacing, FollowsThePunctuationOfTheInput) {
  // The original text, the verbalized text with loose blanks, and the verbalized text after its
  // blanks follow the original.
  struct Case {
    const char* in;
    const char* out;
    const char* expected;
  };
  // Only the spacing is taken from the input: "He" does not restore the capital in "he said". In
  // "10%" the sign touches the digit, so "ten %" closes up, while "a, b" loses the blank before
  // the comma and keeps the one after it.
  for (const Case& c : std::initializer_list<Case>{
           {"He said \"hi\" today", "he said \" hi \" today", "he said \"hi\" today"},
           {"10%", "ten %", "ten%"},
           {"a, b", "a , b", "a, b"},
           {"(x)", "( x )", "(x)"},
           {"no marks", "no marks", "no marks"},
           {"``quoted''", "\" quoted ''", "\"quoted''"},
           // A line break after a full stop keeps the sentences apart.
           {"It is five.\nThen we left.", "It is five . Then we left .", "It is five. Then we left."}})
    EXPECT_EQ(drv::match_punctuation_spacing(c.in, c.out), c.expected) << c.in;
}

TEST(DriverRun, ClassifiesVerbalizesJoinsAndTidies) {
  // Puts currency before amount on purpose, so that the first candidate for the money group is one
  // that verbalize rejects.
  const drv::Step classify = [](std::string_view t) -> Opt {
    if (t == "I have $5." || t == "I have $5 .")
      return std::string(
          "tokens { name: \"I\" } tokens { name: \"have\" } tokens { money { "
          "currency: \"dollars\" amount: \"five\" } } tokens { name: \".\" }");
    return std::nullopt;
  };
  // Accepts only the amount-first ordering, so the driver must try the second candidate.
  const drv::Step verbalize = [](std::string_view s) -> Opt {
    if (s == " tokens { name: \"I\"  } ") return std::string("I");
    if (s == " tokens { name: \"have\"  } ") return std::string("have");
    if (s == " tokens { name: \".\"  } ") return std::string(".");
    // The doubled blank in the result is deliberate: the expected sentence has one, so the driver
    // has to tidy it.
    if (s == " tokens {  money { amount: \"five\" currency: \"dollars\"  }  } ") return std::string("five  dollars");
    return std::nullopt;
  };
  size_t passes = 0;
  EXPECT_EQ(drv::run(classify, verbalize, {}, "I have $5.", " ", &passes), "I have five dollars.");
  // One pass each for "I", "have" and the full stop, and two for money, whose first ordering is
  // refused: 1 + 1 + 2 + 1 = 5.
  EXPECT_EQ(passes, 5u);
  // The blank before the full stop comes back because the input had it.
  EXPECT_EQ(drv::run(classify, verbalize, {}, "I have $5 .", " "), "I have five dollars .");
  // Rejected by classify: returned unchanged, blanks included.
  EXPECT_EQ(drv::run(classify, verbalize, {}, "  nicht erkannt ", " "), "  nicht erkannt ");
  // Pieces of languages without spaces are joined with nothing between them.
  const drv::Step cjk = [](std::string_view) -> Opt { return std::string("tokens { a: \"x\" } tokens { a: \"y\" }"); };
  // Returns the single byte after the first quote, so ` tokens { a: "x"  } ` becomes "x". It suits
  // one-byte values only.
  const drv::Step echo = [](std::string_view s) -> Opt { return std::string(s.substr(s.find('"') + 1, 1)); };
  EXPECT_EQ(drv::run(cjk, echo, {}, "xy", ""), "xy");
  EXPECT_EQ(drv::run(cjk, echo, {}, "xy", " "), "x y");
  // The mark appears once, at the end, because this step runs on the joined text and not on each
  // piece. An empty step, as in the calls above, leaves the text alone.
  const drv::Step post = [](std::string_view s) -> Opt { return std::string(s) + "!"; };
  EXPECT_EQ(drv::run(cjk, echo, post, "xy", " "), "x y!");
}

TEST(DriverRun, HostileGroupCostsAtMostTheCap) {
  // Builds one group with ten text fields, a to j, which would have 10! = 3,628,800 orderings.
  std::string tagged = "tokens { t {";
  for (char c = 'a'; c <= 'j'; ++c) tagged += std::string(" ") + c + ": \"v\"";
  tagged += " } }";
  const drv::Step classify = [&](std::string_view) -> Opt { return tagged; };
  const drv::Step never = [](std::string_view) -> Opt { return std::nullopt; };
  size_t passes = 0;
  // A group with no accepted candidate adds nothing to the result, so the text comes out empty.
  // This differs from a refusal by classify, which returns the input.
  EXPECT_EQ(drv::run(classify, never, {}, "text", " ", &passes), "");
  // The count equals the cap exactly: no candidate was accepted, so the whole capped list was
  // tried and nothing beyond it.
  EXPECT_EQ(passes, drv::kMaxCandidatesPerGroup);
}

}  // namespace
