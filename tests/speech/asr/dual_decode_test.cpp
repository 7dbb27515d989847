/*
 * Checks the choice between three decodes of the same audio, A, B and C, and the log line that
 * explains it. arbitrateCandidates weighs token counts, confidence and, for C, agreement with A on
 * id and time; A stays the winner unless another candidate passes its conditions.
 */
#include "speech/asr/dual_decode.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace sonvexa::asr {
namespace {

// n tokens of the given confidence, one every 10 frames from `shift`.
ChunkTokens tokens(int n, float confidence, int shift = 0, int firstId = 1) {
  ChunkTokens out;
  // Ids run upward from firstId, so a list starting at 500 shares none with one starting at 1 and
  // counts as disagreement.
  for (int i = 0; i < n; ++i) out.push_back({firstId + i, 10 * i + shift, confidence, 1});
  return out;
}

TEST(DualDecodeTest, DecisionRule) {
  struct Case {
    std::string name;
    ChunkTokens a, b, c;
    DualDecodeCandidate winner;
  };
  // C agrees on 8 of A's 10 tokens and adds 4 of its own: n 12, C/A 1.2, agreement 0.8.
  ChunkTokens c12 = tokens(8, 0.92f);
  for (const ChunkToken& t : tokens(4, 0.92f, 0, 500)) c12.push_back(t);
  ChunkTokens c12far = c12;
  for (auto& t : c12far) t.confidence = 0.94f;
  // With c12far the confidence gap of 0.04 rules C out, which leaves the choice to A and B: 0.905
  // against 0.9 is enough for B, 0.9005 is not. In the last case C has 12 tokens, so its count
  // would do, and the shift of 13 frames is what refuses it.
  const std::vector<Case> cases{
      {"plans agree", tokens(10, 0.9f), tokens(10, 0.9f), tokens(10, 0.9f), DualDecodeCandidate::A},
      {"grid finds more with the same confidence", tokens(10, 0.9f), tokens(10, 0.9f), c12, DualDecodeCandidate::C},
      {"grid outside the band, prefix more confident", tokens(10, 0.9f), tokens(7, 0.905f), c12far,
       DualDecodeCandidate::B},
      {"prefix within the margin", tokens(10, 0.9f), tokens(7, 0.9005f), c12far, DualDecodeCandidate::A},
      {"prefix ratio 0.6 is inside", tokens(10, 0.9f), tokens(6, 0.95f), tokens(10, 0.9f), DualDecodeCandidate::B},
      {"prefix ratio 0.5 is outside", tokens(10, 0.9f), tokens(5, 0.95f), tokens(10, 0.9f), DualDecodeCandidate::A},
      {"no A tokens", {}, tokens(3, 1.0f), tokens(3, 1.0f), DualDecodeCandidate::A},
      {"13 frames apart do not agree", tokens(10, 0.9f), tokens(10, 0.9f),
       [] {
         ChunkTokens c = tokens(10, 0.9f, 13);
         for (const ChunkToken& t : tokens(2, 0.9f, 0, 500)) c.push_back(t);
         return c;
       }(),
       DualDecodeCandidate::A},
  };
  AppLogger logger("ChunkProcessor");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = arbitrateCandidates({c.a}, {c.b}, {c.c}, 2.0, logger);
    EXPECT_EQ(r.winner, c.winner);
  }
}

TEST(DualDecodeTest, LogLineForNothingProbed) {
  testing::LogCapture log;
  AppLogger logger("ChunkProcessor");
  auto r = arbitrateCandidates({}, {}, {}, 2.0, logger);
  EXPECT_EQ(r.winner, DualDecodeCandidate::A);
  // With no tokens the ratios read 1.0 instead of dividing by zero.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"ChunkProcessor: [dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) "
                                      "C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 C-agree=1.0 -> A"}));
  // The shortest text that identifies the float is printed, with at least one decimal.
  EXPECT_EQ(floatDescription(0.9f), "0.9");
  EXPECT_EQ(floatDescription(20.0f), "20.0");
}

}  // namespace
}  // namespace sonvexa::asr
