/*
 * Turns a recording and its segmentation into one embedding per window and active speaker. A
 * window's samples go through the FBANK model, the resulting features and a speaker's mask go
 * through the embedding model, and the embeddings are projected in batches by the PLDA transform.
 * The factory checks both models and fixes the input shapes and limits that the other methods rely
 * on. While the segmentation stream has nothing ready, the calling thread and helper threads
 * compute coming windows ahead into a map guarded by one mutex. Results still come out in stream
 * order, then by speaker index, because only the calling thread builds records.
 */
#include "speech/diarizer/offline/embedding_extractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

#include "speech/foundation/ml/multi_array.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/diarizer/offline/speaker_masks.h"
#include "speech/foundation/number_format.h"

namespace sonvexa::diarizer {

namespace {

// Returns the bare error rather than a Result, so the same call can end functions with different
// Result types.
Unexpected processingFailed(std::string message) {
  return fail(offlineError(OfflineDiarizationError::ProcessingFailed, std::move(message)));
}

// A shape of {1, 1, 160000} becomes "1×1×160000"; an empty shape gives an empty string.
std::string joinShape(const Shape& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) out += (i ? "×" : "") + std::to_string(s[i]);
  return out;
}

// A null return covers a model without a function description as well as a lookup that finds
// nothing, so callers need a single null test.
const FeatureDescription* describedInput(const Model& m, std::string_view name) {
  const FunctionDescription* f = m.description().function();
  return f == nullptr ? nullptr : f->input(name);
}

const FeatureDescription* describedOutput(const Model& m, std::string_view name) {
  const FunctionDescription* f = m.description().function();
  return f == nullptr ? nullptr : f->output(name);
}

using Clock = std::chrono::steady_clock;
double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The buffer bounds the text: snprintf cuts anything longer than 63 characters instead of writing
// past the end.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

// Looks at the last two dimensions and no further, taking a value of zero or less as not fixed.
// {-1, 160000} gives 160000, {589, -1} gives 589, and {7, -1, -1} gives the fallback although its
// first dimension is positive.
std::int64_t lastPositiveDimension(const Shape& shape, std::int64_t fallback) {
  if (shape.empty()) return fallback;
  if (shape.back() > 0) return shape.back();
  if (shape.size() >= 2 && shape[shape.size() - 2] > 0) return shape[shape.size() - 2];
  return fallback;
}

// Fills the open dimensions of a model's declared shape. Positive entries of base win over
// desired, and the rank stays that of base: {-1, 1, 160000} with desired {1, 1, 160000} gives {1,
// 1, 160000}. Only an empty base takes its rank from desired, with each entry raised to at least
// 1.
Shape resolvedShape(const Shape& base, const Shape& desired) {
  if (base.empty()) {
    Shape out = desired;
    for (auto& d : out) d = std::max<std::int64_t>(d, 1);
    return out;
  }
  Shape out(base.size());
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i] > 0) out[i] = base[i];
    else if (desired.empty()) out[i] = 1;
    else out[i] = i < desired.size() ? desired[i] : desired.back();
  }
  return out;
}

