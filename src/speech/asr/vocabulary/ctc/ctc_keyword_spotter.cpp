/*
 * Spots vocabulary terms in audio by running a mel spectrogram model and a CTC encoder, then
 * aligning the tokens of the terms against the resulting log probabilities. Audio that fits one
 * model window is computed directly; longer audio goes through overlapping windows whose frames
 * are blended. The matrix is returned with the detections, so callers can search it again with
 * another vocabulary or align tokens in a chosen window without running the models. Frame
 * positions become seconds through the frame duration that accompanies the matrix.
 */
#include "speech/asr/vocabulary/ctc/ctc_keyword_spotter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/asr/asr_types.h"
#include "speech/asr/vocabulary/internal/unicode_text.h"
#include "speech/foundation/ml/float16.h"

namespace sonvexa::vocabulary {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

Unexpected processingFailed(const std::string& message) {
  return asr::failAsr(asr::AsrError::ProcessingFailed, message);
}

}  // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : m_logger("CtcKeywordSpotter"), m_models(std::move(models)), m_blankId(blankId) {}

// Normalises each row so that its probabilities sum to 1, after dividing by the temperature, which
// must not be 0. Two equal scores both become -0.693.
LogProbMatrix CtcKeywordSpotter::applyLogSoftmax(LogProbMatrix rows, std::int64_t blankId, float temperature,
                                                 float blankBias) {
  for (auto& row : rows) {
    if (row.empty()) continue;
    if (temperature != 1.0f) {
      for (float& x : row) x /= temperature;
    }
    // Subtracting the maximum keeps exp from overflowing and makes the largest term 1, so the sum
    // cannot vanish.
    const float m = *std::max_element(row.begin(), row.end());
    float sum = 0;
    for (float x : row) sum += std::exp(x - m);
    const float logSum = std::log(sum);
    for (float& x : row) x = x - m - logSum;
    // Applied after normalisation, so a positive bias lowers the blank without raising the other
    // tokens; the row then no longer sums to 1.
    if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<std::int64_t>(row.size())) {
      row[static_cast<std::size_t>(blankId)] -= blankBias;
    }
  }
  return rows;
}

// Averages probabilities, not logarithms: 0.8 and 0.2 give 0.5, stored as -0.693. Entries of a
// beyond the length of b are kept as they are.
std::vector<float> CtcKeywordSpotter::averageFrames(const std::vector<float>& a, const std::vector<float>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::vector<float> out = a;
  static const float ln2 = static_cast<float>(std::log(2.0));
  for (std::size_t i = 0; i < n; ++i) {
    const float m = std::max(a[i], b[i]);
    // When both values are minus infinity, the subtraction would give NaN, so that case is
    // answered directly.
    out[i] = m == kNegInf ? kNegInf : m + std::log(std::exp(a[i] - m) + std::exp(b[i] - m)) - ln2;
  }
  return out;
}

