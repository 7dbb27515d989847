#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "speech/foundation/app_logger.h"

namespace sonvexa::asr {

// A bounded run of samples between one writer and one reader, with a record of the chunks it
// handed out. Safe to use from several threads.
class AudioBuffer {
 public:
  struct ChunkInfo {
    std::int64_t startSample = 0;  // on the count of all samples ever read
    std::int64_t endSample = 0;
    std::chrono::system_clock::time_point timestamp;
  };

  explicit AudioBuffer(std::size_t capacity);

  // Appends samples; when they do not fit, the oldest unread samples are dropped (a live
  // recording keeps its newest audio) and a warning says how many.
  void write(const float* samples, std::size_t count);
  // The next `count` samples in order, or nothing while fewer are buffered.
  std::optional<std::vector<float>> readChunk(std::size_t count);
  void clear();

  std::size_t count() const;
  std::size_t capacity() const { return m_capacity; }
  std::vector<ChunkInfo> processedChunks() const;

 private:
  AppLogger m_logger{"AudioBuffer"};
  mutable std::mutex m_mutex;
  std::vector<float> m_buffer;
  std::size_t m_capacity;
  std::size_t m_writePosition = 0;
  std::size_t m_readPosition = 0;
  std::size_t m_count = 0;
  std::int64_t m_totalRead = 0;
  std::vector<ChunkInfo> m_processedChunks;
};

}  // namespace sonvexa::asr
