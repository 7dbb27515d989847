#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonvexa {

// The layout of PCM audio: rate, channels, sample type and whether channels are interleaved.
struct AudioFormat {
  enum class CommonFormat { Float32, Float64, Int16, Int32 };

  double sampleRate = 16000;
  int channelCount = 1;
  CommonFormat commonFormat = CommonFormat::Float32;
  bool interleaved = false;

  bool operator==(const AudioFormat&) const = default;
  // A positive finite rate and at least one channel.
  bool isValid() const;
  std::size_t bytesPerSample() const;
  std::string description() const;

  static AudioFormat monoFloat(double sampleRate) { return AudioFormat{sampleRate, 1}; }
};

// Decoded PCM audio of one format: one plane per channel when not interleaved, one plane of
// interleaved frames otherwise. Zero-filled when made.
class PcmBuffer {
 public:
  // Nothing when the format is not valid or the capacity is negative or too large.
  static std::optional<PcmBuffer> make(const AudioFormat& format, std::int64_t frameCapacity);

  const AudioFormat& format() const { return m_format; }
  std::int64_t frameCapacity() const { return m_capacity; }
  std::int64_t frameLength() const { return m_length; }
  // Clamped to 0 … capacity.
  void setFrameLength(std::int64_t frames);

  int planeCount() const { return static_cast<int>(m_planes.size()); }
  std::uint8_t* plane(int index) { return m_planes[static_cast<std::size_t>(index)].data(); }
  const std::uint8_t* plane(int index) const { return m_planes[static_cast<std::size_t>(index)].data(); }
  std::size_t bytesPerPlaneFrame() const;

  // The samples of one channel; null unless the format is 32-bit float and not interleaved.
  float* floatChannelData(int channel);
  const float* floatChannelData(int channel) const;

 private:
  PcmBuffer(AudioFormat format, std::int64_t capacity);
  AudioFormat m_format;
  std::int64_t m_capacity = 0;
  std::int64_t m_length = 0;
  std::vector<std::vector<std::uint8_t>> m_planes;
};

// A block of captured audio as a capture source hands it over: a format (absent when the
// source gave none), a frame count and the raw PCM bytes in that format (planes one after the
// other when not interleaved).
struct CapturedSampleBuffer {
  std::optional<AudioFormat> format;
  std::int64_t sampleCount = 0;
  std::vector<std::uint8_t> data;
};

}  // namespace sonvexa
