/*
 * Stores a speaker's speech as two segment lists, finalized and tentative, and provides the frame
 * arithmetic for single segments. New segments are appended to either list, finalize moves the
 * tentative ones behind the finalized ones, and the pop methods take segments back off the end.
 * Methods that touch the lists hold m_lock and hand out copies, so a caller's result does not
 * change when the speaker does. takeSnapshot and rollback save and restore the name, index and
 * both lists together.
 */
#include "speech/diarizer/timeline_speaker.h"

#include <algorithm>
#include <cmath>

#include "speech/foundation/uuid.h"

namespace sonvexa::diarizer {

// Each segment built here gets a fresh id, even when its frames and speaker equal those of
// another.
DiarizerSegment::DiarizerSegment(std::int64_t speaker, std::int64_t start, std::int64_t end, bool finalized,
                                 float frameDuration, float activity_)
    : id(internal::makeUuidString()),
      speakerIndex(speaker),
      startFrame(start),
      endFrame(end),
      isFinalized(finalized),
      frameDurationSeconds(frameDuration),
      activity(activity_) {}

// Rounds to the nearest frame, halves away from zero: with 0.08 per frame, 0.5 is 6.25 frames and
// becomes 6, while 1.0 is 12.5 and becomes 13. frameDuration must not be zero, since the quotient
// has to fit an integer.
DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speaker, float startTime, float endTime, bool finalized,
                                           float frameDuration, float activity) {
  return DiarizerSegment(speaker, static_cast<std::int64_t>(std::round(startTime / frameDuration)),
                         static_cast<std::int64_t>(std::round(endTime / frameDuration)), finalized, frameDuration,
                         activity);
}

// Widens this segment to span both, including any gap between them; its id, speaker and finalized
// flag stay.
void DiarizerSegment::absorb(const DiarizerSegment& other) {
  // The lengths are taken before the bounds move, so each activity is weighted by its own segment.
  // Lengths 10 and 30 with activities 0.8 and 0.4 give (8 + 12) / 40 = 0.5. Two empty segments
  // give 0 instead of a division by zero.
  const auto l1 = static_cast<float>(length()), l2 = static_cast<float>(other.length());
  const float t = l1 + l2;
  activity = t > 0 ? (activity * l1 + other.activity * l2) / t : 0;
  startFrame = std::min(startFrame, other.startFrame);
  endFrame = std::max(endFrame, other.endFrame);
}

// Orders by start, then end, then speaker. Segments equal in all three count as equivalent in a
// sort or ordered set, although their ids differ.
bool DiarizerSegment::operator<(const DiarizerSegment& o) const {
  if (startFrame != o.startFrame) return startFrame < o.startFrame;
  if (endFrame != o.endFrame) return endFrame < o.endFrame;
  return speakerIndex < o.speakerIndex;
}

DiarizerSpeaker::DiarizerSpeaker(std::string id, std::int64_t index_, std::optional<std::string> name_)
    : name(std::move(name_)), index(index_), m_id(std::move(id)) {}

// Restores the content under a new id, because a snapshot carries none. To return an existing
// speaker to a snapshot with its id intact, use rollback.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& s)
    : name(s.name),
      index(s.index),
      m_id(internal::makeUuidString()),
      m_finalized(s.finalizedSegments),
      m_tentative(s.tentativeSegments) {}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
  std::lock_guard lock(m_lock);
  return m_finalized;
}
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard lock(m_lock);
  m_finalized = std::move(segments);
}
std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
  std::lock_guard lock(m_lock);
  return m_tentative;
}
void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard lock(m_lock);
  m_tentative = std::move(segments);
}

bool DiarizerSpeaker::hasSegments() const {
  std::lock_guard lock(m_lock);
  return !m_finalized.empty() || !m_tentative.empty();
}
std::size_t DiarizerSpeaker::segmentCount() const {
  std::lock_guard lock(m_lock);
  return m_finalized.size() + m_tentative.size();
}
std::size_t DiarizerSpeaker::finalizedSegmentCount() const {
  std::lock_guard lock(m_lock);
  return m_finalized.size();
}
std::size_t DiarizerSpeaker::tentativeSegmentCount() const {
  std::lock_guard lock(m_lock);
  return m_tentative.size();
}
// Last by position in the list, not by time; a finalized segment is returned just when nothing is
// tentative.
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
  std::lock_guard lock(m_lock);
  if (!m_tentative.empty()) return m_tentative.back();
  if (!m_finalized.empty()) return m_finalized.back();
  return std::nullopt;
}

namespace {
// Takes no lock itself, so the callers below hold m_lock while it walks their list. Overlapping
// segments are counted in full.
float durationOf(const std::vector<DiarizerSegment>& list) {
  float s = 0;
  for (const auto& seg : list) s += seg.duration();
  return s;
}
std::int64_t framesOf(const std::vector<DiarizerSegment>& list) {
  std::int64_t n = 0;
  for (const auto& seg : list) n += seg.length();
  return n;
}
}  // namespace

