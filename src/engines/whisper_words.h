#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/whisper_server.h"
#include "storage/timed_word.h"

namespace dorvu::engines {

// Undoes the HTML escapes whisper writes, one entity after the other, each applied once.
std::string decodeHTMLEntities(std::string text);
std::vector<std::string> splitOnWhitespace(const std::string& text);

// Words with times from the server's segments: each segment's words spread over its times by
// length, with the confidences of its tokens, and a segment that begins inside a word joined to
// the word before it. With the level track of the audio sent, segments that heard no speech are
// dropped when their text is a known non-speech phrase, segment times shrink to the speech
// under them and never overlap, and a text placed too early or groups drifting from their speech
// are moved onto it. Always approximate timing.
TimedTranscript timedWords(const std::vector<WhisperServer::Segment>& segments,
                           const std::optional<std::vector<float>>& levels = std::nullopt);

using SpeechRegions = std::vector<std::pair<double, double>>;

// Shares the speech time of the regions among the words by length; each word's last share is the
// pause before the next, and silence between regions takes no share.
std::vector<TimedWord> spreadOverSpeech(std::vector<TimedWord> words, const SpeechRegions& regions);
// Seconds of speech between two times, with gaps of up to 0.3 s bridged.
double speechSeconds(const std::vector<float>& levels, double from, double to);
// Moves a text that was placed before the speech it can only have come from onto that speech.
std::vector<TimedWord> shiftToLaterSpeech(std::vector<TimedWord> words, const std::vector<float>& levels);
// Pins the sentence and clause groups to the speech regions that start near them.
std::vector<TimedWord> anchorGroupsToSpeech(std::vector<TimedWord> words, const std::vector<float>& levels);

// The root mean square of each 20 ms frame (320 samples at 16 kHz); a short last frame is
// averaged over its own samples.
std::vector<float> levelTrack(const std::vector<float>& samples);

}  // namespace dorvu::engines
