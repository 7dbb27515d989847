/*
 * Holds the stream handling common to both Nemotron recognisers, and the helpers that lay out
 * encoder input. For each chunk, makeEncoderMelInput joins frames carried from the previous chunk
 * to the new ones, and makeMelCacheTail cuts the frames to carry onward. Methods ending in Locked
 * do not take m_mutex themselves and expect the caller to hold it; the public ones acquire it and
 * delegate. The templates are defined here, so they are instantiated at the end for the two
 * configurations.
 */
#include "speech/streaming/nemotron_recognizer_base.h"

#include <algorithm>

#include "speech/streaming/encoder_cache_manager.h"
#include "speech/streaming/nemotron_multilingual.h"
#include "speech/streaming/nemotron_streaming_config.h"

namespace sonvexa::streaming {
namespace {

// Element [0, i, j] of a three-dimensional array, whatever its strides and element type.
double at3(const MultiArray& a, std::int64_t i, std::int64_t j) { return a.value(i * a.shape()[2] + j); }

}  // namespace

// Only element 0 is written, which fills a one-element shape completely.
Result<MultiArray> int32Array(const Shape& shape, std::int32_t v) {
  auto a = MultiArray::make(shape, DataType::Int32);
  if (!a) return a;
  a->setValue(0, v);
  return a;
}

// With f = 128, m = 121 and p = 9, carried frames take columns 0 to 8 and the chunk's 112 frames
// columns 9 to 120. Without a cache, as after a reset, the leading columns stay zero. Needs 0 <= p
// <= m, which checkEncoderGeometryLocked() verifies.
Result<MultiArray> makeEncoderMelInput(const MultiArray& mel, const std::optional<MultiArray>& melCache, std::int64_t f,
                                       std::int64_t m, std::int64_t p) {
  auto out = createZeroArray({1, f, m}, DataType::Float32);
  if (!out) return out;
  float* d = out->dataAs<float>();
  if (melCache) {
    // The carried frames are placed from column 0, so a tail of 4 frames with p = 9 leaves columns
    // 4 to 8 zero.
    const std::int64_t w = std::min(melCache->shape()[2], m);
    for (std::int64_t i = 0; i < f && i < melCache->shape()[1]; ++i)
      for (std::int64_t j = 0; j < w; ++j) d[i * m + j] = static_cast<float>(at3(*melCache, i, j));
  }
  // Clips a chunk longer than the space after p; a shorter one leaves zeros at the end.
  const std::int64_t n = std::min(m - p, mel.shape()[2]);
  for (std::int64_t i = 0; i < f && i < mel.shape()[1]; ++i)
    for (std::int64_t j = 0; j < n; ++j) d[i * m + p + j] = static_cast<float>(at3(mel, i, j));
  return out;
}

// Copies the tail into an array of its own: for 112 frames and p = 9 it takes columns 103 to 111.
// A chunk shorter than p is carried whole, giving fewer than p columns. The spectrogram must have
// at least f bins.
Result<MultiArray> makeMelCacheTail(const MultiArray& mel, std::int64_t f, std::int64_t p) {
  const std::int64_t m = mel.shape()[2], n = std::min(m, p);
  auto out = MultiArray::make({1, f, n}, DataType::Float32);
  if (!out) return out;
  float* d = out->dataAs<float>();
  for (std::int64_t i = 0; i < f; ++i)
    for (std::int64_t j = 0; j < n; ++j) d[i * n + j] = static_cast<float>(at3(mel, i, m - n + j));
  return out;
}

template <class Config>
Config NemotronRecognizerBase<Config>::config() const {
  return lockedCopy(m_config);
}

template <class Config>
std::int64_t NemotronRecognizerBase<Config>::processedChunks() const {
  return lockedCopy(m_processedChunks);
}

template <class Config>
std::int64_t NemotronRecognizerBase<Config>::absoluteFrameBase() const {
  return lockedCopy(m_absoluteFrameBase);
}

template <class Config>
std::vector<asr::TokenTiming> NemotronRecognizerBase<Config>::getTokenTimings() const {
  return lockedCopy(m_accumulatedTokenTimings);
}

template <class Config>
std::pair<Result<std::string>, std::vector<asr::TokenTiming>> NemotronRecognizerBase<Config>::finishWithTokenTimings() {
  // One lock spans the finish and the copy of its timings, so no other call on this recogniser can
  // replace them in between.
  std::lock_guard lock(m_mutex);
  auto text = finishLocked();
  return {std::move(text), m_lastFinishTokenTimings};
}

template <class Config>
Result<void> NemotronRecognizerBase<Config>::resetStates() {
  std::lock_guard lock(m_mutex);
  return resetStatesLocked();
}

template <class Config>
Result<void> NemotronRecognizerBase<Config>::resetStatesLocked() {
  // Stops at the first failure, in which case the carried mel frames and the decoder state keep
  // their old values.
  if (auto r = resetEncoderCachesLocked(); !r) return r;
  m_melCache.reset();
  return resetDecoderStateLocked();
}

template <class Config>
Result<void> NemotronRecognizerBase<Config>::resetEncoderCachesLocked() {
  auto caches = createInitialCaches({m_config.cacheChannelShape, m_config.cacheTimeShape, {1}});
  if (!caches) return fail(caches.error());
  // The members are replaced only once all three arrays exist, so a failed allocation leaves the
  // previous caches in place.
  m_cacheChannel = std::move(caches->channel);
  m_cacheTime = std::move(caches->time);
  m_cacheLen = std::move(caches->length);
  m_cacheLen->setValue(0, 1);
  return {};
}

template <class Config>
Result<void> NemotronRecognizerBase<Config>::resetDecoderStateLocked() {
  // Layers by batch of one by hidden size, for example {2, 1, 640} with the default geometry.
  const Shape state{m_config.decoderLayers, 1, m_config.decoderHidden};
  auto h = createZeroArray(state, DataType::Float32);
  if (!h) return fail(h.error());
  m_hState = std::move(*h);
  auto c = createZeroArray(state, DataType::Float32);
  if (!c) return fail(c.error());
  m_cState = std::move(*c);
  // Decoding starts from the blank, as no real token precedes the first one.
  m_lastToken = static_cast<std::int32_t>(m_config.blankIdx);
  return {};
}

template <class Config>
Result<void> NemotronRecognizerBase<Config>::checkEncoderGeometryLocked() const {
  const std::int64_t f = m_config.melFeatures, m = m_config.totalMelFrames, p = m_config.preEncodeCache;
  if (f <= 0 || m <= 0 || p < 0 || p > m)
    return asr::failAsr(asr::AsrError::ProcessingFailed, "metadata.json gives an encoder input that cannot be built");
  return {};
}

template <class Config>
Result<void> NemotronRecognizerBase<Config>::resetLocked() {
  // Plain bookkeeping is cleared before the states are rebuilt, so it is gone even if that rebuild
  // fails.
  m_audioBuffer.clear();
  m_accumulatedTokenIds.clear();
  m_processedChunks = 0;
  m_accumulatedTokenTimings.clear();
  m_absoluteFrameBase = 0;
  m_lastFinishTokenTimings.clear();
  if (auto r = resetStatesLocked(); !r) m_logger.error("Failed to reset states: " + r.error().message);
  return {};
}

template <class Config>
void NemotronRecognizerBase<Config>::releaseStreamStateLocked() {
  // Drops the tensors only; tokens, timings and counters remain. resetStates() recreates the
  // caches and decoder state before they can be used again.
  m_cacheChannel.reset();
  m_cacheTime.reset();
  m_cacheLen.reset();
  m_melCache.reset();
  m_hState.reset();
  m_cState.reset();
}

template <class Config>
void NemotronRecognizerBase<Config>::appendTokenTimingLocked(std::int64_t id, std::string piece, std::int64_t frame) {
  asr::TokenTiming timing;
  timing.token = std::move(piece);
  timing.tokenId = static_cast<int>(id);
  // The frame is relative to the current base: base 28 and frame 3 give frame 31, hence 2.48 s to
  // 2.56 s.
  timing.startTime = static_cast<double>(m_absoluteFrameBase + frame) * kNemotronFrameSeconds;
  timing.endTime = timing.startTime + kNemotronFrameSeconds;
  timing.confidence = 1.0f;
  m_accumulatedTokenTimings.push_back(std::move(timing));
}

template <class Config>
void NemotronRecognizerBase<Config>::closeUtteranceLocked() {
  // The copy must precede the clearing, or the finished timings would be lost. The frame base is
  // left alone, so times in the next utterance continue on the same stream clock.
  m_lastFinishTokenTimings = m_accumulatedTokenTimings;
  m_accumulatedTokenIds.clear();
  m_accumulatedTokenTimings.clear();
}

template class NemotronRecognizerBase<NemotronStreamingConfig>;
template class NemotronRecognizerBase<NemotronMultilingualStreamingConfig>;

}  // namespace sonvexa::streaming
