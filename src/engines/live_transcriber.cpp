/*
 * Turns recorded samples into live text by decoding the newest stretch of audio again and again.
 * Each tick is posted to one serial queue, which cuts a window from the buffer and starts at most
 * one live decode elsewhere; the result is posted back to that queue, where it updates the frozen
 * words and sends a text to the main executor. The buffer, its running count and the stopped flag
 * are shared with the caller's threads under `m_lock`, while the pass state belongs to the queue.
 * Finishing stops the intake first, then resolves a one-shot hand-off from the last live pass,
 * from a closing decode, or with nothing.
 */
#include "engines/live_transcriber.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "engines/internal/engine_support.h"
#include "platform/serial_queue.h"

namespace dorvu::engines {

namespace {

constexpr double kSampleRate = 16000;
constexpr double kTickSeconds = 0.5;
// A word that ends within this many seconds of the window's end may still be cut off, so it can be
// held back as tentative.
constexpr double kTentativeMargin = 0.6;
constexpr int kTentativeLimit = 2;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Each call costs one sleeping thread, and nothing can call the work off. Work passed here must
// therefore do no harm when it runs long after its purpose is gone.
void runLater(double seconds, std::function<void()> work) {
  std::thread([seconds, work = std::move(work)] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    work();
  }).detach();
}

// Compares bit patterns, not float values, so only an exact copy counts as the same recording. The
// empty case is settled first, because an empty vector's data pointer may be null and must not
// reach memcmp.
bool sameSamples(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

// The repeating tick: a thread of its own that only posts; it holds the transcriber weakly.
struct LiveTranscriber::Timer {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopped = false;

  void cancel() {
    // The flag changes under the mutex that the timer thread holds between its check and its
    // sleep, so the wake-up cannot slip in between and be missed.
    std::lock_guard lock(mutex);
    stopped = true;
    cv.notify_all();
  }
};

// ---- hand-off ----

std::shared_ptr<LiveHandoff> LiveHandoff::create(After after, std::function<void()> cancelPass) {
  auto handoff = std::make_shared<LiveHandoff>();
  handoff->m_after = std::move(after);
  handoff->m_cancelPass = std::move(cancelPass);
  return handoff;
}

bool LiveHandoff::isResolved() const {
  std::lock_guard lock(m_mutex);
  return m_resolved;
}

// The first outcome wins and later calls return without effect. The callbacks and the kept
// reference are moved into locals declared outside the locked block, so waiters run and the
// transcriber may be destroyed with the mutex free. Taking `cancelPass` out also means that a
// later abandon has nothing left to cancel.
void LiveHandoff::resolve(std::optional<FinalPass> value) {
  std::vector<std::function<void(const std::optional<FinalPass>&)>> waiters;
  std::shared_ptr<void> keepAlive;
  std::function<void()> cancelPass;
  {
    std::lock_guard lock(m_mutex);
    if (m_resolved) return;
    m_resolved = true;
    m_value = value;
    keepAlive = std::move(m_keepAlive);  // released after the lock, with the transcriber it holds
    cancelPass = std::move(m_cancelPass);
    waiters.swap(m_waiting);
  }
  for (auto& w : waiters) w(value);
}

void LiveHandoff::abandon() {
  std::function<void()> cancelPass;
  {
    std::lock_guard lock(m_mutex);
    if (m_resolved) return;
    // Moved out under the lock, so two abandons at once cannot both run it. It is called after the
    // lock is released, and if another thread resolves in the meantime, the resolve below does
    // nothing.
    cancelPass = std::move(m_cancelPass);
  }
  if (cancelPass) cancelPass();
  resolve(std::nullopt);
}

// The outcome and the time-out share one `deliver`, whose flag lets a single completion through.
// With a time-out of 2 s and a result after 1 s, the expiry still fires at 2 s, finds the hand-off
// resolved and is stopped by the flag. `on` is kept as a bare pointer, so it must outlive the
// expiry as well as the result.
void LiveHandoff::wait(Executor& on, double timeoutSeconds, Completion completion) {
  auto once = std::make_shared<std::atomic<bool>>(false);
  Executor* target = &on;
  auto deliver = [once, target, completion = std::move(completion)](const std::optional<FinalPass>& v) {
    if (once->exchange(true)) return;  // the first delivery wins
    target->post([completion, v] { completion(v); });
  };
  std::optional<FinalPass> value;
  {
    std::unique_lock lock(m_mutex);
    if (!m_resolved) {
      m_waiting.push_back(deliver);
      // Released before the expiry is scheduled, since abandon takes the same mutex and an `after`
      // that ran its work at once would block on it.
      lock.unlock();
      auto expire = [weak = weak_from_this(), target, deliver] {
        target->post([weak, deliver] {
          if (auto self = weak.lock()) self->abandon();
          deliver(std::nullopt);
        });
      };
      if (m_after) m_after(timeoutSeconds, expire);
      else runLater(timeoutSeconds, expire);
      return;
    }
    value = m_value;
  }
  // An outcome that is already there is still posted, so the completion does not run inside `wait`
  // unless the executor itself runs posts at once.
  deliver(value);
}

// ---- transcriber ----

std::shared_ptr<LiveTranscriber> LiveTranscriber::create(LiveDecoder decode, float speechLevel,
                                                         std::function<void(const LiveText&)> onText,
                                                         LiveScheduling scheduling) {
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<LiveTranscriber>(
      new LiveTranscriber(std::move(decode), speechLevel, std::move(onText), std::move(scheduling)));
}

LiveTranscriber::LiveTranscriber(LiveDecoder decode, float speechLevel, std::function<void(const LiveText&)> onText,
                                 LiveScheduling scheduling)
    : m_decode(std::move(decode)),
      m_speechLevel(speechLevel),
      m_onText(std::move(onText)),
      m_scheduling(std::move(scheduling)) {
  // The transcriber owns a queue only when none was handed in; a queue from outside must outlive
  // it. Each other gap in the scheduling gets a default below, and without a main executor the
  // texts go out on the queue.
  if (!m_scheduling.queue) m_ownQueue = std::make_unique<SerialQueue>("app.dorvu.live-transcriber");
  m_queue = m_scheduling.queue ? m_scheduling.queue : m_ownQueue.get();
  if (!m_scheduling.main) m_scheduling.main = m_queue;
  if (!m_scheduling.runDecode)
    m_scheduling.runDecode = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  if (!m_scheduling.now) m_scheduling.now = steadySeconds;
  if (!m_scheduling.after) m_scheduling.after = runLater;
  if (!m_scheduling.log) m_scheduling.log = internal::applicationLog;
}

LiveTranscriber::~LiveTranscriber() {
  // Wakes a timer thread that is still waiting, so it ends now and not at its next tick.
  if (m_timer) m_timer->cancel();
  // The last reference may go on our own queue; it cannot join itself.
  if (m_ownQueue && m_ownQueue->isCurrent()) std::thread([q = std::move(m_ownQueue)]() mutable { q.reset(); }).detach();
}

void LiveTranscriber::start() {
  if (!m_scheduling.ownTimer) return;
  m_timer = std::make_shared<Timer>();
  std::thread([timer = m_timer, weak = weak_from_this()] {
    std::unique_lock lock(timer->mutex);
    for (;;) {
      if (timer->cv.wait_for(lock, std::chrono::duration<double>(kTickSeconds), [&] { return timer->stopped; })) return;
      // Unlocked during the tick because `self` may turn out to be the last reference. The
      // destructor then runs right here and calls cancel, which takes this same mutex.
      lock.unlock();
      if (auto self = weak.lock()) self->tick();
      else return;
      lock.lock();
    }
  }).detach();
}

void LiveTranscriber::append(const std::vector<float>& samples) {
  std::lock_guard lock(m_lock);
  if (m_stopped) return;
  // Counts everything ever appended and is not lowered by the trim below, so it gives the window
  // its place in the dictation and shows at the end whether samples were lost.
  m_appended += samples.size();
  m_buffer.insert(m_buffer.end(), samples.begin(), samples.end());
  // Trimming from 256,000 down to 240,000 samples leaves a second of slack, so the costly shift of
  // the buffer does not happen on every block.
  if (m_buffer.size() > kBufferLimit)
    m_buffer.erase(m_buffer.begin(), m_buffer.end() - static_cast<std::ptrdiff_t>(kBufferKeep));
}

void LiveTranscriber::tick() {
  m_queue->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->tickOnQueue();
  });
}

