/*
 * Packs per-chunk weight matrices into flat storage, counts the clusters of a VBx result and turns
 * offline error codes into messages. Appending a chunk adds one entry to each of three parallel
 * lists, which the readers then index by the same chunk number. The cluster counts form a chain of
 * fallbacks: row assignments first, then pi, then the stored total.
 */
#include "speech/diarizer/offline/offline_types.h"

#include <cmath>
#include <set>

namespace sonvexa::diarizer {

ChunkSpeakerWeights::ChunkSpeakerWeights(const std::vector<Matrix>& chunks) {
  for (const Matrix& c : chunks) append(c);
}

// The first row sets the width for the whole chunk, so rows must be equally long or later offsets
// land in the wrong row. An empty chunk is still stored, as 0 × 0, which keeps chunk numbers
// aligned.
void ChunkSpeakerWeights::append(const Matrix& chunk) {
  const int speakers = chunk.empty() ? 0 : static_cast<int>(chunk.front().size());
  std::vector<float> flat;
  flat.reserve(chunk.size() * static_cast<std::size_t>(speakers));
  for (const auto& row : chunk) flat.insert(flat.end(), row.begin(), row.end());
  m_flat.push_back(std::move(flat));
  m_speakers.push_back(speakers);
  m_frames.push_back(static_cast<int>(chunk.size()));
}

Matrix ChunkSpeakerWeights::operator[](std::size_t index) const {
  const int s = m_speakers[index];
  Matrix out(static_cast<std::size_t>(m_frames[index]));
  for (std::size_t f = 0; f < out.size(); ++f) {
    auto first = m_flat[index].begin() + static_cast<std::ptrdiff_t>(f * s);
    out[f].assign(first, first + s);
  }
  return out;
}

int VBxOutput::activeClusterCount() const {
  if (pi.empty()) return numClusters;
  int n = 0;
  for (double p : pi)
    if (p > activeClusterEpsilon) ++n;
  return n;
}

// Counts clusters that win at least one row, so it can be lower than the active count: rows {0.6,
// 0.4} and {0.7, 0.3} give 1. Ties go to the lower index.
int VBxOutput::assignedClusterCount() const {
  if (gamma.empty()) return activeClusterCount();
  std::set<int> used;
  for (const auto& row : gamma) {
    if (row.empty()) continue;
    int best = 0;
    for (std::size_t k = 1; k < row.size(); ++k)
      if (row[k] > row[best]) best = static_cast<int>(k);
    used.insert(best);
  }
  return used.empty() ? activeClusterCount() : static_cast<int>(used.size());
}

Error offlineError(OfflineDiarizationError e, const std::string& payload) {
  std::string text;
  switch (e) {
    case OfflineDiarizationError::ModelNotLoaded: text = "Model not loaded: " + payload; break;
    case OfflineDiarizationError::InvalidConfiguration: text = "Invalid configuration: " + payload; break;
    case OfflineDiarizationError::InvalidBatchSize: text = "Invalid batch size: " + payload; break;
    case OfflineDiarizationError::ProcessingFailed: text = "Processing failed: " + payload; break;
    case OfflineDiarizationError::ExportFailed: text = "Failed to export data: " + payload; break;
    case OfflineDiarizationError::NoSpeechDetected: text = "No speech detected in audio"; break;
    case OfflineDiarizationError::Cancelled: text = "The run was cancelled"; break;
  }
  return Error::of(e, text, payload);
}

}  // namespace sonvexa::diarizer
