#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/result.h"

namespace dorvu::power {

enum class InhibitError { NoBus, Refused };

// A held inhibitor lock of logind: while it lives the machine does not go to idle sleep. The
// lock is the file descriptor logind handed out; destroying the object closes it, which
// releases the lock.
class SleepInhibition {
 public:
  explicit SleepInhibition(int fd) : m_fd(fd) {}
  ~SleepInhibition();
  SleepInhibition(const SleepInhibition&) = delete;
  SleepInhibition& operator=(const SleepInhibition&) = delete;

 private:
  int m_fd;
};

// Asks logind (org.freedesktop.login1 on the system bus, or on `busAddress` when given) for a
// "sleep:idle" lock in block mode, naming this program and `why`. Waits for logind up to five
// seconds.
Result<std::unique_ptr<SleepInhibition>> inhibitIdleSleep(const std::string& why,
                                                          const std::optional<std::string>& busAddress = std::nullopt);

// The same lock asked for on a thread of its own, so that a bus or a logind that is slow holds
// no caller: the lock is held from when it comes until `release()`, and one that comes after the
// release is let go at once. `answered` hears, on that thread, whether the lock is held, with the
// error when not.
class IdleSleepHold {
 public:
  using Answered = std::function<void(const Result<void>& held)>;
  static std::shared_ptr<IdleSleepHold> request(std::string why, std::optional<std::string> busAddress = std::nullopt,
                                                Answered answered = {});
  void release();

 private:
  std::mutex m_lock;
  bool m_released = false;
  std::unique_ptr<SleepInhibition> m_held;
};

}  // namespace dorvu::power
