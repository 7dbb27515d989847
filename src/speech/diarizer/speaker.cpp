/*
 * Keeps a voice's main embedding in step with its history, converts speakers to and from JSON, and
 * measures how far apart two embeddings are. New segments enter through updateMainEmbedding, which
 * stores them with addRawEmbedding, which in turn rebuilds the mean in recalculateMainEmbedding;
 * removal and merging end in the same rebuild. Constructors scale embeddings to unit length, so
 * the fromJson functions assign the decoded vectors afterwards. Decoding stops at the first bad
 * key and returns its error.
 */
#include "speech/diarizer/speaker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include <nlohmann/json.hpp>

#include "speech/diarizer/diarizer_types.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/uuid.h"

namespace sonvexa::diarizer {

namespace {
float sumOfSquares(const std::vector<float>& v) {
  float s = 0;
  for (float x : v) s += x * x;
  return s;
}

// Dates as whole nanoseconds since the epoch, so a decoded record reads back exactly.
std::int64_t dateValue(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The JSON type is checked before get, because get converts on its own: 3.7 read as an integer
// would quietly become 3. A float field accepts any JSON number, so 2 is fine, but an integer
// field refuses 2.0. The catch turns whatever get still throws into the same TypeMismatch, so
// callers handle a Result and not an exception.
template <class T>
Result<T> field(const nlohmann::json& json, const char* key) {
  if (!json.is_object() || !json.contains(key))
    return fail(DecodingError::MissingKey, std::string("Missing key: ") + key);
  const nlohmann::json& v = json.at(key);
  const auto mismatch = [&] { return fail(DecodingError::TypeMismatch, std::string("Wrong type for key: ") + key); };
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return mismatch();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return mismatch();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number_integer()) return mismatch();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return mismatch();
  } else if constexpr (std::is_same_v<T, std::vector<float>>) {
    if (!v.is_array()) return mismatch();
    for (const auto& x : v)
      if (!x.is_number()) return mismatch();
  }
  try {
    return v.get<T>();
  } catch (const nlohmann::json::exception&) {
    return mismatch();
  }
}

Result<Clock::time_point> dateField(const nlohmann::json& json, const char* key) {
  auto n = field<std::int64_t>(json, key);
  if (!n) return fail(n.error());
  // Where the clock's tick is coarser than a nanosecond, the cast drops the finer digits.
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(*n)));
}

}  // namespace

std::vector<float> normalizedFloatEmbedding(const std::vector<float>& x) {
  if (x.empty()) return x;
  // The floor avoids a division by zero, so an all-zero vector comes back as zeros. Otherwise (3,
  // 4) has length 5 and becomes (0.6, 0.8).
  const float n = std::max(std::sqrt(sumOfSquares(x)), 1e-12f);
  std::vector<float> out(x);
  for (float& v : out) v /= n;
  return out;
}

RawEmbedding::RawEmbedding(std::string segmentId_, const std::vector<float>& embedding_, Clock::time_point t)
    : segmentId(std::move(segmentId_)), embedding(normalizedFloatEmbedding(embedding_)), timestamp(t) {}

Speaker::Speaker(std::optional<std::string> id_, std::optional<std::string> name_, const std::vector<float>& embedding,
                 float duration_, std::optional<Clock::time_point> created, std::optional<Clock::time_point> updated,
                 bool permanent)
    : duration(duration_), isPermanent(permanent) {
  // One clock reading serves both dates, so a speaker made without them starts with createdAt
  // equal to updatedAt.
  const auto now = Clock::now();
  id = id_.value_or(internal::makeUuidString());
  // id has to be set before this, since a missing name falls back to it, whether given or
  // generated.
  name = name_.value_or(id);
  currentEmbedding = normalizedFloatEmbedding(embedding);
  createdAt = created.value_or(now);
  updatedAt = updated.value_or(now);
}

