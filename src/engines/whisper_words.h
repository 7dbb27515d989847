#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engines/whisper_server.h"
#include "storage/timed_word.h"

namespace dorvu::engines {

// Undoes the HTML escapes whisper writes, one entity after the other, each applied once.
std::string decodeHTMLEntities(std::string text);
std::vector<std::string> splitOnWhitespace(const std::string& text);

// Words with times from the server's segments: each segment's words spread over its times by
// length, with the confidences of its tokens, and a segment that begins inside a word joined to
// the word before it. Always approximate timing.
TimedTranscript timedWords(const std::vector<WhisperServer::Segment>& segments);

// The root mean square of each 20 ms frame (320 samples at 16 kHz); a short last frame is
// averaged over its own samples.
std::vector<float> levelTrack(const std::vector<float>& samples);

}  // namespace dorvu::engines
