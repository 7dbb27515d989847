#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "speech/diarizer/diarization_der.h"

namespace sonvexa::diarizer::testing {

inline bool haveMeetingTools() {
  return std::system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1 && "
                     "command -v bc >/dev/null 2>&1") == 0;
}

// Builds the three-voice espeak-ng meeting into `folder` (meeting.wav, reference.txt).
inline bool makeMeeting(const std::filesystem::path& folder, const std::string& profile = "meeting") {
  const std::string cmd = std::string(DIARIZER_MEETING_SCRIPT) + " '" + folder.string() + "' " + profile +
                          " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline std::vector<DERSpeakerSegment> readReference(const std::filesystem::path& file) {
  std::vector<DERSpeakerSegment> out;
  std::ifstream in(file);
  DERSpeakerSegment s;
  while (in >> s.speaker >> s.start >> s.end) out.push_back(s);
  return out;
}

}  // namespace sonvexa::diarizer::testing
