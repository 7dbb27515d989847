#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The seam between consecutive windows of the sliding-window recogniser: which trailing tokens
// of the transcript so far are decoded again, and which leading tokens of a new window repeat
// what the transcript already holds. Pure functions over token ids, frames and pieces.
namespace sonvexa::asr {

// A token id with its global encoder frame, -1 when no time is known.
struct TimedToken {
  int id = 0;
  int timestamp = -1;
  bool operator==(const TimedToken&) const = default;
};

struct SequenceMatch {
  int leftStartIndex = 0;
  int rightStartIndex = 0;
  int length = 0;
  bool operator==(const SequenceMatch&) const = default;
};

// What one window leaves for the caller to append, and how much of its transcript to take back.
struct WindowTranscription {
  std::vector<int> tokens;
  std::vector<int> timestamps;  // frames from the window's first sample
  std::vector<float> confidences;
  int encoderFrameCount = 0;
  int droppedPreviousCount = 0;  // trailing tokens (and timestamps) to remove before appending
};

// Pairs ids with frames when there are as many frames as ids; otherwise every timestamp is -1.
std::vector<TimedToken> makeTimedTokens(std::span<const int> ids, const std::optional<std::vector<int>>& timestamps);
// Same id, and the frames within `tolerance` unless either is unknown.
bool timedTokensMatch(const TimedToken& a, const TimedToken& b, int tolerance);

// The longest k (from min(maxLength, both counts) down to 2) whose last k previous tokens match
// the first k current ones.
std::optional<SequenceMatch> findSuffixPrefixOverlap(const std::vector<TimedToken>& previous,
                                                     const std::vector<TimedToken>& current, int maxLength,
                                                     int tolerance);
// The longest run (at least 2) found both among the last `maxLength` previous tokens and in the
// current tokens starting before `maxCurrentStart`; earliest previous start, then current start.
std::optional<SequenceMatch> findDuplicateSequence(const std::vector<TimedToken>& previous,
                                                   const std::vector<TimedToken>& current, int maxLength,
                                                   int maxCurrentStart, int tolerance);

// The word-level seam decision: (previous tokens to withdraw, leading current tokens to drop).
// Frames are global. Inputs that do not fit together (counts, a last word start outside
// (0, n), no current tokens) give (0, 0).
struct WindowSeamInput {
  std::span<const int> previousTokens;
  std::span<const int> previousTimestamps;
  std::size_t lastWordStart = 0;
  std::span<const int> currentTokens;
  std::span<const int> currentFrames;
  std::span<const std::string> currentPieces;
  std::span<const std::string> previousPieces;
  std::span<const std::string> suppressedPieces;
  std::span<const int> suppressedFrames;
  int margin = 5;
  int tolerance = 10;
};
std::pair<int, int> reconcileWindowSeam(const WindowSeamInput& in);

}  // namespace sonvexa::asr
