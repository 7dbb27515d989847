/*
 * Cuts 16 kHz audio into 4096-sample chunks, gets one probability for each from the model, and
 * turns those into segments or stream events. stepLocked is the one place that runs the model: it
 * joins the saved context to the chunk, feeds the recurrent state in and writes the new state
 * back. Whole recordings start from the initial state and carry it along, while streaming callers
 * pass it in and receive it back. Input buffers and m_shortChunk are shared between calls, so
 * fullChunk and the methods ending in Locked rely on m_lock being held. That mutex is not
 * recursive, so they must not call the public methods that lock it.
 */
#include "speech/vad/vad_manager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "speech/foundation/ascii_text.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"

namespace sonvexa::vad {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string lower(const std::string& s) { return asciiLowercased(s); }

// The output of exactly that name, else the first whose name contains it (any case). A match
// that is not an array counts as missing.
const MultiArray* findOutput(const DictionaryFeatureProvider& out, const std::string& candidate) {
  if (const MultiArray* exact = out.multiArray(candidate)) return exact;
  const std::string wanted = lower(candidate);
  for (const std::string& name : out.featureNames()) {
    if (lower(name).find(wanted) != std::string::npos) return out.multiArray(name);
  }
  return nullptr;
}

// Copies at most `limit` values and leaves the rest of the target untouched when `values` is
// shorter, so callers zero the array first. `offset` plus the copied count must fit in the target,
// as nothing here checks it.
void fillFrom(MultiArray& target, const std::vector<float>& values, std::int64_t offset, std::int64_t limit) {
  float* dst = target.dataAs<float>();
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(values.size()), limit));
  std::copy_n(values.begin(), n, dst + offset);
}

// The first `limit` values of `array` into `values`, reusing its storage.
void copyValues(const MultiArray& array, std::int64_t limit, std::vector<float>& values) {
  // The lower bound of 0 matters because a negative count cast to size_t would become a huge
  // length.
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(std::min(limit, array.count()), 0));
  // Only contiguous Float32 data can be read through one plain pointer; other layouts and types go
  // through floatValues.
  if (array.isContiguous() && array.dataType() == DataType::Float32) {
    const float* v = array.dataAs<const float>();
    values.assign(v, v + n);
  } else {
    values = floatValues(array, limit);
  }
}

// Truncates toward zero, so 0.5 s gives 8000 samples. The argument must be finite, since
// converting infinity to an integer is undefined.
std::int64_t samplesOf(double seconds) { return static_cast<std::int64_t>(seconds * VadManager::sampleRate); }

}  // namespace

VadManager::VadManager(VadConfig config, std::shared_ptr<const Model> vadModel)
    : VadManager(config, std::move(vadModel), FromLoading{}) {
  m_logger.info("VAD initialized with provided model");
}

// The empty FromLoading tag only selects this overload. The public constructor delegates here and
// then logs its own message, so `create` does not log that one.
VadManager::VadManager(VadConfig config, std::shared_ptr<const Model> vadModel, FromLoading)
    : m_config(config), m_converter(std::nullopt), m_model(std::move(vadModel)) {}

Result<std::unique_ptr<VadManager>> VadManager::create(VadConfig config,
                                                       const std::optional<std::filesystem::path>& modelDirectory,
                                                       const models::ProgressHandler& progress) {
  const auto started = Clock::now();
  const AppLogger logger("VadManager");
  const std::filesystem::path modelsFolder =
      modelDirectory ? *modelDirectory / "Models" : MLModelConfigurationUtils::defaultModelsDirectory();
  using Loaded = std::shared_ptr<const Model>;
  // Adapts CompiledModel::load to the shared_ptr<const Model> type that loadModels is instantiated
  // with, passing a load error on unchanged.
  const std::function<Result<Loaded>(const std::filesystem::path&, const ModelConfiguration&)> loader =
      [](const std::filesystem::path& path, const ModelConfiguration& c) -> Result<Loaded> {
    auto m = CompiledModel::load(path, c);
    if (!m) return fail(m.error());
    return Loaded(*m);
  };
  const std::string file(models::ModelNames::VAD::sileroVadFile);
  auto loaded =
      models::ModelHub::loadModels<Loaded>(models::Repo::vad, {file}, modelsFolder, config.computeUnits, loader,
                                           std::nullopt, models::DownloadConfig::defaults(), progress);
  if (!loaded) return fail(loaded.error());
  auto found = loaded->find(file);
  // A successful loadModels call is not taken as proof that this file is in the map with a
  // non-null pointer; either gap becomes modelLoadingFailed.
  if (found == loaded->end() || !found->second) {
    logger.error("Failed to load VAD model from downloaded models");
    return fail(vadError(VadError::modelLoadingFailed));
  }
  logger.info("VAD model loaded successfully");
  // Plain `new` is needed because this constructor is private and std::make_unique could not reach
  // it.
  auto manager = std::unique_ptr<VadManager>(new VadManager(config, found->second, FromLoading{}));
  char took[64];
  std::snprintf(took, sizeof took, "%.2fs", secondsSince(started));
  logger.info(std::string("VAD system initialized in ") + took);
  return manager;
}

