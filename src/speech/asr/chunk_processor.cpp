/*
 * Decodes the planned windows of a long recording in parallel and joins their tokens into one
 * transcript. process starts one thread per window, each borrowing a recogniser from a pool, while
 * the calling thread alone hands out work, takes results from a locked queue and stores them by
 * window index. assemble then merges the windows from left to right, orders timestamps, removes
 * repeated seam words and can fill gaps through repairSeamGaps before makeResult builds the text.
 * Result slots and frame ranges are added in step, because the merge pairs them by position. A
 * window error or a cancellation stops the remaining windows, and started threads are joined
 * before process returns.
 */
#include "speech/asr/chunk_processor.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "speech/asr/text_utils.h"

namespace sonvexa::asr {

namespace {

constexpr std::int64_t kFrame = kSamplesPerEncoderFrame;

bool trimsTail(std::optional<AsrModelVersion> v) { return v && (isV3Family(*v) || *v == AsrModelVersion::TdtJa); }

bool punctuationOnly(const Vocabulary& vocabulary, int id) {
  auto it = vocabulary.find(id);
  if (it == vocabulary.end() || it->second.empty()) return false;
  for (char32_t cp : decodeUtf8(it->second)) {
    if (!isPunctuation(cp) && !isSymbol(cp)) return false;
  }
  return true;
}

std::optional<std::string> pieceOf(const Vocabulary& vocabulary, int id) {
  auto it = vocabulary.find(id);
  if (it == vocabulary.end()) return std::nullopt;
  return it->second;
}

// Converts a window's hypothesis into tokens; misaligned lists are an error.
Result<ChunkTokens> tokensOf(const AsrManager::WindowPass& pass) {
  const TdtHypothesis& h = pass.hypothesis;
  ChunkTokens out;
  if (h.ySequence.empty() || pass.encoderSequenceLength == 0) return out;
  if (h.timestamps.size() != h.ySequence.size() || h.tokenConfidences.size() != h.ySequence.size()) {
    return failAsr(AsrError::ProcessingFailed, "Token, timestamp, and confidence arrays are misaligned");
  }
  // Durations are optional, unlike timestamps and confidences: a list of another length is ignored
  // and each token gets 0, which repairSeamGaps treats as one frame.
  const bool durations = h.tokenDurations.size() == h.ySequence.size();
  for (std::size_t i = 0; i < h.ySequence.size(); ++i) {
    out.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], durations ? h.tokenDurations[i] : 0});
  }
  return out;
}

}  // namespace

// Counts whole frames from the start of the span and drops a shorter remainder. Against the 0.5 s
// limit in repairSeamGaps, six loud frames give 0.48 and fail, while seven give 0.56 and pass.
Result<double> ChunkProcessor::speechSeconds(std::int64_t from, std::int64_t to, float threshold) const {
  std::vector<float> block(kFrame);
  int count = 0;
  for (std::int64_t a = from; a + kFrame <= to; a += kFrame) {
    std::fill(block.begin(), block.end(), 0.0f);
    m_source.copySamples(block.data(), a, kFrame);
    float sum = 0;
    for (float x : block) sum += x * x;
    if (std::sqrt(sum / kFrame) > threshold) ++count;
  }
  return count * 0.08;
}

// Derives the speech level from the recording itself: 0.3 of the 75th-percentile frame RMS, held
// between 0.0005 and 0.008. A percentile of 0.02 gives 0.006, while 0.1 gives 0.03 and is cut to
// 0.008. Frames of pure zeros are left out so that digital silence does not pull the level down.
Result<float> ChunkProcessor::seamSilenceThreshold() const {
  std::vector<float> block(kFrame);
  std::vector<float> levels;
  for (std::int64_t a = 0; a + kFrame <= m_totalSamples; a += kFrame) {
    m_source.copySamples(block.data(), a, kFrame);
    float sum = 0;
    for (float x : block) sum += x * x;
    if (sum > 0) levels.push_back(std::sqrt(sum / kFrame));
  }
  if (levels.empty()) return 0.008f;
  std::sort(levels.begin(), levels.end());
  const std::size_t index = std::min(levels.size() - 1, static_cast<std::size_t>(levels.size() * 0.75));
  return std::min(std::max(0.3f * levels[index], 0.0005f), 0.008f);
}

