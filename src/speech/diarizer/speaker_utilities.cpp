/*
 * Judges how well an embedding fits a speaker and builds, updates and merges speaker data, keeping
 * no speaker state between calls. Inputs come in by value or const reference and results go back
 * as new values, so a change takes effect once the caller stores what it receives.
 * validateEmbedding is the common gate: creation, mixing and history additions refuse a vector it
 * rejects. updateSpeakerWithSegment chains that gate with addRawEmbedding and updateEmbedding,
 * while mergeSpeakers pools two histories and lets averageEmbeddings derive the main embedding
 * from them.
 */
#include "speech/diarizer/speaker_utilities.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "speech/foundation/app_logger.h"

namespace sonvexa::diarizer::SpeakerUtilities {

namespace {

// Built on first use, and the language makes that initialization happen once even when several
// threads arrive together.
const AppLogger& logger() {
  static const AppLogger l("SpeakerUtilities");
  return l;
}

// The shortest text that reads back as the same float; whole numbers keep ".0".
std::string floatText(float v) {
  if (std::isnan(v)) return "nan";
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating zero, so the string is cut at the returned end pointer.
  std::string s(buf, r.ptr);
  // 4 prints as "4" and becomes "4.0"; text with an exponent, such as "1e+20", and infinities stay
  // as they are.
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// The default name reads the member id, not the parameter id_, which has already been moved from
// at that point.
SpeakerCreationParams::SpeakerCreationParams(std::string id_, std::optional<std::string> name_, float duration_,
                                             std::vector<float> embedding_, Clock::time_point created,
                                             Clock::time_point updated)
    : id(std::move(id_)),
      name(name_.value_or("Speaker " + id)),
      duration(duration_),
      embedding(std::move(embedding_)),
      createdAt(created),
      updatedAt(updated) {}

bool validateEmbedding(const std::vector<float>& e, float minMagnitude) {
  if (e.empty()) {
    logger().error("Empty embedding");
    return false;
  }
  float sum = 0;
  for (float v : e) sum += v * v;
  const float magnitude = std::sqrt(sum);
  // Written as a negated comparison so that a NaN magnitude is rejected too; a plain "<=" would
  // let it through. A magnitude equal to the minimum also fails.
  if (!(magnitude > minMagnitude)) {
    logger().warning("Low magnitude embedding: " + floatText(magnitude));
    return false;
  }
  // An infinite value gives an infinite magnitude, which passes the test above, so it has to be
  // caught here.
  if (std::any_of(e.begin(), e.end(), [](float v) { return !std::isfinite(v); })) {
    logger().error("Embedding contains NaN or Inf");
    return false;
  }
  return true;
}

AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& c) {
  const float confidence = 1 - distance;
  // Below 0.2 the match is accepted however short the segment is; the duration then decides just
  // whether the speaker is updated.
  if (distance < 0.2f) return {true, duration >= c.minSpeakerDuration, confidence, "Very high confidence match"};
  // With the desktop limits, distance 0.5 and duration 5 assign without an update, because 0.5
  // exceeds 0.45. Distance 0.3 and duration 2 also assign without one, because 2 is under 4.
  // Distance 0.3 and duration 5 do both.
  if (distance < c.maxDistanceForAssignment && duration >= c.minSegmentDuration)
    return {true, duration >= c.minSpeakerDuration && distance <= c.maxDistanceForUpdate, confidence,
            "Sufficient confidence and duration"};
  return {false, false, confidence, distance < c.maxDistanceForAssignment ? "Duration too short" : "Distance too far"};
}

std::pair<std::optional<Speaker>, float> findClosestSpeaker(const std::vector<float>& embedding,
                                                            const std::vector<Speaker>& candidates) {
  std::optional<Speaker> best;
  float bestDistance = std::numeric_limits<float>::infinity();
  for (const Speaker& s : candidates) {
    const float d = cosineDistance(embedding, s.currentEmbedding);
    // The strict comparison keeps the earlier candidate on a tie, and a distance of infinity or
    // NaN can never win.
    if (d < bestDistance) {
      best = s;
      bestDistance = d;
    }
  }
  return {best, bestDistance};
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& c) {
  // The duration is tested first, so a short segment is reported as such without its embedding
  // being examined or logged.
  if (duration < c.minSpeakerDuration)
    return CreationFailure{"Duration " + floatText(duration) + " < minimum " + floatText(c.minSpeakerDuration)};
  if (!validateEmbedding(embedding, 0.1f)) return CreationFailure{"Invalid embedding: failed quality checks"};
  const auto created = Clock::now();
  const auto updated = Clock::now();
  return SpeakerCreationParams(id, name, duration, normalizedFloatEmbedding(embedding), created, updated);
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding, const AssignmentConfig& c) {
  auto r = validateSpeakerCreation(id, name, duration, embedding, c);
  // The failure branch returns, which is what makes the std::get below certain to find the
  // parameters.
  if (const auto* failure = std::get_if<CreationFailure>(&r)) {
    logger().error("Failed to create speaker: " + failure->reason);
    return std::nullopt;
  }
  const auto& p = std::get<SpeakerCreationParams>(r);
  return Speaker(p.id, p.name, p.embedding, p.duration, p.createdAt, p.updatedAt, false);
}

std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current, const std::vector<float>& next,
                                                  float alpha) {
  // Equal sizes are required because the mixing loop indexes both vectors with one counter.
  if (current.empty() || next.size() != current.size() || !validateEmbedding(next, 0.1f)) {
    logger().error("Invalid embeddings for update");
    return std::nullopt;
  }
  // Both sides are normalized before mixing so that alpha sets their shares, not their original
  // magnitudes. With alpha 0.9, normalized components 0.5 and 0.1 mix to 0.45 + 0.01 = 0.46. The
  // mix is normalized again because a weighted sum of two vectors has a length of its own.
  const auto a = normalizedFloatEmbedding(current), b = normalizedFloatEmbedding(next);
  std::vector<float> mixed(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) mixed[i] = alpha * a[i] + (1 - alpha) * b[i];
  return normalizedFloatEmbedding(mixed);
}

std::optional<std::pair<std::vector<RawEmbedding>, bool>> addRawEmbedding(std::vector<RawEmbedding> list,
                                                                          const std::string& segmentId,
                                                                          const std::vector<float>& embedding,
                                                                          Clock::time_point timestamp,
                                                                          std::size_t maxCapacity) {
  if (!validateEmbedding(embedding, 0.1f)) {
    logger().warning("Invalid embedding for segment " + segmentId);
    return std::nullopt;
  }
  // Drops the front entry to make room. At most one entry leaves per call, and a capacity of 0
  // acts as 1, so the new entry is always kept.
  if (!list.empty() && list.size() >= std::max<std::size_t>(maxCapacity, 1)) list.erase(list.begin());
  // Taken before the append, so it is true when the returned list holds at least three entries.
  const bool recalculate = list.size() > 1;
  list.emplace_back(segmentId, embedding, timestamp);
  return std::make_pair(std::move(list), recalculate);
}

RemovalResult removeRawEmbedding(std::vector<RawEmbedding> list, const std::string& segmentId) {
  // Finds the first entry with this id; later duplicates stay in the list.
  auto it = std::find_if(list.begin(), list.end(), [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
  if (it == list.end()) return {std::move(list), std::nullopt, false};
  // Copied out first, since erase invalidates the iterator.
  RawEmbedding removed = *it;
  list.erase(it);
  const bool recalculate = !list.empty();
  return {std::move(list), std::move(removed), recalculate};
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& main,
                                                            const std::vector<RawEmbedding>& raw, float currentDuration,
                                                            float segmentDuration, const std::vector<float>& segment,
                                                            const std::string& segmentId, float alpha,
                                                            float minSegmentDuration) {
  if (segmentDuration < minSegmentDuration || !validateEmbedding(segment, 0.1f)) return std::nullopt;
  const auto e = normalizedFloatEmbedding(segment);
  auto added = addRawEmbedding(raw, segmentId, e, Clock::now(), 50);
  if (!added) return std::nullopt;
  SpeakerUpdateResult r;
  // Without a usable main embedding of the same size this stays empty, yet the history and the
  // duration below still advance.
  r.updatedMainEmbedding = (main.empty() || main.size() != e.size()) ? std::nullopt : updateEmbedding(main, e, alpha);
  r.updatedRawEmbeddings = std::move(added->first);
  r.updatedDuration = currentDuration + segmentDuration;
  // Reads the list from the result because the one in added has just been moved away.
  r.shouldRecalculate = r.updatedRawEmbeddings.size() > 2;
  return r;
}

MergeResult mergeSpeakers(const std::vector<RawEmbedding>& a, float durationA, const std::vector<RawEmbedding>& b,
                          float durationB, std::size_t maxCapacity) {
  MergeResult m;
  m.mergedRaw = a;
  m.mergedRaw.insert(m.mergedRaw.end(), b.begin(), b.end());
  // Sorting happens just when something must go; otherwise the entries stay in order, a before b.
  // With 40 and 30 entries and a capacity of 50, the 20 oldest are dropped.
  if (maxCapacity < m.mergedRaw.size()) {
    std::stable_sort(m.mergedRaw.begin(), m.mergedRaw.end(),
                     [](const RawEmbedding& x, const RawEmbedding& y) { return x.timestamp > y.timestamp; });
    m.mergedRaw.erase(m.mergedRaw.begin() + static_cast<std::ptrdiff_t>(maxCapacity), m.mergedRaw.end());
  }
  std::vector<std::vector<float>> embeddings;
  for (const auto& r : m.mergedRaw) embeddings.push_back(r.embedding);
  // Averages the surviving entries alone, whereas the merged duration still counts both speakers
  // in full.
  m.newMainEmbedding = averageEmbeddings(embeddings);
  m.mergedDuration = durationA + durationB;
  return m;
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
  if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
  const std::size_t n = embeddings.front().size();
  std::vector<float> sum(n, 0.0f);
  std::size_t count = 0;
  for (const auto& e : embeddings) {
    // The first embedding sets the size and others that differ are skipped. The first always
    // matches itself, so count is at least 1 at the division below.
    if (e.size() != n) continue;
    for (std::size_t i = 0; i < n; ++i) sum[i] += e[i];
    ++count;
  }
  for (float& v : sum) v /= static_cast<float>(count);
  return normalizedFloatEmbedding(sum);
}

}  // namespace sonvexa::diarizer::SpeakerUtilities
