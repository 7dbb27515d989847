#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/result.h"

namespace dorvu::audio {

enum class RecordingError { CannotCreate, CannotWrite, CannotRead };

// A 16 kHz mono 32-bit float WAV file (format 3, IEEE float) whose header becomes final at
// close(); until then it claims no samples. Each write goes to the file as it is made, so a
// write the disk refuses says so at once, and the file then ends after the last whole sample it
// took: frames() is what it holds. A refusal for want of room (or of the user's quota) carries
// the cause in the user's words as its short form ("The disk is full").
class FloatWavWriter {
 public:
  static Result<std::unique_ptr<FloatWavWriter>> create(const std::filesystem::path& path, int sampleRateHz = 16000);
  ~FloatWavWriter();
  Result<void> write(const std::vector<float>& samples);
  void close();
  int64_t frames() const { return m_frames; }

 private:
  FloatWavWriter(int fd, std::filesystem::path path, int rate) : m_fd(fd), m_path(std::move(path)), m_rate(rate) {}
  int m_fd;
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
