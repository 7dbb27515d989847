/*
 * Checks how custom terms raise the scores of the pieces that would start or continue them.
 * `advance` takes each emitted token, `currentCandidates` lists the pieces that fit the text so
 * far with their boosts, and `reset` returns to a fresh start. `biasedArgmax` then applies those
 * boosts to a row of logits.
 */
#include "speech/streaming/nemotron_vocabulary_bias.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonvexa::streaming {
namespace {

using vocabulary::CustomVocabularyTerm;

// "▁" marks the start of a word. The greatest id is 21, so 22 logits cover the whole vocabulary.
const std::map<std::int64_t, std::string> kVocabulary{{10, "▁new"}, {11, "▁ne"},   {12, "▁n"},      {13, "▁y"},
                                                      {14, "▁yo"},  {15, "▁york"}, {16, "▁New"},    {17, "<en>"},
                                                      {18, "日"},   {19, "本"},    {20, "<blank>"}, {21, "rk"}};

// An id that is not a candidate reads as 0, so one comparison checks both its absence and its
// boost.
float boostOf(NemotronVocabularyBias& b, std::int64_t id) {
  for (const auto& c : b.currentCandidates())
    if (c.tokenId == id) return c.boost;
  return 0;
}

TEST(NemotronVocabularyBiasTest, FormsAreGuardedByLengthAndWeight) {
  struct Case {
    CustomVocabularyTerm term;
    std::size_t forms;
    float boost;
  } cases[] = {
      {CustomVocabularyTerm("ab"), 0, 4.5f},
      {CustomVocabularyTerm("日本"), 1, 4.5f},
      {CustomVocabularyTerm("a b"), 0, 4.5f},
      {CustomVocabularyTerm("Dorvu", 10.0f), 1, 4.5f},
      {CustomVocabularyTerm("Dorvu", 2.0f), 1, 2.0f},
      {CustomVocabularyTerm("Dorvu", 0.0f), 0, 0.0f},
      {CustomVocabularyTerm("Dorvu", std::nullopt, std::vector<std::string>{"Dv", "Dorvoo"}), 2, 4.5f},
  };
  // Two Latin letters are too few, even with a space between them, while two CJK characters are
  // enough. A weight of 10 is capped at the default 4.5, 2 is kept and 0 drops the term. Of the
  // aliases "Dv" is too short, which leaves "Dorvu" and "Dorvoo".
  for (const auto& c : cases) {
    auto [forms, boost] = NemotronVocabularyBias::surfaceForms(c.term, 4.5f);
    EXPECT_EQ(forms.size(), c.forms) << c.term.text();
    EXPECT_EQ(boost, c.boost) << c.term.text();
  }
  // With no usable form left there is no bias object at all, so callers have to test the result.
  EXPECT_FALSE(NemotronVocabularyBias::make({CustomVocabularyTerm("ab")}, kVocabulary, 4.5f));
}

TEST(NemotronVocabularyBiasTest, TermsAreFollowedAcrossPieces) {
  auto bias = NemotronVocabularyBias::make({CustomVocabularyTerm("New York")}, kVocabulary, 4.5f);
  ASSERT_TRUE(bias);
  const std::u32string expected = U"\u2581new\u2581york";
  EXPECT_EQ(std::u32string(bias->entries()[0].pieceForm.begin(), bias->entries()[0].pieceForm.end()), expected);
  // The cap equals the length of the piece form: 4 for "▁new" plus 5 for "▁york".
  EXPECT_EQ(bias->tailCap(), 9u);
  // A fresh start boosts ▁ne, ▁new and ▁New (same normalised piece), never the one letter ▁n.
  EXPECT_EQ(boostOf(*bias, 10), 4.5f);
  EXPECT_EQ(boostOf(*bias, 11), 4.5f);
  EXPECT_EQ(boostOf(*bias, 16), 4.5f);
  EXPECT_EQ(boostOf(*bias, 12), 0.0f);
  EXPECT_EQ(boostOf(*bias, 15), 0.0f);
  bias->advance(10);
  // Inside a term even the one-letter "▁y" is boosted, unlike "▁n" at a fresh start.
  EXPECT_EQ(boostOf(*bias, 13), 4.5f);
  EXPECT_EQ(boostOf(*bias, 14), 4.5f);
  EXPECT_EQ(boostOf(*bias, 15), 4.5f);
  // Tags and the blank leave the tail where it was; "▁yo" then "rk" completes the word.
  const auto before = bias->currentCandidates();
  bias->advance(17);
  bias->advance(20);
  EXPECT_EQ(bias->currentCandidates(), before);
  bias->advance(14);
  EXPECT_EQ(boostOf(*bias, 21), 4.5f);
  bias->reset();
  EXPECT_EQ(boostOf(*bias, 13), 0.0f);
}

TEST(NemotronVocabularyBiasTest, CjkTermsAreBoostedCharacterByCharacter) {
  auto bias = NemotronVocabularyBias::make({CustomVocabularyTerm("日本", 3.0f)}, kVocabulary, 4.5f);
  ASSERT_TRUE(bias);
  EXPECT_EQ(boostOf(*bias, 18), 3.0f);
  EXPECT_EQ(boostOf(*bias, 19), 0.0f);
  // The second character becomes a candidate only after the first has been emitted.
  bias->advance(18);
  EXPECT_EQ(boostOf(*bias, 19), 3.0f);
}

TEST(NemotronVocabularyBiasTest, BiasedArgmaxFlipsOnlyOnAStrictlyBetterScore) {
  std::vector<float> logits(22, -10.0f);
  logits[20] = 5.0f;  // blank
  logits[10] = 1.0f;  // ▁new
  EXPECT_EQ(biasedArgmax(logits.data(), 22, nullptr), 20);
  // The blank leads by 4. A boost of 4.5 lifts "▁new" to 5.5 and wins; 4.0 only ties at 5.0, so
  // the blank stays and no flip is reported.
  for (auto [boost, expected] : {std::pair{4.5f, std::int64_t{10}}, std::pair{4.0f, std::int64_t{20}}}) {
    auto bias = NemotronVocabularyBias::make({CustomVocabularyTerm("new", boost)}, kVocabulary, 4.5f);
    ASSERT_TRUE(bias);
    std::vector<std::pair<std::int64_t, std::int64_t>> flips;
    EXPECT_EQ(biasedArgmax(logits.data(), 22, &*bias, [&](auto a, auto b) { flips.push_back({a, b}); }), expected);
    EXPECT_EQ(flips.size(), expected == 10 ? 1u : 0u);
  }
  // Equal greatest logits: the first index; candidates past the logits are passed over.
  std::vector<float> ties{1.0f, 3.0f, 3.0f};
  auto bias = NemotronVocabularyBias::make({CustomVocabularyTerm("new")}, kVocabulary, 4.5f);
  EXPECT_EQ(biasedArgmax(ties.data(), 3, &*bias), 1);
}

}  // namespace
}  // namespace sonvexa::streaming