// Handles one model window. Samples past maxModelSamples are ignored, which is why longer audio
// has to come through computeLogProbsChunked.
Result<CtcKeywordSpotter::CtcLogProbResult> CtcKeywordSpotter::computeLogProbs(
    const std::vector<float>& samples) const {
  const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), maxModelSamples);
  // The model's own description decides the rank and element type of the audio input. Without one,
  // a flat Float32 array is used.
  const FeatureDescription* audioDesc = m_models.melSpectrogram->description().function()
                                            ? m_models.melSpectrogram->description().function()->input("audio")
                                            : nullptr;
  const bool twoDims = audioDesc && audioDesc->shape.size() == 2;
  const DataType audioType =
      audioDesc && audioDesc->dataType == DataType::Float16 ? DataType::Float16 : DataType::Float32;
  auto audio = MultiArray::make(twoDims ? Shape{1, maxModelSamples} : Shape{maxModelSamples}, audioType);
  if (!audio) return fail(audio.error());
  // The model input has a fixed length, so short audio is followed by silence; audio_length
  // carries the real sample count.
  audio->fill(0.0);
  if (audioType == DataType::Float32) {
    std::copy(samples.begin(), samples.begin() + n, audio->dataAs<float>());
  } else {
    // Float16 storage cannot take a plain copy of floats, so setValue converts the samples one at
    // a time.
    for (std::int64_t i = 0; i < n; ++i) audio->setValue(i, samples[static_cast<std::size_t>(i)]);
  }
  auto audioLength = MultiArray::make({1}, DataType::Int32);
  if (!audioLength) return fail(audioLength.error());
  audioLength->setValue(0, static_cast<double>(n));

  DictionaryFeatureProvider melInputs;
  melInputs.set("audio", std::move(audio).value());
  melInputs.set("audio_length", std::move(audioLength).value());
  auto melOut = m_models.melSpectrogram->predict(melInputs);
  if (!melOut) return fail(melOut.error());
  const MultiArray* mel = melOut->multiArray("melspectrogram_features");
  if (!mel) return processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

  std::optional<std::int64_t> melLength;
  if (const MultiArray* ml = melOut->multiArray("mel_length"); ml && ml->count() > 0) {
    melLength = static_cast<std::int64_t>(ml->value(0));
  } else if (!mel->shape().empty()) {
    melLength = mel->shape().back();
  }
  // For a rank 4 spectrogram the third dimension takes precedence, even over a length the model
  // reported.
  if (mel->rank() == 4) melLength = mel->shape()[2];
  if (!melLength) melLength = mel->shape().empty() ? 0 : mel->shape().back();
  if (*melLength < 1) return processingFailed("Invalid mel_length for CTC encoder input");

  DictionaryFeatureProvider encInputs;
  encInputs.set("melspectrogram_features", *mel);
  auto melLen = MultiArray::make({1}, DataType::Int32);
  if (!melLen) return fail(melLen.error());
  melLen->setValue(0, static_cast<double>(*melLength));
  encInputs.set("mel_length", std::move(melLen).value());
  const auto* encFn = m_models.encoder->description().function();
  // Supplied only when the encoder declares this input.
  if (encFn && encFn->input("input_1")) {
    if (auto one = MultiArray::make({1, 1, 1, 1}, DataType::Float16)) {
      one->setValue(0, 1.0);
      encInputs.set("input_1", std::move(one).value());
    }
  }
  auto encOut = m_models.encoder->predict(encInputs);
  if (!encOut) return fail(encOut.error());
  // The raw head is preferred. Either output passes through applyLogSoftmax below, which at
  // temperature 1 leaves rows that are already normalised unchanged.
  const MultiArray* logits = encOut->multiArray("ctc_head_raw_output");
  if (!logits) logits = encOut->multiArray("ctc_head_output");
  if (!logits) {
    return processingFailed(
        "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
  }
  const Shape& shape = logits->shape();
  std::int64_t T = 0, V = 0;
  bool framesFirst = true;
  // Rank 3 is read as [1, T, V] and rank 4 as [1, V, 1, T], so the time and token axes swap
  // places.
  if (shape.size() == 3) {
    T = shape[1];
    V = shape[2];
  } else if (shape.size() == 4) {
    V = shape[1];
    T = shape[3];
    framesFirst = false;
  } else {
    return processingFailed("Unexpected CTC output rank: " + describeShape(shape));
  }
  LogProbMatrix rows;
  if (T >= 1 && V >= 1) {
    rows.assign(static_cast<std::size_t>(T), std::vector<float>(static_cast<std::size_t>(V)));
    for (std::int64_t t = 0; t < T; ++t) {
      for (std::int64_t v = 0; v < V; ++v) {
        // With T = 10 and V = 5, frame 2 and token 3 lie at 2 * 5 + 3 = 13 in the first layout and
        // at 3 * 10 + 2 = 32 in the second.
        const std::int64_t linear = framesFirst ? t * V + v : v * T + t;
        rows[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)] = static_cast<float>(logits->value(linear));
      }
    }
    rows = applyLogSoftmax(std::move(rows), m_blankId, m_temperature, m_blankBias);
  }
  // Frames that cover only padding are dropped, so keywords cannot match there. A window filled to
  // one quarter keeps 25 of 100 frames; rounding up and the clamp keep at least one.
  if (n < maxModelSamples && !rows.empty()) {
    const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(T);
    auto valid = static_cast<std::int64_t>(std::ceil(static_cast<double>(n) / samplesPerFrame));
    valid = std::clamp<std::int64_t>(valid, 1, T);
    rows.resize(static_cast<std::size_t>(valid));
  }
  CtcLogProbResult r;
  r.totalFrames = static_cast<std::int64_t>(rows.size());
  // Uses the real sample count and the frames that were kept, so that frame numbers map back to
  // seconds in the original audio.
  r.frameDuration = rows.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(rows.size()) / sampleRate;
  r.audioSamplesUsed = n;
  r.logProbs = std::move(rows);
  return r;
}

