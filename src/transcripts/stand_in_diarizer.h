#pragma once

#include "meeting/meeting_voices.h"

namespace dorvu::transcripts {

// Tells no speakers apart: all speech of the track is one voice, whose voiceprint is a coarse
// summary of the track's sound (the loudness of its successive differences). It stands in for
// the speech package's offline diariser in the meeting probe and the benchmarks until that is
// registered; the same recording gives the same voiceprint, so remembered voices can be
// followed from run to run.
class StandInDiarizer final : public meeting::OfflineDiarizer {
 public:
  Result<meeting::FoundVoices> diarize(const std::filesystem::path& track) override;
};

}  // namespace dorvu::transcripts
