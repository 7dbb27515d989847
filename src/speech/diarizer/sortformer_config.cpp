/*
 * Builds streaming configurations, cuts a recording's log-mel frames into overlapping chunks, and
 * keeps the per-stream memory that the model reads back on the next chunk. Embeddings move one
 * way: the core rows of a chunk join the FIFO, the oldest FIFO rows move to the speaker cache in
 * batches, and an overfull cache is cut back to its most telling rows. The state object is shared
 * by these steps, and its row counts, embedding buffers and stored probabilities must change
 * together. Updates must follow the order of the chunks, because each prediction array is laid out
 * by the cache and FIFO lengths before the update.
 */
#include "speech/diarizer/sortformer_config.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "speech/foundation/audio_mel_spectrogram.h"

namespace sonvexa::diarizer {

namespace {

// Sets only what differs between presets; every other field keeps its default. The values bypass
// the clamping in make(), so a new row must already have a period between chunkLen and fifo +
// chunkLen, as 31 lies between 6 and 46.
SortformerConfig presetOf(SortformerConfig::Variant v, int chunkLen, int right, int fifo, int period) {
  SortformerConfig c;
  c.modelVariant = v;
  c.chunkLen = chunkLen;
  c.chunkLeftContext = 1;
  c.chunkRightContext = right;
  c.fifoLen = fifo;
  c.spkcacheLen = 188;
  c.spkcacheUpdatePeriod = period;
  return c;
}

}  // namespace

SortformerConfig SortformerConfig::make(std::optional<Variant> modelVariant, Precision precision, int chunkLen,
                                        int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                                        int spkcacheUpdatePeriod, float silenceThreshold, int spkcacheSilFramesPerSpk,
                                        float predScoreThreshold, float scoresBoostLatest, float strongBoostRate,
                                        float weakBoostRate, float minPosScoresRate, bool debugMode) {
  SortformerConfig c;
  c.modelVariant = modelVariant;
  c.precision = precision;
  // A chunk of zero or fewer frames would never move the stream forward, so one frame is the
  // minimum.
  c.chunkLen = std::max(chunkLen, 1);
  c.chunkLeftContext = chunkLeftContext;
  c.chunkRightContext = chunkRightContext;
  c.fifoLen = fifoLen;
  c.spkcacheSilFramesPerSpk = spkcacheSilFramesPerSpk;
  // The floor leaves each of four speakers its silence rows plus at least one real row. With 3
  // silence rows it is (3 + 1) * 4 = 16, and compress() then gets 16 / 4 - 3 = 1 row per speaker.
  c.spkcacheLen = std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * 4);
  // The upper bound is applied first and the lower bound last, so chunkLen wins if they conflict.
  // With a FIFO of 0 and a chunk of 6, a requested period of 31 becomes min(31, 6) = 6.
  c.spkcacheUpdatePeriod = std::max(std::min(spkcacheUpdatePeriod, fifoLen + c.chunkLen), c.chunkLen);
  c.silenceThreshold = silenceThreshold;
  c.predScoreThreshold = predScoreThreshold;
  c.scoresBoostLatest = scoresBoostLatest;
  c.strongBoostRate = strongBoostRate;
  c.weakBoostRate = weakBoostRate;
  c.minPosScoresRate = minPosScoresRate;
  c.debugMode = debugMode;
  return c;
}

const SortformerConfig& SortformerConfig::preset(Variant v) {
  // The enum value is used directly as the index, so the rows must stay in the order of the
  // Variant enumerators and cover all of them. The array is built on first use and lives until the
  // program ends, which keeps returned references valid.
  static const SortformerConfig presets[] = {presetOf(Variant::fastV2, 6, 7, 40, 31),
                                             presetOf(Variant::fastV2_1, 6, 7, 40, 31),
                                             presetOf(Variant::balancedV2, 6, 7, 188, 144),
                                             presetOf(Variant::balancedV2_1, 6, 7, 188, 144),
                                             presetOf(Variant::highContextV2, 340, 40, 40, 340),
                                             presetOf(Variant::highContextV2_1, 340, 40, 40, 340),
                                             presetOf(Variant::efficientV2_1, 25, 7, 40, 31)};
  return presets[static_cast<int>(v)];
}

