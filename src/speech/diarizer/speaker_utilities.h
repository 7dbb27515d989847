/*
 * Declares the records that carry decisions and results between a caller and the speaker
 * functions. An AssignmentConfig supplies the limits for matching and creation, whereas updates
 * and merges take theirs as plain arguments. Failure comes back as a value: an empty optional, or
 * a CreationFailure with its reason. The shouldRecalculate flags are advice to the caller, since
 * the functions here set them without acting on them.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "speech/diarizer/speaker.h"

// Stateless operations on embeddings and speaker records, for callers that keep speaker state in
// their own storage as well as for the speaker database.
namespace sonvexa::diarizer::SpeakerUtilities {

// Filled by position in the presets below, so reordering these floats would silently swap limits.
struct AssignmentConfig {
  // Exclusive: a distance equal to this limit is already too far.
  float maxDistanceForAssignment;
  // Inclusive, and normally the tighter of the two, so that a doubtful match can be assigned
  // without altering the speaker. Distances below 0.2 skip this test.
  float maxDistanceForUpdate;
  // Needed both to found a speaker and to update one.
  float minSpeakerDuration;
  // Needed just to assign, and waived for distances below 0.2.
  float minSegmentDuration;

  static AssignmentConfig desktop() { return {0.65f, 0.45f, 4.0f, 1.0f}; }
  static AssignmentConfig handheld() { return {0.55f, 0.45f, 4.0f, 1.0f}; }
  // The desktop values apply on this system.
  static AssignmentConfig current() { return desktop(); }
};

// shouldUpdate is never true unless shouldAssign is.
struct AssignmentDecision {
  bool shouldAssign;
  bool shouldUpdate;
  // One minus the distance, not clamped: a distance of 1.2 gives about -0.2.
  float confidence;
  std::string reason;
};

struct SpeakerCreationParams {
  SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                        Clock::time_point createdAt, Clock::time_point updatedAt);
  // Must stay declared ahead of name, because members are initialized in declaration order and the
  // default name is built from this one.
  std::string id;
  std::string name;
  float duration;
  std::vector<float> embedding;
  Clock::time_point createdAt;
  Clock::time_point updatedAt;
};

struct CreationFailure {
  std::string reason;
};
using SpeakerCreationResult = std::variant<SpeakerCreationParams, CreationFailure>;

struct SpeakerUpdateResult {
  // Empty means no new main embedding was produced; the other fields are still valid.
  std::optional<std::vector<float>> updatedMainEmbedding;
  std::vector<RawEmbedding> updatedRawEmbeddings;
  float updatedDuration;
  bool shouldRecalculate;
};

// The diarizer:: qualifier is essential: an unqualified call would find this function again and
// recurse without end.
inline float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
  return diarizer::cosineDistance(a, b);
}
bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude = 0.1f);
AssignmentDecision shouldAssignSpeaker(float distance, float duration,
                                       const AssignmentConfig& config = AssignmentConfig::current());
// The first candidate at the smallest distance; none at infinity when nothing is comparable.
std::pair<std::optional<Speaker>, float> findClosestSpeaker(const std::vector<float>& embedding,
                                                            const std::vector<Speaker>& candidates);
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config = AssignmentConfig::current());
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding,
                                     const AssignmentConfig& config = AssignmentConfig::current());
// alpha is the weight of current, so the default of 0.9 lets a new segment shift the speaker by a
// tenth. Empty when the inputs cannot be mixed.
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current, const std::vector<float>& next,
                                                  float alpha = 0.9f);
// The returned bool is the recalculation advice; an empty result means the embedding was rejected
// and the caller's own list still stands.
std::optional<std::pair<std::vector<RawEmbedding>, bool>> addRawEmbedding(std::vector<RawEmbedding> to,
                                                                          const std::string& segmentId,
                                                                          const std::vector<float>& embedding,
                                                                          Clock::time_point timestamp,
                                                                          std::size_t maxCapacity = 50);
// When no entry matches, updated is the list as given, removed is empty and the flag is false.
struct RemovalResult {
  std::vector<RawEmbedding> updated;
  std::optional<RawEmbedding> removed;
  bool shouldRecalculate;
};
RemovalResult removeRawEmbedding(std::vector<RawEmbedding> from, const std::string& segmentId);
std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            const std::vector<float>& segmentEmbedding,
                                                            const std::string& segmentId, float alpha = 0.9f,
                                                            float minSegmentDuration = 1.0f);
struct MergeResult {
  std::vector<RawEmbedding> mergedRaw;
  float mergedDuration;
  // Empty when no history entries survive the merge, as with two empty histories or a capacity of
  // 0.
  std::optional<std::vector<float>> newMainEmbedding;
};
MergeResult mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                          const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                          std::size_t maxCapacity = 50);
// Returns a normalized mean in which each embedding of the first one's size has equal weight;
// durations play no part.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

}  // namespace sonvexa::diarizer::SpeakerUtilities
