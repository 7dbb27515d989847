#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "speech/foundation/audio_converter.h"
#include "speech/foundation/audio_format.h"
#include "speech/foundation/result.h"

namespace sonvexa {

enum class AudioStreamChunkingStrategy { UseFixedSkip, UseMostRecent };
enum class AudioStreamStartupStrategy { StartSilent, RampUpChunkSize, WaitForFullChunk };
enum class AudioStreamError {
  BufferTooSmall,
  InvalidChunkSkip,
  InvalidChunkDuration,
  InvalidSampleRate,  // not positive and finite
  InvalidTime,        // a time whose sample position is not a finite 64-bit count
};

struct AudioChunk {
  std::vector<float> chunk;
  double chunkStartTime = 0;  // stream time of the first sample, seconds
};

// Cuts audio arriving in blocks of any size into fixed-length overlapping chunks (each
// `chunkSize` samples, starting `skipSize` after the previous one) that carry the stream time
// of their first sample. Chunks are pushed to a bound handler during `write` or pulled with
// `readChunkIfAvailable`. Audio that does not fit the buffer drops the oldest samples and moves
// the buffer's start time, so chunk times stay true. Safe for any number of writers and readers;
// handlers run with no lock held, so they may call back into the stream.
class AudioStream {
 public:
  struct Config {
    double chunkDuration = 1.0;
    std::optional<double> chunkSkip;  // none: chunkDuration (no overlap)
    double streamStartTime = 0;
    AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::UseFixedSkip;
    AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::WaitForFullChunk;
    double sampleRate = 16000;
    std::optional<double> bufferCapacitySeconds;  // none: chunkDuration + chunkSkip
  };

  // Runs on the writing thread; a failure stops delivery and leaves `write` with it.
  using Handler = std::function<Result<void>(std::span<const float> chunk, double startTime)>;
  using AsyncHandler = std::function<void(std::vector<float> chunk, double startTime)>;
  // Starts a task away from the writer (the application's executor at the priority it wants).
  using Executor = std::function<void(std::function<void()> task)>;

  // Fails with InvalidChunkDuration, InvalidChunkSkip or BufferTooSmall, tested in that order
  // (InvalidSampleRate first for a rate that is not positive and finite).
  static Result<std::shared_ptr<AudioStream>> make(const Config& config);

  // Replaces any bound handler.
  void bind(Handler handler);
  // Each chunk becomes a task on `executor` running `handler`; the writer never waits for it
  // and tasks carry no ordering guarantee between them.
  void bind(Executor executor, AsyncHandler handler);
  void unbind();

  // Appends samples at `sampleRate`; `atTime`, when given, is the stream time at which the
  // block ends: a gap before it is filled with zeros, an overlap overwrites the newest samples.
  // An empty block does nothing. Fails with InvalidTime (nothing buffered) or the handler's error.
  Result<void> write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
  // Converted to mono float at `sampleRate` first; conversion errors leave before buffering.
  Result<void> write(const PcmBuffer& buffer, std::optional<double> atTime = std::nullopt);
  Result<void> write(const CapturedSampleBuffer& buffer, std::optional<double> atTime = std::nullopt);

  std::optional<AudioChunk> readChunkIfAvailable();
  // Runs `body` with the next chunk when one is ready; nothing otherwise.
  template <class Body>
  auto withChunkIfAvailable(Body&& body) -> std::optional<decltype(body(std::span<const float>{}, 0.0))> {
    auto c = readChunkIfAvailable();
    if (!c) return std::nullopt;
    return body(std::span<const float>(c->chunk), c->chunkStartTime);
  }

  double sampleRate() const { return m_sampleRate; }
  double chunkDuration() const { return m_chunkDuration; }
  double chunkSkip() const { return m_chunkSkip; }
  std::int64_t chunkSize() const { return m_chunkSize; }
  std::int64_t skipSize() const { return m_skipSize; }
  std::int64_t capacity() const { return static_cast<std::int64_t>(m_buffer.size()); }
  AudioStreamChunkingStrategy chunkingStrategy() const { return m_strategy; }
  double chunkOverlap() const { return m_chunkDuration - m_chunkSkip; }
  std::int64_t overlapSize() const { return m_chunkSize - m_skipSize; }
  bool hasNewChunk() const;

 private:
  AudioStream(const Config& config, double skip, std::int64_t chunkSize, std::int64_t skipSize, std::int64_t capacity);
  struct Binding {
    Handler handler;
    AsyncHandler asyncHandler;
    Executor executor;
    explicit operator bool() const { return handler || (asyncHandler && executor); }
  };
  Binding currentBinding() const;
  bool hasNewChunkLocked() const { return m_writeIndex >= m_temporaryChunkSize; }
  AudioChunk takeChunkLocked();
  void dropLocked(std::int64_t count);
  // Gives how many of k new samples will be written, after making room within (capacity, limit).
  std::int64_t makeRoomLocked(std::int64_t k, std::int64_t capacity, std::int64_t limit);
  void appendLocked(std::span<const float> samples, std::optional<std::int64_t> targetEnd);

  const double m_sampleRate;
  const double m_chunkDuration;
  const double m_chunkSkip;
  const std::int64_t m_chunkSize;
  const std::int64_t m_skipSize;
  const AudioStreamChunkingStrategy m_strategy;
  AudioConverter m_converter;

  mutable std::shared_mutex m_lock;
  std::int64_t m_writeIndex = 0;
  std::int64_t m_temporaryChunkSize = 0;
  double m_bufferStartTime = 0;
  std::vector<float> m_buffer;
  Binding m_binding;
};

}  // namespace sonvexa
