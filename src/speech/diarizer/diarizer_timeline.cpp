/*
 * Turns per-slot frame values into speech segments as chunks arrive, and keeps stored values for
 * lookup by frame number. A chunk goes through applyChunkLocked, which checks alignment, stores
 * the values and calls scan twice: over the finalized frames, which advances the per-slot scratch
 * state, then over the look-ahead, which works on a copy of it. m_cursor counts the finalized
 * frames and gives scan its first absolute frame number, so it has to move between the two scans.
 * scan passes segments to emit, which adds them to the update and, if segments are stored, to the
 * slot's speaker. Methods with a Locked suffix, like scan, emit and chooseSlot, expect m_lock to
 * be held; the mutex is not recursive, so they must not call methods that take it.
 */
#include "speech/diarizer/diarizer_timeline.h"

#include <algorithm>
#include <cmath>

#include "speech/foundation/uuid.h"

namespace sonvexa::diarizer {

namespace {

// Pads and minimums beyond this could push a frame sum out of the 64-bit range on a stream of
// any realistic length (2^40 frames of 10 ms is over 300 years).
constexpr std::int64_t kMaxFrameOffset = std::int64_t{1} << 40;

Unexpected configError(std::string message) {
  return fail(DiarizerTimelineError::invalidConfiguration, "Invalid timeline configuration: " + message);
}

// Rounds to the nearest whole frame: 0.25 s at 0.08 s a frame is 3.125, so 3 frames, and 0.3 s is
// 3.75, so 4. Negative results are accepted within the same bound.
Result<std::int64_t> secondsToFrames(float seconds, float frameDuration, const char* what) {
  const double q = static_cast<double>(seconds) / static_cast<double>(frameDuration);
  // A zero frame duration gives infinity or NaN here and is refused. The range check must come
  // before the cast, because converting an out-of-range double to an integer is undefined
  // behaviour.
  if (!std::isfinite(q) || std::fabs(q) >= static_cast<double>(kMaxFrameOffset))
    return configError(std::string(what) + " does not give a usable frame count");
  return static_cast<std::int64_t>(std::round(q));
}

// Integer division drops an incomplete last frame, so the result is exact only for lists that pass
// validatePredictionCounts. A slot count of zero or less gives 0 instead of a division by zero.
std::int64_t frameCount(std::size_t length, std::int64_t numSpeakers) {
  return numSpeakers > 0 ? static_cast<std::int64_t>(length) / numSpeakers : 0;
}

}  // namespace

float evaluateActivity(DiarizerActivityType type, float value) {
  if (type == DiarizerActivityType::sigmoids || std::isnan(value)) return value;
  float x = value;
  if (x <= 1e-6f) x = 1e-6f;
  if (x > 0.999999f) x = 0.999999f;
  return std::log(x / (1.0f - x));
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaults(std::int64_t numSpeakers, float frameDurationSeconds) {
  DiarizerTimelineConfig c;
  c.numSpeakers = numSpeakers;
  c.frameDurationSeconds = frameDurationSeconds;
  return c;
}

const DiarizerTimelineConfig& DiarizerTimelineConfig::sortformerDefault() {
  static const DiarizerTimelineConfig c = defaults(4, 0.08f);
  return c;
}

Result<DiarizerTimelineConfig> DiarizerTimelineConfig::fromSeconds(
    std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds, float minDurationOn, float minDurationOff,
    DiarizerActivityType activityType, std::optional<std::int64_t> maxStoredFrames, bool storeSegments) {
  DiarizerTimelineConfig c;
  c.numSpeakers = numSpeakers.value_or(1);
  // Must be set before the loop below, because each setter divides by the frame duration of this
  // object.
  c.frameDurationSeconds = frameDurationSeconds.value_or(0.08f);
  c.onsetThreshold = onsetThreshold;
  c.offsetThreshold = offsetThreshold;
  c.activityType = activityType;
  c.maxStoredFrames = maxStoredFrames;
  c.storeSegments = storeSegments;
  // Runs the four conversions through member pointers and stops at the first that fails, so the
  // caller gets that setter's error and no half-filled configuration.
  for (auto [seconds, setter] : {std::pair{onsetPadSeconds, &DiarizerTimelineConfig::setOnsetPadSeconds},
                                 std::pair{offsetPadSeconds, &DiarizerTimelineConfig::setOffsetPadSeconds},
                                 std::pair{minDurationOn, &DiarizerTimelineConfig::setMinDurationOn},
                                 std::pair{minDurationOff, &DiarizerTimelineConfig::setMinDurationOff}}) {
    if (auto r = (c.*setter)(seconds); !r) return fail(r.error());
  }
  if (auto r = c.validate(); !r) return fail(r.error());
  return c;
}

// Only the frame count is stored, so onsetPadSeconds() returns the rounded value: 0.25 s at 0.08 s
// a frame is kept as 3 frames and read back as 0.24 s. Changing frameDurationSeconds afterwards
// keeps the 3 frames and changes the seconds they stand for. On failure the old count stays. The
// three setters below work the same way.
Result<void> DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
  auto f = secondsToFrames(seconds, frameDurationSeconds, "onset pad");
  if (!f) return fail(f.error());
  onsetPadFrames = *f;
  return {};
}
Result<void> DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
  auto f = secondsToFrames(seconds, frameDurationSeconds, "offset pad");
  if (!f) return fail(f.error());
  offsetPadFrames = *f;
  return {};
}
Result<void> DiarizerTimelineConfig::setMinDurationOn(float seconds) {
  auto f = secondsToFrames(seconds, frameDurationSeconds, "minimum speech duration");
  if (!f) return fail(f.error());
  minFramesOn = *f;
  return {};
}
Result<void> DiarizerTimelineConfig::setMinDurationOff(float seconds) {
  auto f = secondsToFrames(seconds, frameDurationSeconds, "minimum gap duration");
  if (!f) return fail(f.error());
  minFramesOff = *f;
  return {};
}

