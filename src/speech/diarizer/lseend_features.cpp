/*
 * Turns audio into model inputs in two queued stages. Samples collect in m_audioQueue; whole
 * chunks of them become mel frames, are normalised by a running mean and go to m_melQueue, from
 * which emitNextChunk loads one padded chunk at a time into a shared input. Both stages use
 * StreamingChunkQueue, whose windows overlap by their context. The provider's queues, mean, mask
 * position and model state describe one point in the stream, so snapshot, rollback and reset treat
 * them together under m_lock.
 */
#include "speech/diarizer/lseend_features.h"

#include <algorithm>

namespace sonvexa::diarizer {

// Lengths are in steps of stride floats. Chunk 4, left 2, right 1 and stride 3 give a chunk of 12
// floats and a context of 9.
StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : m_stride(stride),
      m_context((leftContextLength + rightContextLength) * stride),
      m_chunk(chunkLength * stride),
      m_leftContext(leftContextLength * stride) {
  m_buffer.reserve(static_cast<std::size_t>(2 * paddedChunkFloats()));
  // Zeros stand in for the left context of the first chunk, which has no audio before it.
  m_buffer.assign(static_cast<std::size_t>(m_leftContext), 0.0f);
}

std::int64_t StreamingChunkQueue::readyChunks() const {
  // With 33 unread floats, a context of 9 and chunks of 12, two are ready. The clamp covers a
  // queue holding less than its context.
  return std::max<std::int64_t>(0, (unreadFloats() - m_context) / m_chunk);
}

// May move or reallocate the buffer, so a span from either pop method must be used up before the
// next append.
void StreamingChunkQueue::append(std::span<const float> values) {
  // The consumed prefix goes only when the buffer would otherwise grow, so compaction is rare.
  if (m_buffer.capacity() < m_buffer.size() + values.size()) {
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + m_head);
    m_head = 0;
  }
  m_buffer.insert(m_buffer.end(), values.begin(), values.end());
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
  if (unreadFloats() < paddedChunkFloats()) return std::nullopt;
  std::span<const float> chunk(m_buffer.data() + m_head, static_cast<std::size_t>(paddedChunkFloats()));
  // Advances by the chunk without its context, so the next window reads the overlapping floats
  // again.
  m_head += m_chunk;
  return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
  if (unreadFloats() < paddedChunkFloats()) return std::nullopt;
  const std::int64_t k = (unreadFloats() - m_context) / m_chunk;
  // Neighbouring chunks share their context, so it is counted once: two chunks of 12 with a
  // context of 9 take 33 floats, not 42.
  std::span<const float> chunks(m_buffer.data() + m_head, static_cast<std::size_t>(k * m_chunk + m_context));
  m_head += k * m_chunk;
  return chunks;
}

void StreamingChunkQueue::reset() {
  m_head = 0;
  m_buffer.clear();
  m_buffer.assign(static_cast<std::size_t>(m_leftContext), 0.0f);
}

