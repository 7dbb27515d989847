#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/result.h"

namespace sonvexa {

// Read access to mono float samples at a model's rate. Sources are immutable: copies share the
// samples and any number of threads may read at once.
class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;
  virtual std::int64_t sampleCount() const = 0;
  // Copies min(count, sampleCount − offset) samples from `offset` to the start of `into`; a
  // negative offset counts as 0 and an offset past the end, or a count below 1, copies nothing.
  // The rest of `into` is left as it was.
  virtual void copySamples(float* into, std::int64_t offset, std::int64_t count) const = 0;
};

class ArrayAudioSampleSource final : public AudioSampleSource {
 public:
  explicit ArrayAudioSampleSource(std::vector<float> samples);
  std::int64_t sampleCount() const override;
  void copySamples(float* into, std::int64_t offset, std::int64_t count) const override;
  const std::vector<float>& samples() const { return *m_samples; }

 private:
  std::shared_ptr<const std::vector<float>> m_samples;
};

// Samples in a temporary file of raw native-endian floats, mapped read-only. The owner deletes
// the file with removeBackingFile() when done; the mapping stays readable after that.
class DiskBackedAudioSampleSource final : public AudioSampleSource {
 public:
  static constexpr std::int64_t floatStride = 4;

  std::int64_t sampleCount() const override { return m_sampleCount; }
  void copySamples(float* into, std::int64_t offset, std::int64_t count) const override;
  const std::filesystem::path& fileURL() const { return m_file; }
  // Fails with the file system's reason (AudioSourceError::RemoveFailed).
  Result<void> removeBackingFile() const;

 private:
  friend class AudioSourceFactory;
  struct Mapping;
  std::shared_ptr<const Mapping> m_mapping;
  std::filesystem::path m_file;
  std::int64_t m_sampleCount = 0;
};

// The live inputs a streaming session keys its streams by.
enum class AudioSource { Microphone, System };

enum class AudioSourceError { ProcessingFailed, RemoveFailed };

class AudioSourceFactory {
 public:
  struct Made {
    DiskBackedAudioSampleSource source;
    double loadDuration = 0;  // seconds spent making it
  };

  // Decodes any file FFmpeg reads and converts it block by block to mono float at
  // `targetSampleRate` into a new temporary file "sonvexa-streaming-<UUID>.raw", then maps it.
  // The recording is never held whole in memory. Fails with AudioSourceError::ProcessingFailed
  // ("Processing failed: " and the reason); a partly written file is deleted.
  Result<Made> makeDiskBackedSource(const std::filesystem::path& file, std::int64_t targetSampleRate) const;

  // Where backing files go; the system temp folder unless a test points elsewhere.
  void setTemporaryDirectory(std::filesystem::path dir) { m_tempDir = std::move(dir); }

 private:
  AppLogger m_logger{"AudioSourceFactory"};
  std::filesystem::path m_tempDir;
};

}  // namespace sonvexa
