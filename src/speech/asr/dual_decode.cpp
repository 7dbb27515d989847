/*
 * Decides which of three candidate transcriptions of the same probe windows to prefer, using token
 * counts, mean confidences and how far C agrees with A. The statistics are gathered first, then C
 * is tested before B, and A stays the winner when neither qualifies. The figures are logged in
 * either case, with floatDescription formatting them.
 */
#include "speech/asr/dual_decode.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace sonvexa::asr {

std::string floatDescription(float v) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string s(buffer, ec == std::errc() ? end : buffer);
  // A character from this set marks a fraction, an exponent, "inf" or "nan". So "3" becomes "3.0",
  // while "1e+20" and "-inf" stay as they are.
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

Arbitration arbitrateCandidates(const std::vector<ChunkTokens>& a, const std::vector<ChunkTokens>& b,
                                const std::vector<ChunkTokens>& c, double overlapSeconds, const AppLogger& logger,
                                const DualDecodeSettings& settings) {
  auto summarize = [](const std::vector<ChunkTokens>& lists, int& n, float& conf) {
    float sum = 0;
    n = 0;
    for (const auto& list : lists) {
      for (const ChunkToken& t : list) {
        sum += t.confidence;
        ++n;
      }
    }
    // The mean is taken over tokens, not windows.
    conf = n < 1 ? -std::numeric_limits<float>::infinity() : sum / static_cast<float>(n);
  };
  Arbitration r;
  ProbeStatistics& s = r.statistics;
  summarize(a, s.nA, s.confA);
  summarize(b, s.nB, s.confB);
  summarize(c, s.nC, s.confC);
  // Both steps round down: an overlap of 1.0 s gives 12.5, then 12, then a tolerance of 6.
  const int tolerance = static_cast<int>(overlapSeconds / 0.08) / 2;
  int agreed = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (const ChunkToken& x : a[i]) {
      // Tokens of A in windows that C lacks count as unmatched, since nA still includes them.
      if (i >= c.size()) break;
      for (const ChunkToken& y : c[i]) {
        if (y.token == x.token && std::abs(x.timestamp - y.timestamp) <= tolerance) {
          ++agreed;
          break;
        }
      }
    }
  }
  // Prevents division by zero; without tokens in A the ratios stay 1 and A wins.
  if (s.nA >= 1) {
    s.ratioBA = static_cast<float>(s.nB) / static_cast<float>(s.nA);
    s.ratioCA = static_cast<float>(s.nC) / static_cast<float>(s.nA);
    s.agreementC = static_cast<float>(agreed) / static_cast<float>(s.nA);
    // With the default settings, 20 tokens in A, 24 in C, 16 agreed and confidences 0.90 and 0.92
    // give 1.2, 0.8 and a gap within 0.03, so C wins.
    const bool cWins = s.ratioCA >= settings.minRatioC && s.agreementC >= settings.minAgreementC &&
                       s.confA - settings.confidenceBandC <= s.confC && s.confC <= s.confA + settings.confidenceBandC;
    if (cWins) {
      r.winner = DualDecodeCandidate::C;
    } else if (s.ratioBA >= settings.minRatioB && s.ratioBA <= settings.maxRatioB &&
               s.confA + settings.confidenceMarginB < s.confB) {
      r.winner = DualDecodeCandidate::B;
    }
  }
  // Relies on the enumerators being declared in the order A, B, C.
  const char letter = "ABC"[static_cast<int>(r.winner)];
  logger.debug("[dual-decode probe] A=(n=" + std::to_string(s.nA) + ", conf=" + floatDescription(s.confA) + ") B=(n=" +
               std::to_string(s.nB) + ", conf=" + floatDescription(s.confB) + ") C=(n=" + std::to_string(s.nC) +
               ", conf=" + floatDescription(s.confC) + ") B/A=" + floatDescription(s.ratioBA) +
               " C/A=" + floatDescription(s.ratioCA) + " C-agree=" + floatDescription(s.agreementC) + " -> " + letter);
  return r;
}

}  // namespace sonvexa::asr
