/*
 * Brings audio from files, PCM buffers, plain sample spans and captured blocks to mono floats at a
 * wanted rate. Channels are mixed first; the rate is then changed by a stateful resampler that is
 * fed with push() and closed with finish(), except that buffers of more than two channels use
 * linear interpolation. Files are streamed under limits on rate and output size, while a captured
 * block is copied into a PcmBuffer and then takes the buffer path. Expected failures come back as
 * results, with errors of the file reader passed on unchanged.
 */
#include "speech/foundation/audio_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "speech/foundation/audio_file_reader.h"
#include "speech/foundation/internal/mono_resampler.h"
#include "speech/foundation/number_format.h"
#include "speech/foundation/internal/sample_mixer.h"

namespace sonvexa {
namespace {

// Hands the detail on twice, inside the text and as a separate argument, because describe() leaves
// it out for several of the errors.
Unexpected converterError(AudioConverterError e, const std::string& detail = {}) {
  return fail(e, describe(e, detail), detail);
}

internal::SampleKind kindOf(AudioFormat::CommonFormat f) {
  switch (f) {
    case AudioFormat::CommonFormat::Float32: return internal::SampleKind::Float32;
    case AudioFormat::CommonFormat::Float64: return internal::SampleKind::Float64;
    case AudioFormat::CommonFormat::Int16: return internal::SampleKind::Int16;
    case AudioFormat::CommonFormat::Int32: return internal::SampleKind::Int32;
  }
  return internal::SampleKind::Float32;
}

// Channel 0 of a float buffer, frame-length samples; empty without float data.
std::vector<float> firstChannel(const PcmBuffer& b) {
  const float* data = b.floatChannelData(0);
  if (!data || b.frameLength() == 0) return {};
  return std::vector<float>(data, data + b.frameLength());
}

// Gives one sample per frame. The mixer receives the plane pointers and the inverse of the
// interleaved flag, which tells it whether the channels alternate within one plane or have planes
// of their own.
std::vector<float> mixedMono(const PcmBuffer& b) {
  std::vector<float> mono(static_cast<std::size_t>(b.frameLength()));
  std::vector<const void*> planes;
  for (int i = 0; i < b.planeCount(); ++i) planes.push_back(b.plane(i));
  internal::mixToMono(planes.data(), !b.format().interleaved, kindOf(b.format().commonFormat), b.format().channelCount,
                      b.frameLength(), mono.data());
  return mono;
}

}  // namespace

// The detail appears only in the texts for a failed conversion and a failed sample copy; with an
// empty detail the former says "Unknown error".
std::string describe(AudioConverterError e, const std::string& detail) {
  switch (e) {
    case AudioConverterError::ConversionFailed:
      return "Audio conversion failed: " + (detail.empty() ? std::string("Unknown error") : detail);
    case AudioConverterError::SampleBufferCopyFailed:
      return "Failed to copy samples from CMSampleBuffer (status: " + detail + ")";
    case AudioConverterError::FailedToCreateConverter: return "Failed to create audio converter";
    case AudioConverterError::FailedToCreateBuffer: return "Failed to create conversion buffer";
    case AudioConverterError::SampleBufferFormatMissing:
      return "Sample buffer is missing a valid audio format description.";
    case AudioConverterError::FailedToCreateSourceFormat:
      return "Failed to create a source audio format description for CMSampleBuffer.";
  }
  return "Audio conversion failed";
}

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : m_target(targetFormat.value_or(AudioFormat::monoFloat(16000))), m_debug(debug) {}

AudioConverter AudioConverter::withSampleRate(double sampleRate, bool debug) {
  return AudioConverter(AudioFormat::monoFloat(sampleRate), debug);
}

Result<std::vector<float>> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
  try {
    return resampleAudioFileUnguarded(path);
  } catch (const std::bad_alloc&) {
    // A header can still ask for more than the bounds below foresee; memory running out is a
    // failed conversion, never the end of the process.
    return converterError(AudioConverterError::ConversionFailed, "out of memory");
  }
}

