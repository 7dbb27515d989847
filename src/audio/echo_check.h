#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/result.h"

namespace dorvu::audio {

// Recognises the others' sound echoed in the microphone track: a half-second block of "you"
// whose waveform follows the others' signal at a delay of at most 80 ms is echo, and runs of at
// least three such blocks are muted. Both tracks are 16 kHz, aligned from the meeting's origin.
namespace echo {

constexpr int64_t kBlock = 8000;
constexpr int64_t kLags = 2560;

// out[k] = Σ_j others[k + j]·you[j] over j < a, for k < lags: each sum taken in order of j in
// single precision, so every processor gives the same bits as a plain loop.
void lagProducts(const float* you, const float* others, int64_t a, int64_t lags, float* out);

struct BlockScore {
  float peak = 0;
  bool quiet = false;
};

std::vector<BlockScore> blockScores(const std::vector<float>& you, std::vector<float> others);
bool isEcho(const std::vector<float>& you, const std::vector<float>& others);
std::vector<bool> echoRuns(const std::vector<bool>& flags);
// The window with its echo runs set to zero; none when nothing worth transcribing is left.
std::optional<std::vector<float>> muteEcho(const std::vector<float>& you, const std::vector<float>& others);
// Up to `count` samples of a track file from `at` seconds; empty on any error.
std::vector<float> readTrackSamples(const std::filesystem::path& file, int64_t count, double at);
// The others' signal for a you array of `count` samples at `at`: from 80 ms before, 2560 longer.
std::vector<float> othersWindow(const std::filesystem::path& file, int64_t count, double at);
std::vector<bool> echoMask(const std::filesystem::path& you, const std::filesystem::path& others);
// Writes a copy of the you track with every echo run silenced; returns the muted blocks. With
// none, an old copy is removed and nothing is written.
Result<int64_t> writeCleanedYou(const std::filesystem::path& you, const std::filesystem::path& others,
                                const std::filesystem::path& destination);

enum class EchoError { CannotWrite };

}  // namespace echo
}  // namespace dorvu::audio
