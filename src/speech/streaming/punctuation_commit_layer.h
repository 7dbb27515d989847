#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace sonvexa::streaming {

// Why text was last committed; `mark` is set for punctuation only.
struct CommitReason {
  enum class Kind { Punctuation, DebounceTimeout, ManualCommit, EndOfUtterance };
  Kind kind = Kind::ManualCommit;
  std::string mark;
  bool operator==(const CommitReason&) const = default;

  static CommitReason punctuation(std::string mark) { return {Kind::Punctuation, std::move(mark)}; }
  static CommitReason debounceTimeout() { return {Kind::DebounceTimeout, {}}; }
  static CommitReason manualCommit() { return {Kind::ManualCommit, {}}; }
  static CommitReason endOfUtterance() { return {Kind::EndOfUtterance, {}}; }
};

struct CommitLayerUpdate {
  std::string committedText;
  std::string ghostText;
  std::string totalText;
  std::optional<CommitReason> lastCommitReason;
  std::chrono::system_clock::time_point timestamp;
};

// Splits a streaming recogniser's growing text into committed text, which never changes again,
// and a ghost tail the next partial may still rewrite. Text is committed up to the last
// punctuation mark of a partial, at an end of utterance, on request, or after a quiet period.
// Calls are serialised; the callback runs inside that serialisation (from the caller's thread,
// or from the layer's timer thread for quiet-period commits) and must not call the layer.
class PunctuationCommitLayer {
 public:
  using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

  // `debounceTimeout` in seconds: finite, not negative and below 2^64 ns. Marks are single
  // characters in UTF-8.
  explicit PunctuationCommitLayer(double debounceTimeout = 1.0,
                                  std::set<std::string> punctuationMarks = {".", "!", "?"},
                                  bool commitOnTimeout = true);
  ~PunctuationCommitLayer();
  PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
  PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

  CommitLayerUpdate processPartialText(std::string_view text);
  CommitLayerUpdate processEOU();
  CommitLayerUpdate manualCommit();
  void reset();
  void setUpdateCallback(UpdateCallback callback);

 private:
  void cancelDebounce();
  void scheduleDebounce();
  void commitGhost();
  CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason) const;
  CommitLayerUpdate commitWith(CommitReason reason);
  void emit(const CommitLayerUpdate& update) const;
  void timerLoop();

  const std::chrono::nanoseconds m_debounceTimeout;
  const std::set<std::string> m_punctuationMarks;
  const bool m_commitOnTimeout;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::string m_committedText;
  std::string m_ghostText;
  std::optional<std::chrono::steady_clock::time_point> m_deadline;
  std::uint64_t m_debounceGeneration = 0;
  std::uint64_t m_armedGeneration = 0;
  bool m_stopping = false;
  UpdateCallback m_callback;
  std::thread m_timer;
};

}  // namespace sonvexa::streaming