Result<std::vector<float>> AudioConverter::resampleAudioFileUnguarded(const std::filesystem::path& path) const {
  auto reader = internal::AudioFileReader::open(path);
  if (!reader) return fail(reader.error());
  internal::AudioFileReader& r = **reader;
  const double sourceRate = r.sampleRate();
  const double targetRate = m_target.sampleRate;
  // A rate read from a header decides how many samples each input sample becomes: a crafted
  // tiny rate would turn a small file into gigabytes.
  if (!(sourceRate >= kMinFileSampleRate)) {
    // A NaN rate lands here too: the negated >= is true for it, where a plain < would be false and
    // let it through.
    return converterError(AudioConverterError::ConversionFailed,
                          "the file's sample rate of " + std::to_string(sourceRate) + " Hz is too low for audio");
  }
  auto tooLong = [&] {
    return converterError(AudioConverterError::ConversionFailed,
                          "the converted audio would pass " + std::to_string(kMaxFileOutputSamples) + " samples");
  };
  // Refuses an over-long file before any audio is read. The frame count is an estimate, so the
  // loops below check the real size again.
  if (internal::MonoResampler::outputLength(r.estimatedFrames(), sourceRate, targetRate) > kMaxFileOutputSamples)
    return tooLong();
  std::vector<float> out;
  // The container's length is only a hint from the file; past about 17 minutes the vector grows
  // as the audio really arrives.
  constexpr std::int64_t kMaxReserved = 1 << 24;
  // At most 16,777,216 floats, or 64 MiB, are reserved up front, whatever length the file claims.
  out.reserve(static_cast<std::size_t>(std::min<std::int64_t>(
      internal::MonoResampler::outputLength(r.estimatedFrames(), sourceRate, targetRate) + 16, kMaxReserved)));
  // With equal rates the reader appends straight to the output and no filter is made. A count of 0
  // marks the end of the audio.
  if (sourceRate == targetRate) {
    for (;;) {
      auto n = r.readMono(out);
      if (!n) return fail(n.error());
      if (*n == 0) return out;
      // Checked after the block is appended, so the vector can pass the limit by up to one block
      // before the file is refused.
      if (static_cast<std::int64_t>(out.size()) > kMaxFileOutputSamples) return tooLong();
    }
  }
  // One stateful filter over the whole signal, fed block by block, so only the converted
  // samples are ever held whole.
  std::string error;
  auto resampler = internal::MonoResampler::make(sourceRate, targetRate, error);
  if (!resampler) return converterError(AudioConverterError::FailedToCreateConverter, error);
  std::vector<float> block;
  block.reserve(1 << 16);
  for (;;) {
    // The reader appends, so without this the earlier blocks would be pushed into the filter
    // again. clear() keeps the capacity, and the same memory serves each block.
    block.clear();
    auto n = r.readMono(block);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (!resampler->push(block, out, error)) {
      return converterError(AudioConverterError::ConversionFailed, error);
    }
    if (static_cast<std::int64_t>(out.size()) > kMaxFileOutputSamples) return tooLong();
  }
  // Has to follow the last push: the filter keeps state between blocks, and this call lets it
  // write out the end of the signal.
  if (!resampler->finish(out, error)) {
    return converterError(AudioConverterError::ConversionFailed, error);
  }
  return out;
}

// A buffer already in the target format skips mixing and resampling; its channel 0 is copied as it
// stands.
Result<std::vector<float>> AudioConverter::resampleBuffer(const PcmBuffer& buffer) const {
  if (matchesTargetFormat(buffer.format())) return firstChannel(buffer);
  return convertBuffer(buffer, m_target.sampleRate);
}

Result<std::vector<float>> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
  // Tested before the rates, so empty input gives an empty result even when the given rate is
  // invalid.
  if (samples.empty()) return std::vector<float>{};
  if (sampleRate == m_target.sampleRate) return std::vector<float>(samples.begin(), samples.end());
  return resampleSamples(samples, sampleRate, m_target.sampleRate);
}

Result<std::vector<float>> AudioConverter::resampleSamples(std::span<const float> samples, double from,
                                                           double to) const {
  // Either rate being invalid gives the source format error, the destination rate included. The
  // check comes first because both the resampler and the length estimate work from these rates.
  if (!AudioFormat::monoFloat(from).isValid() || !AudioFormat::monoFloat(to).isValid()) {
    return converterError(AudioConverterError::FailedToCreateSourceFormat);
  }
  std::string error;
  // The filter lives for this call only. Successive blocks of one stream are thus converted as
  // separate signals, with no state carried from one to the next.
  auto resampler = internal::MonoResampler::make(from, to, error);
  if (!resampler) return converterError(AudioConverterError::FailedToCreateConverter, error);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(
      internal::MonoResampler::outputLength(static_cast<std::int64_t>(samples.size()), from, to)));
  if (!resampler->push(samples, out, error) || !resampler->finish(out, error)) {
    return converterError(AudioConverterError::ConversionFailed, error);
  }
  return out;
}

Result<std::vector<float>> AudioConverter::convertBuffer(const PcmBuffer& buffer, double destinationRate) const {
  // One or two channels go on to the band-limited resampler below; three or more take the
  // interpolating path.
  if (buffer.format().channelCount > 2) return downmixAndResample(buffer, destinationRate);
  std::vector<float> mono = mixedMono(buffer);
  std::vector<float> out;
  // An empty mix returns here as an empty result and never reaches the rate check in
  // resampleSamples().
  if (mono.empty() || buffer.format().sampleRate == destinationRate) {
    out = std::move(mono);
  } else {
    auto converted = resampleSamples(mono, buffer.format().sampleRate, destinationRate);
    if (!converted) return converted;
    out = std::move(*converted);
  }
  if (m_debug) {
    const double ratio = static_cast<double>(out.size()) / static_cast<double>(buffer.frameLength());
    m_logger.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples \u2192 " +
                   std::to_string(out.size()) + " samples, ratio: " + internal::formatDouble(ratio));
  }
  return out;
}