// Builds the extractor first and checks it afterwards, so that a refusal can be logged through its
// own logger. Input and output names are checked here once; the prediction methods then use the
// same names. On a refusal the half-configured object is dropped and only the error is returned.
Result<OfflineEmbeddingExtractor> OfflineEmbeddingExtractor::make(std::shared_ptr<const Model> fbankModel,
                                                                  std::shared_ptr<const Model> embeddingModel,
                                                                  PLDATransform plda, OfflineDiarizerConfig config) {
  OfflineEmbeddingExtractor e(std::move(fbankModel), std::move(embeddingModel), std::move(plda), std::move(config));
  auto refuse = [&](std::string message) -> Result<OfflineEmbeddingExtractor> {
    e.m_logger.error(message);
    return processingFailed(std::move(message));
  };
  // Has to come before the description lookups below, which dereference both pointers. The members
  // are tested because the parameters have been moved from.
  if (!e.m_fbankModel || !e.m_embeddingModel) return refuse("Offline embedding models are missing");
  const std::int64_t windowSamples = e.m_config.samplesPerWindow();
  const FeatureDescription* audio = describedInput(*e.m_fbankModel, "audio");
  if (audio == nullptr || audio->type != FeatureType::MultiArray)
    return refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
  // Never more than the configured window and never less than 1. A model that declares 200000
  // samples with a window of 160000 gives 160000; one that declares 80000 gives 80000, and the
  // rest of each window is then not fed to it.
  e.m_audioSampleCount =
      std::max<std::int64_t>(1, std::min(lastPositiveDimension(audio->shape, windowSamples), windowSamples));
  // Ones everywhere but in the last place, which holds the sample count. The rank of at least 3
  // matters when the model declares no shape: the input then becomes {1, 1, samples}.
  Shape desired(std::max<std::size_t>(audio->shape.size(), 3), 1);
  desired.back() = e.m_audioSampleCount;
  e.m_fbankInputShape = resolvedShape(audio->shape, desired);
  const FeatureDescription* fbankOut = describedOutput(*e.m_fbankModel, "fbank_features");
  if (fbankOut == nullptr || fbankOut->type != FeatureType::MultiArray)
    return refuse("FBANK model missing `fbank_features` multiarray output");
  const FeatureDescription* features = describedInput(*e.m_embeddingModel, "fbank_features");
  if (features == nullptr || features->type != FeatureType::MultiArray)
    return refuse("Embedding model missing `fbank_features` multiarray input");
  const FeatureDescription* weights = describedInput(*e.m_embeddingModel, "weights");
  if (weights == nullptr || weights->type != FeatureType::MultiArray)
    return refuse("Embedding model missing `weights` multiarray input");
  // The mask length the embedding model takes. Segmentation masks are resampled to this count, and
  // 589 applies only when neither of the last two dimensions is fixed: {-1, -1} resolves to an
  // input of {1, 589}.
  e.m_weightFrameCount = std::max<std::int64_t>(1, lastPositiveDimension(weights->shape, 589));
  Shape desiredMask(std::max<std::size_t>(weights->shape.size(), 2), 1);
  desiredMask.back() = e.m_weightFrameCount;
  e.m_weightInputShape = resolvedShape(weights->shape, desiredMask);
  // Kept within 1 to 32, so a batch size of 0 becomes 1 and one of 100 becomes 32. The batch sizes
  // derived from it later can then never be zero.
  e.m_modelBatchLimit = std::min(std::max(e.m_config.embedding.batchSize, 1), 32);
  if (describedOutput(*e.m_embeddingModel, "embedding") == nullptr)
    return refuse("Embedding model missing `embedding` multiarray output");
  e.m_logger.debug("Offline embedding configured with FBANK input audio[" + joinShape(e.m_fbankInputShape) +
                   "] → fbank_features; embedding consumes fbank_features + weights[" +
                   joinShape(e.m_weightInputShape) + "] (frames=" + std::to_string(e.m_weightFrameCount) +
                   "), maxBatch=" + std::to_string(e.m_modelBatchLimit) + ", output=embedding");
  return e;
}

// Copies into a new array, so the caller may reuse its sample buffer at once. The count is the
// smallest of the model's sample count, the caller's count and the array's size, which keeps the
// copy inside both buffers; a negative count copies nothing.
Result<MultiArray> OfflineEmbeddingExtractor::makeFbankInput(const float* samples, std::int64_t count) const {
  auto a = m_memory->createAlignedArray(m_fbankInputShape, DataType::Float32);
  if (!a) return a;
  const std::int64_t n = std::max<std::int64_t>(0, std::min({m_audioSampleCount, count, a->count()}));
  std::copy_n(samples, n, a->dataAs<float>());
  return a;
}

// The mask is expected at m_weightFrameCount entries. A longer one is cut and a shorter one fills
// only the front, since the copy stops at the smallest of the three sizes.
Result<MultiArray> OfflineEmbeddingExtractor::makeWeightsInput(const std::vector<float>& mask) const {
  auto a = m_memory->createAlignedArray(m_weightInputShape, DataType::Float32);
  if (!a) return a;
  const std::int64_t n = std::min({m_weightFrameCount, static_cast<std::int64_t>(mask.size()), a->count()});
  std::copy_n(mask.data(), n, a->dataAs<float>());
  return a;
}

// Runs one prediction per input, in order, so output i belongs to input i; callers pair them by
// position. The first failure ends the batch and discards the outputs gathered so far.
Result<std::vector<MultiArray>> OfflineEmbeddingExtractor::runFbankBatch(const std::vector<MultiArray>& inputs) const {
  std::vector<MultiArray> outputs;
  outputs.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    inputs[i].prefetch();
    auto out = m_fbankModel->predict(DictionaryFeatureProvider({{"audio", FeatureValue(inputs[i])}}));
    if (!out) return fail(out.error());
    const MultiArray* f = out->multiArray("fbank_features");
    if (f == nullptr)
      return processingFailed("FBANK model missing fbank_features output at batch index " + std::to_string(i));
    outputs.push_back(*f);
  }
  return outputs;
}

// Sends a single input through the batch path, so both share the same checks and error texts; the
// batch index in such an error is then 0.
Result<MultiArray> OfflineEmbeddingExtractor::runFbank(const MultiArray& input) const {
  auto out = runFbankBatch({input});
  if (!out) return fail(out.error());
  if (out->empty()) return processingFailed("FBANK model produced no output");
  return out->front();
}

