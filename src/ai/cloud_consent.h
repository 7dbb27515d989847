#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dorvu {
class UserDefaults;
}

namespace dorvu::ai {

// The one-time allowances that let a cloud task through while Local Mode is on. They live in
// memory for the run only. Thread-safe: each operation is atomic.
class CloudConsent {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  enum class Task { Notes, FollowUp, Subtitles };

  static constexpr std::chrono::seconds kAllowance{1800};

  static CloudConsent& shared();

  static const std::vector<std::string>& taskNames(Task task);
  static std::string title(Task task);
  static std::string phrase(Task task);
  static std::string body(Task task);
  static std::string managedText(Task task);

  bool isAllowed(const std::string& name, TimePoint now);
  void allow(Task task, TimePoint from);
  bool isTaskAllowed(Task task, TimePoint now);
  void revoke(Task task);

  // An alternative on this machine that a caller may offer in the question.
  struct OnThisComputer {
    std::string line;
    std::string button;
    std::function<void()> action;
  };
  // What the interface shows: a modal question. It answers the index of the chosen button, or
  // -1 when it was dismissed. With no buttons the interface shows its own default button.
  struct Alert {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;
  };
  using Presenter = std::function<int(const Alert&)>;

  // Asks whether the task may use the cloud while Local Mode is on; true when it may go ahead.
  // Runs on the interface thread. When the organisation enforces Local Mode nothing can be
  // allowed and the answer is false.
  bool ask(Task task, const std::optional<OnThisComputer>& onThisComputer, UserDefaults& defaults,
           const Presenter& present, TimePoint now);

 private:
  bool isAllowedLocked(const std::string& name, TimePoint now);

  std::mutex m_mutex;
  std::map<std::string, TimePoint> m_ends;
};

}  // namespace dorvu::ai