Result<VadResult> VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
  std::lock_guard lock(m_lock);
  return processChunkLocked(chunk, inputState);
}

// Works on a copy of the caller's state, so a failed chunk can be retried with the same input
// state. Without a state the chunk is treated as the first of a recording.
Result<VadResult> VadManager::processChunkLocked(std::span<const float> chunk,
                                                 const std::optional<VadState>& inputState) {
  if (!m_model) return fail(vadError(VadError::notInitialized));
  const auto started = Clock::now();
  VadResult result;
  result.outputState = inputState.value_or(VadState::initial());
  auto p = stepLocked(fullChunk(chunk), result.outputState);
  if (!p) return fail(p.error());
  result.probability = *p;
  // The comparison is inclusive: with a threshold of 0.5, a probability of exactly 0.5 counts as
  // active.
  result.isVoiceActive = result.probability >= m_config.defaultThreshold;
  result.processingTime = secondsSince(started);
  return result;
}

// The returned view points into the caller's samples or into m_shortChunk, so it must be used
// before the next short chunk overwrites that buffer. A tail of 3 samples becomes those 3 followed
// by 4093 copies of the third.
std::span<const float> VadManager::fullChunk(std::span<const float> chunk) {
  if (chunk.size() >= static_cast<std::size_t>(chunkSize)) return chunk.first(chunkSize);
  // The model always sees 4096 samples: longer chunks are cut, shorter ones carry their last
  // sample on (silence when empty), so a short tail does not read as a sudden drop to zero.
  m_shortChunk.assign(static_cast<std::size_t>(chunkSize), chunk.empty() ? 0.0f : chunk.back());
  std::copy(chunk.begin(), chunk.end(), m_shortChunk.begin());
  return m_shortChunk;
}