// Returns the embedding as a flat vector of all its elements, whatever the output's shape. A null
// reuse selects the plain prediction, as the warm-up and single spans do; otherwise the caller
// owns the object and must keep it alive for the call.
Result<std::vector<float>> OfflineEmbeddingExtractor::runEmbeddingModel(const MultiArray& features,
                                                                        const MultiArray& weights,
                                                                        PredictionReuse* reuse) const {
  const DictionaryFeatureProvider inputs(
      {{"fbank_features", FeatureValue(features)}, {"weights", FeatureValue(weights)}});
  auto out = reuse ? m_embeddingModel->predict(inputs, *reuse) : m_embeddingModel->predict(inputs);
  if (!out) return fail(out.error());
  const MultiArray* e = out->multiArray("embedding");
  if (e == nullptr) return processingFailed("Embedding model missing embedding output");
  return floatValues(*e, e->count());
}

// Runs both models once and throws the results away; only success or the error comes back. The
// weights are all zero, so the embedding computed here stands for no speaker.
Result<void> OfflineEmbeddingExtractor::warmUp() const {
  auto input = m_memory->createAlignedArray(m_fbankInputShape, DataType::Float32);
  if (!input) return fail(input.error());
  auto features = runFbank(*input);
  if (!features) return fail(features.error());
  auto weights = makeWeightsInput(std::vector<float>(static_cast<std::size_t>(m_weightFrameCount), 0.0f));
  if (!weights) return fail(weights.error());
  auto e = runEmbeddingModel(*features, *weights);
  if (!e) return fail(e.error());
  return {};
}

// Embeds one stretch of audio as if a single speaker filled it, without mask selection, embedding
// cache or PLDA projection, so the result is the raw model output. The span is cut to the
// recording, and one longer than a window keeps only its first window. An empty or reversed span
// is an error.
Result<std::vector<float>> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audio, double start,
                                                                double end) const {
  const double sr = m_config.segmentation.sampleRate;
  const std::int64_t windowSamples = m_config.samplesPerWindow();
  const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::round(start * sr)));
  const auto last = std::min<std::int64_t>(audio.sampleCount(), static_cast<std::int64_t>(std::round(end * sr)));
  const std::int64_t length = std::min(last - first, windowSamples);
  if (length < 1)
    return processingFailed("embedSpan: empty span [" + internal::formatDouble(start) + "s, " +
                            internal::formatDouble(end) + "s)");
  std::vector<float> buffer(static_cast<std::size_t>(windowSamples), 0.0f);
  audio.copySamples(buffer.data(), first, length);
  auto input = makeFbankInput(buffer.data(), length);
  if (!input) return fail(input.error());
  auto features = runFbank(*input);
  if (!features) return fail(features.error());
  // Marks the part of the window the span fills, in mask frames. With a 160000-sample window and
  // 589 frames, 40000 samples give round(147.25) = 147 frames.
  auto active = static_cast<std::int64_t>(std::round(static_cast<double>(length) / static_cast<double>(windowSamples) *
                                                     static_cast<double>(m_weightFrameCount)));
  // A very short span can round to no frames at all: 100 of 160000 samples give round(0.37) = 0.
  // The lower bound of 1 keeps the mask from being empty.
  active = std::clamp<std::int64_t>(active, 1, m_weightFrameCount);
  std::vector<float> mask(static_cast<std::size_t>(m_weightFrameCount), 0.0f);
  std::fill_n(mask.begin(), active, 1.0f);
  auto weights = makeWeightsInput(mask);
  if (!weights) return fail(weights.error());
  return runEmbeddingModel(*features, *weights);
}

// Sends the whole line in one write call, past the logger. Only a negative return is reported, as
// a warning to the given logger or else to a local one.
void OfflineEmbeddingExtractor::writeProfilingLine(const std::string& line, const AppLogger* failureLogger) {
  const std::string text = "[Profiling] " + line + "\n";
  if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
    // Read at once, because building the logger or the message could change errno.
    const std::string reason = std::strerror(errno);
    static const AppLogger logger("OfflineEmbedding");
    (failureLogger != nullptr ? *failureLogger : logger).warning("Failed to write profiling log: " + reason);
  }
}

