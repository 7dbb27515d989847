#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

// One stretch of speech of one speaker slot in model frames (end exclusive). Ordered and
// compared on its frames and slot, not on its identity.
struct DiarizerSegment {
  DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                  float frameDurationSeconds, float activity);
  // Times in seconds, rounded to frames (halves away from zero).
  static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                   float frameDurationSeconds, float activity);

  std::string id;
  std::int64_t speakerIndex;
  std::int64_t startFrame;
  std::int64_t endFrame;
  bool isFinalized;
  float frameDurationSeconds;
  float activity;

  float startTime() const { return static_cast<float>(startFrame) * frameDurationSeconds; }
  float endTime() const { return static_cast<float>(endFrame) * frameDurationSeconds; }
  std::int64_t length() const { return endFrame - startFrame; }
  float duration() const { return static_cast<float>(length()) * frameDurationSeconds; }
  std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

  // Touching segments overlap.
  bool overlaps(const DiarizerSegment& other) const {
    return endFrame >= other.startFrame && other.endFrame >= startFrame;
  }
  // Takes in the other's frames; activity becomes the length-weighted mean.
  void absorb(const DiarizerSegment& other);
  void extendEnd(std::int64_t toFrame) { endFrame = std::max(endFrame, toFrame); }
  void extendStart(std::int64_t toFrame) { startFrame = std::min(startFrame, toFrame); }

  bool operator==(const DiarizerSegment& o) const {
    return startFrame == o.startFrame && endFrame == o.endFrame && speakerIndex == o.speakerIndex;
  }
  bool operator<(const DiarizerSegment& o) const;
};

// One speaker slot of a timeline with its finalized and tentative segments, shared by the
// timeline and its readers and guarded by its own lock.
class DiarizerSpeaker {
 public:
  struct Snapshot {
    std::optional<std::string> name;
    std::int64_t index = 0;
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
  };

  DiarizerSpeaker(std::string id, std::int64_t index, std::optional<std::string> name = std::nullopt);
  explicit DiarizerSpeaker(const Snapshot& snapshot);
  virtual ~DiarizerSpeaker() = default;

  const std::string& id() const { return m_id; }
  // Plain fields: read and written without the lock.
  std::optional<std::string> name;
  std::int64_t index;

  std::vector<DiarizerSegment> finalizedSegments() const;
  void setFinalizedSegments(std::vector<DiarizerSegment> segments);
  std::vector<DiarizerSegment> tentativeSegments() const;
  void setTentativeSegments(std::vector<DiarizerSegment> segments);

  std::string description() const { return name ? *name : "Speaker " + std::to_string(index); }
  bool hasSegments() const;
  std::size_t segmentCount() const;
  std::size_t finalizedSegmentCount() const;
  std::size_t tentativeSegmentCount() const;
  std::optional<DiarizerSegment> lastSegment() const;
  float speechDuration() const;
  float finalizedSpeechDuration() const;
  float tentativeSpeechDuration() const;
  std::int64_t numSpeechFrames() const;
  std::int64_t numFinalizedSpeechFrames() const;
  std::int64_t numTentativeSpeechFrames() const;

  void rename(std::optional<std::string> newName);
  void reassign(std::int64_t slot);
  void finalize();
  void reset();
  void rollback(const Snapshot& snapshot, bool keepingName = false);
  Snapshot takeSnapshot() const;
  void clearTentative(bool keepingCapacity = false);
  void appendTentative(const DiarizerSegment& s);
  void appendFinalized(const DiarizerSegment& s);
  void append(const DiarizerSegment& s);
  std::optional<DiarizerSegment> popLastTentative();
  std::optional<DiarizerSegment> popLastFinalized();
  std::optional<DiarizerSegment> popLastFrom(bool fromFinalized);
  std::optional<DiarizerSegment> popLast();
  // Removes the segment popLast() would give only when the predicate accepts it; a predicate
  // failure removes nothing and is passed on. The predicate runs under the lock.
  Result<std::optional<DiarizerSegment>> popLastIf(
      const std::function<Result<bool>(const DiarizerSegment&)>& predicate);
  std::optional<DiarizerSegment> popLastStartingAtOrAfter(std::int64_t frame);

 private:
  std::optional<DiarizerSegment> popLastLocked();
  mutable std::mutex m_lock;
  std::string m_id;
  std::vector<DiarizerSegment> m_finalized;
  std::vector<DiarizerSegment> m_tentative;
};

}  // namespace sonvexa::diarizer
