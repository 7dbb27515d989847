#pragma once

#include <vector>

namespace dorvu::text {

struct TrimmedSamples {
  std::vector<float> samples;
  double removedSeconds = 0.0;
};

// Cuts a quiet lead-in of more than about half a second, keeping 0.3 s before the first sustained
// sound; the loudness threshold comes from the recording itself. `sampleRateHz` must be at least 50.
// Nothing is removed (samples unchanged, 0 s) when there is no clear onset after the lead-in.
TrimmedSamples trimLeadingSilence(std::vector<float> samples, double sampleRateHz);

}  // namespace dorvu::text