// Expects exactly 4096 samples, as fullChunk gives, and a non-null m_model, which callers check.
// `state` is written only after all three outputs have been found, so the error returns leave it
// as it was.
Result<float> VadManager::stepLocked(std::span<const float> chunk, VadState& state) {
  auto processing = [&]() -> Result<float> {
    auto audio = m_memory.getPooledBuffer("vad_audio_input", {1, audioInputLength}, DataType::Float32);
    if (!audio) return fail(audio.error());
    auto hidden = m_memory.getPooledBuffer("vad_hidden_state", {1, VadState::stateLength}, DataType::Float32);
    if (!hidden) return fail(hidden.error());
    auto cell = m_memory.getPooledBuffer("vad_cell_state", {1, VadState::stateLength}, DataType::Float32);
    if (!cell) return fail(cell.error());
    // Each buffer is zeroed before filling, so a state vector shorter than expected is followed by
    // zeros and not by what the buffer held before.
    audio->fill(0);
    fillFrom(*audio, state.context, 0, VadState::contextLength);
    // The new samples go right after the context, so the model sees the end of the previous chunk
    // and this one as a single run.
    std::copy(chunk.begin(), chunk.end(), audio->dataAs<float>() + VadState::contextLength);
    hidden->fill(0);
    fillFrom(*hidden, state.hiddenState, 0, VadState::stateLength);
    cell->fill(0);
    fillFrom(*cell, state.cellState, 0, VadState::stateLength);
    auto out = m_model->predict(DictionaryFeatureProvider({{"audio_input", FeatureValue(*audio)},
                                                           {"hidden_state", FeatureValue(*hidden)},
                                                           {"cell_state", FeatureValue(*cell)}}));
    if (!out) return fail(out.error());
    const MultiArray* voice = findOutput(*out, "vad_output");
    // The count check guards the read of element 0 at the end of the lambda.
    if (voice == nullptr || voice->count() < 1) {
      m_logger.error("No vad output found");
      return fail(vadError(VadError::modelProcessingFailed, "No VAD output"));
    }
    const MultiArray* newHidden = findOutput(*out, "new_hidden_state");
    if (newHidden == nullptr) {
      m_logger.error("No new hidden state output found");
      return fail(vadError(VadError::modelProcessingFailed, "No new hidden state output"));
    }
    const MultiArray* newCell = findOutput(*out, "new_cell_state");
    if (newCell == nullptr) {
      m_logger.error("No new cell state output found");
      return fail(vadError(VadError::modelProcessingFailed, "No new cell state output"));
    }
    // The state is rewritten in place: its vectors keep their storage from chunk to chunk.
    copyValues(*newHidden, VadState::stateLength, state.hiddenState);
    copyValues(*newCell, VadState::stateLength, state.cellState);
    // Saves the tail of the chunk as context for the next step. This must come after the old
    // context was copied into the input; for an extended chunk the tail includes the repeated
    // samples.
    state.context.assign(chunk.end() - VadState::contextLength, chunk.end());
    return static_cast<float>(voice->value(0));
  };
  // Running the work in a lambda gives its error returns one exit, where they are logged and
  // wrapped as modelProcessingFailed with the inner message kept.
  auto r = processing();
  if (!r) {
    m_logger.error("Model processing failed: " + r.error().message);
    return fail(vadError(VadError::modelProcessingFailed, r.error().message));
  }
  return r;
}

Result<std::vector<VadResult>> VadManager::process(std::span<const float> samples) {
  std::lock_guard lock(m_lock);
  return processLocked(samples);
}

Result<std::vector<VadResult>> VadManager::processLocked(std::span<const float> samples) {
  std::vector<VadResult> results;
  if (samples.empty()) return results;
  // Rounds up so that a partial last chunk is counted: 10000 samples give (10000 + 4095) / 4096 =
  // 3 chunks, the last with 1808 samples.
  results.reserve((samples.size() + chunkSize - 1) / chunkSize);
  std::optional<VadState> state = VadState::initial();
  for (std::size_t at = 0; at < samples.size(); at += chunkSize) {
    auto r = processChunkLocked(samples.subspan(at, std::min<std::size_t>(chunkSize, samples.size() - at)), state);
    if (!r) return fail(r.error());
    // The state must be copied out before the result is moved into the vector on the next line.
    state = r->outputState;
    results.push_back(std::move(*r));
  }
  return results;
}

// Same chunking as processLocked, but one state is updated in place and only the probabilities are
// kept.
Result<std::vector<float>> VadManager::probabilitiesLocked(std::span<const float> samples) {
  std::vector<float> probabilities;
  if (samples.empty()) return probabilities;
  // stepLocked dereferences the model without a check, so this path tests it here; the other path
  // gets the test from processChunkLocked.
  if (!m_model) return fail(vadError(VadError::notInitialized));
  probabilities.reserve((samples.size() + chunkSize - 1) / chunkSize);
  VadState state = VadState::initial();
  for (std::size_t at = 0; at < samples.size(); at += chunkSize) {
    auto p = stepLocked(fullChunk(samples.subspan(at, std::min<std::size_t>(chunkSize, samples.size() - at))), state);
    if (!p) return fail(p.error());
    probabilities.push_back(*p);
  }
  return probabilities;
}

Result<std::vector<VadResult>> VadManager::process(const std::filesystem::path& audioFile) {
  auto samples = m_converter.resampleAudioFile(audioFile);
  if (!samples) return fail(samples.error());
  // The lock is taken inside the span overload. The span views the local vector, which lives until
  // that call has returned.
  return process(std::span<const float>(*samples));
}