namespace {

AudioMelSpectrogram::Config melConfig(const LSEENDMetadata& m) {
  AudioMelSpectrogram::Config c;
  c.sampleRate = static_cast<int>(m.sampleRate);
  c.nMels = static_cast<int>(m.nMels);
  c.nFFT = static_cast<int>(m.nFFT());
  c.hopLength = static_cast<int>(m.hopLength);
  c.winLength = static_cast<int>(m.winLength);
  c.preemph = 0;
  c.padTo = 1;
  c.logFloor = 1e-10f;
  c.logFloorMode = AudioMelSpectrogram::LogFloorMode::Clamped;
  c.windowPeriodic = true;
  return c;
}

// Multiplying a natural logarithm by this gives the base-10 one: 4.605 becomes 2.
constexpr float kLog10Scale = 0.43429446f;

}  // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m)
    : m_metadata(m),
      m_mel(std::make_unique<AudioMelSpectrogram>(melConfig(m))),
      m_converter(AudioFormat::monoFloat(static_cast<double>(m.sampleRate))) {
  const std::int64_t f = m.nFFT(), h = m.hopLength;
  // The context adds up to the transform size less one hop, so each chunk yields a whole number of
  // frames. With a transform of 400, a hop of 160 and chunks of 1600 samples, 1840 samples hold
  // (1840 - 400) / 160 + 1 = 10 windows.
  m_audioQueue = StreamingChunkQueue(m.chunkSize * m.subsampling * h, f / 2, f / 2 - h, 1);
  // Leaves room for chunkSize windows of 2 * contextSize + 1 frames, subsampling frames apart:
  // context 7, subsampling 4 and chunk size 5 need 20 + 7 + 4 = 31 frames, which is 4 * 4 + 15.
  m_melQueue =
      StreamingChunkQueue(m.chunkSize * m.subsampling, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
  m_decoderMask.assign(static_cast<std::size_t>(m.chunkSize + m.convDelay), 1.0f);
  // Zeros for the delay, then ones for one full chunk; emitNextChunk slides a window along this.
  std::fill_n(m_decoderMask.begin(), m.convDelay, 0.0f);
  m_flushSampleCount = h * (m.contextSize + m.convDelay * m.subsampling) + f / 2;
  m_cmnMean.assign(static_cast<std::size_t>(m.nMels), 0.0f);
}

Result<std::unique_ptr<LSEENDFeatureProvider>> LSEENDFeatureProvider::make(const LSEENDMetadata& m,
                                                                           const std::optional<Snapshot>& snapshot) {
  if (auto v = m.validate(); !v) return fail(v.error());
  // The audio right context (half a window less one hop) must not be negative.
  if (m.hopLength > m.nFFT() / 2)
    return fail(lseendError(LSEENDError::initializationFailed, "the hop must not exceed half the transform"));
  std::unique_ptr<LSEENDFeatureProvider> p(new LSEENDFeatureProvider(m));
  if (snapshot) {
    // The mean is indexed by band during preprocessing, so its length has to match this model.
    if (static_cast<std::int64_t>(snapshot->cmnMean.size()) != m.nMels)
      return fail(lseendError(LSEENDError::invalidInputSize,
                              "the snapshot's mean has " + std::to_string(snapshot->cmnMean.size()) + " bands"));
    p->m_melQueue = snapshot->melQueue;
    p->m_audioQueue = snapshot->audioQueue;
    p->m_cmnMean = snapshot->cmnMean;
    p->m_cmnCount = snapshot->cmnCount;
    p->m_decoderMaskEnd = snapshot->decoderMaskEnd;
  }
  auto input = LSEENDInput::make(m, snapshot ? std::optional<LSEENDState>(snapshot->state) : std::nullopt);
  if (!input) return fail(input.error());
  p->m_input = *input;
  return p;
}

// Counts chunks of finished mel frames; audio still waiting in m_audioQueue is not included.
std::int64_t LSEENDFeatureProvider::readyChunks() const {
  std::lock_guard g(m_lock);
  return m_melQueue.readyChunks();
}

// The caller must hold m_lock. The popped span points into m_audioQueue, so it is consumed before
// anything is appended there.
void LSEENDFeatureProvider::preprocessPendingAudioLocked() {
  auto audio = m_audioQueue.popAllChunks();
  if (!audio) return;
  auto mel = m_mel->computeFlatTransposed(*audio, 0, AudioMelSpectrogram::PaddingMode::PrePadded);
  const auto bands = static_cast<std::size_t>(m_metadata.nMels);
  const std::size_t frames = mel.mel.size() / bands;
  mel.mel.resize(frames * bands);
  for (std::size_t t = 0; t < frames; ++t) {
    float* frame = mel.mel.data() + t * bands;
    // Counted before the division, so the divisor starts at 1. Each frame enters the mean before
    // the mean is subtracted: band values 4 and then 8 give means 4 and 6 and outputs 0 and 2.
    ++m_cmnCount;
    const float count = static_cast<float>(m_cmnCount);
    for (std::size_t b = 0; b < bands; ++b) {
      frame[b] *= kLog10Scale;
      m_cmnMean[b] += (frame[b] - m_cmnMean[b]) / count;
      frame[b] -= m_cmnMean[b];
    }
  }
  m_melQueue.append(mel.mel);
}

// No rate means the samples are already at the model's rate. A failed conversion leaves the queue
// unchanged, and with eager false the samples wait for a later call to compute features.
Result<void> LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> rate,
                                                 bool eager) {
  std::lock_guard g(m_lock);
  if (!rate) {
    m_audioQueue.append(samples);
  } else if (!samples.empty()) {
    if (*rate != static_cast<double>(m_metadata.sampleRate)) {
      auto converted = m_converter.resample(samples, *rate);
      if (!converted) return fail(converted.error());
      m_audioQueue.append(*converted);
    } else {
      m_audioQueue.append(samples);
    }
  }
  if (eager) preprocessPendingAudioLocked();
  return {};
}

