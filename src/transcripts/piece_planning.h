#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace dorvu::transcripts {

// Long sound is transcribed in pieces of bounded length, cut at its quietest moments. Everything
// here works on loudness frames: one root-mean-square value per 0.02 s (320 samples at 16 kHz),
// so an hour of sound is 180,000 frames. Pure functions; any thread.
struct TimeRange {
  double start = 0;
  double end = 0;
  bool operator==(const TimeRange&) const = default;
};

inline constexpr int kFrameSamples = 320;
inline constexpr double kFrameSeconds = 0.02;

// Frames a stream of samples block by block, holding one unfinished frame.
class EnergyMeter {
 public:
  void feed(const float* samples, size_t count);
  // Closes a last short frame, if any, over the samples it holds.
  void finish();
  std::vector<float> energies;

 private:
  int m_count = 0;
  double m_sumOfSquares = 0;
};

float referenceLevel(const std::vector<float>& frames);
// Loud enough for speech: the range's level (the larger of its 95th percentile and its 15th
// largest frame) is at least 0.001 and at least 0.08 of the reference.
bool isAudible(const std::vector<float>& frames, double from, double to, std::optional<float> reference = std::nullopt);
float speechThreshold(const std::vector<float>& frames);
// Consecutive ranges covering the whole sound, each cut at the quietest 0.3 s between
// start + min and start + max, a tie going to the window nearer start + preferred.
std::vector<TimeRange> planPieces(const std::vector<float>& frames, double min, double preferred, double max);
// Ranges covering the speech only: loud stretches held over quiet gaps of up to `hang`, padded,
// audible gaps kept as ranges of their own, long ranges cut by planPieces.
std::vector<TimeRange> speechPieces(const std::vector<float>& frames, double hang, double pad, double min,
                                    double preferred, double max);

}  // namespace dorvu::transcripts
