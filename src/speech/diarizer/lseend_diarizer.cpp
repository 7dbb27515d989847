/*
 * Runs a streaming speaker model over audio and keeps the result in a timeline. Audio enters
 * m_session, which makes features; processReadyChunks takes each ready chunk, runs the model and
 * passes the collected rows to m_timeline. Live calls, whole recordings and enrollment share that
 * path, and initialize must have succeeded before any of them can run. m_framesFedToModel counts
 * frames for the warm-up and has to restart together with the stream. Enrollment borrows the live
 * stream, so it takes snapshots first and rolls back when no slot can be named.
 */
#include "speech/diarizer/lseend_diarizer.h"

#include <map>
#include <set>

namespace sonvexa::diarizer {

namespace {

// Used when the caller gives no settings; initialize later overwrites the speaker count and the
// frame duration with the model's.
DiarizerTimelineConfig lseendDefaults() { return DiarizerTimelineConfig::defaults(1, 0.1f); }

}  // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : DiarizerBase("LSEENDDiarizer"), m_timelineConfig(timelineConfig.value_or(lseendDefaults())) {
  // make() reports unusable settings; here they fall back to the defaults.
  m_timeline = makeTimeline(m_timelineConfig, lseendDefaults());
}

Result<std::unique_ptr<LSEENDDiarizer>> LSEENDDiarizer::make(std::shared_ptr<LSEENDModel> model,
                                                             std::optional<DiarizerTimelineConfig> timelineConfig) {
  if (timelineConfig) {
    DiarizerTimelineConfig probe = *timelineConfig;
    // The model's speaker count replaces this one in initialize, so a caller's 0 is checked as 1
    // instead of being refused.
    probe.numSpeakers = std::max<std::int64_t>(probe.numSpeakers, 1);
    if (auto v = probe.validate(); !v) return fail(v.error());
  }
  auto d = std::make_unique<LSEENDDiarizer>(timelineConfig);
  if (auto r = d->initialize(std::move(model)); !r) return fail(r.error());
  return d;
}

Result<std::unique_ptr<LSEENDDiarizer>> LSEENDDiarizer::make(models::ModelNames::LSEEND::Variant variant,
                                                             models::ModelNames::LSEEND::StepSize stepSize,
                                                             std::optional<DiarizerTimelineConfig> timelineConfig) {
  // The model is loaded before the timeline settings are checked, so bad settings are reported
  // after the load.
  auto model = LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt, ComputeUnits::CpuOnly);
  if (!model) return fail(model.error());
  return make(*model, timelineConfig);
}

// Everything that can fail is built in locals first, and the members are assigned afterwards, so a
// failed call leaves the previous model, session and timeline in place.
Result<void> LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
  if (!model) return fail(lseendError(LSEENDError::notInitialized));
  const LSEENDMetadata& m = model->metadata();
  auto provider = LSEENDFeatureProvider::make(m);
  if (!provider) return fail(provider.error());
  DiarizerTimelineConfig config = m_timelineConfig;
  config.numSpeakers = m.maxSpeakers;
  config.frameDurationSeconds = m.frameDurationSeconds;
  auto timeline = DiarizerTimeline::make(config);
  if (!timeline) return fail(timeline.error());
  // The metadata reference m stays valid after this move, because m_model now owns the same
  // object.
  m_model = std::move(model);
  m_session = std::move(*provider);
  m_timelineConfig = config;
  // This is a new timeline object; a caller still holding the one from an earlier run keeps the
  // old results.
  m_timeline = *timeline;
  m_targetSampleRate = m.sampleRate;
  m_modelFrameHz = 1.0 / static_cast<double>(m.frameDurationSeconds);
  m_numSpeakers = m.maxSpeakers;
  m_framesFedToModel = 0;
  m_finalized = false;
  return {};
}

Result<void> LSEENDDiarizer::initialize(models::ModelNames::LSEEND::Variant variant,
                                        models::ModelNames::LSEEND::StepSize stepSize,
                                        const std::optional<std::filesystem::path>& cacheDirectory,
                                        ComputeUnits computeUnits, const models::ProgressHandler& progress) {
  auto model = LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progress);
  if (!model) return fail(model.error());
  return initialize(*model);
}

Result<void> LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  // Tested before the session, so empty input succeeds even without a model.
  if (samples.empty()) return {};
  if (!m_session) return fail(lseendError(LSEENDError::notInitialized));
  return m_session->enqueueAudio(samples, sourceSampleRate, true);
}