// Hands over only the fields that describe tensor shapes and the model choice; thresholds and
// boost rates stay here.
models::SortformerConfig SortformerConfig::geometry() const {
  models::SortformerConfig g;
  g.modelVariant = modelVariant;
  g.precision = precision;
  g.subsamplingFactor = subsamplingFactor;
  g.chunkLen = chunkLen;
  g.chunkLeftContext = chunkLeftContext;
  g.chunkRightContext = chunkRightContext;
  g.fifoLen = fifoLen;
  g.spkcacheLen = spkcacheLen;
  return g;
}

// The mean silence embedding starts as one row of zeros. Its size also marks the state as usable,
// since streamingUpdate() compares it with preEncoderDims.
SortformerStreamingState::SortformerStreamingState(const SortformerConfig& c)
    : meanSilenceEmbedding(static_cast<std::size_t>(c.preEncoderDims), 0.0f) {
  // Room for the largest size reached before compression: a full cache plus one popped batch, such
  // as 188 + 31 = 219 rows. The FIFO likewise briefly holds one chunk more than its limit.
  spkcache.reserve(static_cast<std::size_t>(c.spkcacheLen + c.spkcacheUpdatePeriod) * c.preEncoderDims);
  fifo.reserve(static_cast<std::size_t>(c.fifoLen + c.chunkLen) * c.preEncoderDims);
}

void SortformerStreamingState::cleanup() {
  spkcache.clear();
  fifo.clear();
  // Leaves the vector with size 0 instead of zeroing it, which makes streamingUpdate() reject this
  // state from now on.
  meanSilenceEmbedding.clear();
  spkcacheLength = fifoLength = silenceFrameCount = 0;
  spkcachePreds.reset();
  fifoPreds.reset();
}

// Converts the contexts and chunk length from model frames to mel frames, then computes the
// features of the whole recording at once. With a subsampling factor of 8, contexts of 1 and 7 and
// a chunk of 6 become 8, 56 and 48 mel frames.
SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& c, std::span<const float> audio)
    : m_lc(c.chunkLeftContext * c.subsamplingFactor),
      m_rc(c.chunkRightContext * c.subsamplingFactor),
      m_chunkLen(c.chunkLen * c.subsamplingFactor),
      m_melFeatures(c.melFeatures) {
  AudioMelSpectrogram::Config mc;
  mc.sampleRate = 16000;
  mc.nFFT = 512;
  mc.hopLength = 160;
  mc.winLength = 400;
  mc.windowPeriodic = false;
  mc.nMels = 128;
  mc.preemph = 0.97f;
  mc.logFloor = 5.9604645e-08f;
  mc.logFloorMode = AudioMelSpectrogram::LogFloorMode::Additive;
  mc.padTo = 1;
  AudioMelSpectrogram mel(mc);
  auto r = mel.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::Center);
  m_featSeq = std::move(r.mel);
  m_featLength = r.melLength;
  m_featSeqLength = r.numFrames;
  // The extractor's band count is fixed; a configuration asking for another width reads whole
  // frames of the extractor's layout only.
  m_melFeatures = mc.nMels;
  // Counts chunks whose right context is complete. For 200 mel frames, (200 - 56) / 48 = 3: the
  // cores end at 48, 96 and 144, and the last one needs frames up to exactly 200.
  m_numChunks = m_chunkLen > 0 ? std::max(0, (m_featLength - m_rc) / m_chunkLen) : 0;
}

