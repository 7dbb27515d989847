/*
 * Builds, derives and checks the diariser's configuration. fromFlat() spreads a flat record over
 * the nested stage records, the two withSpeakers functions return changed copies, and validate()
 * tests the ranges. Nothing here validates on its own, so a caller has to run validate() after its
 * last change and before it relies on the sample counts. The small text helpers put the rejected
 * value into the error message.
 */
#include "speech/diarizer/offline/offline_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "speech/diarizer/offline/offline_types.h"
#include "speech/foundation/number_format.h"

namespace sonvexa::diarizer {

namespace {

std::string number(double v) { return internal::formatDouble(v); }

// The shortest single-precision form, so an onset of 1.2 prints as 1.2.
std::string number(float v) {
  // NaN and infinity leave early, because the check for a missing point below would turn them into
  // nan.0 and inf.0.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // to_chars writes a whole number without a point, so 1 becomes 1.0 here, while 0.25 and 1e+20
  // pass unchanged.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

Unexpected invalid(std::string message) {
  return fail(offlineError(OfflineDiarizationError::InvalidConfiguration, std::move(message)));
}

}  // namespace

// Settings that Flat does not carry, such as the speaker counts, constrainedAssignment,
// zeroVoteReembed and exposeChunkEmbeddings, keep the defaults of the nested records. A field
// added to Flat takes effect only once it is copied here.
OfflineDiarizerConfig OfflineDiarizerConfig::fromFlat(const Flat& f) {
  OfflineDiarizerConfig c;
  c.clustering.threshold = f.clusteringThreshold;
  c.clustering.warmStartFa = f.Fa;
  c.clustering.warmStartFb = f.Fb;
  c.segmentation.windowDurationSeconds = f.windowDuration;
  c.segmentation.sampleRate = f.sampleRate;
  c.segmentation.stepRatio = f.segmentationStepRatio;
  c.embedding.batchSize = f.embeddingBatchSize;
  c.embedding.excludeOverlap = f.embeddingExcludeOverlap;
  c.embedding.skipStrategy = f.embeddingSkipStrategy;
  c.embedding.minSegmentDurationSeconds = f.minSegmentDuration;
  c.postProcessing.minGapDurationSeconds = f.minGapDuration;
  c.postProcessing.exclusiveSegments = f.exclusiveSegments;
  c.segmentation.speechOnsetThreshold = f.speechOnsetThreshold;
  c.segmentation.speechOffsetThreshold = f.speechOffsetThreshold;
  c.segmentation.minDurationOn = f.segmentationMinDurationOn;
  c.segmentation.minDurationOff = f.segmentationMinDurationOff;
  c.vbx.maxIterations = f.maxVBxIterations;
  c.vbx.convergenceTolerance = f.convergenceTolerance;
  c.exportSettings.embeddingsPath = f.embeddingExportPath;
  return c;
}

// The product is cut toward zero: 10.0 s at 16000 Hz gives 160000 samples, and 0.0001 s gives 1.6,
// hence 1.
std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
  return static_cast<std::int64_t>(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

// stepRatio is a share of the window, so 0.2 of 160000 samples is a hop of 32000. The floor of 1
// keeps a tiny ratio from giving 0, by which prepare() would divide.
std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
  return std::max<std::int64_t>(
      1, static_cast<std::int64_t>(segmentation.stepRatio * static_cast<double>(samplesPerWindow())));
}

// Clears numSpeakers so that an earlier exact count cannot compete with the new range. Two empty
// arguments lift all three limits.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<int> min, std::optional<int> max) const {
  OfflineDiarizerConfig c = *this;
  c.clustering.minSpeakers = min;
  c.clustering.maxSpeakers = max;
  c.clustering.numSpeakers.reset();
  return c;
}

// Drops the range, so that only the exact count reaches the clustering.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakersExactly(int n) const {
  OfflineDiarizerConfig c = *this;
  c.clustering.minSpeakers.reset();
  c.clustering.maxSpeakers.reset();
  c.clustering.numSpeakers = n;
  return c;
}

// Each test negates a requirement, so a NaN, which fails every such comparison, is rejected rather
// than let through. The checks run from top to bottom and the first failure returns.
Result<void> OfflineDiarizerConfig::validate() const {
  const auto& cl = clustering;
  const auto& seg = segmentation;
  if (!(cl.threshold > 0 && cl.threshold <= 2))
    return invalid("clustering.threshold must be within (0, 2], got " + number(cl.threshold));
  if (!(cl.warmStartFa > 0 && cl.warmStartFb > 0))
    return invalid("clustering warm-start Fa/Fb must be positive (Fa=" + number(cl.warmStartFa) +
                   ", Fb=" + number(cl.warmStartFb) + ")");
  if (!(seg.windowDurationSeconds > 0))
    return invalid("segmentation.windowDurationSeconds must be positive, got " + number(seg.windowDurationSeconds));
  if (!(seg.sampleRate >= 1)) return invalid("sampleRate must be positive");
  if (!(seg.stepRatio > 0 && seg.stepRatio <= 1))
    return invalid("segmentation.stepRatio must be within (0, 1], got " + number(seg.stepRatio));
  // Both batch limits have an error code of their own: 1 and 32 pass, 0 and 33 fail.
  if (!(embedding.batchSize >= 1))
    return fail(offlineError(OfflineDiarizationError::InvalidBatchSize, "embeddingBatchSize must be > 0"));
  if (!(embedding.batchSize <= 32))
    return fail(offlineError(OfflineDiarizationError::InvalidBatchSize,
                             "embeddingBatchSize must be <= 32 to fit PLDA batch limits"));
  if (!(vbx.maxIterations >= 1))
    return invalid("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
  if (!(vbx.convergenceTolerance > 0)) return invalid("convergenceTolerance must be positive");
  if (!(embedding.minSegmentDurationSeconds >= 0)) return invalid("embedding.minSegmentDuration must be >= 0");
  if (!(postProcessing.minGapDurationSeconds >= 0)) return invalid("minGapDuration must be >= 0");
  // Checked even while re-embedding is disabled.
  if (!(zeroVoteReembed.minDurationSeconds >= 0))
    return invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                   number(zeroVoteReembed.minDurationSeconds));
  if (!(seg.minDurationOn >= 0)) return invalid("segmentation.minDurationOn must be >= 0");
  if (!(seg.minDurationOff >= 0)) return invalid("segmentation.minDurationOff must be >= 0");
  if (!(seg.speechOnsetThreshold >= 0 && seg.speechOnsetThreshold <= 1))
    return invalid("speechOnsetThreshold must be within [0, 1], got " + number(seg.speechOnsetThreshold));
  // The onset has passed its own check by now, so it can serve as the upper bound: with an onset
  // of 0.5, an offset of 0.5 passes and 0.6 fails.
  if (!(seg.speechOffsetThreshold >= 0 && seg.speechOffsetThreshold <= seg.speechOnsetThreshold))
    return invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                   number(seg.speechOffsetThreshold));
  return {};
}

}  // namespace sonvexa::diarizer