Result<std::vector<VadResult>> VadManager::process(const PcmBuffer& buffer) {
  auto samples = m_converter.resampleBuffer(buffer);
  if (!samples) return fail(samples.error());
  return process(std::span<const float>(*samples));
}

VadThresholds vadThresholds(float defaultThreshold, const VadSegmentationConfig& config) {
  const float speech = config.negativeThreshold
                           ? std::min(*config.negativeThreshold + config.negativeThresholdOffset, 1.0f)
                           : defaultThreshold;
  return {speech, config.effectiveNegativeThreshold(speech)};
}

// Scans the chunks once with a triggered/idle state, collecting unpadded sample ranges in `found`,
// then pads them in a second pass and converts them to seconds. It depends only on its arguments,
// so it needs no lock.
std::vector<VadSegment> segmentProbabilities(const std::vector<float>& probabilities, std::int64_t totalSamples,
                                             float defaultThreshold, const VadSegmentationConfig& config) {
  const std::int64_t T = totalSamples;
  if (probabilities.empty() || T < 1) return {};
  const auto [speech, silence] = vadThresholds(defaultThreshold, config);
  const std::int64_t minSpeech = samplesOf(config.minSpeechDuration);
  const std::int64_t minSilence = samplesOf(config.minSilenceDuration);
  const std::int64_t padding = samplesOf(config.speechPadding);
  const std::int64_t splitSilence = samplesOf(config.minSilenceAtMaxSpeech);
  // An infinite maximum means no limit, and it must be caught here because samplesOf cannot
  // convert it.
  const bool limited = std::isfinite(config.maxSpeechDuration);
  // Reserves one chunk and the padding on both sides. For 10 s with 0.125 s padding this is 160000
  // - 4096 - 4000 = 151904 samples; settings that would go negative give 0.
  const std::int64_t maxSpeech =
      limited ? std::max<std::int64_t>(0, samplesOf(config.maxSpeechDuration) - VadManager::chunkSize - 2 * padding)
              : 0;

  bool triggered = false;
  // Start of the current speech stretch, meaningful only while `triggered` is true.
  std::int64_t s = 0;
  // Start of the silence now running inside the stretch, empty when there is none.
  std::optional<std::int64_t> tempEnd;
  // Lowest probability of the current silence; infinity while none was seen.
  constexpr float kNone = std::numeric_limits<float>::infinity();
  float lowest = kNone;
  // Pauses inside the current stretch only; the list is emptied whenever the stretch is closed or
  // split.
  std::vector<VadManager::CandidateSilence> candidates;
  std::vector<std::pair<std::int64_t, std::int64_t>> found;

  // Picks where to cut over-long speech. The longest pause that got quiet enough wins, even over a
  // longer but louder one. Failing that, it is the longest pause or the most recent one, depending
  // on the configuration.
  auto chooseSplit = [&]() -> std::optional<VadManager::CandidateSilence> {
    if (candidates.empty()) return std::nullopt;
    // Longest first, the earliest among equals: a strict comparison keeps the first.
    auto longest = [](auto first, auto last) {
      auto best = last;
      for (auto it = first; it != last; ++it)
        if (best == last || it->duration > best->duration) best = it;
      return best;
    };
    std::optional<VadManager::CandidateSilence> deep;
    for (const auto& c : candidates)
      if (c.minProbability <= config.silenceThresholdForSplit && (!deep || c.duration > deep->duration)) deep = c;
    if (deep) return deep;
    if (config.useMaxPossibleSilenceAtMaxSpeech) return *longest(candidates.begin(), candidates.end());
    return candidates.back();
  };

  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    const float p = probabilities[i];
    const std::int64_t c = static_cast<std::int64_t>(i) * VadManager::chunkSize;
    if (p >= speech) {
      // Speech has resumed, so a pause longer than splitSilence becomes a possible cut. This runs
      // before the length check below, so a pause ending at this very chunk can already be chosen.
      if (tempEnd && c - *tempEnd > splitSilence)
        candidates.push_back({*tempEnd, c - *tempEnd, lowest == kNone ? 1.0f : lowest});
      tempEnd.reset();
      lowest = kNone;
      if (!triggered) {
        triggered = true;
        s = c;
        // The stretch has length zero at its first chunk, so there is nothing to limit or close
        // yet.
        continue;
      }
    } else if (!triggered) {
      continue;
    }

    // Set when the split below has already started a silence at this chunk, so the usual
    // bookkeeping is skipped.
    bool checkSilence = false;
    if (limited && c - s > maxSpeech) {
      const auto chosen = chooseSplit();
      // Cuts at the start of the chosen pause, or at the current chunk when there was none. For
      // example, with a limit of 20000, speech from 0, a pause from 8192 to 16384 and c = 20480,
      // the range 0 to 8192 is stored and speech resumes at 16384.
      const std::int64_t e0 = chosen ? chosen->start : c;
      if (s < e0 && e0 - s >= minSpeech) found.emplace_back(s, std::min(T, e0));
      candidates.clear();
      tempEnd.reset();
      lowest = kNone;
      if (chosen && chosen->start + chosen->duration < c) {
        s = chosen->start + chosen->duration;
        // The split dropped any running silence. It restarts at this chunk if the score is low
        // enough; otherwise the resumed speech simply goes on.
        if (p >= silence) continue;
        tempEnd = c;
        lowest = p;
        checkSilence = true;
      } else {
        triggered = false;
        continue;
      }
    }
    if (!checkSilence) {
      // A score at or above the silence threshold but below the speech one neither clears a
      // running silence nor closes the stretch.
      if (p >= silence) continue;
      if (!tempEnd) tempEnd = c;
      lowest = std::min(lowest, p);
    }
    // Lengths are measured between chunk starts. With minSilence = 8000 and a silence from 8192,
    // the chunk at 12288 gives 4096 and waits, and the one at 16384 gives 8192 and closes the
    // stretch.
    if (c - *tempEnd < minSilence) continue;
    // The range ends where the silence began, not where it was confirmed. A range shorter than
    // minSpeech is dropped, but the state is reset all the same.
    if (s < *tempEnd && *tempEnd - s >= minSpeech) found.emplace_back(s, std::min(T, *tempEnd));
    triggered = false;
    tempEnd.reset();
    lowest = kNone;
    candidates.clear();
  }
  // Speech still open at the end runs to the last sample, including a trailing silence too short
  // to have closed it.
  if (triggered && s < T && T - s >= minSpeech) found.emplace_back(s, T);

  for (std::size_t k = 0; k < found.size(); ++k) {
    // Only the first start is padded here; each later start is moved while its predecessor is
    // handled, and doing it again would pad twice.
    if (k == 0) found[k].first = std::max<std::int64_t>(0, found[k].first - padding);
    if (k + 1 < found.size()) {
      const std::int64_t gap = found[k + 1].first - found[k].second;
      // Neighbours share a narrow gap so that they never overlap: with padding 2000, a gap of 3000
      // moves each side by 1500, while a gap of 8192 moves each by the full 2000.
      const std::int64_t shift = gap < 2 * padding ? gap / 2 : padding;
      found[k].second = std::min(found[k].second + shift, T);
      found[k + 1].first = std::max<std::int64_t>(0, found[k + 1].first - shift);
    } else {
      found[k].second = std::min(found[k].second + padding, T);
    }
  }

  std::vector<VadSegment> segments;
  for (auto [start, end] : found) {
    start = std::clamp<std::int64_t>(start, 0, T);
    // Using the clamped start as lower bound keeps the bounds in order, and a range lying past T
    // collapses to empty and is skipped.
    end = std::clamp<std::int64_t>(end, start, T);
    if (start >= end) continue;
    segments.push_back(
        {static_cast<double>(start) / VadManager::sampleRate, static_cast<double>(end) / VadManager::sampleRate});
  }
  return segments;
}

