#include "engines/whisper_words.h"

#include <cmath>

#include "engines/parakeet_engine.h"
#include "storage/transcript_words.h"

namespace dorvu::engines {

std::string decodeHTMLEntities(std::string text) {
  if (text.find('&') == std::string::npos) return text;
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"},
      {"&nbsp;", " "},  {"&amp;", "&"}, {"&amp", "&"}};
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

TimedTranscript timedWords(const std::vector<WhisperServer::Segment>& segments) {
  std::vector<TimedWord> words;
  for (const auto& segment : segments) {
    auto spread = TranscriptWords::spreadByLength(splitOnWhitespace(decodeHTMLEntities(segment.text)), segment.start,
                                                  segment.end);
    std::vector<TokenSpan> tokens;
    for (const auto& t : segment.tokens) tokens.push_back({decodeHTMLEntities(t.text), 0, 0, t.probability});
    if (const auto confidences = wordConfidences(tokens); confidences.size() == spread.size())
      for (std::size_t i = 0; i < spread.size(); ++i) spread[i].confidence = confidences[i];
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
  return TimedTranscript{std::move(words), TimingQuality::Approximate};
}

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
