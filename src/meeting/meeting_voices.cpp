#include "meeting/meeting_voices.h"

#include "meeting/voice_profiles.h"
#include "platform/unicode_text.h"
#include "storage/dorvu_logger.h"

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
      auto best =
          std::max_element(overlap.begin(), overlap.end(), [](auto& a, auto& b) { return a.second < b.second; });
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
      auto piece = Transcript::Paragraph::fromWords({words.begin() + long(from), words.begin() + long(i)}, p.speaker);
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

Transcript Voices::numbered(Transcript t) {
  for (size_t i = 0; i < t.voices.size(); ++i)
    if (!t.voices[i].number) t.voices[i].number = int64_t(i + 1);
  return t;
}

Transcript Voices::rename(const std::string& voiceID, const std::string& name, Transcript t) {
  const std::string trimmed = unicode::trimWhitespace(name);
  auto it = std::ranges::find_if(t.voices, [&](auto& v) { return v.id == voiceID; });
  if (it == t.voices.end()) return t;
  const std::string folded = unicode::caseFolded(trimmed);
  if (!trimmed.empty())
    for (const auto& other : t.voices)
      if (other.id != voiceID && other.name && unicode::caseFolded(*other.name) == folded)
        return fold(voiceID, other.id, std::move(t));
  // Somebody else's name is no longer that remembered voice; a change of case only keeps it.
  if (!it->name || unicode::caseFolded(*it->name) != folded) it->profile.reset();
  it->name = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  it->suggestion.reset();
  return t;
}

// The ids are copies: callers pass ids that live in the voices this changes.
Transcript Voices::fold(std::string source, std::string target, Transcript t) {
  t = numbered(std::move(t));
  auto find = [&](const std::string& id) {
    return std::ranges::find_if(t.voices, [&](auto& v) { return v.id == id; });
  };
  auto from = find(source), into = find(target);
  if (source == target || from == t.voices.end() || into == t.voices.end()) return t;
  Transcript::Voice folded = *into;
  const auto& a = *into;
  const auto& b = *from;
  const size_t n = std::min(a.embedding.size(), b.embedding.size());
  const double weight = std::max(a.seconds + b.seconds, 0.001);
  folded.embedding.resize(n);
  for (size_t i = 0; i < n; ++i)
    folded.embedding[i] = float((a.seconds * double(a.embedding[i]) + b.seconds * double(b.embedding[i])) / weight);
  if (folded.embedding.empty()) folded.embedding = !a.embedding.empty() ? a.embedding : b.embedding;
  folded.seconds = a.seconds + b.seconds;
  if (!a.name && b.name) {
    folded.name = b.name;
    folded.profile = b.profile;
    folded.suggestion.reset();
  } else if (!a.name && !b.name && !a.suggestion) {
    folded.suggestion = b.suggestion;
  }
  *into = std::move(folded);
  t.voices.erase(find(source));
  for (auto& p : t.paragraphs)
    if (p.voice == source) p.voice = target;
  return t;
}

Transcript applyVoiceName(Transcript t, const std::string& voiceID, const std::string& name, bool remember,
                          VoiceProfiles* profiles) {
  t = Voices::rename(voiceID, name, std::move(t));
  const std::string trimmed = unicode::trimWhitespace(name);
  if (!remember || trimmed.empty() || !profiles || !profiles->readable()) return t;
  // After a fold the voice lives on under the other voice's id, which bears the name.
  const std::string folded = unicode::caseFolded(trimmed);
  auto it = std::ranges::find_if(t.voices, [&](auto& v) { return v.name && unicode::caseFolded(*v.name) == folded; });
  if (it == t.voices.end() || it->seconds < Voices::kLeastToMatch || it->embedding.empty()) return t;
  const auto profile = it->profile ? std::optional<std::string>(it->profile->str()) : std::nullopt;
  const std::string id = profiles->rememberVoice(it->embedding, profile, trimmed);
  if (auto uuid = Uuid::parse(id)) it->profile = *uuid;
  if (auto saved = profiles->save(); !saved)
    DorvuLogger::shared().warn("VoiceProfiles: not saved: " + saved.error().detail);
  return t;
}

Transcript applyFoundVoices(const FoundVoices& found, Transcript t, const std::vector<VoiceProfile>& profiles) {
  t.paragraphs = Voices::split(t.paragraphs, found.segments);
  t.voices = Voices::match(Voices::inOrderOfUse(found.voices, t.paragraphs), profiles);
  return t;
}

}  // namespace dorvu::meeting
