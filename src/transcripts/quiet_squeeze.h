#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/result.h"

namespace dorvu::transcripts {

// Long quiet stretches cut out of a track before its voices are told apart: the diariser then
// reads less, and its times are mapped back onto the track through the kept pieces. Works on the
// queue's 16 kHz mono float work files. Stateless; any thread.
struct QuietSqueeze {
  // One kept stretch, in seconds.
  struct Piece {
    double squeezed = 0;  // its start in the squeezed file
    double original = 0;  // its start in the track
    double length = 0;
    bool operator==(const Piece&) const = default;
  };

  static constexpr double kWindow = 0.02;
  static constexpr int kWindowSamples = 320;
  static constexpr double kMinimumQuiet = 1.0;
  static constexpr float kFloor = 0.0005f;

  // One root-mean-square level per whole 20 ms window; a shorter tail is not measured.
  static Result<std::vector<float>> levels(const std::filesystem::path& workFile);
  // Quiet runs longer than `minimumQuiet` keep half of that length at each end; the rest stays.
  static std::vector<Piece> pieces(const std::vector<float>& levels, double minimumQuiet = kMinimumQuiet);
  // Writes the kept pieces back to back into `destination` and answers them; nothing (and no
  // file) when nothing would be cut.
  static Result<std::optional<std::vector<Piece>>> squeeze(const std::filesystem::path& workFile,
                                                           const std::filesystem::path& destination);
  // A time of the squeezed file on the track's time line.
  static double originalTime(double squeezedTime, const std::vector<Piece>& pieces);
};

}  // namespace dorvu::transcripts
