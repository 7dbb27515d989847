/*
 * Spoken words are matched to voice segments by time, and paragraphs are cut where the voice
 * changes. Word labels pass from raw overlap through filling and smoothing to a final label per
 * word, and runs of equal labels then become paragraphs. Short voices found only inside another
 * voice's sentences are folded into it, and that decision is taken on the uncut paragraphs, before
 * splitting. Voices are compared by the cosine of their voiceprints, both against remembered
 * profiles and against an earlier list of voices. The rest renames, merges, numbers and drops
 * voices while keeping the paragraphs' voice ids in step.
 */
#include "meeting/meeting_voices.h"

#include "meeting/voice_profiles.h"
#include "platform/unicode_text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>

namespace dorvu::meeting {

namespace {

using Labels = Voices::Labels;

double duration(const TimedWord& w) { return w.end - w.start; }
double pause(const TimedWord& before, const TimedWord& after) { return after.start - before.end; }

// In the tally a sentence ends at a full stop, question mark or exclamation mark as written.
bool endsSentenceAsWritten(const TimedWord& w) {
  // back() on an empty string is undefined, so empty text is ruled out first.
  if (w.text.empty()) return false;
  const char last = w.text.back();
  return last == '.' || last == '?' || last == '!';
}

// In labelling, closing quotes and brackets do not hide the end of a sentence, and an ellipsis
// ends one too.
bool endsSentence(const TimedWord& w) {
  // The curly marks and the ellipsis take several bytes in UTF-8, so they are compared and removed
  // as whole strings, never char by char.
  static const std::string_view kWrapping[] = {"\"", "\u201D", "\u2019", ")"};
  std::string_view t = w.text;
  // Repeats until a full pass removes nothing, because marks can be nested. For a word ending in a
  // full stop, a curly quote and a bracket, the first pass takes the bracket, the second the
  // quote, and the full stop is left to be seen.
  for (bool trimmed = true; trimmed && !t.empty();) {
    trimmed = false;
    for (auto mark : kWrapping) {
      if (t.starts_with(mark)) {
        t.remove_prefix(mark.size());
        trimmed = true;
      }
      if (t.ends_with(mark)) {
        t.remove_suffix(mark.size());
        trimmed = true;
      }
    }
  }
  if (t.empty()) return false;
  return t.ends_with(".") || t.ends_with("?") || t.ends_with("!") || t.ends_with("\u2026");
}

// A maximal stretch of words with equal labels, [from, to).
struct Run {
  std::optional<std::string> label;
  size_t from = 0;
  size_t to = 0;
};

std::vector<Run> runsOf(const Labels& labels) {
  std::vector<Run> runs;
  for (size_t i = 0; i < labels.size(); ++i) {
    // Two missing labels compare equal, so words without a voice form runs of their own. The runs
    // are contiguous and cover every word once, which callers rely on when they index the words
    // with from and to.
    if (!runs.empty() && runs.back().label == labels[i]) runs.back().to = i + 1;
    else runs.push_back({labels[i], i, i + 1});
  }
  return runs;
}

// With `covered` null a one-word blip may be replaced even when a segment overlaps it; otherwise
// covered words are kept.
Labels smoothed(Labels labels, const std::vector<TimedWord>& words, const std::vector<bool>* covered) {
  // The runs are taken once from the incoming labels, so a word changed in the loop does not merge
  // runs or alter a later decision. The first and last runs are never smoothed, as they lack a
  // neighbour on one side.
  const auto runs = runsOf(labels);
  if (runs.size() < 3) return labels;
  for (size_t j = 1; j + 1 < runs.size(); ++j) {
    const Run& r = runs[j];
    if (runs[j - 1].label != runs[j + 1].label || r.to - r.from != 1) continue;
    if (words[r.from].end - words[r.from].start >= Voices::kBlip) continue;
    if (covered && (*covered)[r.from]) continue;
    labels[r.from] = runs[j - 1].label;
  }
  return labels;
}

// The labels the folds are decided on: the raw voices filled forward, blips smoothed.
Labels baseLabels(const Labels& raw, const std::vector<TimedWord>& words) {
  // Filling comes first: a word without a voice would otherwise form a run of its own and keep the
  // runs on its two sides from being direct neighbours of the blip between them.
  return Voices::smoothBlips(Voices::fillForward(raw), words);
}

}  // namespace

float Voices::cosine(const std::vector<float>& a, const std::vector<float>& b) {
  // Voiceprints that cannot be compared (different lengths, empty, or all zero further down) score
  // 0, which lies below both kSuggest and kName, so they lead to no match.
  if (a.size() != b.size() || a.empty()) return 0;
  float dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  if (na <= 0 || nb <= 0) return 0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

Voices::WordVoices Voices::wordVoices(const std::vector<TimedWord>& words, const std::vector<VoiceSegment>& segments) {
  WordVoices out;
  out.labels.reserve(words.size());
  out.covered.reserve(words.size());
  for (const auto& w : words) {
    const VoiceSegment* most = nullptr;
    double mostOverlap = 0;
    const VoiceSegment* nearest = nullptr;
    double nearestMiddle = 0;
    const double middle = (w.start + w.end) / 2;
    for (const auto& s : segments) {
      const double overlap = std::min(s.end, w.end) - std::max(s.start, w.start);
      // The strict comparison starts from 0, so a segment that merely touches the word does not
      // cover it, and on equal overlap the segment earlier in the list wins.
      if (overlap > mostOverlap) {
        mostOverlap = overlap;
        most = &s;
      }
      // The nearest segment is chosen by the distance between middles, while the limit below is
      // measured between edges.
      const double apart = std::abs((s.start + s.end) / 2 - middle);
      if (!nearest || apart < nearestMiddle) {
        nearestMiddle = apart;
        nearest = &s;
      }
    }
    if (most) {
      out.labels.push_back(most->voice);
      out.covered.push_back(true);
      continue;
    }
    out.covered.push_back(false);
    // For a word at 10.0 to 10.4 and a nearest segment at 8.0 to 9.5 the distance is 0.5, within
    // kNearest, so the word takes that voice but still counts as not covered. With no segments at
    // all it stays unlabelled.
    const double distance = nearest ? std::min(std::abs(w.start - nearest->end), std::abs(nearest->start - w.end)) : 0;
    if (nearest && distance <= kNearest) out.labels.push_back(nearest->voice);
    else out.labels.push_back(std::nullopt);
  }
  return out;
}

Labels Voices::fillForward(Labels labels) {
  // One pass is enough, since the label before has already been filled. Words ahead of the first
  // label have nothing to copy and stay without a voice.
  for (size_t i = 1; i < labels.size(); ++i)
    if (!labels[i]) labels[i] = labels[i - 1];
  return labels;
}

Labels Voices::smoothBlips(Labels labels, const std::vector<TimedWord>& words) {
  return smoothed(std::move(labels), words, nullptr);
}

Labels Voices::smoothBlips(Labels labels, const std::vector<TimedWord>& words, const std::vector<bool>& covered) {
  return smoothed(std::move(labels), words, &covered);
}

std::optional<std::string> Voices::dominant(const std::vector<std::pair<std::optional<std::string>, double>>& spans) {
  // A list rather than a map, because the order of first appearance decides ties: the search below
  // replaces the best only on a strictly larger total.
  std::vector<std::pair<std::string, double>> totals;  // in order of first appearance
  for (const auto& [voice, seconds] : spans) {
    if (!voice) continue;
    auto it = std::ranges::find_if(totals, [&](auto& t) { return t.first == *voice; });
    if (it == totals.end()) totals.emplace_back(*voice, seconds);
    else it->second += seconds;
  }
  const std::pair<std::string, double>* best = nullptr;
  for (const auto& t : totals)
    if (!best || t.second > best->second) best = &t;
  return best ? std::optional(best->first) : std::nullopt;
}

Labels Voices::wordLabels(const std::vector<TimedWord>& words, const std::vector<VoiceSegment>& segments) {
  auto [raw, covered] = wordVoices(words, segments);
  if (words.empty()) return fillForward(std::move(raw));
  // Taken before the phrases below rewrite `raw`. It gives the voices a phrase can take from its
  // neighbours, and at the end the labels of all covered words.
  const Labels base = baseLabels(raw, words);
  const size_t n = words.size();
  // Words no segment covers: a phrase of them belongs to the sentence it continues.
  for (size_t p = 0; p < n;) {
    if (covered[p]) {
      ++p;
      continue;
    }
    // The phrase p..b grows over uncovered words and stops at a covered word, after a sentence
    // end, or at a pause of kPhrasePause or more.
    size_t b = p;
    while (b + 1 < n && !covered[b + 1] && !endsSentence(words[b]) && pause(words[b], words[b + 1]) < kPhrasePause) ++b;
    const bool reachesEnd = b + 1 == n;
    // A phrase joins a side only if the word there is covered, no sentence ends between them and
    // the pause is short. If A says "so we", and an uncovered "could." follows after 0.2 s, the
    // phrase joins before but not after and takes A.
    const bool joinsBefore =
        p > 0 && covered[p - 1] && !endsSentence(words[p - 1]) && pause(words[p - 1], words[p]) < kPhrasePause;
    const bool joinsAfter =
        !reachesEnd && covered[b + 1] && !endsSentence(words[b]) && pause(words[b], words[b + 1]) < kPhrasePause;
    std::optional<std::string> voice;
    if (joinsBefore && !joinsAfter) {
      voice = base[p - 1];
    } else if (joinsAfter && !joinsBefore) {
      voice = base[b + 1];
    } else if (!joinsBefore && !joinsAfter && p > 0 && !reachesEnd) {
      // A phrase standing apart on both sides, inside the paragraph, gets one voice for all its
      // words: the raw one with the most seconds. With 0.4 s of A and 0.7 s of B the whole phrase
      // becomes B. A phrase like this at either end of the paragraph keeps its raw voices.
      std::vector<std::pair<std::optional<std::string>, double>> spans;
      for (size_t i = p; i <= b; ++i) spans.emplace_back(raw[i], duration(words[i]));
      voice = dominant(spans);
    }
    // Between two voices the phrase is not decided: its raw voices stay.
    if (voice)
      for (size_t i = p; i <= b; ++i) raw[i] = voice;
    p = b + 1;
  }
  // Uncovered words still without a voice are filled here. Covered words are then set back to
  // their base labels, and the last smoothing may change only uncovered ones.
  Labels out = fillForward(std::move(raw));
  for (size_t i = 0; i < n; ++i)
    if (covered[i]) out[i] = base[i];
  return smoothBlips(std::move(out), words, covered);
}

std::optional<std::string> Voices::dominantVoice(double from, double to, const std::vector<VoiceSegment>& segments) {
  // Overlaps add up per voice, so two stretches of 2 s outweigh another voice's single 3 s. Unlike
  // for single words, a segment that is only near does not count, and the result is then empty.
  std::vector<std::pair<std::optional<std::string>, double>> spans;
  for (const auto& s : segments) {
    const double overlap = std::min(s.end, to) - std::max(s.start, from);
    if (overlap > 0) spans.emplace_back(s.voice, overlap);
  }
  return dominant(spans);
}

std::vector<Transcript::Paragraph> Voices::pieces(const Transcript::Paragraph& paragraph,
                                                  const std::vector<VoiceSegment>& segments, const Folds& folds) {
  // A single lookup is enough because folds never form chains. A voice missing from the map stays
  // as it is.
  auto folded = [&folds](std::optional<std::string> voice) {
    if (voice)
      if (auto it = folds.find(*voice); it != folds.end()) voice = it->second;
    return voice;
  };
  if (paragraph.speaker != Transcript::Speaker::Others) return {paragraph};
  // Without word times there is nowhere to cut, so the paragraph stays whole and takes the voice
  // that overlaps its span most.
  if (!paragraph.words || paragraph.words->empty()) {
    Transcript::Paragraph copy = paragraph;
    copy.voice = folded(dominantVoice(paragraph.start, paragraph.end, segments));
    return {copy};
  }
  const auto& words = *paragraph.words;
  Labels labels = wordLabels(words, segments);
  // Folding has to come before the runs are built: with B folded into A, the labels A B A become
  // one run and the paragraph is not cut.
  for (auto& l : labels) l = folded(l);
  std::vector<Transcript::Paragraph> out;
  for (const Run& r : runsOf(labels)) {
    auto piece = Transcript::Paragraph::fromWords({words.begin() + long(r.from), words.begin() + long(r.to)},
                                                  Transcript::Speaker::Others);
    if (out.empty()) piece.id = paragraph.id;  // the first piece keeps the paragraph's identity
    piece.voice = r.label;
    out.push_back(std::move(piece));
  }
  return out;
}

std::vector<Transcript::Paragraph> Voices::split(const std::vector<Transcript::Paragraph>& paragraphs,
                                                 const std::vector<VoiceSegment>& segments, const Folds& folds) {
  std::vector<Transcript::Paragraph> out;
  for (const auto& p : paragraphs)
    for (auto& piece : pieces(p, segments, folds)) out.push_back(std::move(piece));
  return out;
}

Voices::Folds Voices::folds(const std::vector<Transcript::Paragraph>& paragraphs,
                            const std::vector<VoiceSegment>& segments) {
  std::map<std::string, Tally> tallies;
  for (const auto& p : paragraphs) {
    if (p.speaker != Transcript::Speaker::Others || !p.words || p.words->empty()) continue;
    const auto& words = *p.words;
    // Blips are already smoothed here, so a voice heard only as single short words between two
    // runs of one other voice has no run and gets no tally.
    const auto runs = runsOf(baseLabels(wordVoices(words, segments).labels, words));
    // Two runs are joined when no sentence ends and no pause of 0.6 s falls between them.
    auto joined = [&words](const Run& first, const Run& second) {
      // The runs passed in are neighbours, so the last word of the first is directly followed by
      // the first word of the second.
      const TimedWord& w = words[first.to - 1];
      return !endsSentenceAsWritten(w) && pause(w, words[second.from]) < kPhrasePause;
    };
    for (size_t k = 0; k < runs.size(); ++k) {
      const Run& r = runs[k];
      if (!r.label) continue;
      // Tallies gather over all paragraphs, but runs are joined only within one. The seconds are
      // the words' own lengths, without the pauses between them.
      Tally& tally = tallies[*r.label];
      for (size_t i = r.from; i < r.to; ++i) tally.seconds += duration(words[i]);
      std::set<std::string> partners;
      if (k > 0 && runs[k - 1].label && joined(runs[k - 1], r)) partners.insert(*runs[k - 1].label);
      if (k + 1 < runs.size() && runs[k + 1].label && joined(r, runs[k + 1])) partners.insert(*runs[k + 1].label);
      // One run without a joined, labelled neighbour is enough to keep the voice from being
      // folded, however often it sits inside another's sentences elsewhere. A paragraph spoken by
      // a single voice has just such a run.
      if (partners.empty()) tally.alone = true;
      tally.partners.insert(partners.begin(), partners.end());
    }
  }
  // The candidates point into `tallies`, which must not change from here on.
  std::vector<std::pair<std::string, const Tally*>> candidates;
  for (const auto& [id, tally] : tallies)
    if (!tally.alone && tally.partners.size() == 1 && tally.seconds < kFoldBelow) candidates.emplace_back(id, &tally);
  // Shortest first, so that of two short voices the one with less speech gives way. If A has 2 s,
  // B has 1 s and each is the other's only partner, B is folded into A, and A is then skipped
  // because it receives. Equal seconds fall back to the id, which keeps the result repeatable.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.second->seconds != b.second->seconds) return a.second->seconds < b.second->seconds;
    return a.first < b.first;
  });
  Folds mapping;
  std::set<std::string> receiving;
  for (const auto& [id, tally] : candidates) {
    const std::string& into = *tally->partners.begin();
    // Never in chains: a voice folded away receives nothing, and one that receives stays.
    if (mapping.count(into) || receiving.count(id)) continue;
    mapping[id] = into;
    receiving.insert(into);
  }
  return mapping;
}