// Maps the RMS of each frame from -50 dB to -10 dB onto 0 to 1, then lifts quiet values with a
// power of 0.7. An RMS of 0.01 is -40 dB, which gives 0.25 and then about 0.38. A short last frame
// is averaged over its own length, and the floor under the RMS keeps silence away from the
// logarithm of zero.
std::vector<float> LiveTranscriber::speechLevels(const std::vector<float>& samples, int frameLength) {
  std::vector<float> levels;
  if (frameLength < 1) return levels;
  for (std::size_t at = 0; at < samples.size(); at += static_cast<std::size_t>(frameLength)) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(frameLength), samples.size() - at);
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += samples[at + i] * samples[at + i];
    const float rms = std::sqrt(sum / static_cast<float>(n));
    const float db = 20.0f * std::log10(std::max(rms, 0.00001f));
    const float level = std::max(std::min((db + 50.0f) / 40.0f, 1.0f), 0.0f);
    levels.push_back(std::pow(level, 0.7f));
  }
  return levels;
}

void LiveTranscriber::tickOnQueue() {
  // A tick during a pass is dropped, not saved up, so slow decodes lower the update rate without
  // building a backlog.
  if (m_busy) return;
  std::vector<float> window;
  std::size_t appended = 0;
  {
    std::lock_guard lock(m_lock);
    if (m_stopped) return;
    appended = m_appended;
    const std::size_t take = std::min(m_buffer.size(), kWindow);
    window.assign(m_buffer.end() - static_cast<std::ptrdiff_t>(take), m_buffer.end());
  }
  if (window.size() < kMinimumWindow) return;
  // 320 samples are 20 ms at 16 kHz. One frame at the speech level anywhere in the window is
  // enough to decode it.
  const auto levels = speechLevels(window, 320);
  if (std::none_of(levels.begin(), levels.end(), [&](float l) { return l >= m_speechLevel; })) {
    publish(LiveText::compose({}, m_frozen.words, m_frozen.count));  // tentative words go while nothing is said
    return;
  }
  const double seconds = static_cast<double>(window.size()) / kSampleRate;
  // Where the window begins in the dictation: with 300,000 samples appended and a window of
  // 232,000, that is 68,000 samples, or 4.25 s.
  const double offset = static_cast<double>(appended - window.size()) / kSampleRate;
  startPass(std::move(window), seconds, offset);
}

