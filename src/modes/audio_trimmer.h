#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace dorvu {

// Where the silent tail of a dictation recording ends. The noise floor is estimated from the
// last half second; speech is what rises well above it and above a small share of the peak.
namespace AudioTrimmer {

enum class Reason { TooShort, StillSpeakingAtStop, NoSpeechFound, NothingToRemove, Unreadable };
std::string reasonName(Reason r);  // the names the log uses

struct Outcome {
  bool removed = false;
  size_t keep = 0;                          // samples to keep, when removed
  double secondsCut = 0;                    // when removed
  Reason reason = Reason::NothingToRemove;  // when not removed
};

// Mono float samples; the caller rewrites the file with the first `keep` samples.
Outcome decide(std::span<const float> samples, double sampleRate);

}  // namespace AudioTrimmer
}  // namespace dorvu