// Both lists are summed under one lock, so a concurrent finalize cannot make a segment count twice
// or not at all.
float DiarizerSpeaker::speechDuration() const {
  std::lock_guard lock(m_lock);
  return durationOf(m_finalized) + durationOf(m_tentative);
}
float DiarizerSpeaker::finalizedSpeechDuration() const {
  std::lock_guard lock(m_lock);
  return durationOf(m_finalized);
}
float DiarizerSpeaker::tentativeSpeechDuration() const {
  std::lock_guard lock(m_lock);
  return durationOf(m_tentative);
}
std::int64_t DiarizerSpeaker::numSpeechFrames() const {
  std::lock_guard lock(m_lock);
  return framesOf(m_finalized) + framesOf(m_tentative);
}
std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
  std::lock_guard lock(m_lock);
  return framesOf(m_finalized);
}
std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
  std::lock_guard lock(m_lock);
  return framesOf(m_tentative);
}

void DiarizerSpeaker::rename(std::optional<std::string> newName) {
  std::lock_guard lock(m_lock);
  name = std::move(newName);
}
void DiarizerSpeaker::reassign(std::int64_t slot) {
  std::lock_guard lock(m_lock);
  index = slot;
}
// Keeps the order within each list and does not sort, so the tentative segments end up after the
// finalized ones whatever their frames.
void DiarizerSpeaker::finalize() {
  std::lock_guard lock(m_lock);
  m_finalized.insert(m_finalized.end(), m_tentative.begin(), m_tentative.end());
  m_tentative.clear();
}
void DiarizerSpeaker::reset() {
  std::lock_guard lock(m_lock);
  m_finalized.clear();
  m_tentative.clear();
}
// Replaces both lists, dropping whatever was added since the snapshot. With keepingName, a rename
// made in the meantime survives.
void DiarizerSpeaker::rollback(const Snapshot& s, bool keepingName) {
  std::lock_guard lock(m_lock);
  index = s.index;
  m_finalized = s.finalizedSegments;
  m_tentative = s.tentativeSegments;
  if (!keepingName) name = s.name;
}
// One lock covers all the fields, so the copy never mixes states from before and after another
// thread's change.
DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
  std::lock_guard lock(m_lock);
  return Snapshot{name, index, m_finalized, m_tentative};
}
void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
  std::lock_guard lock(m_lock);
  m_tentative.clear();
  // Keeping the capacity lets later appends reuse the buffer; shrink_to_fit is a request the
  // library may decline.
  if (!keepingCapacity) m_tentative.shrink_to_fit();
}
void DiarizerSpeaker::appendTentative(const DiarizerSegment& s) {
  std::lock_guard lock(m_lock);
  m_tentative.push_back(s);
}
void DiarizerSpeaker::appendFinalized(const DiarizerSegment& s) {
  std::lock_guard lock(m_lock);
  m_finalized.push_back(s);
}
// Picks the list from the segment's own flag, unlike the two methods above, which ignore it.
void DiarizerSpeaker::append(const DiarizerSegment& s) {
  std::lock_guard lock(m_lock);
  (s.isFinalized ? m_finalized : m_tentative).push_back(s);
}

namespace {
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& list) {
  if (list.empty()) return std::nullopt;
  // Copied before pop_back, which destroys the element in the list.
  DiarizerSegment s = list.back();
  list.pop_back();
  return s;
}
}  // namespace

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
  std::lock_guard lock(m_lock);
  return popBack(m_tentative);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
  std::lock_guard lock(m_lock);
  return popBack(m_finalized);
}
// Holds no lock here because the method it forwards to takes it.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastFrom(bool fromFinalized) {
  return fromFinalized ? popLastFinalized() : popLastTentative();
}
// The caller must already hold m_lock. Finalized segments are reached just when no tentative one
// is left.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastLocked() {
  return m_tentative.empty() ? popBack(m_finalized) : popBack(m_tentative);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
  std::lock_guard lock(m_lock);
  return popLastLocked();
}
// Gives three outcomes: the removed segment, an empty optional when there is nothing to pop or the
// predicate declines, or the predicate's error with the lists untouched. The predicate runs with
// m_lock held, so it should keep away from this speaker's locking methods.
Result<std::optional<DiarizerSegment>> DiarizerSpeaker::popLastIf(
    const std::function<Result<bool>(const DiarizerSegment&)>& predicate) {
  std::lock_guard lock(m_lock);
  // Uses the same choice as popLastLocked, and the lock is held throughout, so the segment shown
  // to the predicate is the one removed.
  const std::vector<DiarizerSegment>& list = m_tentative.empty() ? m_finalized : m_tentative;
  if (list.empty()) return std::optional<DiarizerSegment>{};
  auto accept = predicate(list.back());
  if (!accept) return fail(accept.error());
  if (!*accept) return std::optional<DiarizerSegment>{};
  return popLastLocked();
}
// Looks at one segment per call. With a limit of 100, a last segment starting at 120 is popped and
// one starting at 80 stays. A tentative segment that stays also shields the finalized ones behind
// it.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastStartingAtOrAfter(std::int64_t startingAtOrAfter) {
  auto r = popLastIf(
      [startingAtOrAfter](const DiarizerSegment& s) -> Result<bool> { return s.startFrame >= startingAtOrAfter; });
  return r ? *r : std::nullopt;
}

}  // namespace sonvexa::diarizer