// Looks for stretches without tokens that still hold speech, decodes each again with a window of
// its own and adds what it finds. Tokens must arrive in time order, since gaps are measured
// between neighbours. Up to three passes run, because recovered tokens can leave new gaps behind
// them.
Result<ChunkTokens> ChunkProcessor::repairSeamGaps(ChunkTokens tokens, const AsrManager& recogniser, int decoderLayers,
                                                   int inputLength, const std::set<int>* boundary,
                                                   const Vocabulary& vocabulary, const TranscribeOptions& options,
                                                   double minGapSeconds, float threshold) const {
  const int minGapFrames = std::max(2, static_cast<int>(minGapSeconds / 0.08));
  const std::int64_t window = std::max<std::int64_t>(kFrame, (inputLength - 160) / kFrame * kFrame);
  std::set<int> attempted;
  int attempts = 0;

  // Tokens match by id or by lowercased piece, and only within 6 frames, or 0.48 s, so a word said
  // again further away is kept.
  auto duplicates = [&](const ChunkToken& r, const ChunkToken& c) -> std::optional<bool> {
    bool same = r.token == c.token;
    if (!same) {
      auto a = pieceOf(vocabulary, r.token);
      auto b = pieceOf(vocabulary, c.token);
      if (vocabulary.empty() || !a || !b) return std::nullopt;  // cannot tell: stop trimming
      same = lowercased(*a) == lowercased(*b);
    }
    return same && std::abs(r.timestamp - c.timestamp) <= 6;
  };

  for (int pass = 0; pass < 3; ++pass) {
    ChunkTokens pending;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      // The budget of 32 attempts is shared by all passes. It counts gaps rather than decodes, and
      // one gap may take two decodes.
      if (attempts > 31) break;
      const int gapStart = tokens[i].timestamp + std::max(tokens[i].duration, 1);
      const int gapEnd = tokens[i + 1].timestamp;
      if (gapEnd - gapStart < minGapFrames) continue;
      // A gap is known by its first frame. The space left between the same left token and its
      // recovered run is therefore not decoded again, while a gap after a recovered token has a
      // new start and can be tried.
      if (attempted.contains(gapStart)) continue;
      const std::int64_t s0 = static_cast<std::int64_t>(gapStart) * kFrame;
      const std::int64_t s1 = std::min(static_cast<std::int64_t>(gapEnd) * kFrame, m_totalSamples);
      if (s0 >= s1) continue;
      auto speech = speechSeconds(s0, s1, threshold);
      if (!speech) return fail(speech.error());
      if (*speech < 0.5) continue;

      attempted.insert(gapStart);
      // Context tokens on each side, skipping punctuation-only pieces.
      std::size_t leftCtx = 0;
      for (std::size_t k = i; k >= 1; --k) {
        if (!punctuationOnly(vocabulary, tokens[k].token)) {
          leftCtx = k;
          break;
        }
      }
      std::size_t rightCtx = tokens.size() - 1;
      for (std::size_t k = i + 1; k + 1 < tokens.size(); ++k) {
        if (!punctuationOnly(vocabulary, tokens[k].token)) {
          rightCtx = k;
          break;
        }
      }
      ChunkTokens recovered;
      // First comes a window beginning at the gap, then one centred on it, which is tried only
      // when the first keeps no token. Both are clamped to end within the recording where the
      // window fits, then rounded down to a frame.
      for (std::int64_t candidate : {s0, (s0 + s1) / 2 - window / 2}) {
        const std::int64_t start =
            std::max<std::int64_t>(0, std::min(candidate, m_totalSamples - window)) / kFrame * kFrame;
        const std::int64_t end = std::min(start + window, m_totalSamples);
        if (end <= start) continue;
        auto state = TdtDecoderState::make(decoderLayers);
        if (!state) return fail(state.error());
        std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(inputLength, end - start)), 0.0f);
        m_source.copySamples(samples.data(), start, end - start);
        const int frames = static_cast<int>(std::ceil(static_cast<double>(end - start) / kFrame));
        DecodeContext ctx;
        ctx.isFinal = start + window >= m_totalSamples;
        ctx.frameOffset = static_cast<int>(start / kFrame);
        ctx.language = options.language;
        ctx.phraseBoost = options.phraseBoost;
        ctx.stop = options.stop;
        auto pass = recogniser.executeWindowWithRecovery(samples, static_cast<int>(end - start), frames, *state, ctx);
        if (!pass) return fail(pass.error());
        const TdtHypothesis& h = pass->hypothesis;
        if (h.ySequence.empty() || h.timestamps.size() != h.ySequence.size() ||
            h.tokenConfidences.size() != h.ySequence.size()) {
          continue;
        }
        const bool durations = h.tokenDurations.size() == h.ySequence.size();
        ChunkTokens kept;
        for (std::size_t k = 0; k < h.ySequence.size(); ++k) {
          const int t = h.timestamps[k];
          // Strict bounds leave out the edge frames, next to the neighbouring tokens. For a gap
          // from frame 100 to 120, frames 101 to 118 are kept.
          if (gapStart < t && t < gapEnd - 1) {
            kept.push_back({h.ySequence[k], t, h.tokenConfidences[k], durations ? h.tokenDurations[k] : 0});
          }
        }
        auto dropLeading = [&](auto keep) {
          auto it = std::find_if(kept.begin(), kept.end(), keep);
          kept.erase(kept.begin(), it);
        };
        // Drops what precedes the first boundary token. If there is none, the whole run goes and
        // the next candidate is tried.
        if (boundary) dropLeading([&](const ChunkToken& t) { return boundary->contains(t.token); });
        // The new decode can emit the gap's neighbours again at slightly shifted times, so copies
        // of the context tokens are peeled off both ends.
        while (!kept.empty()) {
          auto d = duplicates(kept.front(), tokens[leftCtx]);
          if (!d || !*d) break;
          kept.erase(kept.begin());
        }
        while (!kept.empty()) {
          auto d = duplicates(kept.back(), tokens[rightCtx]);
          if (!d || !*d) break;
          kept.pop_back();
        }
        if (boundary) {
          // Start at the first word that carries content (or whose piece is unknown).
          dropLeading([&](const ChunkToken& t) {
            if (!boundary->contains(t.token)) return false;
            auto piece = pieceOf(vocabulary, t.token);
            if (!piece || piece->empty()) return true;
            for (char32_t cp : decodeUtf8(*piece)) {
              if (!isPunctuation(cp) && !isSymbol(cp)) return true;
            }
            return false;
          });
        }
        if (!kept.empty()) {
          recovered = std::move(kept);
          break;
        }
      }
      ++attempts;
      if (!recovered.empty()) {
        char range[64];
        std::snprintf(range, sizeof range, "%.2fs\u2013%.2fs", gapStart * 0.08, gapEnd * 0.08);
        m_logger.info("Seam-gap repair: recovered " + std::to_string(recovered.size()) + " tokens in " + range +
                      " gap");
        // Held back until the scan ends, because inserting now would shift the indices that i and
        // the context lookups rely on.
        pending.insert(pending.end(), recovered.begin(), recovered.end());
      }
    }
    if (pending.empty()) break;
    tokens.insert(tokens.end(), pending.begin(), pending.end());
    // Stability keeps an existing token ahead of a recovered one with the same timestamp, since
    // recovered tokens were appended last.
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
  }
  return tokens;
}

