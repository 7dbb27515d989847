#pragma once

#include "speech/asr/audio_sample_source.h"

namespace sonvexa::asr {

// Audio files through the package's converter: whole files resampled in memory, long ones
// streamed into a mapped temporary file that is deleted with the source.
class ConvertingAudioFileReader final : public AudioFileReader {
 public:
  // From the container's announced frame count; fails with the file's open error.
  Result<std::int64_t> estimatedSampleCount(const std::filesystem::path& file, int sampleRate) override;
  Result<std::vector<float>> readAll(const std::filesystem::path& file, int sampleRate) override;
  Result<std::unique_ptr<AudioSampleSource>> openDiskBacked(const std::filesystem::path& file, int sampleRate) override;
};

}  // namespace sonvexa::asr
