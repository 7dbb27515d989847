#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "speech/foundation/audio_sample_source.h"
#include "speech/foundation/result.h"

namespace sonvexa::asr {

// What the recogniser needs of audio files: their length at a rate, all their samples at that
// rate, or a disk-backed source for long ones (whose backing file goes when it is destroyed).
class AudioFileReader {
 public:
  virtual ~AudioFileReader() = default;
  virtual Result<std::int64_t> estimatedSampleCount(const std::filesystem::path& file, int sampleRate) = 0;
  virtual Result<std::vector<float>> readAll(const std::filesystem::path& file, int sampleRate) = 0;
  virtual Result<std::unique_ptr<AudioSampleSource>> openDiskBacked(const std::filesystem::path& file,
                                                                    int sampleRate) = 0;
};

}  // namespace sonvexa::asr
