#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::asr {

// A read-only run of mono float samples with a known count. Reads may come from several threads
// at once.
class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;
  virtual std::int64_t sampleCount() const = 0;
  // Copies min(count, sampleCount − offset) samples from max(0, offset) into `destination`;
  // copies nothing for a non-positive count or an offset at or past the end, and leaves the
  // rest of the destination as it was.
  virtual Result<void> copySamples(float* destination, std::int64_t offset,
                                   std::int64_t count) const = 0;
};

class ArrayAudioSampleSource final : public AudioSampleSource {
 public:
  explicit ArrayAudioSampleSource(std::vector<float> samples) : m_samples(std::move(samples)) {}
  std::int64_t sampleCount() const override { return static_cast<std::int64_t>(m_samples.size()); }
  Result<void> copySamples(float* destination, std::int64_t offset,
                           std::int64_t count) const override;
  const std::vector<float>& samples() const { return m_samples; }

 private:
  std::vector<float> m_samples;
};

// What the recogniser needs of audio files: their length at a rate, all their samples at that
// rate, or a disk-backed source for long ones (whose backing file goes when it is destroyed).
class AudioFileReader {
 public:
  virtual ~AudioFileReader() = default;
  virtual Result<std::int64_t> estimatedSampleCount(const std::filesystem::path& file,
                                                    int sampleRate) = 0;
  virtual Result<std::vector<float>> readAll(const std::filesystem::path& file, int sampleRate) = 0;
  virtual Result<std::unique_ptr<AudioSampleSource>> openDiskBacked(
      const std::filesystem::path& file, int sampleRate) = 0;
};

}  // namespace sonvexa::asr