Result<void> DiarizerTimelineConfig::validate() const {
  if (numSpeakers < 1) return configError("at least one speaker slot is needed, got " + std::to_string(numSpeakers));
  if (maxStoredFrames && *maxStoredFrames < 0)
    return configError("the stored frame bound is negative (" + std::to_string(*maxStoredFrames) + ")");
  // Checked here as well as in secondsToFrames, since the frame fields are public and can be set
  // directly.
  for (std::int64_t v : {onsetPadFrames, offsetPadFrames, minFramesOn, minFramesOff})
    if (v <= -kMaxFrameOffset || v >= kMaxFrameOffset) return configError("a pad or minimum is out of range");
  return {};
}

// Here frame counts from the start of this chunk, not from the start of the stream as in
// DiarizerTimeline::probability. With 4 slots, frame 2 of speaker 1 is at index 2 * 4 + 1 = 9.
float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
  if (frame < 0 || speaker < 0 || frame >= finalizedFrameCount || speaker >= numSpeakers) return 0;
  const auto i = static_cast<std::size_t>(frame * numSpeakers + speaker);
  // finalizedFrameCount is supplied by whoever builds the chunk, so the index is also checked
  // against the real list length.
  return i < finalizedPredictions.size() ? finalizedPredictions[i] : 0.0f;
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
  if (frame < 0 || speaker < 0 || frame >= tentativeFrameCount || speaker >= numSpeakers) return 0;
  const auto i = static_cast<std::size_t>(frame * numSpeakers + speaker);
  return i < tentativePredictions.size() ? tentativePredictions[i] : 0.0f;
}

Error misalignedPredictions(DiarizerTimelineError which, std::int64_t length, std::int64_t numSpeakers) {
  const std::string kind = which == DiarizerTimelineError::misalignedFinalizedPredictions ? "finalized" : "tentative";
  return Error::of(which, "The number of " + kind + " predictions (" + std::to_string(length) +
                              ") isn't a multiple of the speaker count (" + std::to_string(numSpeakers) + ").");
}

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : m_config(config), m_scratches(static_cast<std::size_t>(std::max<std::int64_t>(config.numSpeakers, 0))) {
  SONVEXA_ASSERT(config.validate().has_value(), "timeline configuration refused by validate()");
}

