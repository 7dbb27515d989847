#pragma once

#include <string>
#include <vector>

#include "speech/asr/chunk_processor.h"
#include "speech/foundation/app_logger.h"

namespace sonvexa::asr {

// Thresholds of choosing between three chunk-start plans from probe windows; compared in single
// precision.
struct DualDecodeSettings {
  int maxProbeWindows = 3;
  int warmupPrefixFrames = 7;
  float confidenceMarginB = 0.001f;
  float maxRatioB = 0.9f;
  float minRatioB = 0.6f;
  float minRatioC = 1.15f;
  float confidenceBandC = 0.03f;
  float minAgreementC = 0.75f;
};

// A: quiet-point starts; B: the same with a warm-up prefix; C: the fixed grid.
enum class DualDecodeCandidate { A, B, C };

struct ProbeStatistics {
  int nA = 0, nB = 0, nC = 0;
  float confA = 0, confB = 0, confC = 0;  // minus infinity without tokens
  float ratioBA = 1, ratioCA = 1, agreementC = 1;
};

struct Arbitration {
  DualDecodeCandidate winner = DualDecodeCandidate::A;
  ProbeStatistics statistics;
};

// Compares the probe windows of the three plans (one token list per probe index each) and
// writes the comparison at debug level. Never fails; A wins unless B or C clearly does better.
Arbitration arbitrateCandidates(const std::vector<ChunkTokens>& a, const std::vector<ChunkTokens>& b,
                                const std::vector<ChunkTokens>& c, double overlapSeconds, const AppLogger& logger,
                                const DualDecodeSettings& settings = {});

// The shortest decimal that reads back as the same float, whole numbers with ".0", "-inf".
std::string floatDescription(float v);

}  // namespace sonvexa::asr