// The calling thread reads the stream, gathers windows into batches and builds the records;
// helpers only fill aheadWindows. Windows without frames or starting at or past the end of the
// audio are skipped. Any error or a cancellation returns without partial results. A lookAhead of 0
// or less starts no helpers and leaves the windows to the batch path.
Result<std::vector<TimedEmbedding>> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audio,
                                                                                 ChunkStream& chunks,
                                                                                 const std::atomic<bool>* cancelled,
                                                                                 int lookAhead,
                                                                                 AheadCount* ahead) const {
  const std::int64_t windowSamples = m_config.samplesPerWindow();
  // Embeddings gathered before a PLDA projection; at least 1, or the threshold would be met by an
  // empty list.
  const auto E = static_cast<std::size_t>(
      std::max<std::int64_t>(1, std::min<std::int64_t>(m_modelBatchLimit, m_config.embedding.batchSize)));
  // Windows gathered before they are processed, counting those computed ahead as well as those
  // still needing features.
  const auto B = static_cast<std::size_t>(std::min<std::int64_t>(m_modelBatchLimit, 32));
  const double sampleRate = m_config.segmentation.sampleRate;
  const double window = m_config.segmentation.windowDurationSeconds;
  // Concerns the cache of finished embeddings for similar masks. It is independent of
  // PredictionReuse, which is handed to the embedding model whatever the skip strategy.
  const bool reuse =
      m_config.embedding.skipStrategy.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::MaskSimilarity;
  const float reuseThreshold = m_config.embedding.skipStrategy.threshold;
  const std::int64_t total = audio.sampleCount();

  std::vector<float> windowBuffer(static_cast<std::size_t>(windowSamples), 0.0f);
  std::vector<TimedEmbedding> results;
  results.reserve(static_cast<std::size_t>(m_config.embedding.batchSize) * 8);
  // One window waiting for its batch. Either features and work are both set, or both are empty and
  // the window's input sits in batchInputs; the inputs there follow the order of the infos without
  // features.
  struct BatchInfo {
    int chunkIndex;
    double offset, frameDuration;
    Matrix weights;
    // Set for a window computed ahead: its features and the model's work on them.
    std::optional<MultiArray> features;
    std::shared_ptr<PredictionReuse> work;
  };
  struct Ahead {
    MultiArray features;
    std::shared_ptr<PredictionReuse> work;
  };
  // Windows computed ahead at the segmentation's step, by their start: claimed (empty while
  // being computed) or done. Helper threads compute them beside this one, which takes them
  // as their segmentation comes and computes more itself while the stream has nothing to give.
  struct AheadWindows {
    // Guards every other member while helpers run. It is not held during a prediction, so threads
    // can claim and deliver windows while others compute.
    std::mutex mutex;
    std::condition_variable changed;
    // A slot counts against lookAhead from its claim until it is taken or dropped, which bounds
    // both the work under way and the finished features held in memory. The ordering by start lets
    // all earlier windows be dropped as one range.
    std::map<std::int64_t, std::optional<Ahead>> slots;
    std::int64_t next = 0;  // the next start to claim
    bool failed = false, stop = false;
    long computed = 0;
  } aheadWindows;
  const std::int64_t step = std::max<std::int64_t>(1, m_config.samplesPerStep());
  long aheadUsed = 0;
  std::vector<MultiArray> batchInputs;
  std::vector<BatchInfo> batchInfos;
  // Runs parallel to pendingRecords: entry i of both describes the same speaker in the same
  // window, so they are filled and cleared together.
  std::vector<std::vector<float>> pendingEmbeddings;
  std::vector<TimedEmbedding> pendingRecords;
  EmbeddingReuseCache cache;
  // The embedding model's work on a window's features, shared by that window's speakers.
  PredictionReuse sharedWork;
  Clock::duration fbankTime{}, maskTime{}, resampleTime{}, embeddingTime{}, pldaTime{};
  long windowsRead = 0, fbankBatches = 0, pldaBatches = 0, evaluations = 0, validMasks = 0, emptyMasks = 0,
       fallbackMasks = 0, reused = 0;
  double activitySum = 0;

  // A failed warm-up is only logged. A lasting fault shows again in the real predictions, where it
  // is returned as an error.
  if (auto w = warmUp(); !w) m_logger.debug("Embedding warmup skipped due to error: " + w.error().message);

  // Projects the pending embeddings and moves their records to the results. The row count is
  // checked first because rows are matched to records by position; one missing row would give
  // later speakers the wrong vector.
  auto project = [&]() -> Result<void> {
    const auto t0 = Clock::now();
    auto rows = m_plda.transform(pendingEmbeddings, cancelled);
    pldaTime += Clock::now() - t0;
    if (!rows) return fail(rows.error());
    if (rows->size() != pendingRecords.size())
      return processingFailed("PldaRho batch size mismatch (expected " + std::to_string(pendingRecords.size()) +
                              ", got " + std::to_string(rows->size()) + ")");
    ++pldaBatches;
    for (std::size_t i = 0; i < pendingRecords.size(); ++i) {
      pendingRecords[i].rho128 = std::move((*rows)[i]);
      results.push_back(std::move(pendingRecords[i]));
    }
    pendingEmbeddings.clear();
    pendingRecords.clear();
    return {};
  };

  // Adds a record for each speaker of one window whose mask is usable. It may call project in the
  // middle of a window, so a window's speakers can fall into different PLDA batches while their
  // order is kept.
  auto processWindow = [&](const BatchInfo& info, const MultiArray& features, PredictionReuse* work) -> Result<void> {
    const int F = static_cast<int>(info.weights.size());
    const int S = F == 0 ? 0 : static_cast<int>(info.weights.front().size());
    if (F == 0 || S == 0) return {};
    const float minFrames = minimumFrameCount(info.frameDuration, m_config.embedding.minSegmentDurationSeconds);
    std::vector<bool> flags;
    // The same for each speaker of the window, so computed once before the loop; without overlap
    // exclusion the mask decision gets a null pointer instead.
    if (m_config.embedding.excludeOverlap) flags = overlapFlags(info.weights);
    for (int s = 0; s < S; ++s) {
      auto t = Clock::now();
      std::vector<float> raw(static_cast<std::size_t>(F));
      // Weights are stored by frame, then speaker; this gathers one speaker's column over all
      // frames.
      for (int f = 0; f < F; ++f)
        raw[static_cast<std::size_t>(f)] = info.weights[static_cast<std::size_t>(f)][static_cast<std::size_t>(s)];
      auto outcome = decideMask(raw, m_config.embedding.excludeOverlap ? &flags : nullptr, F, minFrames);
      maskTime += Clock::now() - t;
      if (!outcome) {
        ++emptyMasks;
        continue;
      }
      if (outcome->fallback) ++fallbackMasks;
      t = Clock::now();
      std::vector<float> resampled = resampleMask(outcome->mask, static_cast<int>(m_weightFrameCount));
      resampleTime += Clock::now() - t;
      float sum = 0;
      for (float v : resampled) sum += v;
      // Resampling can leave nothing of a mask that was accepted above. Written as a negation so
      // that a NaN sum is skipped too.
      if (!(sum > 0)) {
        ++emptyMasks;
        continue;
      }
      std::vector<float> embedding;
      // Looked up by speaker index and by the mask before resampling, the same key that store uses
      // below. A hit saves the embedding model's run, but the speaker still gets a record with its
      // own mask and times.
      const std::vector<float>* hit = reuse ? cache.lookup(s, outcome->mask, reuseThreshold) : nullptr;
      if (hit != nullptr) {
        ++reused;
        embedding = *hit;
      } else {
        t = Clock::now();
        auto weights = makeWeightsInput(resampled);
        if (!weights) return fail(weights.error());
        auto e = runEmbeddingModel(features, *weights, work);
        if (!e) return fail(e.error());
        embedding = std::move(*e);
        embeddingTime += Clock::now() - t;
        if (reuse) cache.store(s, outcome->mask, embedding);
      }
      // Has to be read before the mask is moved into the record below.
      const auto [startFrame, endFrame] = maskBounds(outcome->mask);
      ++validMasks;
      activitySum += outcome->activity;
      TimedEmbedding record;
      record.chunkIndex = info.chunkIndex;
      record.speakerIndex = s;
      record.startFrame = startFrame;
      record.endFrame = endFrame;
      record.frameWeights = std::move(outcome->mask);
      record.startTime = info.offset + info.frameDuration * startFrame;
      // endFrame is the last active frame itself, so its end lies one frame later. With an offset
      // of 10 s, frames of 0.017 s and bounds 100 to 199, the record runs from 11.7 s to 13.4 s.
      record.endTime = info.offset + info.frameDuration * (endFrame + 1);
      record.embedding256 = embedding;
      // The record received a copy just above; the vector itself moves on as input to the
      // projection.
      pendingEmbeddings.push_back(std::move(embedding));
      pendingRecords.push_back(std::move(record));
      if (pendingEmbeddings.size() >= E)
        if (auto r = project(); !r) return r;
    }
    // Counts every speaker of the window, including those skipped for an empty mask.
    evaluations += S;
    return {};
  };

  // Computes the missing features of the gathered windows, then handles all of them in stream
  // order. When every window was computed ahead, batchInputs is empty and the FBANK step returns
  // no outputs.
  auto processBatch = [&]() -> Result<void> {
    const auto t0 = Clock::now();
    auto outputs = runFbankBatch(batchInputs);
    fbankTime += Clock::now() - t0;
    if (!outputs) return fail(outputs.error());
    ++fbankBatches;
    if (outputs->size() != batchInputs.size())
      return processingFailed("FBANK batch produced mismatched output count (" + std::to_string(outputs->size()) +
                              " vs " + std::to_string(batchInputs.size()) + ")");
    std::size_t computed = 0;
    for (BatchInfo& info : batchInfos) {
      // The output index advances only for windows without features. With windows ahead, plain,
      // ahead, plain, outputs 0 and 1 go to the second and fourth.
      const MultiArray& features = info.features ? *info.features : (*outputs)[computed++];
      if (auto r = processWindow(info, features, info.work ? info.work.get() : &sharedWork); !r) return r;
    }
    // Embeddings are therefore reused only between windows of the same batch.
    if (reuse) cache.clear();
    batchInputs.clear();
    batchInfos.clear();
    return {};
  };

  // The next window's start, claimed for computing ahead, unless the looking ahead is full,
  // has failed or has reached the end (or, with `wait`, until it is not full).
  auto claimAhead = [&](bool wait) -> std::optional<std::int64_t> {
    std::unique_lock lock(aheadWindows.mutex);
    if (wait)
      aheadWindows.changed.wait(
          lock, [&] { return aheadWindows.stop || static_cast<int>(aheadWindows.slots.size()) < lookAhead; });
    if (aheadWindows.stop || aheadWindows.failed || aheadWindows.next >= total ||
        static_cast<int>(aheadWindows.slots.size()) >= lookAhead || (cancelled != nullptr && cancelled->load()))
      return std::nullopt;
    const std::int64_t start = aheadWindows.next;
    aheadWindows.next += step;
    aheadWindows.slots.emplace(start, std::nullopt);
    return start;
  };
  // The features of a claimed window and the model's work on them, kept for when its
  // segmentation comes. A failure here only ends the looking ahead: the window is then
  // computed when it comes, and fails there with its own context. Each thread that computes
  // ahead has its own buffers; the models take predictions from several threads at once, and
  // a window's values do not depend on the thread that computed them.
  struct AheadBuffers {
    std::vector<float> samples;
    std::optional<MultiArray> weights;
    Clock::duration fbankTime{};
  };
  // Windows computed ahead run side by side, each on a share of the model's threads: one
  // window's convolutions on eight threads ran at about a third of the rate per thread that
  // they had on one.
  const auto* compiled = dynamic_cast<const CompiledModel*>(m_embeddingModel.get());
  const int modelThreads = std::max(1, compiled != nullptr ? compiled->threads() : 1);
  const int share = std::min(modelThreads, kAheadThreadsPerWindow);
  const int helpers = std::max(1, modelThreads / share);
  // The start must already have a slot. Predictions run without the lock, and the result is
  // delivered under it at the end.
  auto computeAhead = [&](std::int64_t start, AheadBuffers& own) {
    const runtime::PredictionThreadLimit limit(share);
    std::optional<Ahead> done;
    // A mask of all ones, made once per thread. It serves only to run the embedding model, whose
    // result is discarded; what is kept is the work recorded for the speakers' real masks.
    if (!own.weights)
      if (auto w = makeWeightsInput(std::vector<float>(static_cast<std::size_t>(m_weightFrameCount), 1.0f)))
        own.weights = std::move(*w);
    if (own.weights) {
      const auto t = Clock::now();
      own.samples.assign(static_cast<std::size_t>(windowSamples), 0.0f);
      audio.copySamples(own.samples.data(), start, windowSamples);
      // The same sample count as on the batch path, so both feed the model alike. With 200000
      // samples in all, a window of 160000 starting at 80000 has 120000.
      auto input = makeFbankInput(own.samples.data(), std::min(total, start + windowSamples) - start);
      auto features = input ? runFbank(*input) : Result<MultiArray>(fail(input.error()));
      own.fbankTime += Clock::now() - t;
      auto work = std::make_shared<PredictionReuse>();
      if (features && runEmbeddingModel(*features, *own.weights, work.get()))
        done = Ahead{std::move(*features), std::move(work)};
    }
    std::lock_guard lock(aheadWindows.mutex);
    auto slot = aheadWindows.slots.find(start);
    // Set in the same locked step that drops the slot, so a thread waiting for this window finds
    // both and leaves it to the batch path.
    if (!done) aheadWindows.failed = true;
    else ++aheadWindows.computed;
    // The stream may have gone past the window meanwhile.
    if (slot != aheadWindows.slots.end()) {
      if (done) slot->second = std::move(done);
      else aheadWindows.slots.erase(slot);
    }
    aheadWindows.changed.notify_all();
  };
  AheadBuffers ownAhead;
  // Sized once and not changed afterwards, since each helper holds a reference to its own element.
  std::vector<AheadBuffers> helperAhead(static_cast<std::size_t>(helpers));
  // The window at `start`, computed ahead or now (nothing once the looking ahead has failed:
  // the window is then computed with the others of its batch). Windows before it are of no
  // use any more, and the looking ahead goes on after it. While a helper is still on it,
  // this thread computes a later window instead of waiting.
  auto takeAhead = [&](std::int64_t start) -> std::optional<Ahead> {
    std::unique_lock lock(aheadWindows.mutex);
    aheadWindows.slots.erase(aheadWindows.slots.begin(), aheadWindows.slots.lower_bound(start));
    // Keeps claims from falling behind the stream. With a step of 16000, next at 48000 and a
    // request for 16080, the slots at 0 and 16000 are dropped, next stays at 48000, and 16080 is
    // computed by this thread.
    aheadWindows.next = std::max(aheadWindows.next, start + step);
    aheadWindows.changed.notify_all();
    for (;;) {
      auto slot = aheadWindows.slots.find(start);
      if (slot == aheadWindows.slots.end()) {
        if (aheadWindows.failed || lookAhead <= 0) return std::nullopt;
        // Added even when the looking ahead is full, because the stream needs this window now. The
        // next pass of the loop finds it finished, or gone after a failure.
        aheadWindows.slots.emplace(start, std::nullopt);
        lock.unlock();
        computeAhead(start, ownAhead);
        lock.lock();
        continue;
      }
      // Tested before any use of the failed flag, so a window finished before another one failed
      // is still used.
      if (slot->second) {
        std::optional<Ahead> taken = std::move(slot->second);
        aheadWindows.slots.erase(slot);
        aheadWindows.changed.notify_all();
        return taken;
      }
      // claimAhead and computeAhead lock the same mutex, so holding it here would deadlock. The
      // slot is looked up again on the next pass, as the iterator may be stale by then.
      lock.unlock();
      auto later = claimAhead(false);
      if (later) computeAhead(*later, ownAhead);
      lock.lock();
      if (!later)
        aheadWindows.changed.wait(lock, [&] {
          auto s = aheadWindows.slots.find(start);
          return s == aheadWindows.slots.end() || s->second.has_value();
        });
    }
  };
  std::vector<std::thread> aheadHelpers;
  // The helpers end with this call, whichever way it returns.
  struct StopAhead {
    AheadWindows& windows;
    std::vector<std::thread>& helpers;
    void operator()() {
      {
        std::lock_guard lock(windows.mutex);
        windows.stop = true;
        windows.changed.notify_all();
      }
      for (std::thread& helper : helpers)
        if (helper.joinable()) helper.join();
    }
    // Runs on early returns too. Being declared after the buffers, the lambdas and the thread
    // list, this object is destroyed before them, so the helpers are joined while everything they
    // refer to still exists.
    ~StopAhead() { (*this)(); }
  } stopAhead{aheadWindows, aheadHelpers};
  if (lookAhead > 0)
    for (AheadBuffers& own : helperAhead)
      aheadHelpers.emplace_back([&] {
        while (auto start = claimAhead(true)) computeAhead(*start, own);
      });

  // With every window there is to compute ahead claimed: until a helper finishes one, so that
  // the stream is looked at again; false at once when none is being computed.
  auto awaitHelper = [&]() -> bool {
    std::unique_lock lock(aheadWindows.mutex);
    const auto busy = [&] {
      return std::any_of(aheadWindows.slots.begin(), aheadWindows.slots.end(),
                         [](const auto& slot) { return !slot.second.has_value(); });
    };
    if (aheadWindows.failed || aheadWindows.stop || !busy()) return false;
    const long seen = aheadWindows.computed;
    aheadWindows.changed.wait(lock, [&] { return aheadWindows.computed != seen || aheadWindows.failed || !busy(); });
    return true;
  };
  for (;;) {
    // Fills the time until a segmentation arrives with windows ahead. Once there is neither a
    // window to claim nor a helper to wait for, control goes on to chunks.next().
    while (!chunks.ready()) {
      if (cancelled != nullptr && cancelled->load()) return fail(offlineError(OfflineDiarizationError::Cancelled));
      if (auto start = claimAhead(false)) computeAhead(*start, ownAhead);
      else if (!awaitHelper()) break;
    }
    auto next = chunks.next();
    if (!next) return fail(next.error());
    if (!next->has_value()) break;
    if (cancelled != nullptr && cancelled->load()) return fail(offlineError(OfflineDiarizationError::Cancelled));
    SegmentationChunk& chunk = **next;
    const auto frames = static_cast<int>(chunk.speakerWeights.size());
    if (frames == 0) continue;
    // Without a usable duration the window is split evenly: 10 s over 589 frames gives about 0.017
    // s each.
    const double frameDuration = chunk.frameDuration > 0 ? chunk.frameDuration : window / frames;
    // A missing offset is replaced as if windows followed each other without overlap: index 3 with
    // 10 s windows starts at 30 s.
    const double offset =
        std::isfinite(chunk.chunkOffsetSeconds) ? chunk.chunkOffsetSeconds : window * chunk.chunkIndex;
    // Bounded before the conversion: a start past what an integer holds would wrap to the front.
    const double wanted = std::round(offset * sampleRate);
    const std::int64_t start = !(wanted > 0)                          ? 0
                               : wanted >= static_cast<double>(total) ? total
                                                                      : static_cast<std::int64_t>(wanted);
    const std::int64_t end = std::min(total, start + windowSamples);
    // Drops windows that start at the end of the audio, including those whose start was cut back
    // to it above.
    if (end <= start) continue;
    ++windowsRead;
    if (auto computed = takeAhead(start)) {
      ++aheadUsed;
      batchInfos.push_back({chunk.chunkIndex, offset, frameDuration, std::move(chunk.speakerWeights),
                            std::move(computed->features), std::move(computed->work)});
    } else {
      std::fill(windowBuffer.begin(), windowBuffer.end(), 0.0f);
      audio.copySamples(windowBuffer.data(), start, windowSamples);
      auto input = makeFbankInput(windowBuffer.data(), end - start);
      if (!input) return fail(input.error());
      // Each input is an array of its own, so windowBuffer can be filled again for the next
      // window.
      batchInputs.push_back(*input);
      batchInfos.push_back(
          {chunk.chunkIndex, offset, frameDuration, std::move(chunk.speakerWeights), std::nullopt, nullptr});
    }
    if (batchInfos.size() >= B)
      if (auto r = processBatch(); !r) return fail(r.error());
  }
  // The stream has ended: no window computed from here on would be used.
  stopAhead();
  if (ahead != nullptr) *ahead = {aheadUsed, aheadWindows.computed};
  fbankTime += ownAhead.fbankTime;
  // Adds up time spent on several threads, so the FBANK total can exceed the elapsed time.
  for (const AheadBuffers& own : helperAhead) fbankTime += own.fbankTime;
  // The last windows come first, as they can add embeddings to the pending list that the
  // projection after them must still include.
  if (!batchInfos.empty())
    if (auto r = processBatch(); !r) return fail(r.error());
  if (!pendingEmbeddings.empty())
    if (auto r = project(); !r) return fail(r.error());

  if (validMasks == 0) {
    m_logger.debug("Embedding extractor produced no valid speaker masks");
  } else {
    m_logger.debug("Embedding masks generated: " + std::to_string(results.size()) +
                   " (meanActiveFrames=" + fixed(activitySum / static_cast<double>(validMasks), 2) +
                   ", fallbackMasks=" + std::to_string(fallbackMasks) + ", emptyMasks=" + std::to_string(emptyMasks) +
                   ")");
  }
  if (windowsRead != 0 || evaluations != 0 || !results.empty()) {
    // Gives 0 instead of dividing by zero, for instance when windows were read but no mask was
    // valid.
    auto per = [](double total, long n) { return n == 0 ? 0.0 : total / static_cast<double>(n); };
    std::string line =
        "Embedding timings: fbankTotal=" + fixed(millis(fbankTime), 2) +
        "ms (perWindow=" + fixed(per(millis(fbankTime), windowsRead), 3) +
        "ms), maskPrepTotal=" + fixed(millis(maskTime), 2) +
        "ms (perEval=" + fixed(per(millis(maskTime), evaluations), 3) +
        "ms), resampleTotal=" + fixed(millis(resampleTime), 2) +
        "ms (perValid=" + fixed(per(millis(resampleTime), validMasks), 3) +
        "ms), embeddingTotal=" + fixed(millis(embeddingTime), 2) +
        "ms (perValid=" + fixed(per(millis(embeddingTime), validMasks), 3) +
        "ms), pldaTotal=" + fixed(millis(pldaTime), 2) + "ms (perValid=" + fixed(per(millis(pldaTime), validMasks), 3) +
        "ms), batches(fbank=" + std::to_string(fbankBatches) + ", plda=" + std::to_string(pldaBatches) + ")";
    if (reused > 0) line += ", skipped=" + std::to_string(reused) + "/" + std::to_string(validMasks);
    m_logger.debug(line);
    writeProfilingLine(line);
  }
  return results;
}