Result<std::shared_ptr<DiarizerTimeline>> DiarizerTimeline::make(const DiarizerTimelineConfig& config) {
  // Reports a bad configuration as an error before the constructor can assert on it.
  if (auto r = config.validate(); !r) return fail(r.error());
  return std::make_shared<DiarizerTimeline>(config);
}

Result<std::shared_ptr<DiarizerTimeline>> DiarizerTimeline::make(const std::vector<float>& finalizedPredictions,
                                                                 const std::vector<float>& tentativePredictions,
                                                                 const DiarizerTimelineConfig& config,
                                                                 bool isComplete) {
  auto t = make(config);
  if (!t) return t;
  // The timeline is new and has no speakers, so the flag for keeping them is false.
  if (auto u = (*t)->rebuild(finalizedPredictions, tentativePredictions, false, isComplete); !u) return fail(u.error());
  return t;
}

Result<std::shared_ptr<DiarizerTimeline>> DiarizerTimeline::make(const std::vector<float>& allPredictions,
                                                                 const DiarizerTimelineConfig& config,
                                                                 bool isComplete) {
  return make(allPredictions, {}, config, isComplete);
}

Result<std::shared_ptr<DiarizerTimeline>> DiarizerTimeline::make(const ConfiguredSnapshot& configured) {
  return make(configured.snapshot, configured.config);
}

Result<std::shared_ptr<DiarizerTimeline>> DiarizerTimeline::make(const Snapshot& snapshot,
                                                                 const DiarizerTimelineConfig& config) {
  auto t = make(config);
  if (!t) return t;
  // Fields are written without m_lock because no other thread can reach the new timeline yet.
  DiarizerTimeline& tl = **t;
  // scan indexes m_scratches by slot without a bounds check, so there must be exactly one scratch
  // for each slot.
  if (static_cast<std::int64_t>(snapshot.scratches.size()) != config.numSpeakers)
    return fail(DiarizerTimelineError::invalidSnapshot,
                "The snapshot holds " + std::to_string(snapshot.scratches.size()) + " slots, the timeline " +
                    std::to_string(config.numSpeakers) + ".");
  tl.m_finalized = snapshot.finalizedPredictions;
  tl.m_tentative = snapshot.tentativePredictions;
  tl.m_cursor = snapshot.numFinalizedFrames;
  tl.m_scratches = snapshot.scratches;
  // Builds new speaker objects from the snapshot, so the timeline shares none with the one the
  // snapshot came from. With storeSegments off the speakers are left out.
  if (config.storeSegments)
    for (const auto& [slot, s] : snapshot.speakers) tl.m_speakers[slot] = std::make_shared<DiarizerSpeaker>(s);
  return t;
}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
  std::lock_guard g(m_lock);
  return m_finalized;
}
std::vector<float> DiarizerTimeline::tentativePredictions() const {
  std::lock_guard g(m_lock);
  return m_tentative;
}
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
  std::lock_guard g(m_lock);
  return m_cursor;
}
std::int64_t DiarizerTimeline::numTentativeFrames() const {
  std::lock_guard g(m_lock);
  return frameCount(m_tentative.size(), m_config.numSpeakers);
}
std::int64_t DiarizerTimeline::numFrames() const {
  std::lock_guard g(m_lock);
  return m_cursor + frameCount(m_tentative.size(), m_config.numSpeakers);
}
// The map is a copy but its pointers are shared, so callers see later changes to the speakers
// themselves, though not slots added or removed afterwards.
DiarizerTimeline::Speakers DiarizerTimeline::speakers() const {
  std::lock_guard g(m_lock);
  return m_speakers;
}
bool DiarizerTimeline::hasSegments() const {
  std::lock_guard g(m_lock);
  return hasSegmentsLocked();
}
bool DiarizerTimeline::hasSegmentsLocked() const {
  return std::any_of(m_speakers.begin(), m_speakers.end(), [](const auto& e) { return e.second->hasSegments(); });
}
// Takes no lock itself: numFinalizedFrames() does, and locking the same std::mutex twice on one
// thread is undefined behaviour. m_config is const and can be read without the lock. The two
// methods below follow the same pattern.
float DiarizerTimeline::finalizedDuration() const {
  return m_config.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}