std::vector<Transcript::Paragraph> Voices::fillUnlabelled(std::vector<Transcript::Paragraph> paragraphs) {
  // The sources are the input's labelled paragraphs: a filled one never serves another.
  const auto input = paragraphs;
  std::vector<size_t> labelled;
  for (size_t k = 0; k < input.size(); ++k)
    if (input[k].speaker == Transcript::Speaker::Others && input[k].voice) labelled.push_back(k);
  if (labelled.empty()) return paragraphs;
  for (auto& p : paragraphs) {
    if (p.speaker != Transcript::Speaker::Others || p.voice) continue;
    // The gap is negative when the two overlap. For a labelled paragraph at 10 to 14 and an
    // unlabelled one at 16 to 18 it is max(-8, 2) = 2.
    auto gap = [&p](const Transcript::Paragraph& l) { return std::max(l.start - p.end, p.start - l.end); };
    size_t best = labelled.front();
    double bestGap = gap(input[best]);
    // Stops once a gap of 0 or less is found, since nothing can be nearer. Later gaps are raised
    // to 0 and must be strictly smaller, so the earlier paragraph wins a tie.
    for (size_t k = 1; k < labelled.size() && bestGap > 0; ++k) {
      const double g = std::max(gap(input[labelled[k]]), 0.0);
      if (g < bestGap) {
        bestGap = g;
        best = labelled[k];
      }
    }
    if (bestGap <= kNearbyParagraph) p.voice = input[best].voice;
  }
  return paragraphs;
}

