#pragma once

// A recorded two-voice meeting with short interjections (fixtures/interjections, made by
// fixtures/make_interjections.py): the others' track, who said each word when, and what the
// program's offline diariser made of the track with the repository's test models. The diariser's
// answer is handed over where the diariser stands, so the rest runs as in the program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "meeting/meeting_voices.h"
#include "transcripts/speaker_finder.h"

namespace dorvu::test {

struct SpokenWord {
  std::string who;  // "A" or "B"
  TimedWord word;
};

inline std::filesystem::path interjectionsFolder() { return DORVU_INTERJECTIONS_FIXTURE; }

inline std::vector<SpokenWord> spokenWords() {
  std::vector<SpokenWord> out;
  std::ifstream in(interjectionsFolder() / "spoken.txt");
  SpokenWord w;
  while (in >> w.who >> w.word.start >> w.word.end >> w.word.text) out.push_back(w);
  return out;
}

// Who spoke most of the stretch, by the recording.
inline std::string spokenBy(const std::vector<SpokenWord>& spoken, double start, double end) {
  std::map<std::string, double> overlap;
  for (const auto& s : spoken)
    overlap[s.who] += std::max(0.0, std::min(end, s.word.end) - std::max(start, s.word.start));
  std::string best;
  for (const auto& [who, seconds] : overlap)
    if (seconds > 0 && (best.empty() || seconds > overlap[best])) best = who;
  return best;
}

// The diariser's segments and speaker embeddings, turned into voices as the speaker finder does.
inline meeting::FoundVoices diarisedVoices() {
  std::ifstream in(interjectionsFolder() / "diarised.json");
  const auto doc = nlohmann::json::parse(in);
  std::vector<meeting::VoiceSegment> segments;
  for (const auto& s : doc["segments"]) segments.push_back({s["speaker"], s["start"], s["end"]});
  std::map<std::string, std::vector<float>> embeddings;
  for (const auto& [id, e] : doc["speakers"].items()) embeddings[id] = e.get<std::vector<float>>();
  return transcripts::SpeakerFinder::voices(std::move(segments), embeddings);
}

// Gives the recorded diariser's answer for whatever track it is handed.
class RecordedDiarizer final : public meeting::OfflineDiarizer {
 public:
  Result<meeting::FoundVoices> diarize(const std::filesystem::path& track) override {
    heard = std::filesystem::exists(track);
    return diarisedVoices();
  }
  bool heard = false;
};

// The others' track as a WAV file, and a quiet microphone track as long.
inline void writeInterjectionTracks(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::string others = (folder / "others.wav").string(), you = (folder / "you.wav").string();
  ASSERT_EQ(std::system(("sox '" + (interjectionsFolder() / "others.flac").string() + "' -r 16000 -c 1 -b 16 '" +
                         others + "' && sox '" + others + "' '" + you + "' vol 0")
                            .c_str()),
            0);
}

}  // namespace dorvu::test