// Uses only the stored probabilities, which must be in time order with one per 4096-sample chunk.
// Voice activity is judged again from the thresholds, so isVoiceActive plays no part.
std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
  std::vector<float> probabilities;
  probabilities.reserve(results.size());
  for (const auto& r : results) probabilities.push_back(r.probability);
  return segmentProbabilities(probabilities, totalSamples, m_config.defaultThreshold, config);
}

Result<std::vector<VadSegment>> VadManager::segmentSpeech(std::span<const float> samples,
                                                          const VadSegmentationConfig& config) {
  // Only the probabilities are needed: no per-chunk results with copies of the state.
  Result<std::vector<float>> probabilities = std::vector<float>{};
  {
    // The lock covers just the model run; the segment search works on local data and does not hold
    // up other callers.
    std::lock_guard lock(m_lock);
    probabilities = probabilitiesLocked(samples);
  }
  if (!probabilities) return fail(probabilities.error());
  return segmentProbabilities(*probabilities, static_cast<std::int64_t>(samples.size()), m_config.defaultThreshold,
                              config);
}

Result<std::vector<std::vector<float>>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                                       const VadSegmentationConfig& config) {
  auto segments = segmentSpeech(samples, config);
  if (!segments) return fail(segments.error());
  const auto count = static_cast<std::int64_t>(samples.size());
  std::vector<std::vector<float>> audio;
  audio.reserve(segments->size());
  for (const auto& segment : *segments) {
    // Segments hold seconds, so they are turned back into sample indices. Clamping keeps the
    // copied range inside the input even if rounding lands beyond it.
    const std::int64_t start = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, count);
    const std::int64_t end = std::clamp<std::int64_t>(segment.endSample(sampleRate), start, count);
    audio.emplace_back(samples.begin() + start, samples.begin() + end);
  }
  return audio;
}

