#pragma once

#include <string_view>

namespace sonvexa::asr {

// Chunk lengths of the end-of-utterance streaming models and the numbers the recogniser and the
// models made for each must agree on (16 kHz mono).
enum class StreamingChunkSize { Ms160, Ms320, Ms1280 };

struct StreamingChunkParameters {
  int chunkSamples;
  int melFrames;
  int durationMs;
  std::string_view modelSubdirectory;
  int validOutputLen;
  int preCacheSize;
  int shiftSamples;
};

// The middle size advances by 320 ms but each chunk covers 630 ms, with a 9-frame cache.
constexpr StreamingChunkParameters parameters(StreamingChunkSize size) {
  switch (size) {
    case StreamingChunkSize::Ms160: return {2560, 17, 160, "160ms", 2, 16, 1280};
    case StreamingChunkSize::Ms320: return {10080, 64, 630, "320ms", 4, 9, 5120};
    case StreamingChunkSize::Ms1280: return {20480, 129, 1280, "1280ms", 16, 16, 20480};
  }
  return {2560, 17, 160, "160ms", 2, 16, 1280};
}

}  // namespace sonvexa::asr