float DiarizerTimeline::tentativeDuration() const {
  return m_config.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}
float DiarizerTimeline::duration() const { return m_config.frameDurationSeconds * static_cast<float>(numFrames()); }

// Reads only its arguments and the const configuration, so it can be called with or without
// m_lock. An empty list counts as aligned.
Result<void> DiarizerTimeline::validatePredictionCounts(const std::vector<float>& finalized,
                                                        const std::vector<float>& tentative) const {
  const std::int64_t s = m_config.numSpeakers;
  auto aligned = [s](std::size_t n) { return s > 0 ? static_cast<std::int64_t>(n) % s == 0 : n == 0; };
  if (!aligned(finalized.size()))
    return fail(misalignedPredictions(DiarizerTimelineError::misalignedFinalizedPredictions,
                                      static_cast<std::int64_t>(finalized.size()), s));
  if (!aligned(tentative.size()))
    return fail(misalignedPredictions(DiarizerTimelineError::misalignedTentativePredictions,
                                      static_cast<std::int64_t>(tentative.size()), s));
  return {};
}

Result<DiarizerTimelineUpdate> DiarizerTimeline::addPredictions(const std::vector<float>& finalizedPredictions,
                                                                const std::vector<float>& tentativePredictions) {
  // Held from reading m_cursor to applying the chunk, so no other chunk can slip in between and
  // make the start frame wrong.
  std::lock_guard g(m_lock);
  const std::int64_t s = m_config.numSpeakers;
  return applyChunkLocked(DiarizerChunkResult(m_cursor, finalizedPredictions,
                                              frameCount(finalizedPredictions.size(), s), tentativePredictions,
                                              frameCount(tentativePredictions.size(), s)));
}

Result<DiarizerTimelineUpdate> DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
  std::lock_guard g(m_lock);
  return applyChunkLocked(chunk);
}

// The caller holds m_lock. Frames are placed by m_cursor, not by chunk.startFrame, and the cursor
// advances by chunk.finalizedFrameCount, so that count must equal the finalized list's length
// divided by the slot count.
Result<DiarizerTimelineUpdate> DiarizerTimeline::applyChunkLocked(const DiarizerChunkResult& chunk) {
  // Comes before the first change, so a refused chunk leaves the timeline as it was.
  if (auto r = validatePredictionCounts(chunk.finalizedPredictions, chunk.tentativePredictions); !r)
    return fail(r.error());
  // An empty optional also compares unequal to 0, so an unbounded timeline stores the values. Only
  // a bound of exactly 0 skips storage. Segments do not depend on it, since scan reads the chunk's
  // own lists.
  if (m_config.maxStoredFrames != 0) {
    m_finalized.insert(m_finalized.end(), chunk.finalizedPredictions.begin(), chunk.finalizedPredictions.end());
    trimFinalizedPredictionsLocked();
  }
  m_tentative = chunk.tentativePredictions;
  // Has to come before the scans: the look-ahead scan appends tentative segments again, and the
  // previous chunk's would otherwise remain beside them.
  for (auto& [slot, speaker] : m_speakers) speaker->clearTentative(true);
  DiarizerTimelineUpdate update;
  scan(chunk.finalizedPredictions, true, update.finalizedSegments, update.tentativeSegments);
  // Between the scans because both number their frames from m_cursor. With the cursor at 100 and
  // 10 finalized frames, the first scan covers 100 to 109 and the second begins at 110.
  m_cursor += chunk.finalizedFrameCount;
  scan(chunk.tentativePredictions, false, update.finalizedSegments, update.tentativeSegments);
  update.chunkResult = chunk;
  return update;
}

// Activity is the mean over the active frames alone; padding and bridged gaps lengthen the segment
// but do not count in the mean. The first stored segment of an empty slot creates its speaker with
// a new id. With storeSegments off, m_speakers is untouched and the segment appears only in the
// update.
void DiarizerTimeline::emit(std::int64_t slot, std::int64_t start, std::int64_t end, float sum, std::int64_t count,
                            bool finalized, std::vector<DiarizerSegment>& out) {
  const float activity = count < 1 ? 0.0f : sum / static_cast<float>(count);
  DiarizerSegment segment(slot, start, end, finalized, m_config.frameDurationSeconds, activity);
  if (m_config.storeSegments) {
    auto& speaker = m_speakers[slot];
    if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(internal::makeUuidString(), slot);
    if (finalized) speaker->appendFinalized(segment);
    else speaker->appendTentative(segment);
  }
  // Last, because the segment is moved from here and the speaker calls above still need it.
  out.push_back(std::move(segment));
}