// The caller's stream state is left unchanged; the returned state must be passed in with the next
// chunk. At most one event comes from a chunk.
Result<VadStreamResult> VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                          const VadSegmentationConfig& config, bool returnSeconds,
                                                          int timeResolution) {
  std::lock_guard lock(m_lock);
  auto r = processChunkLocked(chunk, state.modelState);
  if (!r) return fail(r.error());
  const float p = r->probability;
  // Positions advance by the samples actually given, not by the 4096 the model sees after cutting
  // or extending.
  const auto length = static_cast<std::int64_t>(chunk.size());
  const std::int64_t position = state.processedSamples + length;
  const auto [speech, silence] = vadThresholds(m_config.defaultThreshold, config);
  const std::int64_t padding = samplesOf(config.speechPadding);
  const std::int64_t minSilence = samplesOf(config.minSilenceDuration);

  VadStreamResult out{VadStreamState{r->outputState, state.triggered, state.tempEndSample, position}, std::nullopt, p};
  VadStreamState& next = out.state;
  if (p >= speech) {
    if (!next.triggered) {
      // The event points to the start of this chunk less the padding: position 12288, length 4096
      // and padding 2000 give 6192. Near the start of the stream it stops at 0.
      out.event = VadStreamEvent{VadStreamEvent::Kind::speechStart,
                                 std::max<std::int64_t>(0, position - padding - length), std::nullopt};
      next.triggered = true;
    }
    next.tempEndSample.reset();
  } else if (p < silence && next.triggered) {
    // Holds the end of the first silent chunk, which is why the end event below subtracts a chunk
    // length. With equal chunks of 4096, a value of 12288 and padding 2000 give 10192, 2000
    // samples after that chunk began.
    if (!next.tempEndSample) next.tempEndSample = position;
    // With minSilence = 8000 and a silence marked at 12288, the event comes at position 20480, on
    // the third silent chunk. Scores between the thresholds keep the mark but cannot trigger the
    // end.
    if (position - *next.tempEndSample >= minSilence) {
      out.event = VadStreamEvent{VadStreamEvent::Kind::speechEnd,
                                 std::max<std::int64_t>(0, *next.tempEndSample + padding - length), std::nullopt};
      next.triggered = false;
      next.tempEndSample.reset();
    }
  }
  if (out.event && returnSeconds) {
    // `timeResolution` is the number of decimal places: with 1, sample 6192 is 0.387 s and becomes
    // 0.4. The sample index itself stays exact.
    const double scale = std::pow(10.0, timeResolution);
    out.event->time = std::round(static_cast<double>(out.event->sampleIndex) / sampleRate * scale) / scale;
  }
  return out;
}

}  // namespace sonvexa::vad
