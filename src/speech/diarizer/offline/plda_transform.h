#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/aligned_array_pool.h"
#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

// Projects 256-value speaker embeddings into the 128-value PLDA space with the PldaRho model
// (at most 32 per prediction) and holds psi, the across-speaker variances of that space.
class PLDATransform {
 public:
  static constexpr std::int64_t embeddingDimension = 256;
  static constexpr std::int64_t rhoDimension = 128;
  static constexpr std::int64_t maxBatchSize = 32;

  PLDATransform(std::shared_ptr<const Model> pldaRhoModel, std::vector<double> psi);

  const std::vector<double>& psi() const { return m_psi; }
  const std::vector<double>& phiParameters() const { return m_psi; }

  // `cancelled`, when given, is checked before each batch.
  Result<std::vector<std::vector<double>>> transform(const std::vector<std::vector<float>>& embeddings,
                                                     const std::atomic<bool>* cancelled = nullptr) const;
  Result<std::vector<double>> transform(const std::vector<float>& embedding) const;
  static double score(const std::vector<double>& a, const std::vector<double>& b);

  Result<void> warmUp() const;

 private:
  Result<std::vector<std::vector<double>>> runBatch(const std::vector<std::vector<float>>& rows, std::size_t start,
                                                    std::size_t end) const;

  std::shared_ptr<const Model> m_model;
  std::vector<double> m_psi;
  std::shared_ptr<AlignedArrayPool> m_memory = std::make_shared<AlignedArrayPool>();
  AppLogger m_logger{"OfflinePLDA"};
};

}  // namespace sonvexa::diarizer
