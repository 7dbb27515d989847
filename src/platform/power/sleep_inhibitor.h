#pragma once

#include <memory>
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
// "sleep:idle" lock in block mode, naming this program and `why`.
Result<std::unique_ptr<SleepInhibition>> inhibitIdleSleep(const std::string& why,
                                                          const std::optional<std::string>& busAddress = std::nullopt);

}  // namespace dorvu::power
