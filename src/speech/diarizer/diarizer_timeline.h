#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/diarizer/timeline_speaker.h"
#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

// How a segment's activity is computed from the frame values it covers.
enum class DiarizerActivityType { sigmoids, logits };

// The amount one active frame adds to a run's activity sum: the value itself, or its log-odds
// after clamping into (0, 1) so that saturated probabilities stay finite.
float evaluateActivity(DiarizerActivityType type, float value);

struct DiarizerTimelineConfig {
  std::int64_t numSpeakers = 1;
  float frameDurationSeconds = 0.08f;
  float onsetThreshold = 0.5f;
  float offsetThreshold = 0.5f;
  std::int64_t onsetPadFrames = 0;
  std::int64_t offsetPadFrames = 0;
  std::int64_t minFramesOn = 0;
  std::int64_t minFramesOff = 0;
  std::optional<std::int64_t> maxStoredFrames;  // none stores all finalized frames, 0 none
  DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
  bool storeSegments = true;

  static DiarizerTimelineConfig defaults(std::int64_t numSpeakers, float frameDurationSeconds);
  static const DiarizerTimelineConfig& sortformerDefault();
  // Pads and minimums in seconds, each rounded to whole frames.
  static Result<DiarizerTimelineConfig> fromSeconds(std::optional<std::int64_t> numSpeakers,
                                                    std::optional<float> frameDurationSeconds, float onsetThreshold,
                                                    float offsetThreshold, float onsetPadSeconds,
                                                    float offsetPadSeconds, float minDurationOn, float minDurationOff,
                                                    DiarizerActivityType activityType,
                                                    std::optional<std::int64_t> maxStoredFrames, bool storeSegments);

  float onsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(onsetPadFrames); }
  float offsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(offsetPadFrames); }
  float minDurationOn() const { return frameDurationSeconds * static_cast<float>(minFramesOn); }
  float minDurationOff() const { return frameDurationSeconds * static_cast<float>(minFramesOff); }
  Result<void> setOnsetPadSeconds(float seconds);
  Result<void> setOffsetPadSeconds(float seconds);
  Result<void> setMinDurationOn(float seconds);
  Result<void> setMinDurationOff(float seconds);

  // At least one slot, a stored-frame bound that is not negative and pads and minimums small
  // enough that no frame sum can leave the 64-bit range.
  Result<void> validate() const;
};

// One chunk handed to a timeline: finalized frames that never change again, then a tentative
// look-ahead that the next chunk replaces. Frame-major, numSpeakers values a frame.
struct DiarizerChunkResult {
  DiarizerChunkResult() = default;
  DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                      std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                      std::int64_t tentativeFrameCount)
      : finalizedPredictions(std::move(finalizedPredictions)),
        finalizedFrameCount(finalizedFrameCount),
        startFrame(startFrame),
        tentativePredictions(std::move(tentativePredictions)),
        tentativeFrameCount(tentativeFrameCount) {}

  std::vector<float> finalizedPredictions;
  std::int64_t finalizedFrameCount = 0;
  std::int64_t startFrame = 0;
  std::vector<float> tentativePredictions;
  std::int64_t tentativeFrameCount = 0;

  std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
  // 0 outside the chunk.
  float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
  float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

struct DiarizerTimelineUpdate {
  std::vector<DiarizerSegment> finalizedSegments;
  std::vector<DiarizerSegment> tentativeSegments;
  DiarizerChunkResult chunkResult;
};

enum class DiarizerTimelineError {
  misalignedFinalizedPredictions,
  misalignedTentativePredictions,
  invalidSnapshot,       // scratches that do not cover this timeline's slots
  invalidConfiguration,  // no slot, a negative stored-frame bound, frame counts out of range
};

// The two misalignment failures with the list's length and the slot count.
Error misalignedPredictions(DiarizerTimelineError which, std::int64_t length, std::int64_t numSpeakers);

// The streaming speaker-activity timeline: raw frame values per slot turned into segments with
// hysteresis, padding, a minimum run length and bridging of short gaps. One mutex guards it;
// while holding it the timeline takes one speaker's lock at a time, never the other way round.
class DiarizerTimeline {
 public:
  using Speakers = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;

  struct SegmentScratch {
    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    bool speaking = false;
    bool hasSegment = false;
    std::int64_t startFrame = kNone;
    std::int64_t endFrame = kNone;
    float activitySum = 0;
    std::int64_t activeFrameCount = 0;
    std::int64_t unmergedStartFrame = kNone;
    float unmergedActivitySum = 0;
    std::int64_t unmergedActiveFrameCount = 0;
    bool operator==(const SegmentScratch&) const = default;
  };

  struct Snapshot {
    std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
    std::vector<float> finalizedPredictions;
    std::vector<float> tentativePredictions;
    std::int64_t numFinalizedFrames = 0;
    std::vector<SegmentScratch> scratches;
  };
  struct ConfiguredSnapshot {
    DiarizerTimelineConfig config;
    Snapshot snapshot;
  };
  // Which speakers a reset keeps, for callers that choose one; the resets themselves take a flag
  // or a predicate.
  enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

