/*
 * Runs speaker embeddings through the PldaRho model in batches and gives back one 128-value row
 * per embedding, in input order. The public transform checks sizes, warms the model up and splits
 * the work; runBatch builds the input array, predicts and copies the rows out. Errors come back as
 * results, and a failure or cancellation part way discards the rows already computed.
 */
#include "speech/diarizer/offline/plda_transform.h"

#include <algorithm>
#include <cmath>

#include "speech/foundation/ml/multi_array.h"
#include "speech/diarizer/offline/offline_types.h"

namespace sonvexa::diarizer {

PLDATransform::PLDATransform(std::shared_ptr<const Model> model, std::vector<double> psi)
    : m_model(std::move(model)), m_psi(std::move(psi)) {}

// Runs one prediction on zeros and drops the output; only success or failure is reported. The row
// count follows the model's declared batch size when that is positive, since a fixed-batch model
// expects that shape, and is 1 otherwise.
Result<void> PLDATransform::warmUp() const {
  std::int64_t rows = 1;
  if (const FunctionDescription* f = m_model->description().function())
    if (const FeatureDescription* in = f->input("embeddings");
        in != nullptr && in->shape.size() == 2 && in->shape[0] > 0)
      rows = in->shape[0];
  auto buffer = m_memory->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                          {rows, embeddingDimension}, DataType::Float32);
  if (!buffer) return fail(buffer.error());
  buffer->fill(0);
  auto out = m_model->predict(DictionaryFeatureProvider({{"embeddings", FeatureValue(*buffer)}}));
  if (!out) return fail(out.error());
  return {};
}

// Handles rows [start, end). Each must already hold 256 values, which transform has checked,
// because the copy below reads that many without looking at the size.
Result<std::vector<std::vector<double>>> PLDATransform::runBatch(const std::vector<std::vector<float>>& rows,
                                                                 std::size_t start, std::size_t end) const {
  if (end <= start) return std::vector<std::vector<double>>{};
  const auto n = static_cast<std::int64_t>(end - start);
  // A model built for a fixed batch gets its rows padded with zeros; only n rows are read back.
  std::int64_t capacity = n;
  if (const FunctionDescription* f = m_model->description().function())
    if (const FeatureDescription* in = f->input("embeddings");
        in != nullptr && in->shape.size() == 2 && in->shape[0] >= n)
      capacity = in->shape[0];
  auto input = m_memory->createAlignedArray({capacity, embeddingDimension}, DataType::Float32);
  if (!input) return fail(input.error());
  float* dst = input->dataAs<float>();
  for (std::size_t i = start; i < end; ++i)
    std::copy_n(rows[i].data(), embeddingDimension, dst + (i - start) * embeddingDimension);
  auto out = m_model->predict(DictionaryFeatureProvider({{"embeddings", FeatureValue(*input)}}));
  if (!out) return fail(out.error());
  const MultiArray* rho = out->multiArray("rho");
  // The output may be larger than needed, as it is for a padded batch, but must cover the n real
  // rows: 6 rows need at least 6 * 128 = 768 values.
  if (rho == nullptr || rho->count() < n * rhoDimension)
    return fail(offlineError(OfflineDiarizationError::ProcessingFailed, "PldaRho model did not produce rho output"));
  const std::vector<float> values = floatValues(*rho, n * rhoDimension);
  const float* src = values.data();
  std::vector<std::vector<double>> result(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i)
    result[static_cast<std::size_t>(i)].assign(src + i * rhoDimension, src + (i + 1) * rhoDimension);
  return result;
}

Result<std::vector<std::vector<double>>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                                  const std::atomic<bool>* cancelled) const {
  if (embeddings.empty()) return std::vector<std::vector<double>>{};
  // Sizes are checked before any prediction, so one embedding of the wrong length fails the whole
  // call.
  for (const auto& e : embeddings)
    if (static_cast<std::int64_t>(e.size()) != embeddingDimension)
      return fail(offlineError(
          OfflineDiarizationError::InvalidConfiguration,
          "Expected " + std::to_string(embeddingDimension) + "-dim embeddings, got " + std::to_string(e.size())));
  std::vector<std::vector<double>> rows;
  rows.reserve(embeddings.size());
  // A failed warm-up is only logged. The real batches still run and report their own errors.
  if (auto w = warmUp(); !w) m_logger.debug("PLDA warmup skipped due to error: " + w.error().message);
  for (std::size_t start = 0; start < embeddings.size();) {
    if (cancelled != nullptr && cancelled->load()) return fail(offlineError(OfflineDiarizationError::Cancelled));
    // 70 embeddings run as batches of 32, 32 and 6; a model declared for 32 rows then gets the
    // last 6 padded to 32.
    const std::size_t end = std::min(start + static_cast<std::size_t>(maxBatchSize), embeddings.size());
    auto batch = runBatch(embeddings, start, end);
    if (!batch) return fail(batch.error());
    for (auto& r : *batch) rows.push_back(std::move(r));
    start = end;
  }
  return rows;
}

// Wraps the embedding as a batch of one, so it takes the same path, warm-up included.
Result<std::vector<double>> PLDATransform::transform(const std::vector<float>& embedding) const {
  if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension)
    return fail(offlineError(
        OfflineDiarizationError::InvalidConfiguration,
        "Expected " + std::to_string(embeddingDimension) + "-dim embedding, got " + std::to_string(embedding.size())));
  auto rows = transform(std::vector<std::vector<float>>{embedding});
  if (!rows) return fail(rows.error());
  return rows->empty() ? std::vector<double>{} : rows->front();
}

// Cosine similarity of two rho vectors, without psi. Vectors that are not both 128 long, or that
// have a zero norm, score 0, so 0 can mean either unrelated or not comparable.
double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) {
  if (static_cast<std::int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  const double den = std::sqrt(na) * std::sqrt(nb);
  return den > 0 ? dot / den : 0;
}

}  // namespace sonvexa::diarizer
