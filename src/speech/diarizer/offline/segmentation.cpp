/*
 * Turns a recording into overlapping windows of local speaker activity. process lists the window
 * starts in batches, predicts them on one or two lanes and reads the results in batch order on the
 * calling thread, where scores become normalised log probabilities and 0/1 weights for three
 * speakers. Each decoded window is added to the output and, while the handler still wants more,
 * passed on to it. Results of the helper thread cross over under a mutex, and that thread is
 * joined before process returns. The checks on samples and embeddings stand apart from this path.
 */
#include "speech/diarizer/offline/segmentation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "speech/foundation/ml/multi_array.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/diarizer/offline/embedding_extractor.h"

namespace sonvexa::diarizer {

namespace AudioValidation {

float rmsEnergy(const std::vector<float>& samples) {
  if (samples.empty()) return 0;
  float sum = 0;
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

// Collects the issues instead of stopping at the first, and the audio is valid only when there are
// none. An empty vector therefore reports three: too short, no data and too quiet. The rate is
// fixed at 16000, so 15999 samples count as too short.
AudioValidationResult validateAudio(const std::vector<float>& samples) {
  AudioValidationResult r;
  r.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
  if (r.durationSeconds < 1.0f) r.issues.emplace_back("Audio too short (minimum 1 second)");
  if (samples.empty()) r.issues.emplace_back("No audio data");
  if (rmsEnergy(samples) < 0.01f) r.issues.emplace_back("Audio too quiet or silent");
  r.isValid = r.issues.empty();
  return r;
}

// Accepts a vector only when its values are finite and its length exceeds 0.1, so {0.03, 0.04}
// with length 0.05 is refused. The test of each value is needed because an infinite one would pass
// the length test.
bool validateEmbedding(const std::vector<float>& e) {
  if (e.empty()) return false;
  float sum = 0;
  for (float v : e) {
    if (!std::isfinite(v)) return false;
    sum += v * v;
  }
  return std::sqrt(sum) > 0.1f;
}

}  // namespace AudioValidation

// The position in the table is the model's class number, so the order must match the model's
// output: class 0 is silence, class 4 activates speakers 0 and 1. The table is built once and
// lives as long as the program, so callers may keep the reference.
const std::vector<std::vector<int>>& offlinePowerset() {
  static const std::vector<std::vector<int>> table = {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  return table;
}

namespace {

Unexpected processingFailed(std::string message) {
  return fail(offlineError(OfflineDiarizationError::ProcessingFailed, std::move(message)));
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

// No samples gives NoSpeechDetected, a set cancel flag gives Cancelled, and a failed prediction
// passes its own error on. The handler runs on the calling thread. With two lanes, audio and model
// are used from two threads at once, so both must allow that.
Result<SegmentationOutput> OfflineSegmentationProcessor::process(const AudioSampleSource& audio, const Model& model,
                                                                 const OfflineDiarizerConfig& config,
                                                                 const ChunkHandler& handler,
                                                                 const std::atomic<bool>* cancelled) {
  using Clock = std::chrono::steady_clock;
  const std::int64_t total = audio.sampleCount();
  if (total <= 0) return fail(offlineError(OfflineDiarizationError::NoSpeechDetected));
  const std::int64_t W = config.samplesPerWindow();
  const std::int64_t H = config.samplesPerStep();
  m_logger.debug("Offline segmentation: chunkSize=" + std::to_string(W) + ", stepSize=" + std::to_string(H) +
                 ", totalSamples=" + std::to_string(total));

  // A model with a fixed batch extent takes exactly that many windows per prediction (short
  // batches are padded with silence); a flexible one takes up to 32.
  std::int64_t fixedBatch = 0;
  if (const FunctionDescription* f = model.description().function())
    if (const FeatureDescription* in = f->input("audio"); in != nullptr && in->shape.size() == 3 && in->shape[0] > 0)
      fixedBatch = in->shape[0];
  // The cap of 32 also holds for a larger fixed extent: with 64 rows, a batch carries at most 32
  // windows and the other rows are silence.
  const std::int64_t batchLimit = fixedBatch > 0 ? std::min<std::int64_t>(fixedBatch, 32) : 32;

  // One window: a model with a fixed batch extent refuses it at once, where a whole batch of
  // silence cost as much as a sixth of a five-minute recording's segmentation, and here the
  // first prediction is no slower than later ones.
  {
    auto warm =
        m_memory.getPooledBuffer("offline_segmentation_warmup_" + std::to_string(W), {1, 1, W}, DataType::Float32);
    if (warm) {
      warm->fill(0);
      auto out = model.predict(DictionaryFeatureProvider({{"audio", FeatureValue(*warm)}}));
      if (!out) m_logger.debug("Segmentation warmup skipped due to error: " + out.error().message);
    } else {
      m_logger.debug("Segmentation warmup skipped due to error: " + warm.error().message);
    }
  }

  // The windows' starts, batch by batch.
  std::vector<std::vector<std::int64_t>> batches;
  // A window starts at each multiple of H below total, so the last ones may run past the end. With
  // total 100, H 10 and a limit of 4, the batches start at 0 to 30, 40 to 70, and 80 and 90. A
  // batch under the limit is the last; when the windows divide evenly, an empty one ends the loop.
  // H must be positive, or the starts would not advance.
  for (std::int64_t batchStart = 0;; batchStart += batchLimit * H) {
    std::vector<std::int64_t> starts;
    for (std::int64_t s = batchStart; s < total && static_cast<std::int64_t>(starts.size()) < batchLimit; s += H)
      starts.push_back(s);
    if (starts.empty()) break;
    const bool last = static_cast<std::int64_t>(starts.size()) < batchLimit;
    batches.push_back(std::move(starts));
    if (last) break;
  }
  if (batches.empty()) return processingFailed("Segmentation produced no analysis windows");

  // Two batches are predicted at once, each on half the model's threads: a batch's recurrence
  // is a few rows per thread per step, and on eight threads it ran no faster than on four.
  // This thread predicts the even batches, a helper the odd ones; results are taken in order.
  const auto* compiled = dynamic_cast<const CompiledModel*>(&model);
  const int modelThreads = compiled != nullptr ? compiled->threads() : 1;
  const int lanes = batches.size() > 1 && modelThreads > 1 ? 2 : 1;
  const int laneThreads = lanes > 1 ? (modelThreads + 1) / 2 : 0;
  struct Lane {
    std::optional<MultiArray> batch;
    std::vector<float> scratch;
    std::int64_t previousStart = -1;
  };
  std::vector<Lane> laneState(static_cast<std::size_t>(lanes));
  const std::int64_t rowsPerBatch = fixedBatch > 0 ? fixedBatch : batchLimit;
  // Both buffers are fetched here, before the helper starts, so the pool is used from this thread
  // alone. The lane suffix in the key keeps the lanes from asking for the same buffer.
  for (int l = 0; l < lanes; ++l) {
    // Short batches (the last one) take a buffer of their own size.
    auto buffer = m_memory.getPooledBuffer("offline_segmentation_audio_" + std::to_string(rowsPerBatch) + "_" +
                                               std::to_string(W) + (l > 0 ? "_lane" + std::to_string(l) : ""),
                                           {rowsPerBatch, 1, W}, DataType::Float32);
    if (!buffer) return fail(buffer.error());
    laneState[static_cast<std::size_t>(l)].batch = std::move(*buffer);
    laneState[static_cast<std::size_t>(l)].scratch.assign(static_cast<std::size_t>(W), 0.0f);
  }
  struct Predicted {
    Result<DictionaryFeatureProvider> result = fail(offlineError(OfflineDiarizationError::Cancelled));
    double prepareMs = 0, predictMs = 0;
  };
  // One batch's input filled and predicted on the lane's buffers.
  auto predictBatch = [&](std::size_t index, Lane& lane) -> Predicted {
    Predicted p;
    const auto prepStart = Clock::now();
    const std::vector<std::int64_t>& starts = batches[index];
    const auto n = static_cast<std::int64_t>(starts.size());
    const std::int64_t rows = fixedBatch > 0 ? fixedBatch : n;
    MultiArray batch = *lane.batch;
    // Only a flexible model's short batch gets here: with n 5 and rowsPerBatch 32 it is predicted
    // as 5 rows. With a fixed extent, rows equals rowsPerBatch.
    if (rows != rowsPerBatch) {
      auto own = MultiArray::make({rows, 1, W}, DataType::Float32);
      if (!own) {
        p.result = fail(own.error());
        return p;
      }
      batch = std::move(*own);
    }
    float* dst = batch.dataAs<float>();
    std::vector<float>& scratch = lane.scratch;
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t start = starts[static_cast<std::size_t>(i)];
      // Consecutive windows share W − H samples, so these move to the front and only the tail is
      // read. With W 10 and H 2, the window at 4 keeps samples 4 to 11 and reads 12 and 13. When
      // the other lane took the batch in between, a lane's next window does not follow on and is
      // read in full.
      if (H < W && lane.previousStart >= 0 && start == lane.previousStart + H) {
        std::copy(scratch.begin() + H, scratch.end(), scratch.begin());
        std::fill(scratch.begin() + (W - H), scratch.end(), 0.0f);
        audio.copySamples(scratch.data() + (W - H), start + (W - H), H);
      } else {
        // Zeroed first, because near the end of the recording fewer than W samples are copied and
        // the rest must be silence, not the previous window.
        std::fill(scratch.begin(), scratch.end(), 0.0f);
        audio.copySamples(scratch.data(), start, std::min(total - start, W));
      }
      lane.previousStart = start;
      std::copy(scratch.begin(), scratch.end(), dst + i * W);
    }
    // The buffer may still hold rows of an earlier batch, so the unused ones are cleared before
    // the model sees them.
    if (rows > n) std::fill(dst + n * W, dst + rows * W, 0.0f);
    p.prepareMs = std::chrono::duration<double, std::milli>(Clock::now() - prepStart).count();
    // A cancel seen here skips the prediction and leaves the result at its initial Cancelled
    // error.
    if (cancelled != nullptr && cancelled->load()) return p;
    const auto predStart = Clock::now();
    const runtime::PredictionThreadLimit limit(laneThreads);
    p.result = model.predict(DictionaryFeatureProvider({{"audio", FeatureValue(batch)}}));
    p.predictMs = std::chrono::duration<double, std::milli>(Clock::now() - predStart).count();
    return p;
  };
  // The helper's lane: odd batches in order, each result kept until this thread takes it.
  struct HelperLane {
    std::mutex mutex;
    std::condition_variable done;
    // Keyed by batch index. The helper does not wait to be read, so several finished batches can
    // collect here.
    std::map<std::size_t, Predicted> results;
    bool stop = false;
  } helperLane;
  std::thread helper;
  // Joins the helper on each way out of process, early error returns included; destroying a
  // joinable std::thread would end the program. It is declared after the batches, buffers and
  // thread that the helper uses, so it is destroyed before them. The helper looks at stop only
  // between batches, so the join waits for a prediction under way.
  struct StopHelper {
    HelperLane& lane;
    std::thread& thread;
    ~StopHelper() {
      {
        std::lock_guard lock(lane.mutex);
        lane.stop = true;
      }
      if (thread.joinable()) thread.join();
    }
  } stopHelper{helperLane, helper};
  if (lanes > 1)
    helper = std::thread([&] {
      for (std::size_t i = 1; i < batches.size(); i += 2) {
        {
          std::lock_guard lock(helperLane.mutex);
          if (helperLane.stop) return;
        }
        Predicted p = predictBatch(i, laneState[1]);
        std::lock_guard lock(helperLane.mutex);
        helperLane.results.emplace(i, std::move(p));
        helperLane.done.notify_all();
      }
    });
  auto takeHelpers = [&](std::size_t index) -> Predicted {
    std::unique_lock lock(helperLane.mutex);
    // The predicate covers a result stored before the wait began, whose notification has already
    // passed. The helper stores failed and cancelled predictions as well, so the wait ends for
    // those too.
    helperLane.done.wait(lock, [&] { return helperLane.results.count(index) > 0; });
    Predicted p = std::move(helperLane.results.at(index));
    helperLane.results.erase(index);
    return p;
  };

  SegmentationOutput output;
  output.numSpeakers = 3;
  int chunkIndex = 0;
  bool handlerStopped = false;
  int frames = 0;
  double prepareMs = 0, predictMs = 0;
  long speechFramesArgmax = 0, speechFramesOnset = 0, totalFrames = 0, winningCount = 0;
  double nonSpeechProbSum = 0, winningSum = 0, winningMin = 1, winningMax = 0, emptyOnSpeech = 0;
  const double bins[] = {0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};
  long binCounts[9] = {};
  std::vector<long> chunk0Counts(3, 0);

  for (std::size_t index = 0; index < batches.size(); ++index) {
    if (cancelled != nullptr && cancelled->load()) return fail(offlineError(OfflineDiarizationError::Cancelled));
    const std::vector<std::int64_t>& starts = batches[index];
    const auto n = static_cast<std::int64_t>(starts.size());
    Predicted predicted = lanes > 1 && index % 2 == 1 ? takeHelpers(index) : predictBatch(index, laneState[0]);
    prepareMs += predicted.prepareMs;
    predictMs += predicted.predictMs;
    if (cancelled != nullptr && cancelled->load()) return fail(offlineError(OfflineDiarizationError::Cancelled));
    auto& result = predicted.result;
    if (!result) return fail(result.error());
    // The output is looked up by two known names, then the first multiarray of any name is taken,
    // so a model that names it otherwise still works.
    const MultiArray* scores = result->multiArray("segments");
    if (scores == nullptr) scores = result->multiArray("log_probs");
    if (scores == nullptr)
      for (const auto& [name, value] : result->features())
        if (value.multiArray() != nullptr) {
          scores = value.multiArray();
          break;
        }
    if (scores == nullptr) {
      std::string names = "[";
      bool first = true;
      for (const auto& [name, value] : result->features()) {
        names += (first ? "\"" : ", \"") + name + "\"";
        first = false;
      }
      return processingFailed("Segmentation model missing expected multiarray output. Available: " + names + "]");
    }
    const Shape& shape = scores->shape();
    std::int64_t outWindows = 0, classes = 0;
    if (shape.size() == 2) {
      outWindows = 1;
      frames = static_cast<int>(shape[0]);
      classes = shape[1];
    } else if (shape.size() == 3) {
      outWindows = shape[0];
      frames = static_cast<int>(shape[1]);
      classes = shape[2];
    } else {
      std::string text = "[";
      for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
      return processingFailed("Unexpected segmentation output shape " + text + "]");
    }
    // This is only logged: decoding goes on, and a best class above 7 uses table entry 7, all
    // three speakers.
    if (classes > 8)
      m_logger.error("Segmentation model returned " + std::to_string(classes) +
                     " classes but only 8 powerset entries available");
    const double frameDuration = config.segmentation.windowDurationSeconds / frames;
    output.frameDuration = frameDuration;
    const std::vector<float> values = floatValues(*scores, scores->count());
    // Padding rows of a fixed batch come back as windows too, and the cap at n drops them: with 32
    // rows and 5 real windows, 5 are decoded.
    const std::int64_t usable = std::min(outWindows, n);
    for (std::int64_t b = 0; b < usable; ++b) {
      output.chunkOffsets.push_back(static_cast<double>(starts[static_cast<std::size_t>(b)]) /
                                    config.segmentation.sampleRate);
      Matrix logProbs(static_cast<std::size_t>(frames)), weights(static_cast<std::size_t>(frames));
      for (int f = 0; f < frames; ++f) {
        // Scores lie window by window, then frame by frame. With 500 frames and 8 classes, frame 2
        // of window 1 starts at (500 + 2) · 8 = 4016.
        const float* row = values.data() + (b * frames + f) * classes;
        int best = 0;
        float mx = -std::numeric_limits<float>::infinity();
        for (std::int64_t k = 0; k < classes; ++k)
          if (row[k] > mx) {
            mx = row[k];
            best = static_cast<int>(k);
          }
        // Log-softmax with the largest score taken out first, so the exponents are at most 0 and
        // cannot overflow. Two equal scores of 2 give sum 2, lse 2.693 and −0.693 for both. Scores
        // that are already log probabilities have an lse near 0 and hardly change.
        double sum = 0;
        for (std::int64_t k = 0; k < classes; ++k) sum += std::exp(static_cast<double>(row[k]) - mx);
        const double lse = mx + std::log(sum);
        auto& lp = logProbs[static_cast<std::size_t>(f)];
        lp.resize(static_cast<std::size_t>(classes));
        for (std::int64_t k = 0; k < classes; ++k) lp[static_cast<std::size_t>(k)] = static_cast<float>(row[k] - lse);
        auto& w = weights[static_cast<std::size_t>(f)];
        w.assign(3, 0.0f);
        for (int spk : offlinePowerset()[static_cast<std::size_t>(std::min(best, 7))])
          if (spk < 3) w[static_cast<std::size_t>(spk)] = 1.0f;
        // Diagnostics.
        const double p0 = classes > 0 ? std::exp(lp[0]) : 0.0;
        ++totalFrames;
        if (best > 0) ++speechFramesArgmax;
        nonSpeechProbSum += p0;
        // Counts by the summed probability of the speech classes, unlike the count above: with
        // silence at 0.4 and two speech classes at 0.3, silence is the best class, yet speech has
        // 0.6.
        if (1.0 - p0 >= config.segmentation.speechOnsetThreshold) ++speechFramesOnset;
        if (best > 0) {
          const double pw = std::exp(static_cast<double>(lp[static_cast<std::size_t>(best)]));
          ++winningCount;
          winningSum += pw;
          winningMin = std::min(winningMin, pw);
          winningMax = std::max(winningMax, pw);
          emptyOnSpeech += p0;
          // The counters are cumulative: a probability of 0.96 raises the five from 0.5 to 0.95.
          for (int i = 0; i < 9; ++i)
            if (pw >= bins[i]) ++binCounts[i];
        }
        if (chunkIndex == 0)
          for (int s = 0; s < 3; ++s)
            if (w[static_cast<std::size_t>(s)] >= config.segmentation.speechOnsetThreshold)
              ++chunk0Counts[static_cast<std::size_t>(s)];
      }
      // Must come before the chunk below is built, which moves weights away.
      output.speakerWeights.append(weights);
      if (handler && !handlerStopped) {
        SegmentationChunk chunk{chunkIndex, output.chunkOffsets.back(), frameDuration, std::move(logProbs),
                                std::move(weights)};
        // Once the handler returns true it is not called again, but the remaining windows are
        // still predicted and added to the output.
        if (handler(std::move(chunk))) handlerStopped = true;
      }
      ++chunkIndex;
    }
  }
  output.numChunks = chunkIndex;
  output.numFrames = frames;

  m_logger.debug("Chunk 0 speaker frame counts: [" + std::to_string(chunk0Counts[0]) + ", " +
                 std::to_string(chunk0Counts[1]) + ", " + std::to_string(chunk0Counts[2]) + "]");
  const double tf = std::max<long>(totalFrames, 1);
  m_logger.debug("Segmentation histogram: speechFrames=" + std::to_string(speechFramesArgmax) +
                 " totalFrames=" + std::to_string(totalFrames) + " speechRatio=" + fixed(speechFramesArgmax / tf, 3) +
                 " avgNonSpeechProb=" + fixed(nonSpeechProbSum / tf, 3));
  m_logger.debug("Segmentation mask speech frames = " + std::to_string(speechFramesOnset) + " / " +
                 std::to_string(totalFrames) + " (ratio=" + fixed(speechFramesOnset / tf, 3) + ", speechSeconds\u2248" +
                 fixed(speechFramesOnset * output.frameDuration, 1) + "s)");
  if (winningCount > 0) {
    m_logger.debug("Winning speaker probability stats: count=" + std::to_string(winningCount) +
                   ", avg=" + fixed(winningSum / winningCount, 3) + ", min=" + fixed(winningMin, 3) +
                   ", max=" + fixed(winningMax, 3));
    std::string dist = "Winning probability distribution ";
    for (int i = 0; i < 9; ++i)
      dist += (i ? ", " : "") + std::string("\u2265") + fixed(bins[i], 3) + ":" + std::to_string(binCounts[i]);
    m_logger.debug(dist);
    m_logger.debug("Empty-class probability on speech frames: avg=" + fixed(emptyOnSpeech / winningCount, 3));
  }
  const int windows = std::max(output.numChunks, 1);
  // Both totals add up the two lanes, which overlap in time, so they can exceed the time that
  // really passed.
  const std::string timing = "Segmentation timings: windows=" + std::to_string(output.numChunks) +
                             " prepareTotal=" + fixed(prepareMs, 2) + "ms (perWindow=" + fixed(prepareMs / windows, 4) +
                             "ms) predictionTotal=" + fixed(predictMs, 2) +
                             "ms (perWindow=" + fixed(predictMs / windows, 4) + "ms)";
  m_logger.debug(timing);
  static const AppLogger profilingLogger("OfflineSegmentation");
  OfflineEmbeddingExtractor::writeProfilingLine(timing, &profilingLogger);
  return output;
}

}  // namespace sonvexa::diarizer
