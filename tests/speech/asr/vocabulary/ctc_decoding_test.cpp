/*
 * Checks the steps that turn CTC log probabilities into text: joining token pieces, greedy
 * decoding, beam search and the ARPA language model that can steer the beam. Most decoding cases
 * build small score rows by hand, with the blank as the last column. The language model cases
 * write a short ARPA file to a temporary folder and load it back.
 */
#include "speech/asr/vocabulary/ctc/ctc_decoding.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vocabulary_fixtures.h"

namespace sonvexa::vocabulary {
namespace {

using testing::TempDir;
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// Rows of width 4 (ids 0..2 and the blank 3) with the given best id.
std::vector<std::vector<float>> best(const std::vector<std::int64_t>& ids) {
  std::vector<std::vector<float>> rows;
  for (auto id : ids) {
    // A negative id stands for an empty row, a frame without scores.
    if (id < 0) {
      rows.emplace_back();
      continue;
    }
    // The best id gets 0.7 and the other three 0.1 each, so a row sums to 1.
    std::vector<float> r(4, std::log(0.1f));
    r[static_cast<std::size_t>(id)] = std::log(0.7f);
    rows.push_back(r);
  }
  return rows;
}

const CtcVocabulary kVocab{{0, "\u2581he"}, {1, "llo"}, {2, "\u2581world"}};

TEST(CtcDecodingTest, DecodeTokenIds_JoinsPiecesIntoWords) {
  EXPECT_EQ(decodeCtcTokenIds({0, 1, 2}, kVocab), "hello world");
  // Id 9 is not in the vocabulary and is skipped, leaving no gap in the word.
  EXPECT_EQ(decodeCtcTokenIds({0, 9, 1}, kVocab), "hello");
  EXPECT_EQ(decodeCtcTokenIds({}, kVocab), "");
}

TEST(CtcDecodingTest, Greedy_CollapsesRepeatsUnlessABlankSeparates) {
  CtcVocabulary v{{1, "a"}, {2, "b"}};
  // 1, 1 collapses to one "a", the blank lets the next 1 count again, and 2, 2 gives one "b".
  std::vector<std::vector<float>> rows = best({1, 1, 3, 1, 2, 2});
  EXPECT_EQ(ctcGreedyDecode(rows, v, 3), "aab");
  // An empty row does not separate repeats as a blank would, so both 1s still merge.
  EXPECT_EQ(ctcGreedyDecode(best({1, -1, 1}), v, 3), "a");
  auto tensor = MultiArray::make({1, 6, 4}, DataType::Float32);
  for (std::int64_t t = 0; t < 6; ++t) {
    for (std::int64_t k = 0; k < 4; ++k)
      tensor->setValue(t * 4 + k, rows[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)]);
  }
  EXPECT_EQ(ctcGreedyDecode(*tensor, v, 3), "aab");
}

TEST(CtcDecodingTest, LogAddExp_HandlesInfinities) {
  EXPECT_NEAR(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f), 1e-6);
  // Negative infinity is the log of zero probability, so the other operand must come back exactly.
  EXPECT_EQ(logAddExp(kNegInf, 1.5f), 1.5f);
  EXPECT_EQ(logAddExp(2.0f, kNegInf), 2.0f);
}

TEST(CtcDecodingTest, BeamSearch_WithoutLanguageModel_MatchesGreedyOnPeakedRows) {
  const auto rows = best({0, 3, 1, 1, 3, 2});
  EXPECT_EQ(ctcBeamSearch(rows, kVocab, nullptr, 1, 0, 0, 3, 4), ctcGreedyDecode(rows, kVocab, 3));
  EXPECT_EQ(ctcBeamSearch(rows, kVocab, nullptr, 8, 0, 0, 3, 4), "hello world");
  // A last argument of 0 lets no token in, and a beam width of 0 keeps no prefix; both give empty
  // text.
  EXPECT_EQ(ctcBeamSearch(rows, kVocab, nullptr, 8, 0, 0, 3, 0), "");
  EXPECT_EQ(ctcBeamSearch(rows, kVocab, nullptr, 0, 0, 0, 3, 4), "");
  EXPECT_EQ(ctcBeamSearch(std::vector<std::vector<float>>{}, kVocab, nullptr, 8, 0, 0, 3, 4), "");
}

TEST(CtcDecodingTest, BeamSearch_SumsAlignmentsOfOnePrefix) {
  // Frame-wise best is blank, blank; but "a" through either frame outweighs it (0.8 > 0.3²... ).
  CtcVocabulary v{{0, "\u2581a"}};
  // Three alignments spell "a": 0.4 × 0.4 + 0.4 × 0.6 + 0.6 × 0.4 = 0.64, against 0.6 × 0.6 = 0.36
  // for silence. Greedy decoding sees only the best id per frame and so returns nothing.
  std::vector<std::vector<float>> rows{{std::log(0.4f), std::log(0.6f)}, {std::log(0.4f), std::log(0.6f)}};
  EXPECT_EQ(ctcGreedyDecode(rows, v, 1), "");
  EXPECT_EQ(ctcBeamSearch(rows, v, nullptr, 4, 0, 0, 1, 1), "a");
}

