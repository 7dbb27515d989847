#pragma once

#include <vector>

#include "storage/timed_word.h"
#include "transcripts/piece_planning.h"

namespace dorvu::transcripts {

// A speech engine now and then skips a stretch of speech. These find the stretches of a piece
// that sound like speech but lie far from every word the engine gave, so that each can be
// decoded again on its own. Times are seconds from the piece's start; pure functions.
struct UnheardStretches {
  static constexpr double kWordPadding = 0.4;  // a word covers this much sound around it
  static constexpr double kLeastPart = 0.5;    // shorter uncovered parts are ignored
  static constexpr double kJoinGap = 1.0;
  static constexpr double kMinimum = 2.0;  // summed uncovered speech worth a decode
  static constexpr double kWiden = 0.25;
  static constexpr double kLongest = 6.0;
  static constexpr float kUncertain = 0.67f;

  // The stretches to decode again, in time order, each at most 6 s long.
  static std::vector<TimeRange> find(const std::vector<float>& samples, const std::vector<TimedWord>& words,
                                     double minimum = kMinimum);
  // A joined stretch widened by 0.25 s and, when longer than 6 s, cut at quiet points into
  // pieces of 3 to 6 s.
  static std::vector<TimeRange> split(TimeRange stretch, const std::vector<float>& levels);
  // The decoded words that overlap no existing word, unless they all carry confidences whose
  // mean is below 0.67.
  static std::vector<TimedWord> newWordsOnly(const std::vector<TimedWord>& decoded,
                                             const std::vector<TimedWord>& existing);
};

}  // namespace dorvu::transcripts