Result<std::vector<float>> AudioConverter::downmixAndResample(const PcmBuffer& buffer, double destinationRate) const {
  const int channels = buffer.format().channelCount;
  std::vector<float> mix = mixedMono(buffer);
  const double sourceRate = buffer.format().sampleRate;
  if (sourceRate == destinationRate) return mix;
  // Plain linear interpolation, kept for live multichannel blocks where latency matters more
  // than the filter; files always take the band-limited path.
  const double step = sourceRate / destinationRate;
  const auto frames = static_cast<std::int64_t>(mix.size());
  // The step is the number of input frames per output sample: 48000 Hz to 16000 Hz gives 3, so 480
  // frames make 160 samples. A fractional last sample is dropped.
  const auto n = static_cast<std::int64_t>(static_cast<double>(frames) / step);
  std::vector<float> out(static_cast<std::size_t>(n > 0 ? n : 0), 0.0f);
  for (std::int64_t k = 0; k < n; ++k) {
    // Computed afresh from k instead of adding the step each time, so rounding errors do not build
    // up over a long buffer.
    const double p = step * static_cast<double>(k);
    const auto j = static_cast<std::int64_t>(p);
    if (j < frames - 1) {
      // The fraction weights the right neighbour. From 44100 Hz to 16000 Hz the step is 2.75625,
      // so for k = 1 the position lies between frames 2 and 3, and the result is 0.24375 of frame
      // 2 plus 0.75625 of frame 3.
      const auto f = static_cast<float>(p - static_cast<double>(j));
      out[static_cast<std::size_t>(k)] =
          (1 - f) * mix[static_cast<std::size_t>(j)] + mix[static_cast<std::size_t>(j + 1)] * f;
    } else if (j < frames) {
      // The last input frame has no right neighbour and is repeated unblended. Going from 16000 Hz
      // to 48000 Hz, 3 frames make 9 samples, and samples 7 and 8, at positions 2.33 and 2.67,
      // both take frame 2.
      out[static_cast<std::size_t>(k)] = mix[static_cast<std::size_t>(j)];
    }
  }
  if (m_debug) {
    m_logger.debug("Manual resampling: " + std::to_string(channels) + " channels \u2192 mono, " +
                   internal::formatDouble(sourceRate) + "Hz \u2192 " + internal::formatDouble(destinationRate) + "Hz");
  }
  return out;
}

Result<PcmBuffer> AudioConverter::extractPcmBuffer(const CapturedSampleBuffer& sampleBuffer) {
  if (!sampleBuffer.format) return converterError(AudioConverterError::SampleBufferFormatMissing);
  const AudioFormat& format = *sampleBuffer.format;
  // Must come before the size check below, which divides by the plane count and the frame size and
  // so relies on a valid format.
  if (!format.isValid()) return converterError(AudioConverterError::FailedToCreateSourceFormat);
  const std::int64_t n = sampleBuffer.sampleCount;
  // The frame count is checked against the bytes actually there before anything is allocated,
  // so a block that claims billions of frames cannot exhaust memory.
  const std::size_t planes = format.interleaved ? 1 : static_cast<std::size_t>(format.channelCount);
  const std::size_t frameBytes =
      format.bytesPerSample() * static_cast<std::size_t>(format.interleaved ? format.channelCount : 1);
  if (n > kMaxSampleBufferFrames) return converterError(AudioConverterError::FailedToCreateBuffer);
  // Dividing the byte count, instead of multiplying the claimed frames, cannot overflow. For
  // planar stereo Float32, 100 frames need 800 bytes; 796 bytes give 796 / 2 / 4 = 99 and are
  // refused. A count of zero or less skips this test and is left to PcmBuffer::make().
  if (n > 0 && sampleBuffer.data.size() / planes / frameBytes < static_cast<std::size_t>(n)) {
    return converterError(AudioConverterError::SampleBufferCopyFailed, std::to_string(kSampleBufferTooShortStatus));
  }
  auto buffer = PcmBuffer::make(format, n);
  if (!buffer) return converterError(AudioConverterError::FailedToCreateBuffer);
  buffer->setFrameLength(n);
  if (n > 0) {
    // The source holds its planes back to back without gaps, each exactly n frames long. With 100
    // planar Float32 frames, channel 1 starts at byte 400.
    const std::size_t planeBytes = static_cast<std::size_t>(n) * buffer->bytesPerPlaneFrame();
    for (int p = 0; p < buffer->planeCount(); ++p) {
      std::memcpy(buffer->plane(p), sampleBuffer.data.data() + planeBytes * static_cast<std::size_t>(p), planeBytes);
    }
  }
  return std::move(*buffer);
}

Result<std::vector<float>> AudioConverter::resampleSampleBuffer(const CapturedSampleBuffer& sampleBuffer) const {
  auto buffer = extractPcmBuffer(sampleBuffer);
  if (!buffer) return fail(buffer.error());
  // Goes to convertBuffer() directly, not through resampleBuffer(), so a block already in the
  // target format is still run through the mixer; an equal rate skips only the resampling.
  return convertBuffer(*buffer, m_target.sampleRate);
}

}  // namespace sonvexa