void LiveTranscriber::startPass(std::vector<float> window, double windowSeconds, double offsetSeconds) {
  m_busy = true;
  const double started = m_scheduling.now();
  // A stop source cannot be reset once a stop was requested, so each pass gets a new one.
  m_passStop = std::stop_source();
  // The decode holds the transcriber weakly, so a long pass does not keep a dropped transcriber
  // alive; its result is then thrown away.
  m_scheduling.runDecode([weak = weak_from_this(), decode = m_decode, window = std::move(window), started,
                          windowSeconds, offsetSeconds, stop = m_passStop.get_token()]() mutable {
    auto result = decode(window, stop);
    std::optional<LiveDecoded> decoded;
    if (result) decoded = *std::move(result);
    auto self = weak.lock();
    if (!self) return;  // nobody to tell
    self->m_queue->post([weak, started, decoded = std::move(decoded), window = std::move(window), windowSeconds,
                         offsetSeconds]() mutable {
      if (auto s = weak.lock())
        s->completePass(started, std::move(decoded), std::move(window), windowSeconds, offsetSeconds);
    });
  });
}

void LiveTranscriber::completePass(double started, std::optional<LiveDecoded> decoded, std::vector<float> samples,
                                   double windowSeconds, double offsetSeconds) {
  m_busy = false;
  m_passStop = std::stop_source(std::nostopstate);
  ++m_passes;
  const double elapsed = m_scheduling.now() - started;
  m_decodeSeconds += elapsed;
  // Stored before the pending finish is looked at, so a final pass over the same samples can take
  // this text. A failed decode leaves the earlier pass in place.
  if (decoded) m_lastPass = LastPass{std::move(samples), decoded->text, elapsed};
  if (m_pendingFinish) {
    auto pending = std::move(*m_pendingFinish);
    m_pendingFinish.reset();
    runFinalPass(pending.samples, pending.handoff);
  }
  if (!decoded) return;

  const auto& ends = decoded->wordEnds;
  int late = 0;
  // Counts back from the last word and stops at the first one that ends early enough. In a 10 s
  // window with ends at 8.9, 9.5, 9.7 and 9.9, three lie past 9.4, and the limit makes two of them
  // tentative.
  for (auto it = ends.rbegin(); it != ends.rend() && *it > windowSeconds - kTentativeMargin; ++it) ++late;
  const int tentative = std::min(late, kTentativeLimit);
  const auto words = splitWords(decoded->text);
  // Starts that do not pair up with the ends are unusable, so the ends stand in for them.
  std::vector<double> starts = decoded->wordStarts.size() == ends.size() ? decoded->wordStarts : ends;
  std::vector<double> shiftedEnds = ends;
  // Moves window times onto the dictation's clock, since successive windows may begin at different
  // points.
  for (auto& s : starts) s += offsetSeconds;
  for (auto& e : shiftedEnds) e += offsetSeconds;
  publish(m_frozen.update(words, starts, shiftedEnds, tentative));
}