// Advances by the core only, so neighbouring chunks overlap by their contexts. With the sizes 8,
// 48 and 56, the first chunk covers frames 0 to 104 and the second 40 to 152.
std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
  const int end = std::min(m_featLength, m_startFeat + m_chunkLen);
  m_endFeat = end;
  if (m_startFeat >= end || m_featLength < end + m_rc) return std::nullopt;
  Chunk c;
  // The first chunk has nothing before it, so its left context is shorter than configured. Callers
  // must use leftOffset rather than the configured value.
  c.leftOffset = std::min(m_startFeat, m_lc);
  const int first = m_startFeat - c.leftOffset, last = end + m_rc;
  // Frames past the computed array (a mel length beyond the frame count) read as zeros.
  c.chunkFeatures.assign(static_cast<std::size_t>(last - first) * m_melFeatures, 0.0f);
  const std::size_t available = m_featSeq.size() / static_cast<std::size_t>(m_melFeatures);
  for (int t = first; t < last && static_cast<std::size_t>(t) < available; ++t)
    std::copy_n(m_featSeq.begin() + static_cast<std::ptrdiff_t>(t) * m_melFeatures, m_melFeatures,
                c.chunkFeatures.begin() + static_cast<std::ptrdiff_t>(t - first) * m_melFeatures);
  // Counts only frames that were really computed, so the zero filling at the end is not reported
  // as content.
  c.chunkLength = std::clamp(m_featSeqLength - first, 0, last - first);
  c.rightOffset = m_rc;
  m_startFeat = end;
  return c;
}

// Maps each logit x to 1 / (1 + e^-x), so 0 gives 0.5. streamingUpdate() does not call this; its
// predictions must already be probabilities.
std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> logits) {
  std::vector<float> out(logits.size());
  for (std::size_t i = 0; i < logits.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-logits[i]));
  return out;
}

