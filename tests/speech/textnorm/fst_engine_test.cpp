// The transducer engine's best path and tie rule, and the stored format's checks.
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "speech/textnorm/fst/engine.h"
#include "speech/textnorm/fst/format.h"
#include "speech/textnorm/fst/grammar.h"

namespace tf = sonvexa::textnorm::fst;

namespace {

constexpr float kNotFinal = std::numeric_limits<float>::infinity();

// A machine from arcs (from, in, out, weight, to) with the given final states.
tf::Machine machine(size_t states, std::initializer_list<std::tuple<int, int, int, float, int>> arcs,
                    std::initializer_list<std::pair<int, float>> finals) {
  tf::Machine m;
  m.start = 0;
  m.states.resize(states);
  for (auto& s : m.states) s.final_weight = kNotFinal;
  for (const auto& [from, in, out, w, to] : arcs) m.states[static_cast<size_t>(from)].arcs.push_back({in, out, w, to});
  for (const auto& [s, w] : finals) m.states[static_cast<size_t>(s)].final_weight = w;
  return m;
}

TEST(Engine, BestPathAndFailures) {
  // "ab" -> "xy" (weight 1) or "ab" -> "z" (weight 2).
  const auto t = tf::engine::to_transducer(
      machine(5, {{0, 'a', 'x', 0.5f, 1}, {1, 'b', 'y', 0.5f, 2}, {0, 'a', 'z', 1.0f, 3}, {3, 'b', 0, 1.0f, 4}},
              {{2, 0}, {4, 0}}));
  EXPECT_EQ(tf::engine::apply(*t, "ab").value_or("<nothing>"), "xy");
  EXPECT_FALSE(tf::engine::apply(*t, "ac").has_value());
  EXPECT_FALSE(tf::engine::apply(*t, "a").has_value());
  EXPECT_FALSE(tf::engine::apply(*t, "").has_value());
  // A path that writes only epsilons gives nothing, not the empty string.
  const auto silent = tf::engine::to_transducer(machine(2, {{0, 'a', 0, 0, 1}}, {{1, 0}}));
  EXPECT_FALSE(tf::engine::apply(*silent, "a").has_value());
  // Output bytes that are not UTF-8 come back as U+FFFD.
  const auto broken = tf::engine::to_transducer(machine(3, {{0, 'a', 0xC3, 0, 1}, {1, 'b', 'b', 0, 2}}, {{2, 0}}));
  EXPECT_EQ(tf::engine::apply(*broken, "ab").value_or(""),
            "\xEF\xBF\xBD"
            "b");
  // Cycles in the grammar do not stop the search from ending.
  const auto loop = tf::engine::to_transducer(machine(2, {{0, 'a', 'a', 0, 1}, {1, 'a', 'a', 0, 0}}, {{1, 0}}));
  EXPECT_EQ(tf::engine::apply(*loop, "aaa").value_or(""), "aaa");
}

TEST(Engine, EqualWeightsPreferTheLowerNumberedFinalState) {
  // Two complete paths of equal weight; the one ending in the lower-numbered final state of
  // the composition wins, and composition numbers states in the grammar's arc order.
  const auto t = tf::engine::to_transducer(machine(3, {{0, 'a', 'p', 1, 1}, {0, 'a', 'q', 1, 2}}, {{1, 0}, {2, 0}}));
  EXPECT_EQ(tf::engine::apply(*t, "a").value_or(""), "p");
  const auto swapped =
      tf::engine::to_transducer(machine(3, {{0, 'a', 'q', 1, 1}, {0, 'a', 'p', 1, 2}}, {{1, 0}, {2, 0}}));
  EXPECT_EQ(tf::engine::apply(*swapped, "a").value_or(""), "q");
}

TEST(Engine, ShortcutForEpsilonFreeGrammarsKeepsTheTieRule) {
  // Equal-weight arcs into one state of the composition: after epsilon removal the later arc
  // comes first, and of arcs equal in labels and target the first one keeps its place. The
  // search on a grammar without epsilon arcs skips pruning and epsilon removal; the same
  // grammar with an epsilon step before its final state takes the full route. Both must agree.
  const struct {
    const char* what;
    std::initializer_list<std::tuple<int, int, int, float, int>> arcs;
    const char* expected;
  } cases[] = {
      {"two labels", {{0, 'a', 'x', 1, 1}, {0, 'a', 'y', 1, 1}}, "y"},
      {"a repeated arc keeps the first place", {{0, 'a', 'x', 1, 1}, {0, 'a', 'y', 1, 1}, {0, 'a', 'x', 1, 1}}, "y"},
      {"a repeated arc keeps the smaller weight",
       {{0, 'a', 'y', 1, 1}, {0, 'a', 'x', 2, 1}, {0, 'a', 'x', 0.5f, 1}},
       "x"},
      {"a lighter dead end", {{0, 'a', 'x', 1, 1}, {0, 'a', 'z', 0, 3}, {0, 'a', 'y', 1, 1}}, "y"},
      {"an inserted byte, equally good", {{0, 'a', 'y', 1, 1}, {0, 0, 'p', 0, 2}, {2, 'a', 'x', 1, 1}}, "y"},
      {"an insertion loop",
       {{0, 'a', 'y', 2, 1}, {0, 0, 'p', 0.5f, 2}, {2, 0, 'q', 0.5f, 0}, {2, 'a', 'x', 1, 1}},
       "px"},
  };
  for (const auto& c : cases) {
    auto direct = machine(5, c.arcs, {{1, 0}});
    EXPECT_EQ(tf::engine::apply(*tf::engine::to_transducer(direct), "a").value_or(""), c.expected) << c.what;
    auto with_epsilon = machine(5, c.arcs, {{4, 0}});
    with_epsilon.states[1].arcs.push_back({0, 0, 0, 4});
    EXPECT_EQ(tf::engine::apply(*tf::engine::to_transducer(with_epsilon), "a").value_or(""), c.expected) << c.what;
  }
}

TEST(Engine, SkippingDeadEndsKeepsTheBestPath) {
  // Small random grammars with insertions (also in loops), equal weights for ties, dead ends and
  // multi-byte labels, each run over every text of up to four bytes: the search that skips dead
  // ends must give what the whole composition gives.
  std::mt19937 rng(53);
  const int in_labels[] = {0, 0, 'a', 'b', 'A', '1', 0xC3, 0xBC};
  const int out_labels[] = {0, 'x', 'y', 'z', 0xC3, 0xA9};
  const float weights[] = {0, 0.5f, 1, 1, 2};
  const std::string alphabet[] = {"a", "b", "A", "1", "\xC3\xBC", " "};
  std::vector<std::string> texts{""};
  for (size_t from = 0, to = 1; to <= 4; ++to) {
    const size_t end = texts.size();
    for (size_t i = from; i < end; ++i)
      for (const auto& b : alphabet)
        if (texts[i].size() < 4) texts.push_back(texts[i] + b);
    from = end;
  }
  // A loop of insertions that the lookahead meets from inside: state 2 is reached before the
  // loop's other way out (to 3) is known.
  const auto loop = tf::engine::to_transducer(
      machine(5, {{0, 'a', 'x', 0, 2}, {1, 0, 'p', 0, 3}, {1, 0, 'y', 0, 2}, {2, 0, 'q', 0, 1}, {3, 'b', 'b', 0, 4}},
              {{4, 0}}));
  EXPECT_EQ(tf::engine::apply_whole(*loop, "ab").value_or(""), "xqpb");
  EXPECT_EQ(tf::engine::apply(*loop, "ab").value_or(""), "xqpb");
  size_t accepted = 0, compared = 0;
  for (int round = 0; round < 100; ++round) {
    const size_t states = 2 + rng() % 9;
    tf::Machine m;
    m.start = 0;
    m.states.resize(states);
    for (auto& st : m.states) st.final_weight = rng() % 2 == 0 ? weights[rng() % 5] : kNotFinal;
    const size_t arcs = states + rng() % (2 * states);
    for (size_t k = 0; k < arcs; ++k) {
      const int in = in_labels[rng() % std::size(in_labels)];
      int out = out_labels[rng() % std::size(out_labels)];
      if (in == 0 && out == 0) out = 'p';  // an arc reading and writing nothing takes the other route
      m.states[rng() % states].arcs.push_back({in, out, weights[rng() % 5], static_cast<int32_t>(rng() % states)});
    }
    const auto t = tf::engine::to_transducer(m);
    for (const auto& text : texts) {
      const auto whole = tf::engine::apply_whole(*t, text);
      ASSERT_EQ(tf::engine::apply(*t, text), whole) << "round " << round << " text [" << text << "]";
      accepted += whole.has_value();
      ++compared;
    }
  }
  // The sweep is only worth something when many texts are accepted (most are not).
  EXPECT_GT(accepted, 1000u);
  EXPECT_LT(accepted, compared / 2);
}

TEST(Format, RoundTripsAndRejectsDamage) {
  const auto m = machine(3, {{0, 'a', 'b', 0.25f, 1}, {1, 'c', 0, 0, 2}}, {{2, 0.5f}});
  const std::string bytes = tf::write_binary(m);
  auto back = tf::read_binary(bytes);
  ASSERT_TRUE(std::holds_alternative<tf::Machine>(back));
  const auto& r = std::get<tf::Machine>(back);
  ASSERT_EQ(r.states.size(), 3u);
  EXPECT_EQ(r.states[0].arcs.at(0).olabel, 'b');
  EXPECT_FLOAT_EQ(r.states[2].final_weight, 0.5f);

  const auto error_of = [](const std::string& b) {
    auto v = tf::read_binary(b);
    return std::holds_alternative<tf::LoadError>(v) ? std::get<tf::LoadError>(v).reason : std::string("accepted");
  };
  std::string bad_magic = bytes;
  bad_magic[0] ^= 1;
  EXPECT_EQ(error_of(bad_magic), "bad magic number");
  EXPECT_NE(error_of(bytes.substr(0, bytes.size() - 3)), "accepted");
  EXPECT_EQ(error_of(bytes + "x"), "trailing bytes after the last state");
  // A huge state count must not be trusted for an allocation.
  std::string huge = bytes;
  const size_t count_at = 4 + 4 + 6 + 4 + 8 + 4 + 4 + 8 + 8;
  huge.replace(count_at, 8, std::string("\xff\xff\xff\xff\xff\xff\xff\x0f", 8));
  EXPECT_EQ(error_of(huge), "state count does not fit the data");
  // An arc pointing past the last state.
  auto dangling = m;
  dangling.states[0].arcs[0].next = 7;
  EXPECT_EQ(error_of(tf::write_binary(dangling)), "arc to a state that does not exist");

  const std::string member = tf::gzip_member("x.fst", bytes);
  EXPECT_EQ(static_cast<unsigned char>(member[9]), 3u);  // operating system byte
  EXPECT_EQ(member.substr(10, 6), std::string("x.fst\0", 6));
  auto unzipped = tf::gunzip_member(member);
  ASSERT_TRUE(std::holds_alternative<std::string>(unzipped));
  EXPECT_EQ(std::get<std::string>(unzipped), bytes);
  EXPECT_TRUE(std::holds_alternative<tf::LoadError>(tf::gunzip_member(member.substr(0, member.size() / 2))));
  std::string flipped = member;
  flipped[member.size() - 9] ^= 0x55;
  EXPECT_TRUE(std::holds_alternative<tf::LoadError>(tf::gunzip_member(flipped)));
}

TEST(BuiltInGrammars, DamagedMembersAreErrorsNotAborts) {
  const auto member = tf::built_in_member("en_verbalize.fst");
  ASSERT_TRUE(member.has_value());
  EXPECT_TRUE(std::holds_alternative<tf::engine::TransducerPtr>(tf::load_grammar(member->bytes)));
  std::string compressed(member->bytes);
  compressed[compressed.size() / 2] ^= 0x5A;
  auto bad_gzip = tf::load_grammar(compressed);
  ASSERT_TRUE(std::holds_alternative<tf::LoadError>(bad_gzip));
  EXPECT_EQ(std::get<tf::LoadError>(bad_gzip).reason.rfind("bundled grammar is valid gzip: ", 0), 0u);
  // Valid gzip around content that is not a transducer.
  auto bad_fst = tf::load_grammar(tf::gzip_member("en_verbalize.fst", "not a transducer at all"));
  ASSERT_TRUE(std::holds_alternative<tf::LoadError>(bad_fst));
  EXPECT_EQ(std::get<tf::LoadError>(bad_fst).reason.rfind("bundled grammar is valid OpenFST binary: ", 0), 0u);
}

TEST(BuiltInGrammars, EveryMemberIsPresentAndLoads) {
  const char* names[] = {"de_classify.fst",    "de_verbalize.fst", "en_classify.fst",  "en_verbalize.fst",
                         "en_postprocess.fst", "es_classify.fst",  "es_verbalize.fst", "fr_classify.fst",
                         "fr_verbalize.fst",   "hi_classify.fst",  "hi_verbalize.fst", "hi_postprocess.fst",
                         "ja_classify.fst",    "ja_verbalize.fst", "zh_classify.fst",  "zh_verbalize.fst"};
  for (const char* name : names) {
    const auto member = tf::built_in_member(name);
    ASSERT_TRUE(member.has_value()) << name;
    EXPECT_EQ(member->bytes.substr(10, std::string_view(name).size()), name);
    EXPECT_TRUE(std::holds_alternative<tf::engine::TransducerPtr>(tf::load_grammar(member->bytes))) << name;
  }
}

}  // namespace
