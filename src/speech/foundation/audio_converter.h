#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_format.h"
#include "speech/foundation/result.h"

namespace sonvexa {

enum class AudioConverterError {
  ConversionFailed,
  SampleBufferCopyFailed,
  FailedToCreateConverter,
  FailedToCreateBuffer,
  SampleBufferFormatMissing,
  FailedToCreateSourceFormat,
};

// The user-facing description of a converter failure. `detail` is the payload: the converter's
// error text for ConversionFailed, the status number for SampleBufferCopyFailed.
std::string describe(AudioConverterError e, const std::string& detail = {});

// Turns audio into mono 32-bit float samples at the target rate (16 kHz unless the owner asks
// for another). Files are decoded with FFmpeg, so every audio or video format it reads is
// accepted; their channels are averaged and the rate changed by one band-limited filter over
// the whole signal, giving exactly ceil(frames × target ÷ source) samples. Holds no mutable
// state: one converter may serve several threads at once.
class AudioConverter {
 public:
  // No format: 32-bit float, 16000 Hz, one channel, not interleaved.
  explicit AudioConverter(std::optional<AudioFormat> targetFormat = std::nullopt, bool debug = false);
  // The target is mono float at `sampleRate`, which must be positive and finite.
  static AudioConverter withSampleRate(double sampleRate, bool debug = false);

  const AudioFormat& targetFormat() const { return m_target; }

  // The whole file as target-rate mono samples. An empty file gives no samples. Fails with an
  // AudioFileError naming the file when it is missing, unreadable, has no sound track or holds
  // no decodable audio; a decoding failure after some audio keeps what came before. Fails with
  // ConversionFailed when the file's rate is below kMinFileSampleRate, when the result would
  // pass kMaxFileOutputSamples, or when memory runs out.
  Result<std::vector<float>> resampleAudioFile(const std::filesystem::path& path) const;

  // A PCM buffer in the target layout; one already in the target format is copied as it is.
  Result<std::vector<float>> resampleBuffer(const PcmBuffer& buffer) const;
  // Mono samples at `sampleRate` converted to the target rate; the same rate gives them back.
  Result<std::vector<float>> resample(std::span<const float> samples, double sampleRate) const;
  // A captured block, always passed through the converter.
  Result<std::vector<float>> resampleSampleBuffer(const CapturedSampleBuffer& sampleBuffer) const;
  // A copy of a captured block as a PCM buffer in its own format.
  static Result<PcmBuffer> extractPcmBuffer(const CapturedSampleBuffer& sampleBuffer);

  bool matchesTargetFormat(const AudioFormat& format) const { return format == m_target; }

  // The status reported when a captured block holds fewer bytes than its frame count needs.
  static constexpr int kSampleBufferTooShortStatus = -12731;
  // A captured block holds fewer than 2^32 frames, the largest count one conversion takes.
  static constexpr std::int64_t kMaxSampleBufferFrames = (1LL << 32) - 1;
  // No audio format has fewer samples a second; a header claiming so is hostile or damaged.
  static constexpr double kMinFileSampleRate = 1000;
  // Twelve hours at 16 kHz: the most a file is converted to in memory at once.
  static constexpr std::int64_t kMaxFileOutputSamples = std::int64_t{16000} * 3600 * 12;

 private:
  Result<std::vector<float>> resampleAudioFileUnguarded(const std::filesystem::path& path) const;
  Result<std::vector<float>> convertBuffer(const PcmBuffer& buffer, double destinationRate) const;
  Result<std::vector<float>> downmixAndResample(const PcmBuffer& buffer, double destinationRate) const;
  Result<std::vector<float>> resampleSamples(std::span<const float> samples, double from, double to) const;

  AppLogger m_logger{"AudioConverter"};
  AudioFormat m_target;
  bool m_debug = false;
};

}  // namespace sonvexa