Result<std::vector<float>> LSEENDFeatureProvider::readAudioFile(const std::filesystem::path& file) const {
  return m_converter.resampleAudioFile(file);
}

Result<std::int64_t> LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& file) {
  // Read and converted before the lock is taken, so a long file does not hold up other callers.
  // The returned count is after conversion.
  auto samples = readAudioFile(file);
  if (!samples) return fail(samples.error());
  std::lock_guard g(m_lock);
  m_audioQueue.append(*samples);
  preprocessPendingAudioLocked();
  return static_cast<std::int64_t>(samples->size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
  std::lock_guard g(m_lock);
  m_audioQueue.append(std::vector<float>(static_cast<std::size_t>(m_flushSampleCount), 0.0f));
  const std::int64_t chunk = m_audioQueue.chunkFloats();
  // Pads to a whole number of chunks. With 4000 unread, a context of 240 and chunks of 1600, r is
  // 560 and 1040 zeros follow, making 3 chunks; the outer remainder avoids a full extra chunk when
  // r is 0.
  const std::int64_t r = std::max<std::int64_t>(m_audioQueue.unreadFloats() - m_audioQueue.contextFloats(), 0) % chunk;
  m_audioQueue.append(std::vector<float>(static_cast<std::size_t>((chunk - r) % chunk), 0.0f));
  if (flush) preprocessPendingAudioLocked();
}

Result<std::shared_ptr<LSEENDInput>> LSEENDFeatureProvider::emitNextChunk() {
  std::lock_guard g(m_lock);
  preprocessPendingAudioLocked();
  auto chunk = m_melQueue.popNextChunk();
  if (!chunk) return std::shared_ptr<LSEENDInput>();
  const std::int64_t frames = m_metadata.chunkSize, length = static_cast<std::int64_t>(m_decoderMask.size());
  // With a delay of 9 and 4 frames per chunk, end goes 4, 8, 12, 13 and then stays, so later
  // chunks see ones throughout. The count passed to loadInputs, 4, 4, 1 and 0, equals the zeros in
  // the window.
  const std::int64_t end = std::min(m_decoderMaskEnd + frames, length);
  m_decoderMaskEnd = end;
  const std::int64_t start = end - frames;
  const std::span<const float> mask(m_decoderMask.data() + start, static_cast<std::size_t>(frames));
  if (auto r = m_input->loadInputs(*chunk, mask, std::min(frames, length - end)); !r) return fail(r.error());
  return m_input;
}

Result<LSEENDFeatureProvider::Snapshot> LSEENDFeatureProvider::takeSnapshot() const {
  std::lock_guard g(m_lock);
  // The state gets an explicit copy so that running the model on the live input cannot alter the
  // snapshot.
  auto state = m_input->state.copy();
  if (!state) return fail(state.error());
  return Snapshot{*state, m_melQueue, m_audioQueue, m_cmnMean, m_cmnCount, m_decoderMaskEnd};
}

// With keepingState the queues, mean and mask go back, but the model state stays as it is now.
void LSEENDFeatureProvider::rollback(const Snapshot& snapshot, bool keepingState) {
  std::lock_guard g(m_lock);
  // Copied into the live arrays so that the snapshot stays as it was for another rollback.
  if (!keepingState) snapshot.state.copyTo(m_input->state);
  m_melQueue = snapshot.melQueue;
  m_audioQueue = snapshot.audioQueue;
  m_cmnMean = snapshot.cmnMean;
  m_cmnCount = snapshot.cmnCount;
  m_decoderMaskEnd = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
  std::lock_guard g(m_lock);
  std::fill(m_cmnMean.begin(), m_cmnMean.end(), 0.0f);
  // At count 0 the next frame sets the mean by itself, and the mask position of 0 below brings the
  // warm-up back.
  m_cmnCount = 0;
  m_decoderMaskEnd = 0;
  m_melQueue.reset();
  m_audioQueue.reset();
  m_input->resetState();
}

}  // namespace sonvexa::diarizer
