/*
 * Holds the known speakers by id and decides whether a new embedding belongs to one of them or
 * starts another. assignSpeaker is the main path: it normalises the embedding, finds the nearest
 * speaker by cosine distance, then either updates that speaker or creates one under the next free
 * number. The remaining methods search, merge, load, edit and remove entries in the same map. Two
 * counters track the highest number used and the next to try; loading, resetting and upserting
 * adjust them, while removing or merging speakers leaves them alone, so freed numbers are not
 * handed out again by those steps.
 */
#include "speech/diarizer/speaker_manager.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "speech/foundation/uuid.h"

namespace sonvexa::diarizer {

namespace {
// The shortest text that reads back as the same float; whole numbers keep ".0".
std::string floatText(float v) {
  // NaN and infinity are handled first, because "inf" contains neither a point nor an e and would
  // otherwise come out as "inf.0".
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // 3 prints as "3" and becomes "3.0"; a text in exponent form such as "1e+20" stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

// Hands out a copy, so changes to the result do not reach the stored speaker.
std::optional<Speaker> SpeakerManager::speaker(const std::string& id) const {
  auto it = m_speakers.find(id);
  return it == m_speakers.end() ? std::nullopt : std::optional<Speaker>(it->second);
}

// The search starts at infinity and asks for strictly less, so a speaker whose distance is
// infinite (wrong size or zero vector) cannot win. With no usable speaker the result is no id and
// infinity. On a tie the speaker visited first stays.
std::pair<std::optional<std::string>, float> SpeakerManager::findNearestSpeaker(const std::vector<float>& e) const {
  std::optional<std::string> best;
  float bestDistance = std::numeric_limits<float>::infinity();
  for (const auto& [id, s] : m_speakers) {
    const float d = cosineDistance(e, s.currentEmbedding);
    if (d < bestDistance) {
      bestDistance = d;
      best = id;
    }
  }
  return {best, bestDistance};
}

void SpeakerManager::updateExistingSpeaker(const std::string& id, const std::vector<float>& e, float duration,
                                           float distance) {
  auto it = m_speakers.find(id);
  if (it == m_speakers.end()) {
    m_logger.error("Speaker " + id + " not found in database");
    return;
  }
  // Two thresholds act in turn: the speaker threshold has already decided who is talking, and this
  // one decides whether the match is close enough to shape the voice. A looser match only adds its
  // speech time and refreshes the date, leaving embedding, history and updateCount as they are.
  if (distance < m_embeddingThreshold) {
    float ss = 0;
    for (float v : e) ss += v * v;
    // The same length check as in updateMainEmbedding, made before a segment id is generated.
    if (!(ss > 0.01f)) return;
    it->second.updateMainEmbedding(duration, e, internal::makeUuidString(), 0.9f);
  } else {
    it->second.duration += duration;
    it->second.updatedAt = Clock::now();
  }
}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     std::optional<float> speakerThreshold) {
  // Only 256-value embeddings are accepted, the size initializeKnownSpeakers also insists on.
  if (embedding.size() != 256) {
    m_logger.error("Invalid embedding size: " + std::to_string(embedding.size()));
    return std::nullopt;
  }
  const std::vector<float> e = normalizedFloatEmbedding(embedding);
  const float threshold = speakerThreshold.value_or(m_speakerThreshold);
  const auto [id, d] = findNearestSpeaker(e);
  // The comparison is strict: with a threshold of 0.7, a distance of 0.5 joins the nearest
  // speaker, while exactly 0.7 goes on to the creation step. findSpeaker, in contrast, accepts
  // equality.
  if (id && d < threshold) {
    updateExistingSpeaker(*id, e, speechDuration, d);
    // at cannot fail here, since the id came from this map and the update erases nothing. The
    // caller gets a copy taken after the update.
    return m_speakers.at(*id);
  }
  // Short segments may match a known speaker but not found a new one. A duration equal to the
  // minimum is enough.
  if (m_minSpeechDuration <= speechDuration) {
    // Loading known speakers sets the counters from the loaded ones alone, so the next number
    // may already be taken by a speaker that was there before: skip it rather than replace it.
    while (m_speakers.contains(std::to_string(m_nextSpeakerId))) ++m_nextSpeakerId;
    const std::int64_t n = m_nextSpeakerId++;
    m_highestSpeakerId = std::max(m_highestSpeakerId, n);
    const std::string newId = std::to_string(n);
    const auto now = Clock::now();
    Speaker s(newId, "Speaker " + newId, e, speechDuration, now, now, false);
    // Puts the founding segment into the history, so that later means include it; otherwise the
    // first update would replace the main embedding with the new segment alone.
    s.addRawEmbedding(RawEmbedding(internal::makeUuidString(), e, now));
    m_speakers.insert_or_assign(newId, s);
    // For the very first speaker the distance is infinite and is logged as "inf".
    m_logger.info("Created new speaker " + newId + " (distance to closest: " + floatText(d) + ")");
    return s;
  }
  m_logger.debug("Audio segment too short (" + floatText(speechDuration) + "s) to create new speaker");
  return std::nullopt;
}

std::pair<std::optional<std::string>, float> SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                                         std::optional<float> speakerThreshold) const {
  const auto [id, d] = findNearestSpeaker(embedding);
  // The id has to be tested as well: with an infinite threshold, the distance check alone would
  // pass even when nothing was found.
  if (id && d <= speakerThreshold.value_or(m_speakerThreshold)) return {id, d};
  return {std::nullopt, std::numeric_limits<float>::infinity()};
}

std::vector<std::pair<std::string, float>> SpeakerManager::findMatchingSpeakers(
    const std::vector<float>& embedding, std::optional<float> speakerThreshold) const {
  const float threshold = speakerThreshold.value_or(m_speakerThreshold);
  std::vector<std::pair<std::string, float>> out;
  for (const auto& [id, s] : m_speakers) {
    const float d = cosineDistance(embedding, s.currentEmbedding);
    if (d <= threshold) out.emplace_back(id, d);
  }
  // Nearest first; equal distances keep the order in which the map was walked.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

std::vector<SpeakerManager::MergePair> SpeakerManager::findMergeablePairs(std::optional<float> speakerThreshold,
                                                                          bool excludeIfBothPermanent) const {
  const float threshold = speakerThreshold.value_or(m_speakerThreshold);
  std::vector<MergePair> pairs;
  // Pointers avoid copying the speakers and stay valid because this method does not change the
  // map.
  std::vector<const Speaker*> all;
  for (const auto& [id, s] : m_speakers) all.push_back(&s);
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      const Speaker& a = *all[i];
      const Speaker& b = *all[j];
      if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
        m_logger.info("findMergeablePairs: Skipping " + a.id + " and " + b.id + " as both are permanent");
        continue;
      }
      if (cosineDistance(a.currentEmbedding, b.currentEmbedding) < threshold)
        pairs.push_back(b.isPermanent ? MergePair{a.id, b.id} : MergePair{b.id, a.id});
    }
  return pairs;
}

