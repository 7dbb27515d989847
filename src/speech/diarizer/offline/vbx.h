#pragma once

#include <optional>
#include <vector>

#include "speech/diarizer/offline/clustering.h"
#include "speech/diarizer/offline/offline_config.h"
#include "speech/diarizer/offline/offline_types.h"
#include "speech/foundation/app_logger.h"

namespace sonvexa::diarizer {

// Variational Bayes refinement of agglomerative clusters on PLDA features (no speaker-turn
// transitions), in double precision.
class VBxClustering {
 public:
  VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi)
      : m_config(std::move(config)), m_psi(std::move(psi)) {}

  // Never fails: every problem ends in a logged fallback.
  VBxOutput refine(const Vectors& rhoFeatures, const std::vector<int>& initialLabels) const;

  struct CoreResult {
    std::vector<double> gamma;  // N × K, row-major
    std::vector<double> pi;
    std::vector<double> elbos;
  };
  // The core on flat row-major X (N × D) and warm-start gamma (N × K).
  static Result<CoreResult> runVariationalBayes(const std::vector<double>& features, long long frameCount,
                                                long long dimension, const std::vector<double>& psi,
                                                std::vector<double> gamma, long long clusterCount, int maxIterations,
                                                double tolerance, double fa, double fb, double initSmoothing);

  // Re-clusters with K-means to the nearest bound when the speaker count lies outside it.
  static VBxOutput enforceSpeakerCount(const VBxOutput& output, const Vectors& embeddings,
                                       const std::optional<SpeakerCountConstraints>& constraints);

 private:
  OfflineDiarizerConfig m_config;
  std::vector<double> m_psi;
  AppLogger m_logger{"OfflineVBx"};
};

// The recogniser's generic processing failure, which the VBx core reports with.
enum class ASRError { ProcessingFailed };

}  // namespace sonvexa::diarizer
