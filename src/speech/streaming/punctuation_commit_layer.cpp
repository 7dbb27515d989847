/*
 * Splits incoming text into a committed part that only grows until a reset and a ghost part that
 * each partial replaces. Callers and one timer thread share both texts, the deadline and the
 * generation counter under a single mutex, and updates are emitted while it is held. A partial
 * with a punctuation mark commits up to its last mark; one without arms the deadline, and the
 * timer thread commits the ghost if no later call has voided it. End of utterance and manual
 * commits take the same path and differ only in the reason they report.
 */
#include "speech/streaming/punctuation_commit_layer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <vector>

#include "speech/foundation/assert.h"

namespace sonvexa::streaming {
namespace {

// A byte range, end exclusive, with its decoded value, so that a match found by character can be
// cut out of the UTF-8 text by bytes. The value is negative where the bytes are ill-formed.
struct CodePoint {
  std::size_t begin = 0, end = 0;
  UChar32 value = 0;
};

// U8_NEXT moves past at least one byte even on ill-formed input, so the loop ends. "é." gives the
// ranges 0 to 2 and 2 to 3.
std::vector<CodePoint> codePoints(std::string_view text) {
  std::vector<CodePoint> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t begin = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    out.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(i), c});
  }
  return out;
}

// A mark carrying a combining sign is another user-perceived character, not the mark.
bool extendsPrevious(UChar32 c) {
  // U+200D, the zero-width joiner, is a format character, so the mark categories miss it and it
  // needs its own test.
  const int8_t type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK || c == 0x200D ||
         (c >= 0xFE00 && c <= 0xFE0F);
}

bool endsInWhitespace(const std::string& text) {
  const auto points = codePoints(text);
  return !points.empty() && u_isUWhiteSpace(points.back().value);
}

// Adds a space only where the committed text does not end in whitespace: "Hi." and "there" give
// "Hi. there", and "Hi. " and "there" give the same.
void appendCommitted(std::string& committed, const std::string& text) {
  if (!committed.empty() && !endsInWhitespace(committed)) committed += ' ';
  committed += text;
}

std::chrono::nanoseconds toNanoseconds(double seconds) {
  SONVEXA_ASSERT(std::isfinite(seconds) && seconds >= 0 && seconds * 1e9 < 1.8446744073709552e19,
                 "debounce timeout must be finite, not negative and below 2^64 ns");
  // The cap keeps the cast within int64_t, whose greatest value is about 9.22e18, because the
  // assertion lets larger numbers through. 1.5 becomes 1,500,000,000 ns.
  const double ns = std::isfinite(seconds) && seconds > 0 ? std::min(seconds * 1e9, 9.2e18) : 0.0;
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

}  // namespace

// The timer thread starts inside the initialiser list. m_timer is the last member declared, so the
// mutex, the condition and the texts exist before the loop touches them; keep it last.
PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout)
    : m_debounceTimeout(toNanoseconds(debounceTimeout)),
      m_punctuationMarks(std::move(punctuationMarks)),
      m_commitOnTimeout(commitOnTimeout),
      m_timer([this] { timerLoop(); }) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
  {
    // Set under the mutex so that the loop cannot test the flag, miss the change and then sleep
    // through the notification. Ghost text still waiting is not committed.
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_timer.join();
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
  std::lock_guard lock(m_mutex);
  m_callback = std::move(callback);
}

// Needs the mutex held. The timer thread is not woken; at the old deadline it finds the deadline
// gone and goes back to an open-ended wait.
void PunctuationCommitLayer::cancelDebounce() {
  m_deadline.reset();
  ++m_debounceGeneration;
}

void PunctuationCommitLayer::scheduleDebounce() {
  cancelDebounce();
  // With commits on timeout off the timer would wake only to do nothing.
  if (!m_commitOnTimeout) return;
  m_deadline = std::chrono::steady_clock::now() + m_debounceTimeout;
  // Taken after the cancel above has raised the counter, so the two generations agree until the
  // next call raises it again.
  m_armedGeneration = m_debounceGeneration;
  m_wake.notify_all();
}

// Holds the mutex except while waiting, so commitGhost runs locked like the calls from outside.
void PunctuationCommitLayer::timerLoop() {
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    if (!m_deadline) {
      m_wake.wait(lock);
      continue;
    }
    const auto deadline = *m_deadline;
    const std::uint64_t generation = m_armedGeneration;
    // A new deadline ends this wait early, and the next pass then waits for the new one.
    m_wake.wait_until(lock, deadline, [&] { return m_stopping || m_deadline != deadline; });
    if (m_stopping) break;
    // Any call since the timer was armed moved the generation: that timer is void.
    if (m_deadline == deadline && m_debounceGeneration == generation && std::chrono::steady_clock::now() >= deadline) {
      // Cleared first so that the next pass waits for another partial instead of finding the same
      // expired deadline.
      m_deadline.reset();
      commitGhost();
    }
  }
}

