#pragma once

#include <string>
#include <vector>

namespace dorvu::engines {

// A WAV file of mono 32-bit float samples (format 3), the form the whisper server is sent.
// The sizes must fit the 32-bit header fields; that is the caller's to ensure.
std::string wavData(const std::vector<float>& samples, int sampleRate);

}  // namespace dorvu::engines