SpeakerManager::Stats SpeakerManager::getGlobalSpeakerStats() const {
  Stats stats;
  if (m_speakers.empty()) return stats;
  double updates = 0;
  for (const auto& [id, s] : m_speakers) {
    ++stats.totalSpeakers;
    stats.totalDuration += s.duration;
    if (!s.rawEmbeddings.empty()) ++stats.speakersWithHistory;
    updates += static_cast<double>(s.updateCount);
  }
  // Ten updates per speaker count as full confidence: counts of 4 and 8 average 6 and give 0.6.
  // The returned value is capped at 1, while the log line prints the uncapped one. The early
  // return above keeps the division from meeting zero speakers.
  const double confidence = updates / stats.totalSpeakers / 10.0;
  stats.averageConfidence = static_cast<float>(std::min(confidence, 1.0));
  char buf[160];
  std::snprintf(buf, sizeof buf, "Global stats - Speakers: %d, Duration: %.1fs, Avg confidence: %.2f, With history: %d",
                stats.totalSpeakers, static_cast<double>(stats.totalDuration), confidence, stats.speakersWithHistory);
  m_logger.info(buf);
  return stats;
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
  // Reset clears first, then loads like Overwrite. A collision after that comes from a kept
  // permanent speaker or from an id repeated in the given list.
  if (mode == SpeakerInitializationMode::Reset) reset(preserveIfPermanent);
  std::int64_t m = 0;
  for (const Speaker& given : speakers) {
    if (given.currentEmbedding.size() != 256) {
      m_logger.warning("Skipping speaker " + given.id +
                       " - invalid embedding size: " + std::to_string(given.currentEmbedding.size()));
      continue;
    }
    auto it = m_speakers.find(given.id);
    if (it != m_speakers.end()) {
      Speaker& existing = it->second;
      switch (mode) {
        case SpeakerInitializationMode::Merge:
          if (existing.isPermanent && preserveIfPermanent) {
            m_logger.warning("Failed to merge Speaker " + given.id + " into Speaker " + existing.id +
                             " because the existing speaker is permanent. Skipping");
            // This continue belongs to the for loop, not the switch: a skipped speaker also
            // bypasses the numbering and the log line below.
            continue;
          }
          m_logger.warning("Speaker " + given.id + " is already initialized. Merging with old speaker.");
          // The merged speaker takes the loaded name, while histories, durations and update counts
          // are combined.
          existing.mergeWith(given, given.name);
          break;
        case SpeakerInitializationMode::Skip:
          m_logger.warning("Speaker " + given.id + " is already initialized. Skipping new speaker.");
          continue;
        case SpeakerInitializationMode::Overwrite:
        case SpeakerInitializationMode::Reset:
          if (existing.isPermanent && preserveIfPermanent) {
            m_logger.warning("Failed to overwrite Speaker " + given.id + " because it is permanent. Skipping");
            continue;
          }
          m_logger.warning("Speaker " + given.id + " is already initialized. Overwriting old speaker.");
          existing = given;
          break;
      }
    } else {
      m_speakers.insert_or_assign(given.id, given);
    }
    // Only ids that are whole numbers take part in the numbering: loading "3", "abc" and "7" gives
    // m = 7 and a next number of 8. Negative ids do not lower it, since m starts at 0.
    if (auto n = parseSpeakerNumber(given.id)) m = std::max(m, *n);
    m_logger.info("Initialized known speaker: " + given.id + " with " + std::to_string(given.rawEmbeddings.size()) +
                  " raw embeddings");
  }
  // The counters are replaced, not raised, so loading an empty list sets the next number back to
  // 1. assignSpeaker copes with numbers that are already taken.
  m_highestSpeakerId = m;
  m_nextSpeakerId = m + 1;
  m_logger.info("Initialized with " + std::to_string(m_speakers.size()) +
                " known speakers, next ID will be: " + std::to_string(m_nextSpeakerId));
}