// Committed "Hi. " and ghost "how" give the total "Hi. how", with no second space.
CommitLayerUpdate PunctuationCommitLayer::makeUpdate(std::optional<CommitReason> reason) const {
  CommitLayerUpdate u;
  u.committedText = m_committedText;
  u.ghostText = m_ghostText;
  u.totalText = m_committedText;
  if (u.totalText.empty()) {
    u.totalText = m_ghostText;
  } else if (!m_ghostText.empty()) {
    if (!endsInWhitespace(u.totalText)) u.totalText += ' ';
    u.totalText += m_ghostText;
  }
  u.lastCommitReason = std::move(reason);
  u.timestamp = std::chrono::system_clock::now();
  return u;
}

// Runs with the mutex held, and that mutex is not recursive, which is why a callback must not call
// the layer.
void PunctuationCommitLayer::emit(const CommitLayerUpdate& update) const {
  if (m_callback) m_callback(update);
}

// Emits nothing for an empty ghost, unlike commitWith, which emits an update either way.
void PunctuationCommitLayer::commitGhost() {
  if (m_ghostText.empty()) return;
  appendCommitted(m_committedText, m_ghostText);
  m_ghostText.clear();
  CommitLayerUpdate u;
  u.committedText = m_committedText;
  u.totalText = m_committedText;
  u.lastCommitReason = CommitReason::debounceTimeout();
  u.timestamp = std::chrono::system_clock::now();
  emit(u);
}

// "Hi. How are" commits "Hi. " and leaves "How are" as ghost. A partial should start after the
// text already committed, since its part up to the mark is appended as it stands.
CommitLayerUpdate PunctuationCommitLayer::processPartialText(std::string_view text) {
  std::lock_guard lock(m_mutex);
  cancelDebounce();
  const auto points = codePoints(text);
  std::optional<std::size_t> mark;
  // Testing before decrementing lets the unsigned index stop at zero; an empty partial skips the
  // loop.
  for (std::size_t i = points.size(); i-- > 0;) {
    const auto& p = points[i];
    if (!m_punctuationMarks.contains(std::string(text.substr(p.begin, p.end - p.begin)))) continue;
    if (i + 1 < points.size() && extendsPrevious(points[i + 1].value)) continue;
    mark = i;
    break;
  }
  std::optional<CommitReason> reason;
  if (mark) {
    std::size_t next = *mark + 1;
    while (next < points.size() && u_isUWhiteSpace(points[next].value)) ++next;
    const std::size_t markEnd = points[*mark].end;
    const std::size_t restBegin = next < points.size() ? points[next].begin : text.size();
    std::string committed(text.substr(0, markEnd));
    const std::string_view space = text.substr(markEnd, restBegin - markEnd);
    // The whitespace after the mark goes with the committed part, so the ghost starts at a visible
    // character; a mark at the very end gets one space.
    committed += space.empty() ? std::string(" ") : std::string(space);
    // Joined like every other commit, so text committed at an end of utterance and the next
    // sentence do not run together.
    appendCommitted(m_committedText, committed);
    m_ghostText = std::string(text.substr(restBegin));
    reason = CommitReason::punctuation(std::string(text.substr(points[*mark].begin, markEnd - points[*mark].begin)));
  } else {
    m_ghostText = std::string(text);
    scheduleDebounce();
  }
  CommitLayerUpdate u = makeUpdate(std::move(reason));
  emit(u);
  return u;
}

CommitLayerUpdate PunctuationCommitLayer::commitWith(CommitReason reason) {
  std::lock_guard lock(m_mutex);
  cancelDebounce();
  if (!m_ghostText.empty()) {
    appendCommitted(m_committedText, m_ghostText);
    m_ghostText.clear();
  }
  CommitLayerUpdate u = makeUpdate(std::move(reason));
  emit(u);
  return u;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return commitWith(CommitReason::endOfUtterance()); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return commitWith(CommitReason::manualCommit()); }

// Emits an empty update without a reason, so a listener can clear its display. The callback stays
// set.
void PunctuationCommitLayer::reset() {
  std::lock_guard lock(m_mutex);
  cancelDebounce();
  m_committedText.clear();
  m_ghostText.clear();
  emit(makeUpdate(std::nullopt));
}

}  // namespace sonvexa::streaming
