#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/result.h"

namespace dorvu::audio {

enum class RecordingError { CannotCreate, CannotWrite, CannotRead };

// A 16 kHz mono 32-bit float WAV file (format 3, IEEE float) whose header becomes final at
// close(); until then it claims no samples.
class FloatWavWriter {
 public:
  static Result<std::unique_ptr<FloatWavWriter>> create(const std::filesystem::path& path, int sampleRateHz = 16000);
  ~FloatWavWriter();
  Result<void> write(const std::vector<float>& samples);
  void close();
  int64_t frames() const { return m_frames; }

 private:
  FloatWavWriter(std::FILE* f, std::filesystem::path path, int rate)
      : m_file(f), m_path(std::move(path)), m_rate(rate) {}
  std::FILE* m_file;
  std::filesystem::path m_path;
  int m_rate;
  int64_t m_frames = 0;
};

// What a reader needs of a finished recording.
struct RecordingFileInfo {
  int64_t frames = 0;
  uint32_t bytesPerFrame = 0;
  int64_t fileSize = 0;
};

struct RecordingContents {
  std::vector<float> samples;  // channel 0
  double sampleRateHz = 0;
  int channels = 0;
};

// Reads a WAV file of 16-bit integer or 32-bit float samples; every size is checked against
// the file's length.
Result<RecordingContents> readWavFile(const std::filesystem::path& path);
std::optional<RecordingFileInfo> recordingFileInfo(const std::filesystem::path& path);

}  // namespace dorvu::audio