// Runs a small state machine for each slot. A run is a stretch of active frames, held in the
// unmerged fields until it proves long enough; a group is one or more runs joined over short gaps,
// held in startFrame, endFrame and the activity fields. hasSegment marks a closed group that waits
// to see whether the next run joins it. Ends are exclusive. In the examples below both pads are 1,
// minFramesOn is 2 and minFramesOff is 2.
void DiarizerTimeline::scan(const std::vector<float>& p, bool isFinalized, std::vector<DiarizerSegment>& finalizedOut,
                            std::vector<DiarizerSegment>& tentativeOut) {
  const std::int64_t S = m_config.numSpeakers;
  const std::int64_t n = frameCount(p.size(), S);
  // No finalized frames means no state to advance. An empty look-ahead still goes on, because a
  // waiting group or an open run has to be reported as tentative.
  if (isFinalized && n == 0) return;
  const std::int64_t onPad = m_config.onsetPadFrames, offPad = m_config.offsetPadFrames;
  const std::int64_t minOff = m_config.minFramesOff;
  // Run lengths are compared with the padding included, so both pads are added to the minimum. In
  // the example this is 1 + 1 + 2 = 4, which a run reaches with 2 active frames.
  const std::int64_t minLen = onPad + offPad + m_config.minFramesOn;
  const std::int64_t base = m_cursor, chunkEnd = base + n;
  // With non-negative pads, a group ending before this frame can no longer be joined: the earliest
  // new run opens at chunkEnd and, once padded, starts at chunkEnd - onPad, which is more than
  // minOff after the group's end.
  const std::int64_t horizon = chunkEnd - minOff - onPad - offPad;
  auto& out = isFinalized ? finalizedOut : tentativeOut;
  const auto type = m_config.activityType;

  for (std::int64_t s = 0; s < S; ++s) {
    // A copy on purpose. The finalized pass writes it back below; the look-ahead pass drops it, so
    // frames that the next chunk replaces leave no trace in the state.
    SegmentScratch st = m_scratches[static_cast<std::size_t>(s)];
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t f = base + i;
      const float v = p[static_cast<std::size_t>(i * S + s)];
      if (!st.speaking) {
        // Written as a negated comparison so that NaN never opens a run. Opening needs a value
        // strictly above the onset, while line-holding below accepts one equal to the offset. Both
        // thresholds are compared with the raw value, also when activity is summed as logits.
        if (!(v > m_config.onsetThreshold)) continue;
        const std::int64_t runStart = f - onPad;
        st.unmergedStartFrame = runStart;
        st.unmergedActivitySum = evaluateActivity(type, v);
        st.unmergedActiveFrameCount = 1;
        st.speaking = true;
        // Decides whether the new run joins the waiting group. With a group of 9 to 16, an onset
        // at frame 19 starts at 18 after padding; 16 + 2 is not below 18, so it joins and
        // startFrame stays 9. An onset at 20 starts at 19, so the group is emitted and a new one
        // begins at 19.
        if (st.hasSegment && st.endFrame + minOff < runStart) {
          emit(s, st.startFrame, st.endFrame, st.activitySum, st.activeFrameCount, isFinalized, out);
          st.activitySum = 0;
          st.activeFrameCount = 0;
          st.startFrame = runStart;
        } else if (!st.hasSegment) {
          st.startFrame = runStart;
        }
        // While a run is open its group is not waiting. The group's end and sums stay in place, so
        // they can be restored if this run turns out too short.
        st.hasSegment = false;
      } else if (v >= m_config.offsetThreshold) {
        st.unmergedActivitySum += evaluateActivity(type, v);
        st.unmergedActiveFrameCount += 1;
      } else {
        // f is the first inactive frame and so already the exclusive end. A run active on frames
        // 10 to 14 closes at f = 15 and ends at 16 with padding.
        const std::int64_t runEnd = f + offPad;
        st.speaking = false;
        // Equivalent to asking for at least minFramesOn active frames. The example run starts at
        // 9, and 16 >= 9 + 4, so it is kept. A single active frame at 10 would end at 12, short of
        // 13, and its sums would never reach the group.
        if (runEnd >= st.unmergedStartFrame + minLen) {
          st.activeFrameCount += st.unmergedActiveFrameCount;
          st.activitySum += st.unmergedActivitySum;
          st.endFrame = runEnd;
          st.hasSegment = true;
        } else {
          // A dropped run leaves the group it joined waiting as it was.
          st.hasSegment = st.endFrame != SegmentScratch::kNone && st.startFrame + minLen <= st.endFrame;
        }
      }
    }
    if (isFinalized) {
      // A group near the end of the chunk is held back, since a run in the next chunk could still
      // join it. Once emitted here, its sums are cleared so that the next group starts from zero.
      if (!st.speaking && st.hasSegment && st.endFrame < horizon) {
        emit(s, st.startFrame, st.endFrame, st.activitySum, st.activeFrameCount, true, out);
        st.hasSegment = false;
        st.activitySum = 0;
        st.activeFrameCount = 0;
      }
      m_scratches[static_cast<std::size_t>(s)] = st;
      continue;
    }
    // The group is still open to joining, so it is only reported as tentative; the copied state is
    // not changed.
    if (st.hasSegment) emit(s, st.startFrame, st.endFrame, st.activitySum, st.activeFrameCount, false, out);
    if (st.speaking) {
      // An open run is treated as if it ended with the last known frame.
      const std::int64_t closeEnd = chunkEnd + offPad;
      // Too short even from the group's start. This happens only when the open run is the group's
      // first, because an earlier kept run would already have given the group its minimum length.
      if (closeEnd < st.startFrame + minLen) continue;
      // If the open run is long enough by itself, it extends the group and adds its activity.
      // Otherwise the group is reported with the end and sums it had before that run.
      if (closeEnd >= st.unmergedStartFrame + minLen)
        emit(s, st.startFrame, closeEnd, st.activitySum + st.unmergedActivitySum,
             st.activeFrameCount + st.unmergedActiveFrameCount, false, out);
      else emit(s, st.startFrame, st.endFrame, st.activitySum, st.activeFrameCount, false, out);
    }
  }
}

