#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::internal {

// Decodes the best sound track of any file FFmpeg reads and hands it out block by block, mixed
// down to one float channel at the file's own rate. Opening fails with an AudioFileError naming
// the file. A decoding failure after some audio was delivered ends the stream instead of
// failing, so a truncated file gives what it holds.
class AudioFileReader {
 public:
  static Result<std::unique_ptr<AudioFileReader>> open(const std::filesystem::path& path);
  ~AudioFileReader();

  double sampleRate() const;
  int channelCount() const;
  // Frames the container announces (an estimate; 0 when unknown).
  std::int64_t estimatedFrames() const;
  // Appends the next decoded block to `out`; gives the number of samples appended, 0 at the end.
  Result<std::int64_t> readMono(std::vector<float>& out);
  // The reason reading stopped early when the file could not be read to its end (an input
  // error rather than a damaged packet, which is skipped); empty otherwise.
  const std::string& inputError() const;

 private:
  struct Impl;
  explicit AudioFileReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace sonvexa::internal