// Reads predictions as consecutive blocks of rows: cache, FIFO, left context, core, right context.
// The core becomes confirmed output and enters the FIFO, while the right context is returned as
// tentative. All length checks come before the embeddings or row counts change.
Result<StreamingUpdateResult> SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                                      std::span<const float> chunk,
                                                                      std::span<const float> preds, int leftContext,
                                                                      int rightContext) const {
  const auto S = static_cast<std::size_t>(m_config.numSpeakers), D = static_cast<std::size_t>(m_config.preEncoderDims);
  if (state.meanSilenceEmbedding.size() != D)
    return fail(sortformerError(SortformerError::invalidState, "the streaming state was cleaned up; make a new one"));
  if (leftContext < 0 || rightContext < 0)
    return fail(sortformerError(SortformerError::invalidState, "negative chunk context"));
  // The lengths on entry are kept because they describe the layout of preds; the state's own
  // counters change further down.
  const auto Lc = static_cast<std::size_t>(state.spkcacheLength), Lf = static_cast<std::size_t>(state.fifoLength);
  auto text = [](const char* what, std::size_t need, std::size_t have) {
    return std::string(what) + std::to_string(need) + " > " + std::to_string(have);
  };
  if (Lf > 0) {
    if (preds.size() < (Lc + Lf) * S)
      return fail(
          sortformerError(SortformerError::insufficientPredsLength,
                          text("Not enough predictions for FIFO in streaming update: ", (Lc + Lf) * S, preds.size())));
    // The model has scored the waiting FIFO rows again with newer context, so these values replace
    // the stored ones.
    state.fifoPreds = std::vector<float>(preds.begin() + static_cast<std::ptrdiff_t>(Lc * S),
                                         preds.begin() + static_cast<std::ptrdiff_t>((Lc + Lf) * S));
  }
  const std::size_t frames = chunk.size() / D;
  const auto lc = static_cast<std::size_t>(leftContext), rc = static_cast<std::size_t>(rightContext);
  if (lc + rc > frames)
    return fail(sortformerError(SortformerError::insufficientChunkLength,
                                text("Chunk context exceeds its frames in streaming update: ", lc + rc, frames)));
  const std::size_t core = frames - lc - rc;
  if (chunk.size() < (lc + core) * D)
    return fail(
        sortformerError(SortformerError::insufficientChunkLength,
                        text("Not enough chunk embeddings for streaming update: ", (lc + core) * D, chunk.size())));
  // With 188 cache rows, 40 FIFO rows, contexts of 1 and 7, 14 chunk rows and 4 speakers, start is
  // 229 * 4 = 916, end 940 and total 968. That gives 6 confirmed and 7 tentative frames.
  const std::size_t start = (Lc + Lf + lc) * S, end = start + core * S, total = (Lc + Lf + frames) * S;
  if (preds.size() < total) {
    // Both cases fail; the split only tells whether the core itself or just the look-ahead is too
    // short.
    if (preds.size() >= end)
      return fail(sortformerError(
          SortformerError::insufficientPredsLength,
          text("Not enough predictions for tentative predictions in streaming update: ", total, preds.size())));
    return fail(sortformerError(SortformerError::insufficientPredsLength,
                                text("Not enough predictions for chunk in streaming update: ", end, preds.size())));
  }
  StreamingUpdateResult result;
  result.numSpeakers = m_config.numSpeakers;
  result.confirmed.assign(preds.begin() + static_cast<std::ptrdiff_t>(start),
                          preds.begin() + static_cast<std::ptrdiff_t>(end));
  result.tentative.assign(preds.begin() + static_cast<std::ptrdiff_t>(end),
                          preds.begin() + static_cast<std::ptrdiff_t>(total));

  // Only core rows are stored. Right-context rows return as the core of a later chunk, so storing
  // them now would put them in memory twice.
  state.fifo.insert(state.fifo.end(), chunk.begin() + static_cast<std::ptrdiff_t>(lc * D),
                    chunk.begin() + static_cast<std::ptrdiff_t>((lc + core) * D));
  state.fifoLength += static_cast<int>(core);
  // Covers the first chunk, when no FIFO probabilities exist yet. After the append, fifoPreds
  // holds one row for each of the fifoLength embeddings.
  if (!state.fifoPreds) state.fifoPreds.emplace();
  state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());

  if (state.fifoLength > m_config.fifoLen) {
    // Removes a whole batch rather than just the excess, so the cache changes less often. With a
    // FIFO of 40 and a period of 31, a FIFO of 42 rows gives up max(31, 2) = 31 and keeps 11.
    const int popOut =
        std::min(state.fifoLength, std::max(m_config.spkcacheUpdatePeriod, state.fifoLength - m_config.fifoLen));
    const auto pop = static_cast<std::size_t>(popOut);
    // Silent frames refine the running mean that fills empty cache slots.
    for (std::size_t i = 0; i < pop; ++i) {
      float sum = 0;
      for (std::size_t s = 0; s < S; ++s) sum += (*state.fifoPreds)[i * S + s];
      // A frame is silent when its speaker probabilities add up to less than the threshold. The
      // negated test also skips a NaN sum, which would otherwise spoil the mean for good.
      if (!(sum < m_config.silenceThreshold)) continue;
      const auto n = static_cast<float>(state.silenceFrameCount);
      for (std::size_t d = 0; d < D; ++d)
        state.meanSilenceEmbedding[d] = (state.meanSilenceEmbedding[d] * n + state.fifo[i * D + d]) / (n + 1);
      ++state.silenceFrameCount;
    }
    // Copied before the erase below, because the cache needs these rows afterwards.
    std::vector<float> poppedPreds(state.fifoPreds->begin(),
                                   state.fifoPreds->begin() + static_cast<std::ptrdiff_t>(pop * S));
    state.spkcache.insert(state.spkcache.end(), state.fifo.begin(),
                          state.fifo.begin() + static_cast<std::ptrdiff_t>(pop * D));
    state.fifo.erase(state.fifo.begin(), state.fifo.begin() + static_cast<std::ptrdiff_t>(pop * D));
    state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + static_cast<std::ptrdiff_t>(pop * S));
    state.fifoLength -= popOut;
    state.spkcacheLength += popOut;
    // Stored cache probabilities exist only once the cache has overflowed; from then on they must
    // grow with the embeddings.
    if (state.spkcachePreds)
      state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
    if (state.spkcacheLength > m_config.spkcacheLen) {
      if (!state.spkcachePreds) {
        // The first overflow: the cache's own rows are scored by the model's current view of them.
        std::vector<float> p(preds.begin(), preds.begin() + static_cast<std::ptrdiff_t>(Lc * S));
        // Rows must match the cache order, old rows first. With a limit of 188 and batches of 31,
        // the first overflow joins 186 rows from preds to 31 popped ones, giving 217.
        p.insert(p.end(), poppedPreds.begin(), poppedPreds.end());
        state.spkcachePreds = std::move(p);
      }
      compress(state);
    }
  }
  return result;
}

