#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace dorvu::engines::internal {

// One child process we started. Standard input and error go to the null device; standard output
// too, or into a buffer that a thread drains while the child runs, so that a long answer cannot
// fill the pipe and stall it. Dropping the object does not stop the child; it is reaped in the
// background once it ends.
class ChildProcess {
 public:
  // LaunchFailed when the program cannot be started (the message says why).
  static Result<std::unique_ptr<ChildProcess>> launch(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments, bool captureOutput);
  ~ChildProcess();

  pid_t pid() const { return m_pid; }
  bool isRunning();
  // The exit status, or the signal number when a signal ended it; nothing while it runs.
  std::optional<int> terminationStatus();
  void sendSignal(int signal) const;
  // Waits for the end of standard output (the child has closed it) and hands it over.
  std::string takeOutput();

 private:
  explicit ChildProcess(pid_t pid, int outputFd);
  void reap(bool wait);

  struct Output {
    std::mutex mutex;
    std::string data;
  };
  pid_t m_pid;
  std::mutex m_mutex;
  std::optional<int> m_status;
  // Shared with the reader thread, which may outlive this object.
  std::shared_ptr<Output> m_output = std::make_shared<Output>();
  std::thread m_reader;
};

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string path;  // the executable; processes whose executable cannot be read are left out
  bool operator==(const ProcessEntry&) const = default;
};
// Every process of the machine that we may look at, from /proc.
std::vector<ProcessEntry> listProcesses();
// Whether a process with this id exists (the signal-0 probe).
bool processExists(pid_t pid);

}  // namespace dorvu::engines::internal