// Runs every chunk the provider can emit and adds the rows to the timeline in one call. With
// trackingWarmup false the chunks neither advance the frame count nor have their warm-up set here.
// If a prediction fails, the rows gathered in this call are not added.
Result<std::optional<DiarizerTimelineUpdate>> LSEENDDiarizer::processReadyChunks(bool trackingWarmup,
                                                                                 const ProgressCallback& progress) {
  if (!m_session || !m_model) return fail(lseendError(LSEENDError::notInitialized));
  const LSEENDMetadata& m = m_model->metadata();
  // Audio samples per chunk, for progress: a hop of 160, subsampling of 4 and 5 frames per chunk
  // give 3200.
  const std::int64_t perChunk = m.hopLength * m.subsampling * m.chunkSize;
  // Sizes the reservation and the progress total; the loop itself ends when the provider has no
  // chunk left.
  const std::int64_t ready = m_session->readyChunks();
  std::vector<float> rows;
  rows.reserve(static_cast<std::size_t>(ready * m.chunkSize * m.maxSpeakers));
  for (std::int64_t i = 1;; ++i) {
    auto input = m_session->emitNextChunk();
    if (!input) return fail(input.error());
    if (!*input) break;
    // Marks how many frames of this chunk fall inside the model's delay. With convDelay 9 and
    // chunks of 4 frames, successive chunks get 4, 4, 1 and then 0.
    if (trackingWarmup) {
      (*input)->warmupFrames = std::min(m.chunkSize, std::max<std::int64_t>(0, m.convDelay - m_framesFedToModel));
      m_framesFedToModel += m.chunkSize;
    }
    // The provider refills one shared input object, so the chunk must be used before the next one
    // is asked for.
    auto p = m_model->predict(**input);
    if (!p) return fail(p.error());
    rows.insert(rows.end(), p->begin(), p->end());
    if (progress) progress(i * perChunk, ready * perChunk, i);
  }
  // Too little audio for a chunk is not an error: the caller gets an empty optional and the
  // timeline is left alone.
  if (rows.empty()) return std::optional<DiarizerTimelineUpdate>();
  auto update = m_timeline->addPredictions(rows, {});
  if (!update) return fail(update.error());
  return std::optional<DiarizerTimelineUpdate>(std::move(*update));
}

Result<std::optional<DiarizerTimelineUpdate>> LSEENDDiarizer::process() { return processReadyChunks(true, {}); }

Result<std::optional<DiarizerTimelineUpdate>> LSEENDDiarizer::finalizeSession() {
  // A repeated call returns nothing instead of padding the stream with silence again.
  if (m_finalized) return std::optional<DiarizerTimelineUpdate>();
  if (!m_session) return fail(lseendError(LSEENDError::notInitialized));
  m_session->drainRightContextWithSilence(true);
  auto update = processReadyChunks(true, {});
  if (!update) return update;
  m_timeline->finalize();
  m_finalized = true;
  return update;
}

Result<std::shared_ptr<DiarizerTimeline>> LSEENDDiarizer::completeRun(const CompletionOptions& options,
                                                                      const std::function<Result<void>()>& feed) {
  if (!m_session || !m_model) return fail(lseendError(LSEENDError::notInitialized));
  // Asked before the timeline is reset. By default speakers enrolled ahead of a first run are
  // kept, while a timeline that already has segments starts without them.
  const bool keep = options.keepingEnrolledSpeakers.value_or(!m_timeline->hasSegments());
  m_session->reset();
  // Goes with the session reset: the new stream needs its warm-up counted from 0.
  m_framesFedToModel = 0;
  m_finalized = false;
  m_timeline->reset(keep);
  if (auto r = feed(); !r) return fail(r.error());
  // Without this flush, audio that does not fill a chunk stays queued and later calls can continue
  // the stream.
  if (options.finalizeOnCompletion) m_session->drainRightContextWithSilence(true);
  if (auto u = processReadyChunks(true, options.progress); !u) return fail(u.error());
  if (options.finalizeOnCompletion) {
    m_timeline->finalize();
    m_finalized = true;
  }
  // The live timeline is returned, not a copy, so later calls on this diarizer can change what the
  // caller sees.
  return m_timeline;
}

Result<std::shared_ptr<DiarizerTimeline>> LSEENDDiarizer::processRecording(std::span<const float> samples,
                                                                           std::optional<double> sourceSampleRate,
                                                                           const CompletionOptions& options) {
  return completeRun(options, [&] { return addAudio(samples, sourceSampleRate); });
}