void Speaker::addRawEmbedding(const RawEmbedding& entry) {
  // The squared length must exceed 0.01, that is a length of 0.1. Entries from the RawEmbedding
  // constructor normally have length 1, so this mainly drops empty and all-zero vectors; the
  // negated form drops NaN as well.
  if (!(sumOfSquares(entry.embedding) > 0.01f)) return;
  // A full history gives up its front entry before the push, so an append at 50 entries leaves 50.
  if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
  rawEmbeddings.push_back(entry);
  recalculateMainEmbedding();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const std::string& segmentId) {
  auto it = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                         [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
  if (it == rawEmbeddings.end()) return std::nullopt;
  RawEmbedding removed = *it;
  rawEmbeddings.erase(it);
  // After the last entry is gone this returns early, and currentEmbedding keeps its previous
  // value.
  recalculateMainEmbedding();
  return removed;
}

void Speaker::recalculateMainEmbedding() {
  if (rawEmbeddings.empty()) return;
  // The first entry sets the expected size, and entries of another size stay out of the mean. The
  // first one matches itself, so count is at least 1 at the division.
  const std::size_t d = rawEmbeddings.front().embedding.size();
  if (d == 0) return;
  std::vector<float> sum(d, 0.0f);
  int count = 0;
  for (const auto& r : rawEmbeddings) {
    if (r.embedding.size() != d) continue;
    for (std::size_t i = 0; i < d; ++i) sum[i] += r.embedding[i];
    ++count;
  }
  for (float& v : sum) v /= static_cast<float>(count);
  currentEmbedding = normalizedFloatEmbedding(sum);
  updatedAt = Clock::now();
}

// The add comes first and resets currentEmbedding to the mean of the history, new segment
// included; the blend then pulls that mean further towards the segment. With a history of (1, 0),
// a new (0, 1) and alpha 0.9, the mean is (0.707, 0.707), the blend (0.636, 0.736), and the
// rescaled result about (0.654, 0.757). A vector that fails the length check changes nothing, not
// even the duration.
void Speaker::updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding,
                                  const std::string& segmentId, float alpha) {
  if (!(sumOfSquares(embedding) > 0.01f)) return;
  const std::vector<float> e = normalizedFloatEmbedding(embedding);
  addRawEmbedding(RawEmbedding(segmentId, e, Clock::now()));
  // On a size mismatch only the blend is skipped; duration, date and count still move on.
  if (currentEmbedding.size() == e.size()) {
    for (std::size_t i = 0; i < e.size(); ++i) currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * e[i];
    currentEmbedding = normalizedFloatEmbedding(currentEmbedding);
  }
  duration += segmentDuration;
  updatedAt = Clock::now();
  ++updateCount;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
  std::vector<RawEmbedding> all = rawEmbeddings;
  all.insert(all.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
  // Beyond the limit the newest entries win: 30 and 40 make 70, and the 20 oldest go. The stable
  // sort lets this speaker's own entries come first when timestamps are equal. The other speaker
  // is left unchanged, so the caller has to drop it.
  if (all.size() > maxRawEmbeddings) {
    std::stable_sort(all.begin(), all.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(maxRawEmbeddings), all.end());
  }
  rawEmbeddings = std::move(all);
  duration += other.duration;
  if (keepName) name = *keepName;
  recalculateMainEmbedding();
  updatedAt = Clock::now();
  updateCount += other.updateCount;
}

nlohmann::json RawEmbedding::toJson() const {
  nlohmann::json j = nlohmann::json::object();
  j["segmentId"] = segmentId;
  j["embedding"] = embedding;
  j["timestamp"] = dateValue(timestamp);
  return j;
}

Result<RawEmbedding> RawEmbedding::fromJson(const nlohmann::json& json) {
  auto id = field<std::string>(json, "segmentId");
  if (!id) return fail(id.error());
  auto embedding = field<std::vector<float>>(json, "embedding");
  if (!embedding) return fail(embedding.error());
  auto timestamp = dateField(json, "timestamp");
  if (!timestamp) return fail(timestamp.error());
  // An empty vector goes to the constructor and the decoded one is assigned after it, because the
  // constructor would normalise it and alter the stored values.
  RawEmbedding r(*id, {}, *timestamp);
  r.embedding = std::move(*embedding);
  return r;
}

nlohmann::json Speaker::toJson() const {
  nlohmann::json raw = nlohmann::json::array();
  for (const auto& r : rawEmbeddings) raw.push_back(r.toJson());
  nlohmann::json j = nlohmann::json::object();
  j["id"] = id;
  j["name"] = name;
  j["currentEmbedding"] = currentEmbedding;
  j["duration"] = duration;
  j["createdAt"] = dateValue(createdAt);
  j["updatedAt"] = dateValue(updatedAt);
  j["updateCount"] = updateCount;
  j["rawEmbeddings"] = std::move(raw);
  j["isPermanent"] = isPermanent;
  return j;
}

Result<Speaker> Speaker::fromJson(const nlohmann::json& json) {
  auto id = field<std::string>(json, "id");
  if (!id) return fail(id.error());
  auto name = field<std::string>(json, "name");
  if (!name) return fail(name.error());
  auto embedding = field<std::vector<float>>(json, "currentEmbedding");
  if (!embedding) return fail(embedding.error());
  auto duration = field<float>(json, "duration");
  if (!duration) return fail(duration.error());
  auto created = dateField(json, "createdAt");
  if (!created) return fail(created.error());
  auto updated = dateField(json, "updatedAt");
  if (!updated) return fail(updated.error());
  auto count = field<std::int64_t>(json, "updateCount");
  if (!count) return fail(count.error());
  if (!json.contains("rawEmbeddings")) return fail(DecodingError::MissingKey, "Missing key: rawEmbeddings");
  const nlohmann::json& rawJson = json.at("rawEmbeddings");
  if (!rawJson.is_array()) return fail(DecodingError::TypeMismatch, "Wrong type for key: rawEmbeddings");
  std::vector<RawEmbedding> raw;
  // One bad history entry fails the whole speaker; no partial record is returned.
  for (const auto& r : rawJson) {
    auto entry = RawEmbedding::fromJson(r);
    if (!entry) return fail(entry.error());
    raw.push_back(std::move(*entry));
  }
  auto permanent = field<bool>(json, "isPermanent");
  if (!permanent) return fail(permanent.error());
  // The constructor would normalise the embedding and leaves updateCount at 1 and the history
  // empty, so those three are filled in afterwards.
  Speaker s(*id, *name, {}, *duration, *created, *updated, *permanent);
  s.currentEmbedding = std::move(*embedding);
  s.updateCount = *count;
  s.rawEmbeddings = std::move(raw);
  return s;
}

std::optional<std::int64_t> parseSpeakerNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes a leading minus but no plus, so the plus is stepped over here. A lone "+"
  // leaves nothing to parse.
  if (*first == '+') ++first;
  if (first == last) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  // Trailing characters ("12a") and values too large for 64 bits both count as no number.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  // Without this, "+-5" would pass as -5, since from_chars sees only the part after the plus.
  if (text[0] == '+' && first < last && *first == '-') return std::nullopt;
  return v;
}