void DiarizerTimeline::finalize() {
  std::lock_guard g(m_lock);
  finalizeLocked();
}

// Runs no scan and leaves m_scratches alone; the segments are left to each speaker's finalize().
// The cursor has to advance before m_tentative is cleared, as the frame count comes from its size.
void DiarizerTimeline::finalizeLocked() {
  m_finalized.insert(m_finalized.end(), m_tentative.begin(), m_tentative.end());
  m_cursor += frameCount(m_tentative.size(), m_config.numSpeakers);
  m_tentative.clear();
  for (auto& [slot, speaker] : m_speakers) speaker->finalize();
  trimFinalizedPredictionsLocked();
}

void DiarizerTimeline::trimFinalizedPredictionsLocked() {
  if (!m_config.maxStoredFrames) return;
  // Counted in whole frames, so the front of the list stays on a frame boundary. A bound of 10
  // frames with 4 slots keeps 40 values; of 48 stored, the oldest 8 are erased.
  const auto keep = static_cast<std::size_t>(*m_config.maxStoredFrames * m_config.numSpeakers);
  if (m_finalized.size() > keep)
    m_finalized.erase(m_finalized.begin(),
                      m_finalized.begin() + static_cast<std::ptrdiff_t>(m_finalized.size() - keep));
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
  std::lock_guard g(m_lock);
  resetLocked(keepingSpeakers);
}

void DiarizerTimeline::resetLocked(bool keepingSpeakers) {
  m_finalized.clear();
  m_tentative.clear();
  m_cursor = 0;
  // Replaces each scratch but keeps their number, which scan relies on. A leftover scratch would
  // carry frame numbers from before the cursor went back to 0.
  m_scratches.assign(m_scratches.size(), SegmentScratch{});
  if (keepingSpeakers)
    for (auto& [slot, speaker] : m_speakers) speaker->reset();
  else m_speakers.clear();
}