Result<ChunkTokens> ChunkProcessor::decodeWindow(const AsrManager& worker, const WindowLayout& l,
                                                 std::vector<float> samples, int decoderLayers,
                                                 const TranscribeOptions& options) const {
  auto state = TdtDecoderState::make(decoderLayers);
  if (!state) return fail(state.error());
  if (samples.empty()) return ChunkTokens{};
  // Taken before padding, so the zeros that fill up the model input are not counted as frames.
  const std::int64_t sampleCount = static_cast<std::int64_t>(samples.size());
  if (samples.size() < static_cast<std::size_t>(kModelInputSamples)) samples.resize(kModelInputSamples, 0.0f);
  const int frames = static_cast<int>(std::ceil(static_cast<double>(sampleCount - l.contextUsed) / kFrame));
  DecodeContext ctx;
  // For a start of 96000 with 1280 context samples, the frame offset below is 74 and the
  // adjustment 1, so decoding begins at frame 75, which is 96000 / 1280.
  ctx.carryAdjustment = static_cast<int>(l.contextUsed / kFrame);
  ctx.isFinal = l.isLast;
  // Window frame 0 is the context frame when there is one, so the decoder's first frame (the
  // carry adjustment) lands on the chunk's own start.
  ctx.frameOffset = static_cast<int>((l.decodeStartSample - l.contextUsed) / kFrame);
  ctx.language = options.language;
  ctx.phraseBoost = options.phraseBoost;
  ctx.stop = options.stop;
  // With a prefix, decoding starts at the window's first frame, and emitFromFrame marks where its
  // own part begins, so the prefix serves as lead-in over audio that an earlier window covers.
  if (l.chunkStartFrame) {
    ctx.emitFromFrame = l.chunkStartFrame;
    ctx.startFrame = 0;
  }
  auto pass = worker.executeWindowWithRecovery(samples, static_cast<int>(sampleCount), frames, *state, ctx);
  if (!pass) return fail(pass.error());
  return tokensOf(*pass);
}

