/*
 * Holds the Nemotron 3 presets and turns the output of one model run into result frames and
 * updated stream memory. A configuration fixes the sizes, Nemotron3StreamingState allocates its
 * buffers from it, and update() refuses a state whose sizes differ. The model's rows are read in
 * the order cache, FIFO, chunk: the chunk's core rows join the FIFO, and rows popped from its
 * front move to the speaker cache. When they no longer fit there, compress() picks the rows that
 * stay. Chunks of one stream must come in audio order, because the row offsets depend on the
 * lengths left by the call before.
 */
#include "speech/diarizer/nemotron3_config.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace sonvexa::diarizer {

namespace {

// Fills in what these presets share: no left context, a 264-row speaker cache and an unsplit
// graph. For low() this gives 9 + 0 + 4 = 13 encoder frames per chunk, which is 104 mel frames and
// a latency of 13 * 8 * 0.01 = 1.04 s.
Nemotron3Config streaming(int chunkLen, int right, int fifo, int period, const char* file) {
  return Nemotron3Config(chunkLen, 0, right, fifo, 264, period, file, false);
}

}  // namespace

// Like its siblings below, this builds its configuration on first use and returns one shared
// constant, so a caller that needs another value must change a copy.
const Nemotron3Config& Nemotron3Config::offline() {
  static const Nemotron3Config c = streaming(340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc");
  return c;
}
const Nemotron3Config& Nemotron3Config::low() {
  static const Nemotron3Config c = streaming(9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc");
  return c;
}
const Nemotron3Config& Nemotron3Config::veryLow() {
  static const Nemotron3Config c = streaming(6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc");
  return c;
}
const Nemotron3Config& Nemotron3Config::ultraLow() {
  static const Nemotron3Config c = streaming(3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc");
  return c;
}
// Same chunk as low(), but the short FIFO cuts the packed length from 264 + 264 + 13 = 541 rows to
// 264 + 40 + 13 = 317.
const Nemotron3Config& Nemotron3Config::fast() {
  static const Nemotron3Config c = streaming(9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc");
  return c;
}
const Nemotron3Config& Nemotron3Config::efficient() {
  static const Nemotron3Config c = streaming(48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc");
  return c;
}
const Nemotron3Config& Nemotron3Config::fast24() {
  static const Nemotron3Config c = streaming(24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc");
  return c;
}
const Nemotron3Config& Nemotron3Config::fast32() {
  static const Nemotron3Config c = streaming(32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc");
  return c;
}
const Nemotron3Config& Nemotron3Config::fast128() {
  static const Nemotron3Config c = streaming(128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc");
  return c;
}

// Names must match exactly. A name ending in "-int8" is resolved by a second call without the
// suffix, so the ending works for both tables below; if the shorter name is unknown, the full one
// runs through the tables as well and ends as nullopt.
std::optional<Nemotron3Config> Nemotron3Config::preset(const std::string& name) {
  const std::string suffix = "-int8";
  if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    if (auto base = preset(name.substr(0, name.size() - suffix.size()))) {
      // The optional holds a copy, so the new name does not reach the shared preset.
      // "Nemotron3Diarizer_fast.mlmodelc" becomes "Nemotron3Diarizer_fast_int8.mlmodelc".
      std::string& file = base->modelFileName;
      const std::string ext = ".mlmodelc", replacement = "_int8.mlmodelc";
      // The search goes on behind the inserted text: the replacement itself ends in the searched
      // extension and would otherwise be found again without end.
      for (std::size_t at = file.find(ext); at != std::string::npos; at = file.find(ext, at + replacement.size()))
        file.replace(at, ext.size(), replacement);
      return base;
    }
  }
  const std::pair<const char*, const Nemotron3Config& (*)()> presets[] = {
      {"offline", &offline}, {"low", &low},       {"verylow", &veryLow}, {"ultra", &ultraLow},     {"fast", &fast},
      {"fast24", &fast24},   {"fast32", &fast32}, {"fast128", &fast128}, {"efficient", &efficient}};
  for (const auto& [key, make] : presets)
    if (name == key) return make();
  const std::pair<const char*, std::pair<int, const char*>> split[] = {
      {"fast32-split", {32, "Nemotron3Diarizer_s32_split.mlmodelc"}},
      {"fast32-split-w8a8", {32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc"}},
      {"c128-split", {128, "Nemotron3Diarizer_c128_split.mlmodelc"}},
      {"c128-split-w8a8", {128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc"}},
      {"c192-split", {192, "Nemotron3Diarizer_c192_split.mlmodelc"}},
      {"c256-split", {256, "Nemotron3Diarizer_c256_split.mlmodelc"}}};
  for (const auto& [key, value] : split)
    if (name == key) return Nemotron3Config(value.first, 0, 4, 40, 264, 40, value.second, true);
  return std::nullopt;
}

// The lengths, not the vector sizes, tell how many leading rows are in use. With the default
// dimensions the cache takes 264 * 512 = 135168 floats and its predictions 264 * 8 = 2112.
Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& c)
    : spkcache(static_cast<std::size_t>(c.spkcacheLen) * c.preEncoderDims, 0.0f),
      spkcachePreds(static_cast<std::size_t>(c.spkcacheLen) * c.numSpeakers, 0.0f),
      fifo(static_cast<std::size_t>(c.fifoLen) * c.preEncoderDims, 0.0f),
      fifoPreds(static_cast<std::size_t>(c.fifoLen) * c.numSpeakers, 0.0f) {}

Error nemotron3Error(Nemotron3Error e, const std::string& message) {
  switch (e) {
    case Nemotron3Error::modelLoadFailed:
      return Error::of(e, "Failed to load Nemotron 3 diarization model: " + message, message);
    case Nemotron3Error::inferenceFailed:
      return Error::of(e, "Nemotron 3 diarization inference failed: " + message, message);
    case Nemotron3Error::invalidState: return Error::of(e, "Invalid Nemotron 3 diarization state: " + message, message);
  }
  // Reached if e holds a value outside the enumerators; the message then goes out without a
  // prefix.
  return Error::of(e, message);
}

}  // namespace sonvexa::diarizer

namespace sonvexa::diarizer {

// lc and rc count encoder frames, not mel frames. The result covers the core between the two
// contexts, with upsampleFactor rows for one encoder frame.
Result<Nemotron3ChunkResult> Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                           const std::vector<float>& embs, int chunkEncLength,
                                                           const std::vector<float>& preds,
                                                           const std::vector<float>& hires, int lc, int rc) const {
  const Nemotron3Config& c = m_config;
  const std::size_t S = static_cast<std::size_t>(c.numSpeakers), D = static_cast<std::size_t>(c.preEncoderDims);
  const std::size_t U = static_cast<std::size_t>(c.upsampleFactor);
  const auto C = static_cast<std::size_t>(c.spkcacheLen), F = static_cast<std::size_t>(c.fifoLen);
  // The signs are tested before the casts, since a negative length would become a huge size_t. The
  // row copies further down rely on these bounds.
  if (state.spkcache.size() != C * D || state.spkcachePreds.size() != C * S || state.fifo.size() != F * D ||
      state.fifoPreds.size() != F * S || m_silence.size() != D || state.spkcacheLength < 0 || state.fifoLength < 0 ||
      static_cast<std::size_t>(state.spkcacheLength) > C || static_cast<std::size_t>(state.fifoLength) > F)
    return fail(nemotron3Error(Nemotron3Error::invalidState, "the streaming state does not fit the configuration"));
  if (lc < 0 || rc < 0 || lc + rc > c.chunkEncFrames())
    return fail(nemotron3Error(Nemotron3Error::invalidState, "chunk context out of range"));
  const std::size_t Lc = static_cast<std::size_t>(state.spkcacheLength),
                    Lf = static_cast<std::size_t>(state.fifoLength);
  const auto l = static_cast<std::size_t>(lc);
  // Takes the frames after the left context, capped so that the right context stays out. For
  // fast(), a full chunk of 13 with rc = 4 gives min(13, 9) = 9; a last chunk of 5 with rc = 0
  // gives min(5, 13) = 5.
  const auto core = static_cast<std::size_t>(std::min(std::max(chunkEncLength - lc, 0), c.chunkEncFrames() - lc - rc));
  const std::size_t rowsNeeded = Lc + Lf + l + core;
  if (preds.size() < rowsNeeded * S || hires.size() < rowsNeeded * U * S || embs.size() < (l + core) * D)
    return fail(nemotron3Error(Nemotron3Error::invalidState, "model outputs are shorter than the chunk needs"));

  Nemotron3ChunkResult result;
  result.numSpeakers = c.numSpeakers;
  result.frameCount = static_cast<int>(U * core);
  result.probabilities.assign(hires.begin() + static_cast<std::ptrdiff_t>(U * (Lc + Lf + l) * S),
                              hires.begin() + static_cast<std::ptrdiff_t>(U * rowsNeeded * S));

  const std::size_t K = Lf + core;
  // Nothing leaves while the FIFO can hold the new frames. Past that, at least the update period
  // is popped, and more if the rest would not fit: with F = 40 and period 40, K = 45 pops 40 and
  // keeps 5, while K = 128 pops 88 and keeps 40.
  std::size_t pop = K <= F ? 0 : std::min(std::max(static_cast<std::size_t>(c.spkcacheUpdatePeriod), K - F), K);
  // A chunk without core frames empties the FIFO into the cache.
  if (core == 0) pop = Lf;
  // The old FIFO rows are copied out here because the buffer is cleared and refilled below.
  std::vector<float> extEmb(state.fifo.begin(), state.fifo.begin() + static_cast<std::ptrdiff_t>(Lf * D));
  extEmb.insert(extEmb.end(), embs.begin() + static_cast<std::ptrdiff_t>(l * D),
                embs.begin() + static_cast<std::ptrdiff_t>((l + core) * D));
  // The FIFO rows take their predictions from this run rather than from state.fifoPreds, so
  // waiting frames carry the newest estimate. The left context rows between FIFO and core are left
  // out.
  std::vector<float> extPred(preds.begin() + static_cast<std::ptrdiff_t>(Lc * S),
                             preds.begin() + static_cast<std::ptrdiff_t>((Lc + Lf) * S));
  extPred.insert(extPred.end(), preds.begin() + static_cast<std::ptrdiff_t>((Lc + Lf + l) * S),
                 preds.begin() + static_cast<std::ptrdiff_t>(rowsNeeded * S));
  std::fill(state.fifo.begin(), state.fifo.end(), 0.0f);
  std::fill(state.fifoPreds.begin(), state.fifoPreds.end(), 0.0f);
  std::copy(extEmb.begin() + static_cast<std::ptrdiff_t>(pop * D), extEmb.end(), state.fifo.begin());
  std::copy(extPred.begin() + static_cast<std::ptrdiff_t>(pop * S), extPred.end(), state.fifoPreds.begin());
  state.fifoLength = static_cast<int>(K - pop);

  // Plain appending goes on while the cache has room. With fast(), six pops of 40 fill 240 rows; a
  // seventh would make 280 > 264 and leads to compression. Afterwards the cache counts as full, so
  // each later pop compresses again.
  const std::size_t W = Lc + pop;
  if (pop >= 1 && W <= C) {
    std::copy_n(extEmb.begin(), pop * D, state.spkcache.begin() + static_cast<std::ptrdiff_t>(Lc * D));
    std::copy_n(extPred.begin(), pop * S, state.spkcachePreds.begin() + static_cast<std::ptrdiff_t>(Lc * S));
    state.spkcacheLength = static_cast<int>(W);
  } else if (W > C) {
    // Candidates are ordered as cache rows, then popped rows. compress() depends on this, as it
    // treats the rows from index C on as the latest.
    std::vector<float> candEmb(state.spkcache.begin(), state.spkcache.begin() + static_cast<std::ptrdiff_t>(Lc * D));
    candEmb.insert(candEmb.end(), extEmb.begin(), extEmb.begin() + static_cast<std::ptrdiff_t>(pop * D));
    // Until the first compression the model's view of the cache rows is the only one there is.
    const std::vector<float>& cachePreds = state.spkcacheCompressed ? state.spkcachePreds : preds;
    std::vector<float> candPred(cachePreds.begin(), cachePreds.begin() + static_cast<std::ptrdiff_t>(Lc * S));
    candPred.insert(candPred.end(), extPred.begin(), extPred.begin() + static_cast<std::ptrdiff_t>(pop * S));
    compress(candEmb, candPred, static_cast<int>(W), state);
  }
  return result;
}

// Scores each pair of speaker and row, keeps the C best pairs and rewrites the cache from them. E
// and P must not alias the state's buffers, which are overwritten row by row at the end; update()
// passes copies.
void Nemotron3StateUpdater::compress(const std::vector<float>& E, const std::vector<float>& P, int W,
                                     Nemotron3StreamingState& state) const {
  const Nemotron3Config& c = m_config;
  const int S = c.numSpeakers, D = c.preEncoderDims, C = c.spkcacheLen, sil = std::max(c.spkcacheSilFramesPerSpk, 0);
  // With 264 cache rows, 8 speakers and one silence row each, q = 33 - 1 = 32, which makes strong
  // 24, weak 48 and minPos 16.
  const float q = static_cast<float>(C / S - c.spkcacheSilFramesPerSpk);
  const int strong = static_cast<int>(q * c.strongBoostRate), weak = static_cast<int>(q * c.weakBoostRate);
  const int minPos = static_cast<int>(q * c.minPosScoresRate);
  const float t = c.predScoreThreshold, ln2 = 0.6931472f, negInf = -std::numeric_limits<float>::infinity();
  const int T = W + sil;
  auto p = [&](int r, int k) { return P[static_cast<std::size_t>(r * S + k)]; };
  // Starting at infinity makes the sil extra rows of each speaker, which no loop below scores, win
  // their slots in the selection. They are the reserved silence rows.
  std::vector<float> score(static_cast<std::size_t>(S) * T, std::numeric_limits<float>::infinity());
  auto at = [&](int k, int r) -> float& { return score[static_cast<std::size_t>(k * T + r)]; };
  // Up to the floor t, the score is ln 2 + log p(k) + the sum of log(1 - p(j)) over the other
  // speakers. A speaker alone at 0.9 gets 0.693 - 0.105 = 0.588; with a second one at 0.9 it drops
  // by 1.386 to about -0.80. Positive scores thus mark clear single-speaker rows.
  for (int r = 0; r < W; ++r) {
    float common = ln2;
    for (int j = 0; j < S; ++j) common += std::log(std::max(1 - p(r, j), t));
    for (int k = 0; k < S; ++k) at(k, r) = std::log(std::max(p(r, k), t)) - std::log(std::max(1 - p(r, k), t)) + common;
  }
  // The count is finished before a score is changed. Rows at or below 0.5 drop out; rows with a
  // score of zero or less, such as overlaps, drop out only when the speaker has at least minPos
  // better ones, so a rarely heard speaker keeps them.
  for (int k = 0; k < S; ++k) {
    int count = 0;
    for (int r = 0; r < W; ++r)
      if (p(r, k) > 0.5f && at(k, r) > 0) ++count;
    for (int r = 0; r < W; ++r) {
      if (!(p(r, k) > 0.5f)) at(k, r) = negInf;
      else if (at(k, r) <= 0 && count >= minPos) at(k, r) = negInf;
    }
  }
  if (c.scoresBoostLatest > 0)
    for (int k = 0; k < S; ++k)
      for (int r = C; r < W; ++r)
        if (at(k, r) != negInf) at(k, r) += c.scoresBoostLatest;
  // Raises the best rows of each speaker so that one who talks much cannot take the whole cache.
  // Equal scores go to the earlier row, which keeps the choice repeatable.
  auto boost = [&](int quota, float gain) {
    if (quota < 1) return;
    std::vector<int> rows;
    for (int k = 0; k < S; ++k) {
      rows.clear();
      for (int r = 0; r < W; ++r)
        if (at(k, r) != negInf) rows.push_back(r);
      const auto take = static_cast<std::size_t>(std::min<int>(quota, static_cast<int>(rows.size())));
      std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(take), rows.end(),
                        [&](int a, int b) { return at(k, a) != at(k, b) ? at(k, a) > at(k, b) : a < b; });
      for (std::size_t i = 0; i < take; ++i) at(k, rows[i]) += gain;
    }
  };
  boost(strong, 2 * ln2);
  // This ranks scores that already hold the strong boost, so a speaker's top 24 rows gain 3 * ln 2
  // in total and the next 24 gain ln 2.
  boost(weak, ln2);
  std::vector<int> pairs(score.size());
  std::iota(pairs.begin(), pairs.end(), 0);
  const auto keep = std::min(pairs.size(), static_cast<std::size_t>(C));
  // An index is k * T + r, so one row can be kept for two speakers and then fills two cache slots.
  std::partial_sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(keep), pairs.end(), [&](int a, int b) {
    const float sa = score[static_cast<std::size_t>(a)], sb = score[static_cast<std::size_t>(b)];
    return sa != sb ? sa > sb : a < b;
  });
  // Unfilled slots hold maxIndex, which must lie above the largest pair index for the sort to put
  // them last. For W = 280 that index is 8 * 281 - 1 = 2247.
  std::vector<int> slots(static_cast<std::size_t>(C), c.maxIndex);
  for (std::size_t i = 0; i < keep; ++i)
    if (score[static_cast<std::size_t>(pairs[i])] != negInf) slots[i] = pairs[i];
  // Ascending order groups the cache by speaker, in row order within a speaker and with the
  // silence rows closing each group.
  std::sort(slots.begin(), slots.end());
  for (int i = 0; i < C; ++i) {
    const int slot = slots[static_cast<std::size_t>(i)];
    // With T = 281, slot 567 is speaker 2, row 5. Reserved and unfilled slots both end up at r >=
    // W and receive the silence embedding with zero predictions.
    const int r = slot == c.maxIndex ? W : slot % T;
    float* e = state.spkcache.data() + static_cast<std::size_t>(i) * D;
    float* pr = state.spkcachePreds.data() + static_cast<std::size_t>(i) * S;
    if (r >= W) {
      std::copy(m_silence.begin(), m_silence.end(), e);
      std::fill(pr, pr + S, 0.0f);
    } else {
      std::copy_n(E.begin() + static_cast<std::ptrdiff_t>(r) * D, D, e);
      std::copy_n(P.begin() + static_cast<std::ptrdiff_t>(r) * S, S, pr);
    }
  }
  // Silence rows count as cache rows too, so the length is the full capacity.
  state.spkcacheLength = C;
  // From now on the cache rows keep the predictions stored with them, and update() stops taking
  // them from the model's output.
  state.spkcacheCompressed = true;
}

}  // namespace sonvexa::diarizer