// keep is called with m_lock held, so it must not call a timeline method that takes the lock. It
// sees each speaker before that speaker is reset and can therefore judge by its segments.
void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep) {
  std::lock_guard g(m_lock);
  m_finalized.clear();
  m_tentative.clear();
  m_cursor = 0;
  m_scratches.assign(m_scratches.size(), SegmentScratch{});
  for (auto it = m_speakers.begin(); it != m_speakers.end();) {
    if (keep(*it->second)) {
      it->second->reset();
      ++it;
    } else {
      it = m_speakers.erase(it);
    }
  }
}

Result<DiarizerTimelineUpdate> DiarizerTimeline::rebuild(const std::vector<float>& finalizedPredictions,
                                                         const std::vector<float>& tentativePredictions,
                                                         bool keepingSpeakers, bool isComplete) {
  std::lock_guard g(m_lock);
  return rebuildLocked(finalizedPredictions, tentativePredictions, keepingSpeakers, isComplete);
}

Result<DiarizerTimelineUpdate> DiarizerTimeline::rebuildLocked(const std::vector<float>& finalizedPredictions,
                                                               const std::vector<float>& tentativePredictions,
                                                               bool keepingSpeakers, bool isComplete) {
  // Checked before the reset, so misaligned input does not cost the caller the existing timeline.
  if (auto r = validatePredictionCounts(finalizedPredictions, tentativePredictions); !r) return fail(r.error());
  resetLocked(keepingSpeakers);
  m_finalized = finalizedPredictions;
  m_tentative = tentativePredictions;
  DiarizerTimelineUpdate update;
  // Numbers its frames from 0, the cursor that resetLocked left. The cursor is then set to the
  // finalized count so that the look-ahead follows on.
  scan(finalizedPredictions, true, update.finalizedSegments, update.tentativeSegments);
  const std::int64_t s = m_config.numSpeakers;
  m_cursor = frameCount(finalizedPredictions.size(), s);
  scan(tentativePredictions, false, update.finalizedSegments, update.tentativeSegments);
  if (isComplete) finalizeLocked();
  else trimFinalizedPredictionsLocked();
  update.chunkResult = DiarizerChunkResult(0, finalizedPredictions, frameCount(finalizedPredictions.size(), s),
                                           tentativePredictions, frameCount(tentativePredictions.size(), s));
  return update;
}

// Copies everything under one lock, so cursor, scratches, predictions and speaker states belong to
// the same moment.
DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
  std::lock_guard g(m_lock);
  Snapshot snap;
  for (const auto& [slot, speaker] : m_speakers) snap.speakers[slot] = speaker->takeSnapshot();
  snap.finalizedPredictions = m_finalized;
  snap.tentativePredictions = m_tentative;
  snap.numFinalizedFrames = m_cursor;
  snap.scratches = m_scratches;
  return snap;
}

Result<void> DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
  std::lock_guard g(m_lock);
  // Comes before the first assignment, so a refused snapshot changes nothing.
  if (snapshot.scratches.size() != m_scratches.size())
    return fail(DiarizerTimelineError::invalidSnapshot,
                "The snapshot holds " + std::to_string(snapshot.scratches.size()) + " slots, the timeline " +
                    std::to_string(m_scratches.size()) + ".");
  m_finalized = snapshot.finalizedPredictions;
  m_tentative = snapshot.tentativePredictions;
  m_cursor = snapshot.numFinalizedFrames;
  m_scratches = snapshot.scratches;
  // Rolls back the existing speaker objects in place, so pointers held elsewhere stay valid. A
  // snapshot speaker whose slot is now empty is not recreated.
  for (const auto& [slot, s] : snapshot.speakers) {
    auto it = m_speakers.find(slot);
    if (it != m_speakers.end()) it->second->rollback(s, keepingSpeakers);
  }
  // Drops speakers whose slots were empty when the snapshot was taken.
  if (!keepingSpeakers) std::erase_if(m_speakers, [&](const auto& e) { return !snapshot.speakers.contains(e.first); });
  return {};
}

