#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engines/frozen_words.h"
#include "engines/transcription_engine.h"
#include "platform/log_sink.h"

namespace dorvu {
class Executor;
class SerialQueue;
}  // namespace dorvu

namespace dorvu::engines {

// Where the live transcriber's work runs and how it tells time. Production fills nothing in: the
// transcriber makes its own queue, ticks every 0.5 s, decodes on a thread of its own and delivers
// texts on `main`. Tests drive all of it by hand.
struct LiveScheduling {
  Executor* queue = nullptr;                             // serial; runs every piece of pass bookkeeping
  Executor* main = nullptr;                              // receives the texts; required
  std::function<void(std::function<void()>)> runDecode;  // starts one decode off the queue
  std::function<double()> now;                           // seconds, monotonic
  bool ownTimer = true;                                  // false: the owner calls `tick()`
  // Runs `work` after `seconds` (the hand-off's time-outs).
  std::function<void(double seconds, std::function<void()> work)> after;
  std::function<void(LogLevel, const std::string&)> log;
};

// The decoded text of exactly these samples, the whole recording.
struct FinalPass {
  std::vector<float> samples;
  std::string text;
  double decodeSeconds = 0;
  bool wasLastLivePass = false;
};

// A one-shot container for the final pass of a stopped live transcriber: resolved once, with a
// final pass or nothing.
class LiveHandoff : public std::enable_shared_from_this<LiveHandoff> {
 public:
  using Completion = std::function<void(std::optional<FinalPass>)>;
  using After = std::function<void(double seconds, std::function<void()> work)>;

  // A hand-off whose time-outs run through `after` (nothing: a sleeping thread of their own) and
  // whose abandonment first runs `cancelPass`, at most once.
  static std::shared_ptr<LiveHandoff> create(After after = {}, std::function<void()> cancelPass = {});

  // `completion` runs exactly once on `on`: with the outcome, or with nothing once `timeoutSeconds`
  // passed first (which abandons the hand-off). `on` must not be the transcriber's queue.
  void wait(Executor& on, double timeoutSeconds, Completion completion);
  // Unresolved: cancels the pending work and resolves with nothing.
  void abandon();
  void resolve(std::optional<FinalPass> value);
  bool isResolved() const;

 private:
  friend class LiveTranscriber;
  After m_after;
  mutable std::mutex m_mutex;
  bool m_resolved = false;
  std::optional<FinalPass> m_value;
  std::vector<std::function<void(const std::optional<FinalPass>&)>> m_waiting;
  std::shared_ptr<void> m_keepAlive;
  std::function<void()> m_cancelPass;
};

// Decodes the newest stretch of a dictation again and again while it is spoken, and reports which
// words have settled. One per dictation: create, `start`, `append` blocks, then `finish` or
// `cancel`.
class LiveTranscriber : public std::enable_shared_from_this<LiveTranscriber> {
 public:
  static constexpr std::size_t kBufferLimit = 256'000;
  static constexpr std::size_t kBufferKeep = 240'000;
  static constexpr std::size_t kWindow = 232'000;
  static constexpr std::size_t kMinimumWindow = 8'000;

  static std::shared_ptr<LiveTranscriber> create(LiveDecoder decode, float speechLevel,
                                                 std::function<void(const LiveText&)> onText,
                                                 LiveScheduling scheduling);
  ~LiveTranscriber();

  void start();
  // From any thread; ignored once stopped.
  void append(const std::vector<float>& samples);
  std::shared_ptr<LiveHandoff> finish();
  void cancel();
  // One timer tick, posted to the queue.
  void tick();

  // Read on the queue (tests drain it first).
  int passes() const { return m_passes; }
  double decodeSeconds() const { return m_decodeSeconds; }
  const FrozenWords& frozen() const { return m_frozen; }

  // The 20 ms speech levels of a window on the recorder's 0 to 1 scale.
  static std::vector<float> speechLevels(const std::vector<float>& samples, int frameLength);

 private:
  LiveTranscriber(LiveDecoder decode, float speechLevel, std::function<void(const LiveText&)> onText,
                  LiveScheduling scheduling);
  struct LastPass {
    std::vector<float> samples;
    std::string text;
    double seconds = 0;
  };
  struct PendingFinish {
    std::vector<float> samples;
    std::shared_ptr<LiveHandoff> handoff;
  };

  void tickOnQueue();
  void startPass(std::vector<float> window, double windowSeconds, double offsetSeconds);
  void completePass(double started, std::optional<LiveDecoded> decoded, std::vector<float> samples,
                    double windowSeconds, double offsetSeconds);
  void publish(const LiveText& text);
  std::pair<std::vector<float>, std::size_t> stop();
  void cancelPending();
  void beginFinalPass(std::vector<float> samples, std::size_t appended, const std::shared_ptr<LiveHandoff>& handoff);
  void runFinalPass(const std::vector<float>& samples, const std::shared_ptr<LiveHandoff>& handoff);
  void logSummary();

  LiveDecoder m_decode;
  float m_speechLevel;
  std::function<void(const LiveText&)> m_onText;
  LiveScheduling m_scheduling;
  std::unique_ptr<SerialQueue> m_ownQueue;
  Executor* m_queue;

  mutable std::mutex m_lock;  // guards the three fields below
  std::vector<float> m_buffer;
  bool m_stopped = false;
  std::size_t m_appended = 0;

  struct Timer;
  std::shared_ptr<Timer> m_timer;

  // Queue only.
  bool m_busy = false;
  int m_passes = 0;
  double m_decodeSeconds = 0;
  FrozenWords m_frozen;
  std::optional<LastPass> m_lastPass;
  std::optional<PendingFinish> m_pendingFinish;
  // Ask the decodes in flight to stop; a decode that still ends is ignored.
  std::stop_source m_passStop{std::nostopstate};
  std::stop_source m_closingStop{std::nostopstate};
};

}  // namespace dorvu::engines