void SpeakerManager::reset(bool keepIfPermanent) {
  if (!keepIfPermanent) {
    m_speakers.clear();
    m_nextSpeakerId = 1;
    m_highestSpeakerId = 0;
  } else {
    std::int64_t highest = 0;
    for (auto it = m_speakers.begin(); it != m_speakers.end();) {
      if (!it->second.isPermanent) {
        // erase returns the following iterator, which is why the loop header has no increment;
        // advancing the erased one would be invalid.
        it = m_speakers.erase(it);
        continue;
      }
      if (auto n = parseSpeakerNumber(it->first)) highest = std::max(highest, *n);
      ++it;
    }
    // Numbering resumes after the highest numeric id that was kept: with "2" and "5" left the next
    // is 6, and with none left it is 1.
    m_highestSpeakerId = highest;
    m_nextSpeakerId = highest + 1;
  }
  m_logger.info("Speaker database reset");
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
  // Merging a speaker into itself would double its history and then erase it.
  if (source == destination) return;
  auto src = m_speakers.find(source);
  auto dst = m_speakers.find(destination);
  if (src == m_speakers.end() || dst == m_speakers.end()) return;
  // Only the source's flag can stop the merge, as the source is the one that disappears. The
  // destination keeps its own flag, and its own name unless mergedName is given.
  if (stopIfPermanent && src->second.isPermanent) return;
  dst->second.mergeWith(src->second, mergedName);
  // Erased last, because mergeWith reads from the source until it returns.
  m_speakers.erase(src);
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
  auto it = m_speakers.find(id);
  // Permanence is checked only when the caller asks for it; with keepIfPermanent false a permanent
  // speaker is removed like the rest.
  if (keepIfPermanent && it != m_speakers.end() && it->second.isPermanent) {
    m_logger.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
    return;
  }
  if (it == m_speakers.end()) {
    m_logger.warning("Failed to remove speaker: " + id + " (Speaker not found)");
    return;
  }
  m_speakers.erase(it);
  m_logger.info("Removing speaker: " + id);
}

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
  auto it = m_speakers.find(id);
  if (it == m_speakers.end()) {
    m_logger.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
    return;
  }
  m_logger.info("Marking speaker " + id + " as permanent.");
  it->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
  auto it = m_speakers.find(id);
  if (it == m_speakers.end()) {
    m_logger.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
    return;
  }
  m_logger.info("Revoking permanence from speaker " + id + ".");
  it->second.isPermanent = false;
}

}  // namespace sonvexa::diarizer

