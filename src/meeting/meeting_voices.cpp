#include "meeting/meeting_voices.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace dorvu::meeting {

float Voices::cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += double(a[i]) * b[i];
    na += double(a[i]) * a[i];
    nb += double(b[i]) * b[i];
  }
  if (na <= 0 || nb <= 0) return 0;
  return float(dot / std::sqrt(na * nb));
}

std::vector<std::optional<std::string>> Voices::wordLabels(const std::vector<TimedWord>& words,
                                                           const std::vector<VoiceSegment>& segments) {
  std::vector<std::optional<std::string>> labels;
  labels.reserve(words.size());
  for (const auto& w : words) {
    std::map<std::string, double> overlap;
    const VoiceSegment* nearest = nullptr;
    double nearestGap = kNearest;
    for (const auto& s : segments) {
      double o = std::min(w.end, s.end) - std::max(w.start, s.start);
      if (o > 0) overlap[s.voice] += o;
      double gap = std::max(s.start - w.end, w.start - s.end);
      if (gap >= 0 && gap <= nearestGap) {
        nearestGap = gap;
        nearest = &s;
      }
    }
    if (!overlap.empty()) {
      auto best = std::max_element(overlap.begin(), overlap.end(),
                                   [](auto& a, auto& b) { return a.second < b.second; });
      labels.push_back(best->first);
    } else if (nearest) {
      labels.push_back(nearest->voice);
    } else {
      labels.push_back(labels.empty() ? std::nullopt : labels.back());
    }
  }
  // Leading words without a voice take the first voice found after them.
  auto first = std::find_if(labels.begin(), labels.end(), [](auto& l) { return l.has_value(); });
  if (first != labels.end())
    for (auto it = labels.begin(); it != first; ++it) *it = *first;
  return labels;
}

std::vector<Transcript::Paragraph> Voices::split(const std::vector<Transcript::Paragraph>& paragraphs,
                                                 const std::vector<VoiceSegment>& segments) {
  std::vector<Transcript::Paragraph> out;
  for (const auto& p : paragraphs) {
    if (p.speaker != Transcript::Speaker::Others || !p.words || p.words->empty()) {
      out.push_back(p);
      continue;
    }
    const auto& words = *p.words;
    auto labels = wordLabels(words, segments);
    size_t from = 0;
    for (size_t i = 1; i <= words.size(); ++i) {
      if (i < words.size() && labels[i] == labels[from]) continue;
      auto piece = Transcript::Paragraph::fromWords({words.begin() + long(from), words.begin() + long(i)},
                                                    p.speaker);
      if (from == 0) piece.id = p.id;  // the first piece keeps the paragraph's identity
      piece.voice = labels[from];
      out.push_back(std::move(piece));
      from = i;
    }
  }
  return out;
}

std::vector<Transcript::Voice> Voices::inOrderOfUse(const std::vector<Transcript::Voice>& voices,
                                                    const std::vector<Transcript::Paragraph>& paragraphs) {
  std::vector<Transcript::Voice> out;
  for (const auto& p : paragraphs) {
    if (!p.voice) continue;
    if (std::ranges::any_of(out, [&](auto& v) { return v.id == *p.voice; })) continue;
    auto it = std::ranges::find_if(voices, [&](auto& v) { return v.id == *p.voice; });
    if (it != voices.end()) out.push_back(*it);
  }
  return out;
}

std::vector<Transcript::Voice> Voices::match(std::vector<Transcript::Voice> voices,
                                             const std::vector<VoiceProfile>& profiles) {
  std::set<size_t> used;
  for (auto& v : voices) {
    if (v.seconds < kLeastToMatch || v.embedding.empty()) continue;
    // Each profile scores by its best voiceprint.
    std::vector<std::pair<float, size_t>> scores;
    for (size_t k = 0; k < profiles.size(); ++k) {
      float best = -1;
      for (const auto& e : profiles[k].embeddings) best = std::max(best, cosine(v.embedding, e));
      scores.emplace_back(best, k);
    }
    std::sort(scores.begin(), scores.end(), std::greater<>());
    if (scores.empty() || scores[0].first < kSuggest) continue;
    auto [top, k] = scores[0];
    float lead = scores.size() > 1 ? top - scores[1].first : top;
    auto uuid = Uuid::parse(profiles[k].id);
    if (!uuid) continue;
    if (top >= kName && lead >= kLead && v.seconds >= kLeastToName && !used.count(k)) {
      used.insert(k);
      v.profile = *uuid;
      v.name = profiles[k].name;
      v.suggestion.reset();
    } else {
      v.suggestion = *uuid;
    }
  }
  return voices;
}

std::vector<Transcript::Voice> Voices::carryNames(const std::vector<Transcript::Voice>& before,
                                                  std::vector<Transcript::Voice> now) {
  std::set<size_t> taken;
  for (auto& v : now) {
    if (v.name) continue;
    std::optional<size_t> best;
    float bestScore = kName;
    for (size_t k = 0; k < before.size(); ++k) {
      if (!before[k].name || taken.count(k)) continue;
      float s = cosine(v.embedding, before[k].embedding);
      if (s >= bestScore) {
        bestScore = s;
        best = k;
      }
    }
    if (!best) continue;
    taken.insert(*best);
    v.name = before[*best].name;
    v.profile = before[*best].profile;
  }
  return now;
}

void Voices::removeUnused(Transcript& t) {
  std::set<std::string> used;
  for (const auto& p : t.paragraphs)
    if (p.voice) used.insert(*p.voice);
  if (std::ranges::all_of(t.voices, [&](auto& v) { return used.count(v.id) > 0; })) return;
  for (size_t i = 0; i < t.voices.size(); ++i)
    if (!t.voices[i].number) t.voices[i].number = int64_t(i + 1);
  std::erase_if(t.voices, [&](auto& v) { return used.count(v.id) == 0; });
}

Transcript applyFoundVoices(const FoundVoices& found, Transcript t,
                            const std::vector<VoiceProfile>& profiles) {
  t.paragraphs = Voices::split(t.paragraphs, found.segments);
  t.voices = Voices::match(Voices::inOrderOfUse(found.voices, t.paragraphs), profiles);
  return t;
}

}  // namespace dorvu::meeting