// Joins the windows into one matrix, as if the audio had been computed in a single run. An error
// in one window fails the whole call.
Result<CtcKeywordSpotter::CtcLogProbResult> CtcKeywordSpotter::computeLogProbsChunked(
    const std::vector<float>& samples) const {
  const auto N = static_cast<std::int64_t>(samples.size());
  // The overlap has to be smaller than the window, or start would not advance and the loop would
  // not end.
  const std::int64_t stride = maxModelSamples - chunkOverlapSamples;
  std::vector<CtcLogProbResult> chunks;
  for (std::int64_t start = 0;; start += stride) {
    const std::int64_t end = std::min(start + maxModelSamples, N);
    std::vector<float> part(samples.begin() + start, samples.begin() + end);
    auto r = computeLogProbs(part);
    if (!r) return fail(r.error());
    chunks.push_back(std::move(r).value());
    // Stopping once a window reaches the end means a further window always holds more than the
    // overlap, never just a repeat of it.
    if (start + maxModelSamples >= N) break;
  }
  CtcLogProbResult out;
  // The first window sets the time scale for the joined matrix. Without a positive duration the
  // overlap cannot be converted to frames, so the result stays empty.
  if (chunks.empty() || !(chunks.front().frameDuration > 0)) return out;
  const double fd = chunks.front().frameDuration;
  const auto overlapFrames = static_cast<std::size_t>(static_cast<double>(chunkOverlapSamples) / sampleRate / fd);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    auto& frames = chunks[c].logProbs;
    if (frames.empty()) continue;
    if (c == 0) {
      out.logProbs = std::move(frames);
      continue;
    }
    const std::size_t F = frames.size();
    // The overlap is limited by the frames already collected and then by those in this window,
    // which keeps both index ranges valid.
    const std::size_t k = std::min(out.logProbs.size(), overlapFrames);
    const std::size_t m = std::min(F, k);
    const std::size_t base = out.logProbs.size() - m;
    // The last m collected frames and the first m new ones cover the shared audio, so they are
    // averaged and only the rest is appended. With 100 collected frames, an overlap of 10 and 100
    // new ones, frames 90 to 99 are blended and 190 remain.
    for (std::size_t i = 0; i < m; ++i) out.logProbs[base + i] = averageFrames(out.logProbs[base + i], frames[i]);
    if (k < F) out.logProbs.insert(out.logProbs.end(), frames.begin() + static_cast<std::ptrdiff_t>(m), frames.end());
  }
  out.frameDuration = fd;
  out.totalFrames = static_cast<std::int64_t>(out.logProbs.size());
  out.audioSamplesUsed = N;
  return out;
}

// Searches for the terms one after another, so detections follow the order of the vocabulary, not
// of time. Overlapping hits are merged within a term, but different terms may claim the same
// frames. Terms that are too short or have no tokens are passed over.
std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::spot(const LogProbMatrix& logProbs,
                                                                         double frameDuration,
                                                                         const CustomVocabularyContext& vocabulary,
                                                                         std::optional<float> minScore) const {
  std::vector<KeywordDetection> out;
  const auto T = static_cast<std::int64_t>(logProbs.size());
  for (const auto& term : vocabulary.terms) {
    if (static_cast<std::int64_t>(text::characterCount(term.text())) < vocabulary.minTermLength) continue;
    const auto& ids = term.searchTokens();
    if (!ids || ids->empty()) continue;
    // Longer terms get a lower bar: each token beyond 3 relaxes a given minScore by 1, so -10
    // becomes -12 for 5 tokens. The built-in default is used without relaxation.
    const float threshold = minScore
                                ? *minScore - static_cast<float>(std::max<std::int64_t>(
                                                  0, static_cast<std::int64_t>(ids->size()) -
                                                         ContextBiasingConstants::baselineTokenCountForThreshold)) *
                                                  ContextBiasingConstants::thresholdRelaxationPerToken
                                : ContextBiasingConstants::defaultMinSpotterScore;
    for (const auto& c : CtcDPAlgorithm::findCandidates(logProbs, *ids, true, m_blankId, threshold)) {
      // The end frame is exclusive, so its product is the moment the match stops: frames 10 to 15
      // at 0.08 s span 0.8 s to 1.2 s.
      out.push_back(KeywordDetection{term, c.score, T, c.startFrame, c.endFrame,
                                     static_cast<double>(c.startFrame) * frameDuration,
                                     static_cast<double>(c.endFrame) * frameDuration});
    }
  }
  return out;
}