// The caller holds m_lock. A given index only has to be in range and may be occupied; without one
// the lowest free slot is taken, so with 0 and 2 in use the result is 1. Empty when the index is
// out of range or no slot is free.
std::optional<std::int64_t> DiarizerTimeline::chooseSlot(std::optional<std::int64_t> atIndex) const {
  const std::int64_t s = m_config.numSpeakers;
  if (atIndex) {
    if (*atIndex < 0 || *atIndex >= s) return std::nullopt;
    return atIndex;
  }
  for (std::int64_t i = 0; i < s; ++i)
    if (!m_speakers.contains(i)) return i;
  return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(const std::optional<std::string>& name,
                                                                 std::optional<std::int64_t> atIndex) {
  std::lock_guard g(m_lock);
  const auto slot = chooseSlot(atIndex);
  if (!slot) return nullptr;
  // operator[] adds an empty pointer for a new slot, which the branch below fills before the lock
  // is released. The scratch is untouched, so an open run continues under this speaker.
  auto& speaker = m_speakers[*slot];
  if (speaker) speaker->rename(name);
  else speaker = std::make_shared<DiarizerSpeaker>(internal::makeUuidString(), *slot, name);
  return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(const std::shared_ptr<DiarizerSpeaker>& speaker,
                                                                 std::optional<std::int64_t> atIndex,
                                                                 bool transferCurrentSegment) {
  if (!speaker) return nullptr;
  std::lock_guard g(m_lock);
  const auto slot = chooseSlot(atIndex);
  if (!slot) return nullptr;
  auto& scratch = m_scratches[static_cast<std::size_t>(*slot)];
  if (transferCurrentSegment) {
    auto held = m_speakers.find(*slot);
    // Only an open run has a current segment to hand over, and only from a different speaker
    // object. Passing the group's startFrame limits the search to the current group and leaves
    // earlier segments with the previous holder.
    if (scratch.speaking && held != m_speakers.end() && held->second != speaker)
      if (auto seg = held->second->popLastStartingAtOrAfter(scratch.startFrame)) speaker->append(*seg);
  } else {
    // Forgets the open run and any waiting group, so the new speaker is credited only with frames
    // scanned from now on.
    scratch = SegmentScratch{};
  }
  m_speakers[*slot] = speaker;
  speaker->reassign(*slot);
  return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment) {
  std::lock_guard g(m_lock);
  if (atIndex < 0 || atIndex >= m_config.numSpeakers) return nullptr;
  // Done before the lookup, so the scratch is cleared even if the slot has no speaker. If it is
  // not cleared, an open run continues and its next stored segment creates a new speaker for the
  // slot.
  if (clearCurrentSegment) m_scratches[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
  auto it = m_speakers.find(atIndex);
  if (it == m_speakers.end()) return nullptr;
  auto removed = it->second;
  m_speakers.erase(it);
  return removed;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
  std::lock_guard g(m_lock);
  const std::int64_t s = m_config.numSpeakers;
  const auto stored = static_cast<std::int64_t>(m_finalized.size());
  // Counts back from the end of the list, because trimming removes frames from the front while
  // m_cursor keeps counting them. With the cursor at 100, 4 slots and 40 stored values, frame 95
  // gives -5 * 4 + 40 = 20; frame 89 gives -4 and is already gone, and frame 100 gives 40 and is
  // not finalized yet.
  const std::int64_t row = (frame - m_cursor) * s + stored;
  if (row < 0 || row >= stored || speaker < 0 || speaker >= s) return std::nanf("");
  return m_finalized[static_cast<std::size_t>(row + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
  std::lock_guard g(m_lock);
  const std::int64_t s = m_config.numSpeakers;
  // The look-ahead begins at m_cursor, so with the cursor at 100 and 4 slots, frame 102 is at row
  // 8.
  const std::int64_t row = (frame - m_cursor) * s;
  if (row < 0 || row >= static_cast<std::int64_t>(m_tentative.size()) || speaker < 0 || speaker >= s)
    return std::nanf("");
  return m_tentative[static_cast<std::size_t>(row + speaker)];
}

}  // namespace sonvexa::diarizer
