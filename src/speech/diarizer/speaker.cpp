#include "speech/diarizer/speaker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/uuid.h"

namespace sonvexa::diarizer {

namespace {
float sumOfSquares(const std::vector<float>& v) {
  float s = 0;
  for (float x : v) s += x * x;
  return s;
}
}  // namespace

std::vector<float> normalizedFloatEmbedding(const std::vector<float>& x) {
  if (x.empty()) return x;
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
  const auto now = Clock::now();
  id = id_.value_or(internal::makeUuidString());
  name = name_.value_or(id);
  currentEmbedding = normalizedFloatEmbedding(embedding);
  createdAt = created.value_or(now);
  updatedAt = updated.value_or(now);
}

void Speaker::addRawEmbedding(const RawEmbedding& entry) {
  if (!(sumOfSquares(entry.embedding) > 0.01f)) return;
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
  recalculateMainEmbedding();
  return removed;
}

void Speaker::recalculateMainEmbedding() {
  if (rawEmbeddings.empty()) return;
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

void Speaker::updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding,
                                  const std::string& segmentId, float alpha) {
  if (!(sumOfSquares(embedding) > 0.01f)) return;
  const std::vector<float> e = normalizedFloatEmbedding(embedding);
  addRawEmbedding(RawEmbedding(segmentId, e, Clock::now()));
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

std::optional<std::int64_t> parseSpeakerNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;
  if (first == last) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  if (text[0] == '+' && first < last && *first == '-') return std::nullopt;
  return v;
}

SendableSpeaker SendableSpeaker::from(const Speaker& s) {
  SendableSpeaker out;
  if (auto n = parseSpeakerNumber(s.id)) {
    out.id = *n;
  } else {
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
  if (!(sa > 0) || !(sb > 0)) {
    logger.warning("Zero magnitude embedding detected");
    return std::numeric_limits<float>::infinity();
  }
  const float similarity =
      (std::fabs(sa - 1) <= 0.001f && std::fabs(sb - 1) <= 0.001f) ? dot : dot / (std::sqrt(sa) * std::sqrt(sb));
  if (similarity <= -1) return 2;
  return 1 - std::min(similarity, 1.0f);
}

}  // namespace sonvexa::diarizer