TEST(CtcDecodingTest, BeamSearch_LanguageModelPicksTheLikelierWord) {
  TempDir dir;
  const auto file = dir.write("lm.arpa", "\\data\\\nngram 1=2\n\n\\1-grams:\n-0.1\tcat\n-5.0\tcap\n\\end\\\n");
  auto lm = ARPALanguageModel::load(file);
  ASSERT_TRUE(lm);
  // Last frame slightly prefers "p" over "t".
  CtcVocabulary v{{0, "\u2581ca"}, {1, "t"}, {2, "p"}};
  // The sound favours "p" by ln(0.55 / 0.45), about 0.2. The model favours "cat" by 4.9 in log10,
  // about 11.3 in natural logs, which outweighs it.
  std::vector<std::vector<float>> rows{{0.0f, -9.0f, -9.0f, -9.0f}, {-9.0f, std::log(0.45f), std::log(0.55f), -9.0f}};
  EXPECT_EQ(ctcBeamSearch(rows, v, nullptr, 4, 1.0f, 0.0f, 3, 3), "cap");
  EXPECT_EQ(ctcBeamSearch(rows, v, &*lm, 4, 1.0f, 0.0f, 3, 3), "cat");
}

TEST(ArpaLanguageModelTest, Load_ReadsUnigramsAndBigramsInNaturalLogs) {
  TempDir dir;
  // Fields may be split by tabs or spaces, a line without a leading number is skipped, and entries
  // after the end marker are not read.
  const auto file = dir.write("lm.arpa",
                              "header line\n\\data\\\nngram 1=3\nngram 2=1\n\n\\1-grams:\n-1.0\tw\t-0.5\n"
                              "-2 u -1\nbad line here\n-0.7 v\n\\2-grams:\n-0.3\tv\tw\n\\3-grams:\n-0.1 a b c\n"
                              "\\end\\\n-9 late\n");
  auto lm = ARPALanguageModel::load(file);
  ASSERT_TRUE(lm);
  const float ln10 = std::log(10.0f);
  EXPECT_EQ(lm->unigrams().size(), 3u);
  EXPECT_FLOAT_EQ(lm->unigrams().at("w").logProb, -ln10);
  EXPECT_FLOAT_EQ(lm->unigrams().at("w").backoff, -0.5f * ln10);
  EXPECT_FLOAT_EQ(lm->unigrams().at("v").backoff, 0.0f);
  EXPECT_FLOAT_EQ(lm->bigrams().at("v").at("w").logProb, -0.3f * ln10);
  EXPECT_FLOAT_EQ(lm->score("w", std::string("v")), -0.3f * ln10);
  // No bigram "u w" exists, so the backoff of "u" is added to the unigram of "w": -1 + -1 in
  // log10, about -4.6 in natural logs.
  EXPECT_FLOAT_EQ(lm->score("w", std::string("u")), -1.0f * ln10 + -ln10);
  EXPECT_FLOAT_EQ(lm->score("zzz", std::string("u")), -ln10 + ARPALanguageModel::unkLogProb);
  EXPECT_FLOAT_EQ(lm->score("zzz", std::nullopt), -23.026f);
  EXPECT_EQ(lm->unigrams().count("late"), 0u);
}

TEST(ArpaLanguageModelTest, EdgeFiles) {
  TempDir dir;
  auto endFirst = ARPALanguageModel::load(dir.write("a.arpa", "\\end\\\n\\1-grams:\n-1 w\n"));
  ASSERT_TRUE(endFirst);
  EXPECT_TRUE(endFirst->unigrams().empty());
  // Carriage returns are tolerated, and the last entry counts without a closing newline.
  auto noNewline = ARPALanguageModel::load(dir.write("b.arpa", "\\1-grams:\r\n-1 w\r\n-2 x"));
  ASSERT_TRUE(noNewline);
  EXPECT_EQ(noNewline->unigrams().size(), 2u);
  // The byte 0xFF is not valid UTF-8. It costs more than its own line: one entry is left, not two.
  auto badBytes = ARPALanguageModel::load(dir.write("c.arpa", "\\1-grams:\n-1 w\n-1 \xff\n-1 z\n"));
  ASSERT_TRUE(badBytes);
  EXPECT_EQ(badBytes->unigrams().size(), 1u);
  auto missing = ARPALanguageModel::load(dir.path() / "none.arpa");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Cannot open ARPA file: " + (dir.path() / "none.arpa").string());
}

}  // namespace
}  // namespace sonvexa::vocabulary