// Folds the windows into merged one at a time, so each merge sees the whole transcript so far on
// its left. Timestamps are put in order before the gap repair, which measures from one token to
// the next. A single window has no seam and skips all but the ordering.
Result<AsrResult> ChunkProcessor::assemble(const AsrManager& manager, std::vector<ChunkTokens> windows,
                                           const std::vector<WindowFrames>& frames,
                                           std::chrono::steady_clock::time_point startTime, int decoderLayers,
                                           const TranscribeOptions& options) const {
  ChunkTokens merged;
  if (windows.size() == 1) {
    merged = enforceMonotonicTimestamps(std::move(windows[0]));
  } else if (windows.size() >= 2) {
    auto vocabulary = manager.vocabulary();
    const auto boundary = makeBoundaryTokenIds(*vocabulary);
    const auto caseFold = makeCaseFoldMap(*vocabulary);
    const bool realign = manager.config().seamTimingRealignment;
    merged = std::move(windows[0]);
    for (std::size_t k = 1; k < windows.size(); ++k) {
      std::optional<std::pair<WindowFrames, WindowFrames>> pair;
      if (realign) pair = std::pair{frames[k - 1], frames[k]};
      merged =
          mergeChunkTokens(merged, windows[k], boundary ? &*boundary : nullptr, caseFold ? &*caseFold : nullptr, pair);
    }
    merged = dedupeSeamWords(enforceMonotonicTimestamps(std::move(merged)), *vocabulary);
    if (merged.size() > 1 && manager.config().seamGapRepair) {
      auto freshVocabulary = manager.vocabulary();
      const auto freshBoundary = makeBoundaryTokenIds(*freshVocabulary);
      auto threshold = seamSilenceThreshold();
      if (!threshold) return fail(threshold.error());
      auto repaired = repairSeamGaps(std::move(merged), manager, decoderLayers, kModelInputSamples,
                                     freshBoundary ? &*freshBoundary : nullptr, *freshVocabulary, options,
                                     manager.config().seamGapRepairMinGapSeconds, *threshold);
      if (!repaired) return fail(repaired.error());
      merged = std::move(*repaired);
    }
  }
  return makeResult(manager, merged, startTime);
}

AsrResult ChunkProcessor::makeResult(const AsrManager& manager, const ChunkTokens& merged,
                                     std::chrono::steady_clock::time_point startTime) const {
  std::vector<int> ids, timestamps, durations;
  std::vector<float> confidences;
  for (const ChunkToken& t : merged) {
    ids.push_back(t.token);
    timestamps.push_back(t.timestamp);
    confidences.push_back(t.confidence);
    durations.push_back(t.duration);
  }
  AsrResult result;
  result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  result.text = manager.convertTokensToText(ids);
  result.tokenTimings = manager.makeTokenTimings(ids, timestamps, confidences, durations);
  result.confidence =
      manager.averageTokenConfidence(ids.size(), trimWhitespaceAndNewlines(result.text).empty(), confidences);
  // Uses the full recording length, including a silent tail that the windows may have left out.
  result.duration = static_cast<double>(m_totalSamples) / manager.config().sampleRate;
  return result;
}