Result<CtcKeywordSpotter::SpotKeywordsResult> CtcKeywordSpotter::spotKeywordsWithLogProbs(
    const std::vector<float>& samples, const CustomVocabularyContext& vocabulary, std::optional<float> minScore) const {
  // No audio is a successful empty result; the models are not run.
  if (samples.empty()) return SpotKeywordsResult{};
  auto lp = static_cast<std::int64_t>(samples.size()) <= maxModelSamples ? computeLogProbs(samples)
                                                                         : computeLogProbsChunked(samples);
  if (!lp) return fail(lp.error());
  if (lp->logProbs.empty()) return SpotKeywordsResult{};
  SpotKeywordsResult r;
  // Has to run before the matrix is moved into the result below.
  r.detections = spot(lp->logProbs, lp->frameDuration, vocabulary, minScore);
  r.frameDuration = lp->frameDuration;
  r.totalFrames = lp->totalFrames;
  r.logProbs = std::move(lp->logProbs);
  return r;
}

// Repeats the search on a matrix computed earlier, without using the models, and copies the matrix
// into the result. frameDuration must belong to that matrix, because the times in seconds are
// scaled by it.
CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const LogProbMatrix& logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
  if (logProbs.empty()) return {};
  SpotKeywordsResult r;
  r.detections = spot(logProbs, frameDuration, vocabulary, minScore);
  r.logProbs = logProbs;
  r.frameDuration = frameDuration;
  r.totalFrames = static_cast<std::int64_t>(logProbs.size());
  return r;
}

// Finds the best fit of the tokens between two frames, without a threshold, so a weak match is
// returned with its low score. The window is clamped to the matrix. If it is empty or has fewer
// frames than tokens, the score is minus infinity and the span is empty.
CtcKeywordSpotter::WindowAlignment CtcKeywordSpotter::bestAlignmentInWindow(const LogProbMatrix& logProbs,
                                                                            const std::vector<std::int64_t>& tokenIds,
                                                                            std::int64_t startFrame,
                                                                            std::int64_t endFrame) const {
  const auto T = static_cast<std::int64_t>(logProbs.size());
  const std::int64_t s = std::max<std::int64_t>(0, startFrame);
  const std::int64_t e = std::min(endFrame, T);
  const auto N = static_cast<std::int64_t>(tokenIds.size());
  if (N == 0 || s >= e || e - s < N) return {kNegInf, s, s};
  const auto t = CtcDPAlgorithm::fillDPTable(logProbs, tokenIds, m_blankId, static_cast<std::size_t>(s),
                                             static_cast<std::size_t>(e - s));
  std::size_t best = static_cast<std::size_t>(N);
  for (auto r = static_cast<std::size_t>(N); r <= static_cast<std::size_t>(e - s); ++r) {
    // The strict comparison keeps the earliest row among equal scores.
    if (t.score[r][static_cast<std::size_t>(N)] > t.score[best][static_cast<std::size_t>(N)]) best = r;
  }
  const std::int64_t nw = CtcDPAlgorithm::nonWildcardCount(tokenIds);
  float score = t.score[best][static_cast<std::size_t>(N)];
  // The same averaging as in findCandidates, which keeps the two kinds of score comparable.
  if (nw > 0) score /= static_cast<float>(nw);
  // The table counts frames from the start of the window, so s is added back: with s = 50, a match
  // from 3 to 7 is returned as 53 to 57.
  return {score, s + t.start[best][static_cast<std::size_t>(N)], s + t.end[best][static_cast<std::size_t>(N)]};
}

}  // namespace sonvexa::vocabulary