// Scores every cache row for every speaker, keeps the best K pairs of speaker and row, and
// rebuilds the cache grouped by speaker and in time order within each group. Needs spkcachePreds
// to hold one row per cache row. A row where two speakers talk can be kept twice.
void SortformerStateUpdater::compress(SortformerStreamingState& state) const {
  const SortformerConfig& c = m_config;
  const int S = c.numSpeakers, D = c.preEncoderDims, n = state.spkcacheLength, K = c.spkcacheLen;
  const int sil = std::max(c.spkcacheSilFramesPerSpk, 0);
  const std::vector<float>& P = *state.spkcachePreds;
  // For a cache of 188, 4 speakers and 3 silence rows this is 47 - 3 = 44, which makes strong 33,
  // weak 66 and minPos 22 at the default rates.
  const int perSpeaker = K / S - c.spkcacheSilFramesPerSpk;
  const int strong = static_cast<int>(c.strongBoostRate * static_cast<float>(perSpeaker));
  const int weak = static_cast<int>(c.weakBoostRate * static_cast<float>(perSpeaker));
  const int minPos = static_cast<int>(c.minPosScoresRate * static_cast<float>(perSpeaker));
  const float t = c.predScoreThreshold;
  const float ln2 = std::log(2.0f);
  const float negInf = -std::numeric_limits<float>::infinity();
  // Each speaker gets sil extra columns after the real rows. They keep the initial score of
  // infinity, so they are picked first and become silence rows in the new cache.
  const int N = n + sil;

  // scores[s * N + f], speaker-major as the selection numbers them.
  std::vector<float> scores(static_cast<std::size_t>(S) * N, std::numeric_limits<float>::infinity());
  for (int f = 0; f < n; ++f) {
    // The sum holds ln(1 - p) of every speaker, and the speaker's own term cancels below, leaving
    // ln(2 * p * product of the others' 1 - p). A lone speaker at 0.9 scores ln 1.8 = 0.59; two at
    // 0.8 score ln(2 * 0.8 * 0.25) = -0.92, so overlap ranks low. Clamping with t keeps the
    // logarithms finite.
    float common = ln2;
    for (int s = 0; s < S; ++s)
      common += std::log1p(-std::clamp(P[static_cast<std::size_t>(f * S + s)], 0.0f, 1.0f - t));
    for (int s = 0; s < S; ++s) {
      const float p = P[static_cast<std::size_t>(f * S + s)];
      scores[static_cast<std::size_t>(s * N + f)] =
          std::log(std::max(p, t)) - std::log1p(-std::clamp(p, 0.0f, 1.0f - t)) + common;
    }
  }
  for (int s = 0; s < S; ++s) {
    // Counted in full before any score is struck out. Overlapped rows are dropped only for a
    // speaker with enough clear ones, so a speaker heard mostly in overlap still keeps some.
    int positive = 0;
    for (int f = 0; f < n; ++f)
      if (P[static_cast<std::size_t>(f * S + s)] > 0.5f && scores[static_cast<std::size_t>(s * N + f)] > 0) ++positive;
    for (int f = 0; f < n; ++f) {
      float& score = scores[static_cast<std::size_t>(s * N + f)];
      if (!(P[static_cast<std::size_t>(f * S + s)] > 0.5f)) score = negInf;
      else if (score <= 0 && positive >= minPos) score = negInf;
    }
  }
  // Rows from K onwards are the most recent arrivals; the small bonus lets them compete with rows
  // that survived earlier rounds. Rows already at minus infinity stay there.
  for (int s = 0; s < S; ++s)
    for (int f = K; f < n; ++f) scores[static_cast<std::size_t>(s * N + f)] += c.scoresBoostLatest;
  // The `count` best finite frames of each speaker gain `gain`; ties keep the earlier frame.
  auto boost = [&](int count, float gain) {
    std::vector<int> order;
    for (int s = 0; s < S; ++s) {
      order.clear();
      for (int f = 0; f < n; ++f)
        if (scores[static_cast<std::size_t>(s * N + f)] != negInf) order.push_back(f);
      const auto take = static_cast<std::size_t>(std::min<int>(count, static_cast<int>(order.size())));
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(),
                        [&](int a, int b) {
                          const float sa = scores[static_cast<std::size_t>(s * N + a)],
                                      sb = scores[static_cast<std::size_t>(s * N + b)];
                          return sa != sb ? sa > sb : a < b;
                        });
      for (std::size_t i = 0; i < take; ++i) scores[static_cast<std::size_t>(s * N + order[i])] += gain;
    }
  };
  // The two boosts add up: a speaker's best rows gain 2 ln 2 here and normally ln 2 again from the
  // wider second pass. This lifts the best rows of a rarely heard speaker above the ordinary rows
  // of a dominant one.
  if (S >= 1 && strong >= 1) boost(strong, 2 * ln2);
  if (weak > 0) boost(weak, ln2);

  std::vector<int> flat(scores.size());
  std::iota(flat.begin(), flat.end(), 0);
  const auto keep = std::min<std::size_t>(static_cast<std::size_t>(K), flat.size());
  std::partial_sort(flat.begin(), flat.begin() + static_cast<std::ptrdiff_t>(keep), flat.end(), [&](int a, int b) {
    const float sa = scores[static_cast<std::size_t>(a)], sb = scores[static_cast<std::size_t>(b)];
    return sa != sb ? sa > sb : a < b;
  });
  // Unfilled places hold maxIndex, which sorts after every real slot as long as S * N stays below
  // it; 4 * (219 + 3) = 888 is far under 99999.
  std::vector<int> slots(static_cast<std::size_t>(K), c.maxIndex);
  for (std::size_t i = 0; i < keep; ++i)
    if (scores[static_cast<std::size_t>(flat[i])] != negInf) slots[i] = flat[i];
  // Slot numbers are speaker * N + row, so sorting them restores speaker groups and time order.
  std::sort(slots.begin(), slots.end());

  // New buffers are needed because rows are still read from the old cache and from P while these
  // fill.
  std::vector<float> embeddings(static_cast<std::size_t>(K) * D), probs(static_cast<std::size_t>(K) * S, 0.0f);
  for (int k = 0; k < K; ++k) {
    const int slot = slots[static_cast<std::size_t>(k)];
    const int frame = slot == c.maxIndex ? n : slot % N;
    float* e = embeddings.data() + static_cast<std::size_t>(k) * D;
    // Covers both placeholder columns and unfilled places. They get the mean silence embedding and
    // keep zero probability for every speaker.
    if (frame >= n) {
      std::copy(state.meanSilenceEmbedding.begin(), state.meanSilenceEmbedding.end(), e);
      continue;
    }
    std::copy_n(state.spkcache.begin() + static_cast<std::ptrdiff_t>(frame) * D, D, e);
    std::copy_n(P.begin() + static_cast<std::ptrdiff_t>(frame) * S, S,
                probs.begin() + static_cast<std::ptrdiff_t>(k) * S);
  }
  state.spkcache = std::move(embeddings);
  // The cache is exactly K rows long after every compression, even when fewer real rows qualified.
  state.spkcacheLength = K;
  state.spkcachePreds = std::move(probs);
}

}  // namespace sonvexa::diarizer