namespace sonvexa::diarizer {

void SpeakerManager::resetPermanentFlags() {
  for (auto& [id, s] : m_speakers) s.isPermanent = false;
}

void SpeakerManager::removeSpeakersInactive(Clock::time_point since, bool keepIfPermanent) {
  // The loop walks a copy, so erasing from the real map cannot invalidate the iteration or the id
  // in use.
  const auto snapshot = m_speakers;
  for (const auto& [id, s] : snapshot) {
    // A speaker last updated exactly at the cutoff stays; only strictly older ones go.
    if (!(s.updatedAt < since) || (keepIfPermanent && s.isPermanent)) continue;
    m_speakers.erase(id);
    m_logger.info("Removing speaker " + id + " due to inactivity");
  }
}

// Turns an age into a cutoff: 60 removes the speakers last updated more than a minute ago.
void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
  removeSpeakersInactive(
      Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
      keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& where, bool keepIfPermanent) {
  const auto snapshot = m_speakers;
  for (const auto& [id, s] : snapshot) {
    // The predicate sees the copied speakers and runs for permanent ones too, before their
    // protection is considered.
    if (!where(s) || (keepIfPermanent && s.isPermanent)) continue;
    m_speakers.erase(id);
    m_logger.info("Removing speaker " + id + " based on predicate");
  }
}

void SpeakerManager::upsertSpeaker(const Speaker& s) {
  // The name is passed as a set value, so it replaces the stored one; callers of the longer
  // overload can pass none to keep it.
  upsertSpeaker(s.id, s.name, s.currentEmbedding, s.duration, s.rawEmbeddings, s.updateCount, s.createdAt, s.updatedAt,
                s.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& embedding, float duration,
                                   const std::vector<RawEmbedding>& raw, std::int64_t updateCount,
                                   std::optional<Clock::time_point> createdAt,
                                   std::optional<Clock::time_point> updatedAt, bool isPermanent) {
  const auto now = Clock::now();
  if (auto it = m_speakers.find(id); it != m_speakers.end()) {
    Speaker& s = it->second;
    s.currentEmbedding = embedding;
    s.duration = duration;
    s.rawEmbeddings = raw;
    s.updateCount = updateCount;
    // A missing date means now. createdAt is ignored in this branch, so an existing speaker keeps
    // its original creation date.
    s.updatedAt = updatedAt.value_or(now);
    if (name) s.name = *name;
    // A false flag never clears permanence: that takes revokePermanence.
    if (isPermanent) s.isPermanent = true;
    m_logger.info("Updated existing speaker: " + id);
    return;
  }
  Speaker s(id, name.value_or(id), embedding, duration, createdAt.value_or(now), updatedAt.value_or(now), isPermanent);
  s.rawEmbeddings = raw;
  s.updateCount = updateCount;
  m_speakers.insert_or_assign(id, s);
  if (auto n = parseSpeakerNumber(id)) {
    m_highestSpeakerId = std::max(m_highestSpeakerId, *n);
    // The counters only move up here: after inserting "12" the next number is at least 13, and
    // inserting "4" later changes nothing. An update of an existing id returns before this point.
    m_nextSpeakerId = std::max(m_nextSpeakerId, *n + 1);
  }
  m_logger.info("Inserted new speaker: " + id);
}

bool SpeakerManager::reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to) {
  auto f = m_speakers.find(from), t = m_speakers.find(to);
  if (f == m_speakers.end() || t == m_speakers.end()) {
    m_logger.warning("One or both speakers not found: from=" + from + ", to=" + to);
    return false;
  }
  // Both speakers are edited as copies and written back at the end, so the early return for an
  // unknown segment leaves the map untouched.
  Speaker fromCopy = f->second, toCopy = t->second;
  auto entry = std::find_if(fromCopy.rawEmbeddings.begin(), fromCopy.rawEmbeddings.end(),
                            [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
  if (entry == fromCopy.rawEmbeddings.end()) {
    m_logger.warning("Segment " + segmentId + " not found in speaker " + from);
    return false;
  }
  // The entry is copied over before the erase, which invalidates the iterator. Only the history
  // entry moves: both main embeddings, durations and update counts stay as they were.
  toCopy.rawEmbeddings.push_back(*entry);
  fromCopy.rawEmbeddings.erase(entry);
  m_speakers.insert_or_assign(from, fromCopy);
  m_speakers.insert_or_assign(to, toCopy);
  m_logger.info("Reassigned segment " + segmentId + " from " + from + " to " + to);
  return true;
}

std::vector<std::string> SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& where) const {
  std::vector<std::string> ids;
  for (const auto& [id, s] : m_speakers)
    if (where(s)) ids.push_back(id);
  return ids;
}

// Returns ids, not display names. They sort as text, so "10" comes before "2".
std::vector<std::string> SpeakerManager::getCurrentSpeakerNames() const {
  std::vector<std::string> ids;
  for (const auto& [id, s] : m_speakers) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, s] : m_speakers)
    if (s.isPermanent) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Copies of the speakers in map order, unsorted, unlike the two id lists above.
std::vector<Speaker> SpeakerManager::getSpeakerList() const {
  std::vector<Speaker> list;
  for (const auto& [id, s] : m_speakers) list.push_back(s);
  return list;
}

}  // namespace sonvexa::diarizer
