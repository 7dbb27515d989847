/*
 * Describes PCM layouts and allocates the byte planes that hold samples in them. PcmBuffer::make
 * checks format and capacity before the private constructor sizes the planes from them. A new
 * buffer has frameLength zero, so whoever fills it must also call setFrameLength.
 */
#include "speech/foundation/audio_format.h"

#include <cmath>
#include <new>

#include "speech/foundation/number_format.h"

namespace sonvexa {
namespace {
// Keeps one buffer below 2^32 frames, the largest count a single conversion takes.
constexpr std::int64_t kMaxFrames = (1LL << 32) - 1;
}  // namespace

bool AudioFormat::isValid() const {
  return std::isfinite(sampleRate) && sampleRate > 0 && channelCount >= 1 && channelCount <= 1024;
}

std::size_t AudioFormat::bytesPerSample() const {
  switch (commonFormat) {
    case CommonFormat::Float32: return 4;
    case CommonFormat::Float64: return 8;
    case CommonFormat::Int16: return 2;
    case CommonFormat::Int32: return 4;
  }
  return 4;
}

std::string AudioFormat::description() const {
  const char* kind = commonFormat == CommonFormat::Float32   ? "Float32"
                     : commonFormat == CommonFormat::Float64 ? "Float64"
                     : commonFormat == CommonFormat::Int16   ? "Int16"
                                                             : "Int32";
  return std::to_string(channelCount) + " ch, " + internal::formatDouble(sampleRate) + " Hz, " + kind +
         (interleaved ? ", interleaved" : ", deinterleaved");
}

// Stereo Int16 with 100 frames takes one plane of 400 bytes when interleaved, otherwise two of
// 200. A negative capacity would wrap in the cast, so make rejects it first.
PcmBuffer::PcmBuffer(AudioFormat format, std::int64_t capacity) : m_format(format), m_capacity(capacity) {
  const int planes = format.interleaved ? 1 : format.channelCount;
  m_planes.resize(static_cast<std::size_t>(planes));
  for (auto& p : m_planes) p.assign(static_cast<std::size_t>(capacity) * bytesPerPlaneFrame(), 0);
}

// The limits keep the largest plane near 2^45 bytes, which a 64-bit size_t holds, so a request too
// big for memory ends in bad_alloc and gives nullopt.
std::optional<PcmBuffer> PcmBuffer::make(const AudioFormat& format, std::int64_t frameCapacity) {
  if (!format.isValid() || frameCapacity < 0 || frameCapacity > kMaxFrames) return std::nullopt;
  try {
    return PcmBuffer(format, frameCapacity);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

void PcmBuffer::setFrameLength(std::int64_t frames) {
  m_length = frames < 0 ? 0 : frames > m_capacity ? m_capacity : frames;
}

std::size_t PcmBuffer::bytesPerPlaneFrame() const {
  return m_format.bytesPerSample() * static_cast<std::size_t>(m_format.interleaved ? m_format.channelCount : 1);
}

// Even a single interleaved channel gives null, though its samples would lie the same way.
float* PcmBuffer::floatChannelData(int channel) {
  if (m_format.commonFormat != AudioFormat::CommonFormat::Float32 || m_format.interleaved || channel < 0 ||
      channel >= planeCount()) {
    return nullptr;
  }
  return reinterpret_cast<float*>(plane(channel));
}

// The non-const overload changes no member, and the result becomes const again on return.
const float* PcmBuffer::floatChannelData(int channel) const {
  return const_cast<PcmBuffer*>(this)->floatChannelData(channel);
}

}  // namespace sonvexa
