/*
 * Keeps unread samples in a fixed ring that one side fills and the other empties in whole chunks.
 * Both positions wrap at the capacity, and the separate count of unread samples tells a full ring
 * from an empty one, since the positions are equal in both cases. Each method that touches this
 * state holds the same mutex.
 */
#include "speech/asr/audio_buffer.h"

namespace sonvexa::asr {

AudioBuffer::AudioBuffer(std::size_t capacity) : m_buffer(capacity, 0.0f), m_capacity(capacity) {}

void AudioBuffer::write(const float* samples, std::size_t count) {
  std::lock_guard lock(m_mutex);
  if (m_capacity == 0) return;
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // With capacity 4 and 3 unread samples, writing 3 more drops the 2 oldest.
    if (m_count == m_capacity) {
      m_readPosition = (m_readPosition + 1) % m_capacity;
      --m_count;
      // Dropped samples count as read, so later chunk ranges still match positions in the written
      // stream.
      ++m_totalRead;
      ++dropped;
    }
    m_buffer[m_writePosition] = samples[i];
    m_writePosition = (m_writePosition + 1) % m_capacity;
    ++m_count;
  }
  if (dropped > 0) m_logger.warning("Audio buffer full: dropped " + std::to_string(dropped) + " oldest samples");
}

std::optional<std::vector<float>> AudioBuffer::readChunk(std::size_t count) {
  std::lock_guard lock(m_mutex);
  if (count == 0 || count > m_count) return std::nullopt;
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = m_buffer[m_readPosition];
    m_readPosition = (m_readPosition + 1) % m_capacity;
  }
  m_count -= count;
  m_processedChunks.push_back(
      {m_totalRead, m_totalRead + static_cast<std::int64_t>(count), std::chrono::system_clock::now()});
  m_totalRead += static_cast<std::int64_t>(count);
  return out;
}

void AudioBuffer::clear() {
  std::lock_guard lock(m_mutex);
  m_writePosition = m_readPosition = m_count = 0;
  m_totalRead = 0;
  m_processedChunks.clear();
}

std::size_t AudioBuffer::count() const {
  std::lock_guard lock(m_mutex);
  return m_count;
}

std::vector<AudioBuffer::ChunkInfo> AudioBuffer::processedChunks() const {
  std::lock_guard lock(m_mutex);
  return m_processedChunks;
}

}  // namespace sonvexa::asr