// Replays a finished segmentation as a stream for the overload above. All chunks are queued and
// the stream is closed before reading starts, so one thread is enough. Chunks without frames are
// left out, but the others keep their original index.
Result<std::vector<TimedEmbedding>> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                                 const SegmentationOutput& seg) const {
  ArrayAudioSampleSource source(audio);
  ChunkStream stream;
  for (int c = 0; c < seg.numChunks && static_cast<std::size_t>(c) < seg.speakerWeights.size(); ++c) {
    if (seg.speakerWeights.frames(static_cast<std::size_t>(c)) == 0) continue;
    SegmentationChunk chunk;
    chunk.chunkIndex = c;
    // Chunks beyond the list of offsets are placed one whole window apart, by the same rule the
    // overload above applies to an offset that is not finite.
    chunk.chunkOffsetSeconds = static_cast<std::size_t>(c) < seg.chunkOffsets.size()
                                   ? seg.chunkOffsets[static_cast<std::size_t>(c)]
                                   : m_config.segmentation.windowDurationSeconds * c;
    chunk.frameDuration = seg.frameDuration;
    if (static_cast<std::size_t>(c) < seg.logProbs.size()) chunk.logProbs = seg.logProbs[static_cast<std::size_t>(c)];
    chunk.speakerWeights = seg.speakerWeights[static_cast<std::size_t>(c)];
    stream.yield(std::move(chunk));
  }
  stream.finish();
  return extractEmbeddings(source, stream);
}

}  // namespace sonvexa::diarizer