Result<AsrResult> ChunkProcessor::process(const AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                          const TranscribeOptions& options) const {
  const int poolSize = std::max(1, manager.config().parallelChunkConcurrency);
  const auto models = manager.models();
  // Extra recognisers share the loaded models; each decodes one window at a time.
  std::vector<std::unique_ptr<AsrManager>> extras;
  // The first worker is the caller's own manager, so one recogniser is there even without loaded
  // models or a larger pool. extras owns the rest and has to outlive the threads that use these
  // raw pointers.
  std::vector<const AsrManager*> workers{&manager};
  if (poolSize > 1 && models) {
    for (int i = 1; i < poolSize; ++i) {
      extras.push_back(std::make_unique<AsrManager>(manager.config(), *models));
      workers.push_back(extras.back().get());
    }
    m_logger.debug("ChunkProcessor using worker pool of size " + std::to_string(workers.size()));
  }
  const int layers = models ? decoderLayers(models->version) : 2;
  const bool melContext = manager.usesMelChunkContext();
  const std::optional<AsrModelVersion> version = models ? std::optional(models->version) : std::nullopt;
  if (manager.config().dualDecodeArbitration && !melContext && version && isV3Family(*version)) {
    return processWithDualDecodeArbitration(manager, workers, layers, startTime, options);
  }

  const Geometry g = windowGeometry(melContext, version);
  std::vector<ChunkStartDecision> plan;
  if (!melContext && version && isV3Family(*version)) {
    auto quiet = quietChunkStarts(g.windowSamples, g.strideSamples, g.warmupPrefixSamples > 0);
    if (!quiet) return fail(quiet.error());
    plan = std::move(*quiet);
  } else {
    plan = fixedChunkStarts(g.strideSamples);
  }
  const bool trimTail = trimsTail(version);
  std::int64_t audibleEnd = m_totalSamples;
  if (trimTail) {
    auto a = audibleEndSample();
    if (!a) return fail(a.error());
    audibleEnd = *a;
  }

  // Window tasks report here; the parent alone owns the loop state.
  struct Done {
    std::size_t index;
    std::size_t worker;
    Result<ChunkTokens> tokens;
  };
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Done> done;
  // A separate stop source lets one failed window end the others without touching the caller's
  // token, and the callback passes the caller's own stop request on.
  std::stop_source stopWindows;
  std::stop_callback forward(options.stop, [&] { stopWindows.request_stop(); });
  TranscribeOptions windowOptions = options;
  windowOptions.stop = stopWindows.get_token();
  windowOptions.progress = nullptr;

  std::vector<std::jthread> threads;
  std::vector<ChunkTokens> results;
  std::vector<WindowFrames> frames;
  std::deque<std::size_t> freeWorkers;
  for (std::size_t i = 0; i < workers.size(); ++i) freeWorkers.push_back(i);
  int inFlight = 0;
  std::optional<Error> failure;

  // Blocks until a window reports, so at least one must be in flight. Windows finish in any order,
  // and the index puts each result in its slot. Only the first error is kept, since later ones may
  // merely follow from the stop it triggers.
  auto collect = [&] {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !done.empty(); });
    Done d = std::move(done.front());
    done.pop_front();
    lock.unlock();
    --inFlight;
    freeWorkers.push_back(d.worker);
    if (!d.tokens) {
      if (!failure) failure = d.tokens.error();
      stopWindows.request_stop();
    } else {
      results[d.index] = std::move(*d.tokens);
    }
  };
  auto cancelled = [&] { return options.stop.stop_requested(); };

  std::size_t i = 0;
  std::int64_t h = plan.empty() ? 0 : plan[0].start;
  bool u = plan.empty() ? false : plan[0].useWarmupPrefix;
  while (!failure && h < m_totalSamples) {
    if (cancelled()) {
      failure = asrError(AsrError::Cancelled);
      break;
    }
    auto layout = layoutWindow(static_cast<int>(i), h, u, g, trimTail, audibleEnd);
    if (!layout) break;
    std::vector<float> samples(static_cast<std::size_t>(layout->end - layout->readStart), 0.0f);
    m_source.copySamples(samples.data(), layout->readStart, static_cast<std::int64_t>(samples.size()));
    if (freeWorkers.empty()) collect();
    if (failure) break;
    if (freeWorkers.empty()) freeWorkers.push_back(0);
    const std::size_t w = freeWorkers.front();
    freeWorkers.pop_front();
    // The vector can grow while threads run because they do not touch it: they hand their tokens
    // over through done, and collect stores them.
    results.emplace_back();
    frames.push_back(layout->frames);
    ++inFlight;
    // index, w, l and s are held by value because the loop moves on while the thread runs. Keeping
    // w out of freeWorkers until collect returns it holds each recogniser to one thread at a time.
    threads.emplace_back([&, index = results.size() - 1, w, l = *layout, s = std::move(samples)]() mutable {
      auto tokens = decodeWindow(*workers[w], l, std::move(s), layers, windowOptions);
      std::lock_guard lock(mutex);
      done.push_back({index, w, std::move(tokens)});
      ready.notify_one();
    });
    if (layout->isLast) break;
    // Progress follows windows handed out, not windows finished, and the last window reports none.
    // A nominal end of 128000 in 256000 samples gives 0.5.
    if (options.progress) {
      options.progress(std::clamp(
          static_cast<double>(std::min(layout->nominalEnd, m_totalSamples)) / static_cast<double>(m_totalSamples), 0.0,
          1.0));
    }
    ++i;
    // If the planned starts run out before a window reaches the end, further ones follow at stride
    // distance without a warm-up prefix.
    if (i < plan.size()) {
      h = plan[i].start;
      u = plan[i].useWarmupPrefix;
    } else {
      h += g.strideSamples;
      u = false;
    }
    if (freeWorkers.empty() && inFlight > 0) collect();
  }
  while (inFlight > 0) collect();
  // Joins the threads. Their reports have been collected by now, so none is still decoding.
  threads.clear();
  // A stop requested late still counts, even if the windows all succeeded, but it does not replace
  // an earlier error.
  if (!failure && cancelled()) failure = asrError(AsrError::Cancelled);
  if (failure) return fail(*failure);
  return assemble(manager, std::move(results), frames, startTime, layers, options);
}

}  // namespace sonvexa::asr