// The file is read after the session reset, by the provider's own converter.
Result<std::shared_ptr<DiarizerTimeline>> LSEENDDiarizer::processRecordingFile(const std::filesystem::path& audioFile,
                                                                               const CompletionOptions& options) {
  return completeRun(options, [&]() -> Result<void> {
    auto n = m_session->enqueueAudioFile(audioFile);
    if (!n) return fail(n.error());
    return {};
  });
}

void LSEENDDiarizer::reset() {
  if (m_session) m_session->reset();
  m_framesFedToModel = 0;
  m_finalized = false;
  m_timeline->reset(false);
}

// With the session gone, addAudio, process and enrollSpeaker return notInitialized until the next
// initialize.
void LSEENDDiarizer::cleanup() {
  if (m_session) m_session->reset();
  m_framesFedToModel = 0;
  m_finalized = false;
  m_model.reset();
  m_session.reset();
  m_targetSampleRate.reset();
  m_modelFrameHz.reset();
  m_numSpeakers.reset();
}

Result<std::shared_ptr<DiarizerSpeaker>> LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                       std::optional<double> sourceSampleRate,
                                                                       const std::optional<std::string>& name,
                                                                       bool overwritingAssignedSpeakerName) {
  if (!m_session) return fail(lseendError(LSEENDError::notInitialized));
  // Taken before the drain below, which already changes the queues, the running mean and the
  // timeline.
  auto providerSnapshot = m_session->takeSnapshot();
  if (!providerSnapshot) return fail(providerSnapshot.error());
  const DiarizerTimeline::Snapshot timelineSnapshot = m_timeline->takeSnapshot();
  const std::int64_t framesBefore = m_framesFedToModel;
  if (m_timeline->hasSegments())
    m_logger.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

  // Finish the running stream so the sample starts on a clean chunk boundary.
  m_session->drainRightContextWithSilence(true);
  if (auto u = processReadyChunks(true, {}); !u) return fail(u.error());

  // With a name given, slots that already have a name count as taken; without one, every existing
  // slot does. Collected before the sample runs, so it describes the earlier stream.
  std::set<std::int64_t> taken;
  for (const auto& [slot, speaker] : m_timeline->speakers())
    if (!name || speaker->name) taken.insert(slot);

  if (auto r = m_session->enqueueAudio(samples, sourceSampleRate, false); !r) return fail(r.error());
  m_session->drainRightContextWithSilence(true);
  auto update = processReadyChunks(false, {});
  if (!update) return fail(update.error());

  // Puts back the provider, including the model state, the timeline and the frame count. The null
  // speaker it returns is a success value meaning that no slot was named.
  auto restore = [&]() -> Result<std::shared_ptr<DiarizerSpeaker>> {
    m_session->rollback(*providerSnapshot, false);
    if (auto r = m_timeline->rollback(timelineSnapshot, false); !r) return fail(r.error());
    m_framesFedToModel = framesBefore;
    return std::shared_ptr<DiarizerSpeaker>();
  };
  // Past this test there is at least one segment, so scores has an entry; begin and std::next
  // below depend on that.
  if (!*update || (*update)->finalizedSegments.empty()) return restore();

  std::map<std::int64_t, float> scores;
  // A slot's score is activity times length, summed over both lists: frames 10 to 50 at activity
  // 0.5 add 20.
  for (const auto* list : {&(*update)->finalizedSegments, &(*update)->tentativeSegments})
    for (const DiarizerSegment& s : *list)
      scores[s.speakerIndex] += s.activity * static_cast<float>(s.endFrame - s.startFrame);
  // Free slots win over taken ones; within each group the highest score, the lower slot on ties.
  auto best = scores.begin();
  // If slot 0 is taken with 30 and slots 1 and 2 are free with 5 each, slot 1 wins: free beats
  // taken, and the strict comparison keeps the earlier key.
  for (auto it = std::next(scores.begin()); it != scores.end(); ++it) {
    const bool itTaken = taken.contains(it->first), bestTaken = taken.contains(best->first);
    if (!itTaken && (bestTaken || it->second > best->second)) best = it;
    else if (itTaken && bestTaken && it->second > best->second) best = it;
  }
  // As free slots win, a taken best means every slot heard in the sample was taken. A named
  // request then needs the overwrite flag; an unnamed one is accepted regardless.
  const bool accept = overwritingAssignedSpeakerName || !name || !taken.contains(best->first);
  if (accept) {
    if (auto speaker = m_timeline->upsertSpeaker(name, best->first)) {
      // On success the provider is not rolled back, so it carries on from the sample, while the
      // timeline and the frame count start afresh.
      m_timeline->reset(true);
      m_framesFedToModel = 0;
      return speaker;
    }
  }
  return restore();
}

}  // namespace sonvexa::diarizer