  // The configuration must pass validate(); a diariser checks it when it takes it.
  explicit DiarizerTimeline(DiarizerTimelineConfig config);
  static Result<std::shared_ptr<DiarizerTimeline>> make(const DiarizerTimelineConfig& config);
  static Result<std::shared_ptr<DiarizerTimeline>> make(const std::vector<float>& finalizedPredictions,
                                                        const std::vector<float>& tentativePredictions,
                                                        const DiarizerTimelineConfig& config, bool isComplete);
  // Every prediction finalized at once, with no tentative frames.
  static Result<std::shared_ptr<DiarizerTimeline>> make(const std::vector<float>& allPredictions,
                                                        const DiarizerTimelineConfig& config, bool isComplete);
  // A snapshot whose scratches do not cover every slot is refused.
  static Result<std::shared_ptr<DiarizerTimeline>> make(const Snapshot& snapshot, const DiarizerTimelineConfig& config);
  static Result<std::shared_ptr<DiarizerTimeline>> make(const ConfiguredSnapshot& configured);
  virtual ~DiarizerTimeline() = default;
  DiarizerTimeline(const DiarizerTimeline&) = delete;
  DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

  const DiarizerTimelineConfig& config() const { return m_config; }
  std::int64_t speakerCapacity() const { return m_config.numSpeakers; }

  std::vector<float> finalizedPredictions() const;
  std::vector<float> tentativePredictions() const;
  std::int64_t numFinalizedFrames() const;
  std::int64_t numTentativeFrames() const;
  std::int64_t numFrames() const;
  Speakers speakers() const;
  bool hasSegments() const;
  float finalizedDuration() const;
  float tentativeDuration() const;
  float duration() const;

  Result<DiarizerTimelineUpdate> addPredictions(const std::vector<float>& finalizedPredictions,
                                                const std::vector<float>& tentativePredictions);
  Result<DiarizerTimelineUpdate> addChunk(const DiarizerChunkResult& chunk);
  void finalize();
  void reset(bool keepingSpeakers);
  void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep);
  Result<DiarizerTimelineUpdate> rebuild(const std::vector<float>& finalizedPredictions,
                                         const std::vector<float>& tentativePredictions, bool keepingSpeakers,
                                         bool isComplete);
  Result<void> rollback(const Snapshot& snapshot, bool keepingSpeakers);
  Snapshot takeSnapshot() const;
  std::shared_ptr<DiarizerSpeaker> upsertSpeaker(const std::optional<std::string>& name,
                                                 std::optional<std::int64_t> atIndex = std::nullopt);
  std::shared_ptr<DiarizerSpeaker> upsertSpeaker(const std::shared_ptr<DiarizerSpeaker>& speaker,
                                                 std::optional<std::int64_t> atIndex, bool transferCurrentSegment);
  std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment);
  // NaN outside the stored range.
  float probability(std::int64_t speaker, std::int64_t frame) const;
  float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

  // For callers that hold lock() already and drive the timeline step by step.
  std::mutex& lock() const { return m_lock; }
  Result<DiarizerTimelineUpdate> applyChunkLocked(const DiarizerChunkResult& chunk);
  void finalizeLocked();
  void resetLocked(bool keepingSpeakers);
  void trimFinalizedPredictionsLocked();
  Result<void> validatePredictionCounts(const std::vector<float>& finalized, const std::vector<float>& tentative) const;
  Result<DiarizerTimelineUpdate> rebuildLocked(const std::vector<float>& finalizedPredictions,
                                               const std::vector<float>& tentativePredictions, bool keepingSpeakers,
                                               bool isComplete);
  bool hasSegmentsLocked() const;
  const Speakers& speakersLocked() const { return m_speakers; }
  const std::vector<float>& tentativePredictionsLocked() const { return m_tentative; }
  std::int64_t numFinalizedFramesLocked() const { return m_cursor; }

 private:
  void scan(const std::vector<float>& predictions, bool isFinalized, std::vector<DiarizerSegment>& finalizedOut,
            std::vector<DiarizerSegment>& tentativeOut);
  void emit(std::int64_t slot, std::int64_t start, std::int64_t end, float sum, std::int64_t count, bool finalized,
            std::vector<DiarizerSegment>& out);
  std::optional<std::int64_t> chooseSlot(std::optional<std::int64_t> atIndex) const;

  mutable std::mutex m_lock;
  const DiarizerTimelineConfig m_config;
  Speakers m_speakers;
  std::vector<float> m_finalized;
  std::vector<float> m_tentative;
  std::int64_t m_cursor = 0;
  std::vector<SegmentScratch> m_scratches;
};

}  // namespace sonvexa::diarizer
