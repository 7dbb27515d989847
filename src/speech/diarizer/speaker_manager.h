#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "speech/diarizer/speaker.h"
#include "speech/foundation/app_logger.h"

namespace sonvexa::diarizer {

// The chunked diarizer's running speaker database: each segment embedding goes to the nearest
// known speaker below a cosine-distance threshold, or founds a new numbered speaker.
class SpeakerManager {
 public:
  SpeakerManager(float speakerThreshold = 0.65f, float embeddingThreshold = 0.45f, float minSpeechDuration = 1.0f,
                 float minEmbeddingUpdateDuration = 2.0f)
      : m_speakerThreshold(speakerThreshold),
        m_embeddingThreshold(embeddingThreshold),
        m_minSpeechDuration(minSpeechDuration),
        m_minEmbeddingUpdateDuration(minEmbeddingUpdateDuration) {}

  // The speaker the embedding (256 values) belongs to, possibly new; nothing when it is of the
  // wrong size or too short to found a speaker.
  std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                       std::optional<float> speakerThreshold = std::nullopt);
  std::pair<std::optional<std::string>, float> findSpeaker(const std::vector<float>& embedding,
                                                           std::optional<float> speakerThreshold = std::nullopt) const;

  // Every speaker within the threshold, nearest first.
  std::vector<std::pair<std::string, float>> findMatchingSpeakers(
      const std::vector<float>& embedding, std::optional<float> speakerThreshold = std::nullopt) const;
  struct MergePair {
    std::string speakerToMerge;
    std::string destination;
  };
  // Pairs closer than the threshold; a permanent speaker is always the destination.
  std::vector<MergePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                            bool excludeIfBothPermanent = true) const;
  struct Stats {
    int totalSpeakers = 0;
    float totalDuration = 0;
    float averageConfidence = 0;
    int speakersWithHistory = 0;
  };
  Stats getGlobalSpeakerStats() const;

  void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                               bool preserveIfPermanent);
  void reset(bool keepIfPermanent = false);
  void mergeSpeaker(const std::string& source, const std::string& destination,
                    const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
  void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
  void makeSpeakerPermanent(const std::string& id);
  void revokePermanence(const std::string& id);
  void resetPermanentFlags();
  void removeSpeakersInactive(Clock::time_point since, bool keepIfPermanent = true);
  void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
  // The predicate sees each speaker once and must not touch the database.
  void removeSpeakers(const std::function<bool(const Speaker&)>& where, bool keepIfPermanent = true);
  void upsertSpeaker(const Speaker& speaker);
  void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                     const std::vector<float>& currentEmbedding, float duration,
                     const std::vector<RawEmbedding>& rawEmbeddings = {}, std::int64_t updateCount = 1,
                     std::optional<Clock::time_point> createdAt = std::nullopt,
                     std::optional<Clock::time_point> updatedAt = std::nullopt, bool isPermanent = false);
  // Moves one history entry between speakers without touching either main embedding.
  bool reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to);

  std::vector<std::string> findSpeakers(const std::function<bool(const Speaker&)>& where) const;
  bool hasSpeaker(const std::string& id) const { return m_speakers.contains(id); }
  // The ids, ascending by text.
  std::vector<std::string> getCurrentSpeakerNames() const;
  std::map<std::string, Speaker> getAllSpeakers() const { return m_speakers; }
  std::vector<Speaker> getSpeakerList() const;
  std::optional<Speaker> getSpeaker(const std::string& id) const { return speaker(id); }

  const std::map<std::string, Speaker>& speakers() const { return m_speakers; }
  std::optional<Speaker> speaker(const std::string& id) const;
  std::size_t speakerCount() const { return m_speakers.size(); }
  std::int64_t nextSpeakerId() const { return m_nextSpeakerId; }
  std::int64_t highestSpeakerId() const { return m_highestSpeakerId; }
  // The ids, ascending by text; the permanent speakers' ids likewise.
  std::vector<std::string> speakerIds() const { return getCurrentSpeakerNames(); }
  std::vector<std::string> permanentSpeakerIds() const;

  float speakerThreshold() const { return m_speakerThreshold; }
  float embeddingThreshold() const { return m_embeddingThreshold; }
  float minSpeechDuration() const { return m_minSpeechDuration; }
  float minEmbeddingUpdateDuration() const { return m_minEmbeddingUpdateDuration; }
  void setSpeakerThreshold(float v) { m_speakerThreshold = v; }
  void setEmbeddingThreshold(float v) { m_embeddingThreshold = v; }
  void setMinSpeechDuration(float v) { m_minSpeechDuration = v; }
  void setMinEmbeddingUpdateDuration(float v) { m_minEmbeddingUpdateDuration = v; }

 private:
  std::pair<std::optional<std::string>, float> findNearestSpeaker(const std::vector<float>& embedding) const;
  void updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding, float duration,
                             float distance);

  std::map<std::string, Speaker> m_speakers;
  float m_speakerThreshold;
  float m_embeddingThreshold;
  float m_minSpeechDuration;
  float m_minEmbeddingUpdateDuration;
  std::int64_t m_nextSpeakerId = 1;
  std::int64_t m_highestSpeakerId = 0;
  AppLogger m_logger{"SpeakerManager"};
};

}  // namespace sonvexa::diarizer
