#pragma once

#include <optional>
#include <vector>

#include "storage/timed_word.h"
#include "storage/transcript.h"

namespace dorvu::meeting {

// A meeting's paragraphs from the timed words of its two tracks, with the speakers' turns
// interleaved: a paragraph of one track that is still running when the other track starts a
// paragraph is cut near that moment, at a sentence end or a pause where there is one.
// Pure; callable from any thread.
struct MeetingTurns {
  static constexpr double kPause = 1.2;
  static constexpr double kSoftLength = 20;
  static constexpr double kHardLength = 60;
  static constexpr double kSearchReach = 8;  // how far after the other start a sentence end may lie
  static constexpr double kCutPause = 0.6;

  // Both lists ascending by start.
  static std::vector<Transcript::Paragraph> paragraphs(const std::vector<TimedWord>& you,
                                                       const std::vector<TimedWord>& others);
  // Where to cut the time-ordered words of one paragraph for another turn starting at `x`, or
  // nothing when the paragraph is to stay whole for it.
  static std::optional<double> cutTime(const std::vector<TimedWord>& words, double x);
};

}  // namespace dorvu::meeting