void LiveTranscriber::publish(const LiveText& text) {
  m_scheduling.main->post([weak = weak_from_this(), text] {
    auto self = weak.lock();
    if (!self) return;
    {
      // The lock covers only the check. Holding it through `m_onText` would deadlock a callback
      // that calls append or finish.
      std::lock_guard lock(self->m_lock);
      if (self->m_stopped) return;  // a text made just before the stop is never shown
    }
    self->m_onText(text);
  });
}

// Takes the samples out and shuts the intake in one locked step, so no block lands between them. A
// second call gets an empty buffer with the old count, which beginFinalPass treats as an
// incomplete recording.
std::pair<std::vector<float>, std::size_t> LiveTranscriber::stop() {
  std::pair<std::vector<float>, std::size_t> taken;
  {
    std::lock_guard lock(m_lock);
    m_stopped = true;
    taken.first.swap(m_buffer);
    taken.second = m_appended;
  }
  if (m_timer) m_timer->cancel();
  m_timer.reset();
  m_queue->post([self = shared_from_this()] { self->logSummary(); });
  return taken;
}

void LiveTranscriber::cancel() {
  (void)stop();
  m_queue->post([self = shared_from_this()] { self->cancelPending(); });
}

// Queue only. Dropping a waiting finish does not resolve its hand-off; abandon does that itself
// after its cancel callback. With no decode running, the stop requests have no effect.
void LiveTranscriber::cancelPending() {
  m_pendingFinish.reset();
  m_passStop.request_stop();
  m_closingStop.request_stop();
}

void LiveTranscriber::logSummary() {
  if (m_passes < 1) return;
  const auto meanMs = static_cast<long long>(m_decodeSeconds / m_passes * 1000);
  m_scheduling.log(LogLevel::Info,
                   "LiveTranscriber: " + std::to_string(m_passes) + " passes, mean " + std::to_string(meanMs) + " ms");
}

std::shared_ptr<LiveHandoff> LiveTranscriber::finish() {
  // The cancel is posted rather than run synchronously, so that an expiry may fire on any
  // executor; a pass that completes first finds the hand-off resolved and leaves it alone.
  auto handoff = LiveHandoff::create(m_scheduling.after, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->m_queue->post([self] { self->cancelPending(); });
  });
  {
    std::lock_guard lock(handoff->m_mutex);
    // Live decodes hold the transcriber weakly, so without this reference the owner could let go
    // during a pass and the waiting finish would never run. Resolving the hand-off releases it,
    // which also breaks the cycle through `m_pendingFinish`.
    handoff->m_keepAlive = shared_from_this();
  }
  auto [samples, appended] = stop();
  m_queue->post([self = shared_from_this(), samples = std::move(samples), appended, handoff]() mutable {
    self->beginFinalPass(std::move(samples), appended, handoff);
  });
  return handoff;
}

void LiveTranscriber::beginFinalPass(std::vector<float> samples, std::size_t appended,
                                     const std::shared_ptr<LiveHandoff>& handoff) {
  // Only a recording that fits one window and lost nothing to trimming qualifies. 200,000 samples
  // out of 200,000 do; 250,000 exceed the window, and after 300,000 the buffer no longer matches
  // the count.
  const bool whole = !samples.empty() && samples.size() <= kWindow && samples.size() == appended;
  if (!whole) {
    cancelPending();
    handoff->resolve(std::nullopt);
    return;
  }
  if (!m_busy) runFinalPass(samples, handoff);
  else m_pendingFinish = PendingFinish{std::move(samples), handoff};
}

void LiveTranscriber::runFinalPass(const std::vector<float>& samples, const std::shared_ptr<LiveHandoff>& handoff) {
  // The hand-off may have timed out while this finish waited behind a live pass.
  if (handoff->isResolved()) return;
  if (m_lastPass && sameSamples(m_lastPass->samples, samples)) {
    handoff->resolve(FinalPass{samples, m_lastPass->text, m_lastPass->seconds, true});
    return;
  }
  const double started = m_scheduling.now();
  m_closingStop = std::stop_source();
  // Holds the decode, the samples and the hand-off, not the transcriber.
  m_scheduling.runDecode(
      [decode = m_decode, samples, handoff, now = m_scheduling.now, started, stop = m_closingStop.get_token()] {
        if (stop.stop_requested()) return handoff->resolve(std::nullopt);
        auto result = decode(samples, stop);
        if (!result) return handoff->resolve(std::nullopt);
        handoff->resolve(FinalPass{samples, result->text, now() - started, false});
      });
}

}  // namespace dorvu::engines
