/*
 * Cuts incoming samples into chunks that may overlap, each with its start time. A write places
 * samples in one linear buffer, aligned to a time if one is given. With a handler bound, due
 * chunks are then passed to it or to its executor; otherwise they wait for readChunkIfAvailable.
 * One lock guards buffer and binding: methods ending in Locked expect it held, and handlers are
 * called with it released.
 */
#include "speech/foundation/audio_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

namespace sonvexa {
namespace {

// Sample positions stay far inside 64 bits so sums of them cannot overflow.
constexpr double kMaxSamples = 4.0e18;

// Half a second at 16000 Hz gives 8000. NaN, infinity and huge values are refused before llround,
// whose result for them would be unspecified.
std::optional<std::int64_t> samplesOf(double seconds, double rate) {
  const double v = seconds * rate;
  if (!std::isfinite(v) || std::fabs(v) > kMaxSamples) return std::nullopt;
  return std::llround(v);  // halves away from zero
}

Unexpected streamError(AudioStreamError e, const std::string& detail) {
  const char* message = "";
  switch (e) {
    case AudioStreamError::BufferTooSmall: message = "The audio stream buffer is smaller than a chunk."; break;
    case AudioStreamError::InvalidChunkSkip: message = "The audio stream chunk skip is not valid."; break;
    case AudioStreamError::InvalidChunkDuration: message = "The audio stream chunk duration is not valid."; break;
    case AudioStreamError::InvalidSampleRate: message = "The audio stream sample rate is not valid."; break;
    case AudioStreamError::InvalidTime: message = "The audio time is not valid."; break;
  }
  return fail(e, message, detail);
}

// Large enough for hours of audio, small enough that a typo cannot ask for terabytes.
constexpr std::int64_t kMaxCapacity = 1LL << 31;

}  // namespace

Result<std::shared_ptr<AudioStream>> AudioStream::make(const Config& c) {
  // Written as a negated conjunction so that NaN is refused along with zero, negative and infinite
  // rates.
  if (!(std::isfinite(c.sampleRate) && c.sampleRate > 0)) {
    return streamError(AudioStreamError::InvalidSampleRate, std::to_string(c.sampleRate));
  }
  // Without a skip, chunks follow each other with no overlap; without a capacity, the buffer holds
  // one chunk plus one skip. At 16000 Hz, a 2 s chunk with a 0.5 s skip gives sizes of 32000 and
  // 8000 and a capacity of 40000 samples.
  const double skip = c.chunkSkip.value_or(c.chunkDuration);
  const auto chunkSize = samplesOf(c.chunkDuration, c.sampleRate);
  if (!chunkSize || *chunkSize < 1) {
    return streamError(AudioStreamError::InvalidChunkDuration, std::to_string(c.chunkDuration));
  }
  const auto skipSize = samplesOf(skip, c.sampleRate);
  if (!skipSize || *skipSize < 1 || *skipSize > *chunkSize) {
    return streamError(AudioStreamError::InvalidChunkSkip, std::to_string(skip));
  }
  const auto capacity = samplesOf(c.bufferCapacitySeconds.value_or(c.chunkDuration + skip), c.sampleRate);
  if (!capacity || *capacity < *chunkSize || *capacity > kMaxCapacity) {
    return streamError(AudioStreamError::BufferTooSmall,
                       capacity ? std::to_string(*capacity) + " samples" : "not finite");
  }
  if (!samplesOf(c.streamStartTime, c.sampleRate)) {
    return streamError(AudioStreamError::InvalidTime, std::to_string(c.streamStartTime));
  }
  return std::shared_ptr<AudioStream>(new AudioStream(c, skip, *chunkSize, *skipSize, *capacity));
}

AudioStream::AudioStream(const Config& c, double skip, std::int64_t chunkSize, std::int64_t skipSize,
                         std::int64_t capacity)
    : m_sampleRate(c.sampleRate),
      m_chunkDuration(c.chunkDuration),
      m_chunkSkip(skip),
      m_chunkSize(chunkSize),
      m_skipSize(skipSize),
      m_strategy(c.chunkingStrategy),
      m_converter(AudioConverter::withSampleRate(c.sampleRate)),
      m_buffer(static_cast<std::size_t>(capacity), 0.0f) {
  switch (c.startupStrategy) {
    // The zero-filled buffer counts as already holding chunk minus skip samples, so the first
    // chunk is due after one skip of real audio. The start time moves back equally: with 32000 and
    // 8000 at 16000 Hz, 24000 zeros cover the 1.5 s before the stream start.
    case AudioStreamStartupStrategy::StartSilent:
      m_writeIndex = chunkSize - skipSize;
      m_temporaryChunkSize = chunkSize;
      m_bufferStartTime = c.streamStartTime - (c.chunkDuration - skip);
      break;
    // The first chunk is one skip long and takeChunkLocked grows the size by a skip each time, up
    // to the full chunk: 8000, 16000, 24000, 32000.
    case AudioStreamStartupStrategy::RampUpChunkSize:
      m_temporaryChunkSize = skipSize;
      m_bufferStartTime = c.streamStartTime;
      break;
    case AudioStreamStartupStrategy::WaitForFullChunk:
      m_temporaryChunkSize = chunkSize;
      m_bufferStartTime = c.streamStartTime;
      break;
  }
}

// Replaces the whole binding, so a handler called directly and one run by an executor are never
// bound together.
void AudioStream::bind(Handler handler) {
  std::unique_lock lock(m_lock);
  m_binding = Binding{std::move(handler), {}, {}};
}

void AudioStream::bind(Executor executor, AsyncHandler handler) {
  std::unique_lock lock(m_lock);
  m_binding = Binding{{}, std::move(handler), std::move(executor)};
}

void AudioStream::unbind() {
  std::unique_lock lock(m_lock);
  m_binding = Binding{};
}

// Returns a copy, so the caller can run the handler after the lock is released, even if another
// thread unbinds meanwhile.
AudioStream::Binding AudioStream::currentBinding() const {
  std::shared_lock lock(m_lock);
  return m_binding;
}

bool AudioStream::hasNewChunk() const {
  std::shared_lock lock(m_lock);
  return hasNewChunkLocked();
}

// Removes d samples from the front and moves the start time on to match. If d exceeds what is
// buffered, the index goes negative: 100 samples less 150 leaves -50, meaning the next 50 samples
// are to be skipped.
void AudioStream::dropLocked(std::int64_t d) {
  if (d < m_writeIndex) {
    std::memmove(m_buffer.data(), m_buffer.data() + d, static_cast<std::size_t>(m_writeIndex - d) * sizeof(float));
  }
  m_writeIndex -= d;
  m_bufferStartTime += static_cast<double>(d) / m_sampleRate;
}

// Makes room for k samples and returns how many of the newest to store at the write index. When
// they would pass the capacity, the oldest are dropped until only `limit` remain. With an empty
// buffer, k of 100000 and both bounds at 40000, 60000 are dropped and 40000 returned.
std::int64_t AudioStream::makeRoomLocked(std::int64_t k, std::int64_t capacity, std::int64_t limit) {
  std::int64_t end = m_writeIndex + k;
  if (end > capacity) {
    dropLocked(end - limit);
    end = limit;
  }
  // Reached when the limit is not positive, as when the samples after a gap fill the buffer alone.
  // The negative index is kept, so the next call cuts that many samples from their front.
  if (end <= 0) {
    m_writeIndex = end;
    return 0;
  }
  if (m_writeIndex >= 0) return k;
  const std::int64_t written = k + m_writeIndex;
  m_writeIndex = 0;
  return written;
}

void AudioStream::appendLocked(std::span<const float> samples, std::optional<std::int64_t> targetEnd) {
  const auto n = static_cast<std::int64_t>(samples.size());
  const std::int64_t capacity = static_cast<std::int64_t>(m_buffer.size());
  // On overflow, fixed skipping keeps as much as fits, while the other strategy keeps only enough
  // for its next chunk.
  const std::int64_t limit = m_strategy == AudioStreamChunkingStrategy::UseFixedSkip ? capacity : m_temporaryChunkSize;
  if (targetEnd) {
    // Both ends are absolute positions in samples. With the buffer starting at 0, 8000 samples
    // held and 1600 arriving, the expected end is 9600; a target of 11200 leaves a gap of 1600 to
    // fill with zeros.
    const std::int64_t expectedEnd = std::llround(m_bufferStartTime * m_sampleRate) + m_writeIndex + n;
    const std::int64_t gap = *targetEnd - expectedEnd;
    if (gap > 0) {
      // Both bounds are lowered by n to leave space for the new samples behind the silence.
      const std::int64_t zeros = makeRoomLocked(gap, capacity - n, limit - n);
      if (zeros > 0) {
        std::fill_n(m_buffer.begin() + m_writeIndex, zeros, 0.0f);
        m_writeIndex += zeros;
      }
    } else if (gap < 0) {
      // An earlier target rewinds the index, so new samples overwrite the latest ones. Rewinding
      // past the front moves the buffer's start time back instead.
      m_writeIndex += gap;
      if (m_writeIndex < 0) {
        m_bufferStartTime += static_cast<double>(m_writeIndex) / m_sampleRate;
        m_writeIndex = 0;
      }
    }
  }
  const std::int64_t written = makeRoomLocked(n, capacity, limit);
  std::memcpy(m_buffer.data() + m_writeIndex, samples.data() + (n - written),
              static_cast<std::size_t>(written) * sizeof(float));
  m_writeIndex += written;
}

// Needs at least m_temporaryChunkSize samples in the buffer, which callers check under the same
// lock.
AudioChunk AudioStream::takeChunkLocked() {
  AudioChunk c;
  const bool full = m_temporaryChunkSize == m_chunkSize;
  if (m_strategy == AudioStreamChunkingStrategy::UseFixedSkip) {
    c.chunk.assign(m_buffer.begin(), m_buffer.begin() + m_temporaryChunkSize);
    c.chunkStartTime = m_bufferStartTime;
    if (full) dropLocked(m_skipSize);
  } else {
    // Takes the newest samples and leaves chunk minus skip of them as overlap. With 36000 held, a
    // chunk of 32000 and a skip of 8000, the chunk starts at 4000 and 24000 samples remain.
    const std::int64_t start = m_writeIndex - m_temporaryChunkSize;
    c.chunk.assign(m_buffer.begin() + start, m_buffer.begin() + m_writeIndex);
    c.chunkStartTime = m_bufferStartTime + static_cast<double>(start) / m_sampleRate;
    if (full) dropLocked(m_writeIndex - (m_chunkSize - m_skipSize));
  }
  // Nothing is dropped while the size is still growing, so later chunks can include the earlier
  // audio.
  if (!full) m_temporaryChunkSize = std::min(m_chunkSize, m_temporaryChunkSize + m_skipSize);
  return c;
}

std::optional<AudioChunk> AudioStream::readChunkIfAvailable() {
  std::unique_lock lock(m_lock);
  if (!hasNewChunkLocked()) return std::nullopt;
  return takeChunkLocked();
}

// `atTime` is the time at which the samples end, not where they begin; an invalid one is refused
// before the buffer changes.
Result<void> AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
  if (samples.empty()) return {};
  std::optional<std::int64_t> targetEnd;
  if (atTime) {
    targetEnd = samplesOf(*atTime, m_sampleRate);
    if (!targetEnd) return streamError(AudioStreamError::InvalidTime, std::to_string(*atTime));
  }
  {
    std::unique_lock lock(m_lock);
    appendLocked(samples, targetEnd);
  }
  // Delivers until no chunk is due, reading the binding anew each round so that a handler may
  // rebind or unbind. The lock is released before the call, so the handler can use the stream
  // without deadlock.
  for (Binding binding = currentBinding(); binding; binding = currentBinding()) {
    AudioChunk c;
    {
      std::unique_lock lock(m_lock);
      if (!hasNewChunkLocked()) break;
      c = takeChunkLocked();
    }
    if (binding.handler) {
      // An error ends delivery and becomes the result of the write. The failed chunk is already
      // taken, while later ones stay buffered.
      if (auto r = binding.handler(c.chunk, c.chunkStartTime); !r) return r;
    } else {
      // The task owns its chunk and a copy of the handler, so it may run after this call has
      // returned.
      binding.executor([handler = binding.asyncHandler, c = std::move(c)]() mutable {
        handler(std::move(c.chunk), c.chunkStartTime);
      });
    }
  }
  return {};
}

Result<void> AudioStream::write(const PcmBuffer& buffer, std::optional<double> atTime) {
  auto samples = m_converter.resampleBuffer(buffer);
  if (!samples) return fail(samples.error());
  return write(std::span<const float>(*samples), atTime);
}

Result<void> AudioStream::write(const CapturedSampleBuffer& buffer, std::optional<double> atTime) {
  auto samples = m_converter.resampleSampleBuffer(buffer);
  if (!samples) return fail(samples.error());
  return write(std::span<const float>(*samples), atTime);
}

}  // namespace sonvexa