std::vector<Transcript::Voice> Voices::inOrderOfUse(const std::vector<Transcript::Voice>& voices,
                                                    const std::vector<Transcript::Paragraph>& paragraphs) {
  std::vector<Transcript::Voice> out;
  for (const auto& p : paragraphs) {
    if (!p.voice) continue;
    if (std::ranges::any_of(out, [&](auto& v) { return v.id == *p.voice; })) continue;
    // A paragraph may carry an id that is not in the list; it adds no voice.
    auto it = std::ranges::find_if(voices, [&](auto& v) { return v.id == *p.voice; });
    if (it != voices.end()) out.push_back(*it);
  }
  return out;
}

std::vector<Transcript::Voice> Voices::match(std::vector<Transcript::Voice> voices,
                                             const std::vector<VoiceProfile>& profiles) {
  struct Candidate {
    size_t voice, profile;
    float score;
  };
  // Each profile's mean is computed once and shared by all the voices compared with it.
  std::vector<std::vector<float>> means;
  means.reserve(profiles.size());
  for (const auto& p : profiles) means.push_back(p.meanEmbedding());
  std::vector<Candidate> candidates;
  for (size_t v = 0; v < voices.size(); ++v) {
    if (voices[v].name || voices[v].seconds < kLeastToMatch) continue;
    for (size_t k = 0; k < profiles.size(); ++k) candidates.push_back({v, k, cosine(voices[v].embedding, means[k])});
  }
  // The stable sort leaves equal scores in the order of the voices, then of the profiles.
  std::stable_sort(candidates.begin(), candidates.end(), [](auto& a, auto& b) { return a.score > b.score; });
  std::set<size_t> usedVoices, usedProfiles;
  for (const auto& c : candidates) {
    if (usedVoices.count(c.voice) || usedProfiles.count(c.profile)) continue;
    if (c.score < kSuggest) break;  // sorted: nothing later is likely
    // The lead is measured against the voice's next best remembered voice, taken or not.
    float second = -1;
    // With no other profile `second` stays -1, so the lead test passes for any score that reaches
    // kName. A score of 0.90 against a next best of 0.85 leads by only 0.05, less than kLead, and
    // becomes a suggestion.
    for (const auto& o : candidates)
      if (o.voice == c.voice && o.profile != c.profile) second = std::max(second, o.score);
    auto& v = voices[c.voice];
    auto id = Uuid::parse(profiles[c.profile].id);
    // Neither side is marked as used when the id does not parse, so the voice can still be paired
    // with its next best profile.
    if (!id) continue;
    if (c.score >= kName && c.score - second >= kLead && v.seconds >= kLeastToName) {
      v.name = profiles[c.profile].name;
      v.profile = *id;
    } else {
      v.suggestion = *id;
    }
    // A mere suggestion uses up the voice and the profile just as a name does.
    usedVoices.insert(c.voice);
    usedProfiles.insert(c.profile);
  }
  return voices;
}

