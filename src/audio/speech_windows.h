#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace dorvu::audio {

// Cuts one track's 16 kHz samples into windows short enough to transcribe at once that end
// where the speaker pauses, against a noise floor learnt from the last 20 s. Times are seconds
// on the track (sample index / 16000).
struct SpeechWindows {
  struct Window {
    std::vector<float> samples;
    double start = 0;
    bool operator==(const Window&) const = default;
  };

  std::vector<float> samples;
  std::vector<float> pending;
  std::vector<float> history;
  std::optional<double> windowStart;
  double next = 0;
  int64_t speechSamples = 0;
  std::optional<int64_t> quietSamples;
  float level = 0;

  std::vector<Window> feed(const std::vector<float>& chunk, double at);
  std::optional<Window> cut();
  void analyse(const std::vector<float>& more, bool final);
  float noiseFloor() const;
};

}  // namespace dorvu::audio
