#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "audio/mono_resampler.h"
#include "platform/result.h"

namespace dorvu::audio {

enum class TrackError { CannotCreate, CannotWrite, CannotRepair };

// One run of 16 kHz samples as written to a track, with its index in the track.
struct TrackChunk {
  std::vector<float> samples;
  int64_t start = 0;
};

struct TrackWriterConfig {
  // A 16-bit WAV file can describe at most 4 294 967 259 data bytes. Rather than let the sizes
  // stop growing while samples are still appended, the writer closes the full file and goes on
  // in a continuation file "<stem>-2.wav", "<stem>-3.wav", ... next to it. Tests lower it.
  int64_t maxSamplesPerFile = 2'147'483'629;
};

// Writes one meeting track: a growing 16 kHz mono 16-bit WAV file whose sample 0 belongs to the
// origin host time. Blocks are placed by their host time, holes are filled with silence, rates
// are converted to 16 kHz, and the header's sizes are brought up to date every 5 s of audio.
// Takes no lock: its owner calls it from one serial queue.
class TrackWriter {
 public:
  static constexpr int64_t kHeaderBytes = 44;
  static constexpr int64_t kHeaderEvery = 80'000;
  static constexpr uint32_t kMaxDataBytes = 4'294'967'259u;

  // Creates (or replaces) the file with an empty header. Fails when it cannot be opened.
  static Result<std::unique_ptr<TrackWriter>> create(const std::filesystem::path& path, uint64_t originHost,
                                                     TrackWriterConfig config = {});
  ~TrackWriter();
  TrackWriter(const TrackWriter&) = delete;
  TrackWriter& operator=(const TrackWriter&) = delete;

  // Adds one block of mono samples taken at `sampleRateHz` whose first sample belongs to
  // `hostTime`. Returns the chunks written (drained converter output, the block), in order. On a
  // write error nothing of the failed chunk is counted.
  Result<std::vector<TrackChunk>> append(const std::vector<float>& samples, uint64_t hostTime, double sampleRateHz);
  // Ends the track at host time `at`: drains the converter, pads with silence up to `at` unless
  // `skipPadding`, completes the header and closes the file. Reports no error.
  void finish(uint64_t at, bool skipPadding);

  // Written seconds minus elapsed seconds at the end of the last block; none before a block.
  std::optional<double> positionError() const;

  int64_t count() const { return m_count; }
  double paddedSeconds() const { return m_paddedSeconds; }
  int64_t gaps() const { return m_gaps; }
  double maxGap() const { return m_maxGap; }
  // The first file and any continuation files, in order.
  const std::vector<std::filesystem::path>& files() const { return m_files; }

  // Sets the header's sizes from the file's length after a crash. True when they were corrected;
  // false for a file that is not such a track or whose sizes are right.
  static Result<bool> repairHeader(const std::filesystem::path& path);
  // Seconds of audio in a track file, from its length; 0 when it cannot be read.
  static double trackDuration(const std::filesystem::path& path);
  // The 44-byte header for `dataBytes` of samples.
  static std::vector<uint8_t> header(uint32_t dataBytes);
  static int16_t toInt16(float sample);

 private:
  TrackWriter(std::filesystem::path path, int fd, uint64_t originHost, TrackWriterConfig config);
  Result<void> write(const std::vector<float>& samples);
  Result<void> writeSilence(int64_t count);
  Result<void> writeRaw(const int16_t* data, int64_t count);
  Result<void> startContinuation();
  void updateHeader();
  std::vector<float> drain();
  std::vector<float> resample(const std::vector<float>& samples, double rate);

  std::filesystem::path m_path;
  int m_fd = -1;
  TrackWriterConfig m_config;
  std::vector<std::filesystem::path> m_files;
  int64_t m_count = 0;
  int64_t m_fileCount = 0;  // samples in the current file
  int64_t m_sinceHeader = 0;
  uint64_t m_originHost = 0;
  std::optional<uint64_t> m_lastEndHost;
  double m_paddedSeconds = 0;
  int64_t m_gaps = 0;
  double m_maxGap = 0;
  std::unique_ptr<SincResampler> m_converter;
};

}  // namespace dorvu::audio