std::vector<Transcript::Voice> Voices::carryNames(const std::vector<Transcript::Voice>& before,
                                                  std::vector<Transcript::Voice> now) {
  std::set<std::string> taken;
  // The new voices choose in list order: an earlier one takes its best match even if a later one
  // would score higher against it.
  for (auto& v : now) {
    if (v.name) continue;
    const Transcript::Voice* best = nullptr;
    float bestScore = 0;
    for (const auto& e : before) {
      if (!e.name || taken.count(e.id)) continue;
      const float s = cosine(v.embedding, e.embedding);
      if (!best || s > bestScore) {
        bestScore = s;
        best = &e;
      }
    }
    // An old voice counts as taken only once its name is carried over; a score too low leaves it
    // open to later voices.
    if (!best || bestScore < kName) continue;
    taken.insert(best->id);
    v.name = best->name;
    v.profile = best->profile;
    v.suggestion.reset();
  }
  return now;
}

void Voices::removeUnused(Transcript& t) {
  std::set<std::string> used;
  for (const auto& p : t.paragraphs)
    if (p.voice) used.insert(*p.voice);
  // With every voice in use the transcript is left as it is, including voices that have no number
  // yet.
  if (std::ranges::all_of(t.voices, [&](auto& v) { return used.count(v.id) > 0; })) return;
  // Has to run before the erase, which shifts the places. Of three unnumbered voices with the
  // second unused, the third gets 3 and keeps it.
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
  // A name of blanks alone trims to empty and clears the voice's name; the search for a namesake
  // is then skipped.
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
  // Numbers are set before one voice is erased, so the places of the others do not shift. The
  // lookups follow, as this assignment replaces the voices they search. An unknown id, or a voice
  // folded into itself, changes nothing beyond the numbers.
  t = numbered(std::move(t));
  auto find = [&](const std::string& id) {
    return std::ranges::find_if(t.voices, [&](auto& v) { return v.id == id; });
  };
  auto from = find(source), into = find(target);
  if (source == target || from == t.voices.end() || into == t.voices.end()) return t;
  // The merged voice is built in a copy, so that `a` and `b` still show the old values while the
  // average is computed.
  Transcript::Voice folded = *into;
  const auto& a = *into;
  const auto& b = *from;
  const size_t n = std::min(a.embedding.size(), b.embedding.size());
  // The floor keeps the division defined when neither voice has any seconds. With 6 s in the
  // target and 2 s in the source, each component is (6a + 2b) / 8.
  const double weight = std::max(a.seconds + b.seconds, 0.001);
  folded.embedding.resize(n);
  for (size_t i = 0; i < n; ++i)
    folded.embedding[i] = float((a.seconds * double(a.embedding[i]) + b.seconds * double(b.embedding[i])) / weight);
  // Reached when one voiceprint is empty and the common length is 0; whichever exists is then kept
  // whole.
  if (folded.embedding.empty()) folded.embedding = !a.embedding.empty() ? a.embedding : b.embedding;
  folded.seconds = a.seconds + b.seconds;
  // Name and profile move together, and only to a target without a name. If both are unnamed, the
  // source's suggestion fills in only where the target has none.
  if (!a.name && b.name) {
    folded.name = b.name;
    folded.profile = b.profile;
    folded.suggestion.reset();
  } else if (!a.name && !b.name && !a.suggestion) {
    folded.suggestion = b.suggestion;
  }
  *into = std::move(folded);
  // Erasing shifts the voices and leaves the iterators above invalid, so nothing after this may
  // use them.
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
  // The search goes by name and not by `voiceID`, which no longer exists if the renaming folded
  // the voice into another.
  auto it = std::ranges::find_if(t.voices, [&](auto& v) { return v.name && unicode::caseFolded(*v.name) == folded; });
  if (it == t.voices.end() || it->seconds < Voices::kLeastToMatch || it->embedding.empty()) return t;
  // The renaming drops the profile when the name really changes, so an old profile is passed on
  // only if it still belongs to the name.
  const auto profile = it->profile ? std::optional<std::string>(it->profile->str()) : std::nullopt;
  const std::string id = profiles->rememberVoice(it->embedding, profile, trimmed);
  if (auto uuid = Uuid::parse(id)) it->profile = *uuid;
  // A save the store refuses is told by the store.
  (void)profiles->save();
  return t;
}

Transcript applyFoundVoices(const FoundVoices& found, Transcript t, const std::vector<VoiceProfile>& profiles) {
  if (found.segments.empty()) return t;
  // Decided on the uncut paragraphs: after the split each piece holds one voice, no run would have
  // a neighbour, and nothing would be folded.
  const auto folds = Voices::folds(t.paragraphs, found.segments);
  t.paragraphs = Voices::fillUnlabelled(Voices::split(t.paragraphs, found.segments, folds));
  // A folded voice's speech counts for the voice it was folded into.
  auto voices = found.voices;
  auto find = [&voices](const std::string& id) {
    return std::ranges::find_if(voices, [&](auto& v) { return v.id == id; });
  };
  // Must come before the matching, which tests the seconds. A voice of 9 s receiving 1.5 s reaches
  // 10.5 and passes kLeastToName. Only the seconds are added; the receiving voiceprint stays as
  // found.
  for (const auto& [away, into] : folds) {
    auto from = find(away), to = find(into);
    if (from != voices.end() && to != voices.end()) to->seconds += from->seconds;
  }
  t.voices = Voices::match(Voices::inOrderOfUse(voices, t.paragraphs), profiles);
  return t;
}

}  // namespace dorvu::meeting
