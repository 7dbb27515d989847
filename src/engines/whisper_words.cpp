/*
 * Turns transcribed segments into words with times, and fits those times to where a track of sound
 * levels shows speech. timedWords spreads each segment's words over its span by length. If levels
 * are given, the whole list then goes through shiftToLaterSpeech, which can move all of it to a
 * later stretch, and anchorGroupsToSpeech, which lines up sentences and clauses with the starts of
 * speech. Both place words through spreadOverSpeech. The times stay estimates, and the result is
 * marked approximate.
 */
#include "engines/whisper_words.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <tuple>

#include "engines/parakeet_engine.h"
#include "storage/transcript_words.h"
#include "text/level_track.h"

namespace dorvu::engines {

// Makes one pass per entity, in table order. The ampersand comes last so that "&amp;lt;" becomes
// "&lt;" and is not decoded a second time to "<". "&amp;" precedes the bare "&amp", which would
// otherwise leave its semicolon behind.
std::string decodeHTMLEntities(std::string text) {
  if (text.find('&') == std::string::npos) return text;
  static const std::pair<const char*, const char*> kEntities[] = {{"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
                                                                  {"&lt;", "<"},    {"&gt;", ">"},  {"&nbsp;", " "},
                                                                  {"&amp;", "&"},   {"&amp", "&"}};
  for (const auto& [entity, plain] : kEntities) {
    const std::string from = entity;
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
      out.append(text, at, hit - at);
      out += plain;
      at = hit + from.size();
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
  }
  return text;
}

std::vector<std::string> splitOnWhitespace(const std::string& text) { return TranscriptWords::splitWords(text); }

namespace {

// Counts UTF-8 characters, not bytes, by skipping continuation bytes: "é" is two bytes but counts
// as 1.
std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

double lengthOf(const SpeechRegions& regions) {
  double total = 0;
  for (const auto& [a, b] : regions) total += b - a;
  return total;
}

double trackSeconds(const std::vector<float>& levels) {
  return static_cast<double>(levels.size()) * text::kLevelFrameSeconds;
}

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Closing quotes and brackets do not hide the full stop before them.
std::string withoutClosers(std::string t) {
  static const std::string_view kClosers[] = {"\"", "\u201D", "\u2019", ")"};
  // Repeats until a round removes nothing, since closers can be nested: done.") first loses the
  // bracket, then the quote, and the full stop shows.
  for (bool again = true; again;) {
    again = false;
    for (auto c : kClosers) {
      if (endsWith(t, c)) {
        t.erase(t.size() - c.size());
        again = true;
      }
      if (t.compare(0, c.size(), c) == 0) {
        t.erase(0, c.size());
        again = true;
      }
    }
  }
  return t;
}

bool endsSentence(const std::string& word) {
  const std::string t = withoutClosers(word);
  return endsWith(t, ".") || endsWith(t, "?") || endsWith(t, "!") || endsWith(t, "\u2026");
}

// Looks at the last byte alone; unlike endsSentence it does not look behind closing quotes.
bool endsClause(const std::string& word) {
  return !word.empty() && (word.back() == ',' || word.back() == ';' || word.back() == ':');
}

}  // namespace

TimedTranscript timedWords(const std::vector<WhisperServer::Segment>& segments,
                           const std::optional<std::vector<float>>& levels) {
  std::vector<TimedWord> words;
  const double duration = levels ? trackSeconds(*levels) : 0;
  for (const auto& segment : segments) {
    double s = segment.start, e = segment.end;
    // At least 0.01 seconds long, so a segment with equal start and end can still be probed.
    const double probeEnd = std::max(e, s + 0.01);
    bool heard = false;
    if (levels) {
      double sum = 0;
      for (const auto& t : segment.tokens) sum += t.probability;
      // The mean token probability decides: 0.9 and 0.2 average 0.55 and pass. A segment without
      // tokens gets the benefit of the doubt.
      const bool confident = segment.tokens.empty() || sum / static_cast<double>(segment.tokens.size()) >= 0.5;
      heard = confident && text::speechSpan(*levels, s, probeEnd).has_value();
    }
    // A segment that continues a word is never dropped here, as that would cut the word short.
    if (!segment.continuesWord && TranscriptWords::looksSpurious(segment.text, heard)) continue;
    if (levels) {
      if (auto span = text::speechSpan(*levels, s, probeEnd)) std::tie(s, e) = *span;
      if (duration > 0) {
        // Never before the words already placed, never past the audio.
        const double floor = std::min(duration, words.empty() ? 0.0 : words.back().end);
        const double s1 = std::min(duration, std::max(s, floor));
        const double e1 = std::min(duration, std::max(e, s1));
        // A span squeezed to nothing is reopened from the floor. With 10 seconds of audio and the
        // last word ending at 9.5, a segment at 10.2 to 10.8 is first cut to 10 to 10 and then
        // becomes 9.5 to 10.
        s = e1 - s1 < 0.01 ? floor : s1;
        e = std::max(s, e1);
      }
    }
    auto spread = TranscriptWords::spreadByLength(splitOnWhitespace(decodeHTMLEntities(segment.text)), s, e);
    std::vector<TokenSpan> tokens;
    for (const auto& t : segment.tokens) tokens.push_back({decodeHTMLEntities(t.text), 0, 0, t.probability});
    // Confidences are matched to words by position, so they are used only when the counts agree;
    // otherwise they could land on the wrong words.
    if (const auto confidences = wordConfidences(tokens); confidences.size() == spread.size())
      for (std::size_t i = 0; i < spread.size(); ++i) spread[i].confidence = confidences[i];
    // The first piece is joined to the previous word, which takes the later end and the lower
    // confidence (0.9 and 0.6 give 0.6), or none if either is unknown. With no earlier word the
    // piece stands as a word of its own.
    if (segment.continuesWord && !spread.empty() && !words.empty()) {
      TimedWord& last = words.back();
      last.text += spread.front().text;
      last.end = std::max(last.end, spread.front().end);
      last.confidence = last.confidence && spread.front().confidence
                            ? std::optional<float>(std::min(*last.confidence, *spread.front().confidence))
                            : std::nullopt;
      spread.erase(spread.begin());
    }
    words.insert(words.end(), spread.begin(), spread.end());
  }
  // The shift comes first because anchoring looks for speech at most 1.2 seconds from where a
  // group already is.
  if (levels) words = anchorGroupsToSpeech(shiftToLaterSpeech(std::move(words), *levels), *levels);
  return TimedTranscript{std::move(words), TimingQuality::Approximate};
}

// Shares the speech time by weight, characters plus one, the extra one being the gap after the
// word. "to speech" weighs 3 and 7; over regions 1 to 2 and 3 to 4 a unit is 0.2 seconds, so "to"
// gets 1.0 to 1.4 and "speech" 1.6 to 3.8, across the pause. Without any speech the words come
// back unchanged.
std::vector<TimedWord> spreadOverSpeech(std::vector<TimedWord> words, const SpeechRegions& regions) {
  const double total = lengthOf(regions);
  if (!(total > 0) || words.empty()) return words;
  auto weight = [](const TimedWord& w) {
    return static_cast<double>(std::max<std::size_t>(characters(w.text), 1) + 1);
  };
  double weights = 0;
  for (const auto& w : words) weights += weight(w);
  const double x = total / weights;
  // Maps a time counted in speech alone to a time on the track by stepping over the pauses; beyond
  // the last region it gives that region's end.
  auto position = [&](double t) {
    for (const auto& [a, b] : regions) {
      if (t <= b - a) return a + t;
      t -= b - a;
    }
    return regions.back().second;
  };
  double cursor = 0;
  for (auto& w : words) {
    const double wt = weight(w);
    // The tiny step matters when a word begins exactly where a region ends: it then starts in the
    // next region instead of at the end of the last one.
    w.start = position(cursor + 0.000001);
    w.end = std::max(w.start, position(cursor + x * (wt - 1)));
    cursor += x * wt;
  }
  return words;
}

double speechSeconds(const std::vector<float>& levels, double from, double to) {
  return lengthOf(text::speechRegions(levels, from, to, 0.3));
}

// Moves the whole list when it was placed too early. Take words at 0 to 4 seconds, of length 60,
// with speech at 0 to 0.5 and 20 to 24. The second region lies 4 seconds before the end of speech,
// like the words' span; 60 is over 25 × 0.5 and between 6 × 4 and 25 × 4, so the words are spread
// from 20 on.
std::vector<TimedWord> shiftToLaterSpeech(std::vector<TimedWord> words, const std::vector<float>& levels) {
  if (words.empty()) return words;
  const double b = words.front().start, c = words.back().end;
  const auto regions = text::speechRegions(levels, 0, trackSeconds(levels), 1.2);
  if (regions.size() < 2) return words;
  const double d = regions.back().second;
  // Words that reach to within a second of the last speech are left where they are.
  if (c >= d - 1) return words;
  std::size_t k = 0;
  for (std::size_t i = 1; i < regions.size(); ++i)
    if (std::abs((d - regions[i].first) - (c - b)) < std::abs((d - regions[k].first) - (c - b))) k = i;
  const double e = regions[k].first;
  if (k == 0 || e <= b + 1) return words;
  // One for each space between words, to which the characters are added.
  double length = static_cast<double>(words.size() - 1);
  for (const auto& w : words) length += static_cast<double>(characters(w.text));
  const double before = speechSeconds(levels, 0, e), after = speechSeconds(levels, e, d);
  // Too long to have been said before e at 25 characters a second; fits what follows at 6 to 25.
  if (length > 25 * before && 6 * after <= length && length <= 25 * after)
    return spreadOverSpeech(std::move(words), text::speechRegions(levels, e, d, 0.3));
  return words;
}

// Works in two passes: the first pairs groups of words with regions whose start is near, the
// second lays each group out between its own anchor and the next one's.
std::vector<TimedWord> anchorGroupsToSpeech(std::vector<TimedWord> words, const std::vector<float>& levels) {
  if (words.size() < 2) return words;
  const auto regions = text::speechRegions(levels, 0, trackSeconds(levels), 0.3);
  if (regions.size() < 2) return words;
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (!words[i].text.empty() && (endsSentence(words[i].text) || endsClause(words[i].text))) starts.push_back(i + 1);

  std::vector<std::optional<std::size_t>> anchors(starts.size());
  std::size_t r = 0;
  bool any = false;
  for (std::size_t g = 0; g < starts.size(); ++g) {
    const std::size_t f = starts[g];
    const double at = words[f].start;
    // The start of the list or of a sentence may lie 1.2 seconds from a region's start, a clause
    // only 0.6.
    const double tolerance = f == 0 || endsSentence(words[f - 1].text) ? 1.2 : 0.6;
    std::optional<std::size_t> best;
    for (std::size_t i = r; i < regions.size(); ++i)
      if (std::abs(regions[i].first - at) <= tolerance &&
          (!best || std::abs(regions[i].first - at) < std::abs(regions[*best].first - at)))
        best = i;
    if (best) {
      anchors[g] = best;
      // Later groups search after this region, which keeps the anchors in order and gives no
      // region to two groups.
      r = *best + 1;
      any = true;
    }
  }
  if (!any) return words;

  double previousEnd = 0;
  for (std::size_t g = 0; g < starts.size(); ++g) {
    const std::size_t first = starts[g], last = g + 1 < starts.size() ? starts[g + 1] - 1 : words.size() - 1;
    const bool anchored = anchors[g].has_value();
    const bool nextAnchored = g + 1 < starts.size() && anchors[g + 1].has_value();
    const double t = std::max(previousEnd, anchored ? regions[*anchors[g]].first : words[first].start);
    double u = words[last].end;
    // The group ends with the region before the next group's anchor. If regions are 0 to 1.8 and
    // 2.5 to 4 and the next group is anchored at 2.5, this one ends at 1.8.
    if (nextAnchored) {
      const std::size_t next = *anchors[g + 1];
      u = next > 0 ? regions[next - 1].second : std::min(regions.front().first, u);
    }
    // With no anchor on either side, or with 0.05 seconds or less to fill, the words keep their
    // times and are only pushed past the previous group's end.
    if ((!anchored && !nextAnchored) || u <= t + 0.05) {
      for (std::size_t i = first; i <= last; ++i) {
        words[i].start = std::max(previousEnd, words[i].start);
        words[i].end = std::max(words[i].start, words[i].end);
      }
    } else {
      std::vector<TimedWord> group(words.begin() + static_cast<std::ptrdiff_t>(first),
                                   words.begin() + static_cast<std::ptrdiff_t>(last) + 1);
      group = spreadOverSpeech(std::move(group), text::speechRegions(levels, t, u, 0.3));
      std::copy(group.begin(), group.end(), words.begin() + static_cast<std::ptrdiff_t>(first));
    }
    previousEnd = words[last].end;
  }
  return words;
}

// Gives the root mean square of each 320 samples. The last block is divided by its own size, so a
// short one is not made quieter: 700 samples give blocks of 320, 320 and 60. trackSeconds counts
// each entry as kLevelFrameSeconds, so the block size has to agree with that constant.
std::vector<float> levelTrack(const std::vector<float>& samples) {
  std::vector<float> track;
  for (std::size_t at = 0; at < samples.size(); at += 320) {
    const std::size_t n = std::min<std::size_t>(320, samples.size() - at);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[at + i]) * samples[at + i];
    track.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(n))));
  }
  return track;
}

}  // namespace dorvu::engines
