#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvu::ai {

// What the AI services read of a meeting or file transcript. The transcripts area fills it
// from its record.
struct TranscriptView {
  enum class Speaker { You, Others };
  struct Paragraph {
    std::optional<Speaker> speaker;
    std::string text;
    std::optional<std::string> voice;  // the id of the voice heard
  };
  struct Voice {
    std::string id;
    std::optional<std::string> name;
    std::optional<int> number;
  };
  std::string id;
  std::string title;
  std::string language;
  std::optional<std::string> languageHint;
  bool isMeeting = false;
  std::vector<Paragraph> paragraphs;
  std::vector<Voice> voices;
  std::vector<std::string> attendees;

  // The voice's number for labels: its own, else its place in `voices` from 1.
  std::optional<int> voiceNumber(const std::string& voiceID) const;
  // The label of a paragraph of the others' track: a voice name, "Speaker N" or "Others".
  std::string othersLabel(const Paragraph& p) const;
};

}  // namespace dorvu::ai
