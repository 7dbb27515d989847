#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "speech/diarizer/lseend_model.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/audio_mel_spectrogram.h"
#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

// A flat buffer with a read position that hands out overlapping, context-padded chunks. Counts
// are in floats: samples for audio, values for mel frames.
class StreamingChunkQueue {
 public:
  StreamingChunkQueue() = default;
  StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                      std::int64_t stride);

  std::int64_t stride() const { return m_stride; }
  std::int64_t contextFloats() const { return m_context; }
  std::int64_t chunkFloats() const { return m_chunk; }
  std::int64_t paddedChunkFloats() const { return m_chunk + m_context; }
  std::int64_t unreadFloats() const { return static_cast<std::int64_t>(m_buffer.size()) - m_head; }
  std::int64_t readyChunks() const;
  bool hasChunk() const { return unreadFloats() >= paddedChunkFloats(); }
  bool isEmpty() const { return m_buffer.empty(); }

  void append(std::span<const float> values);
  // Views into the buffer, valid until the next append or reset.
  std::optional<std::span<const float>> popNextChunk();
  std::optional<std::span<const float>> popAllChunks();
  void reset();

 private:
  std::int64_t m_stride = 1, m_context = 0, m_chunk = 1, m_leftContext = 0, m_head = 0;
  std::vector<float> m_buffer;
};

// The streaming front end of one LS-EEND session: audio in pieces → normalised log-mel frames →
// one model input at a time, with snapshots and rollback. Every operation takes its lock.
class LSEENDFeatureProvider {
 public:
  struct Snapshot {
    LSEENDState state;
    StreamingChunkQueue melQueue, audioQueue;
    std::vector<float> cmnMean;
    std::int64_t cmnCount = 0;
    std::int64_t decoderMaskEnd = 0;
  };

  static Result<std::unique_ptr<LSEENDFeatureProvider>> make(
      const LSEENDMetadata& metadata, const std::optional<Snapshot>& restoringFrom = std::nullopt);

  std::int64_t readyChunks() const;
  Result<void> enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing);
  // The samples appended.
  Result<std::int64_t> enqueueAudioFile(const std::filesystem::path& file);
  void drainRightContextWithSilence(bool flush);
  // The session's one input object filled with the next chunk, or null when none is ready.
  Result<std::shared_ptr<LSEENDInput>> emitNextChunk();
  Result<Snapshot> takeSnapshot() const;
  void rollback(const Snapshot& snapshot, bool keepingState);
  void reset();

  const std::shared_ptr<LSEENDInput>& input() const { return m_input; }
  const StreamingChunkQueue& audioQueue() const { return m_audioQueue; }
  const StreamingChunkQueue& melQueue() const { return m_melQueue; }
  std::int64_t sampleRate() const { return m_metadata.sampleRate; }
  // Converts a file to the model rate (outside the lock), then appends it like enqueueAudio.
  Result<std::vector<float>> readAudioFile(const std::filesystem::path& file) const;

 private:
  explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata);
  void preprocessPendingAudioLocked();

  LSEENDMetadata m_metadata;
  std::unique_ptr<AudioMelSpectrogram> m_mel;
  AudioConverter m_converter;
  std::shared_ptr<LSEENDInput> m_input;
  StreamingChunkQueue m_melQueue, m_audioQueue;
  std::vector<float> m_cmnMean;
  std::int64_t m_cmnCount = 0;
  std::int64_t m_decoderMaskEnd = 0;
  std::vector<float> m_decoderMask;
  std::int64_t m_flushSampleCount = 0;
  mutable std::mutex m_lock;
};

}  // namespace sonvexa::diarizer