SendableSpeaker SendableSpeaker::from(const Speaker& s) {
  SendableSpeaker out;
  if (auto n = parseSpeakerNumber(s.id)) {
    out.id = *n;
  } else {
    // An id that is not a number gets its hash instead. The shift clears the top bit of a 64-bit
    // hash, so the result is not negative. std::hash is only guaranteed to repeat within one run,
    // so this id should not be stored.
    const auto h = static_cast<std::int64_t>(std::hash<std::string>{}(s.id) >> 1);
    out.id = h;
  }
  out.name = s.name;
  out.duration = s.duration;
  out.mainEmbedding = s.currentEmbedding;
  out.createdAt = s.createdAt;
  out.updatedAt = s.updatedAt;
  return out;
}

float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
  static const AppLogger logger("SpeakerUtilities");
  if (a.empty() || a.size() != b.size()) {
    logger.error("Invalid embeddings: a.count=" + std::to_string(a.size()) + ", b.count=" + std::to_string(b.size()));
    return std::numeric_limits<float>::infinity();
  }
  float dot = 0, sa = 0, sb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    sa += a[i] * a[i];
    sb += b[i] * b[i];
  }
  // Zero vectors have no direction to compare. Infinity makes them lose every "nearer than" test
  // in the callers.
  if (!(sa > 0) || !(sb > 0)) {
    logger.warning("Zero magnitude embedding detected");
    return std::numeric_limits<float>::infinity();
  }
  // When both squared lengths are within 0.001 of 1, the dot product already serves as the cosine
  // and the roots are skipped. Otherwise (3, 4) and (4, 3) give 24 / 25 = 0.96, a distance of
  // 0.04.
  const float similarity =
      (std::fabs(sa - 1) <= 0.001f && std::fabs(sb - 1) <= 0.001f) ? dot : dot / (std::sqrt(sa) * std::sqrt(sb));
  // Rounding can push the cosine slightly past -1 or 1; both ends are clamped to keep the distance
  // within 0 to 2.
  if (similarity <= -1) return 2;
  return 1 - std::min(similarity, 1.0f);
}

}  // namespace sonvexa::diarizer
