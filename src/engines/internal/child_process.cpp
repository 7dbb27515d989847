/*
 * Runs a helper program as a child process, collects its standard output through a pipe, and looks
 * up processes in /proc. Launching hands the process id and the pipe's read end to a new object,
 * whose reader thread drains the pipe until end of file. The state queries poll with waitpid and
 * keep the first status they get under a mutex, because a child can be reaped only once. Taking
 * the output waits for the reader thread to finish.
 */
#include "engines/internal/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "engines/transcription_engine.h"
#include "platform/tied_child.h"

namespace dorvu::engines::internal {

Result<std::unique_ptr<ChildProcess>> ChildProcess::launch(const std::filesystem::path& program,
                                                           const std::vector<std::string>& arguments,
                                                           bool captureOutput) {
  // Both ends stay -1 without capture. O_CLOEXEC keeps other programs started meanwhile from
  // inheriting the write end, which would hold the pipe open after this child has ended.
  int fds[2] = {-1, -1};
  if (captureOutput && ::pipe2(fds, O_CLOEXEC) != 0)
    return fail(EngineError::LaunchFailed, std::strerror(errno), program.string());
  // Tied to this process: a crash or a kill of Dorvu ends the server too.
  auto pid = launchTiedChild(program, arguments, TiedChildIo{captureOutput ? fds[1] : -1, -1});
  // The parent has to drop its own write end, or the reader would never see end of file and
  // takeOutput would wait forever.
  if (captureOutput) ::close(fds[1]);
  if (!pid) {
    // No object exists yet to own the read end, so it is closed here.
    if (captureOutput) ::close(fds[0]);
    return fail(EngineError::LaunchFailed, pid.error().message, program.string());
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(*pid, captureOutput ? fds[0] : -1));
}

// The thread captures the shared buffer and the descriptor, never `this`, and closes the
// descriptor itself when it ends.
ChildProcess::ChildProcess(pid_t pid, int outputFd) : m_pid(pid) {
  if (outputFd >= 0)
    m_reader = std::thread([out = m_output, outputFd] {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(outputFd, buffer, sizeof buffer);
        // An interrupted read is tried again. End of file (0) and any other error end the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Locked only after read returns, so a silent child does not keep the mutex held.
        std::lock_guard lock(out->mutex);
        out->data.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(outputFd);
    });
}

ChildProcess::~ChildProcess() {
  if (!terminationStatus()) {
    // Leave it running; reap it whenever it ends so that no zombie stays behind.
    std::thread([pid = m_pid] {
      ::waitpid(pid, nullptr, 0);
      forgetTiedChild(pid);
    }).detach();
  }
  // Destroying a std::thread that is still joinable would call std::terminate.
  if (m_reader.joinable()) m_reader.detach();  // the pipe closes when the child ends
}

void ChildProcess::reap(bool wait) {
  std::lock_guard lock(m_mutex);
  // Once reaped, the id may be given to a new process, so waitpid must not be called for it again.
  if (m_status) return;
  int status = 0;
  const pid_t r = ::waitpid(m_pid, &status, wait ? 0 : WNOHANG);
  // With WNOHANG a running child gives 0 and a failure gives -1. Both leave the status empty.
  if (r != m_pid) return;
  m_status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  forgetTiedChild(m_pid);
}

bool ChildProcess::isRunning() {
  // reap takes m_mutex itself, and the mutex is not recursive, so the lock below comes after it.
  reap(false);
  std::lock_guard lock(m_mutex);
  return !m_status;
}

std::optional<int> ChildProcess::terminationStatus() {
  reap(false);
  std::lock_guard lock(m_mutex);
  return m_status;
}

void ChildProcess::sendSignal(int signal) const { ::kill(m_pid, signal); }

std::string ChildProcess::takeOutput() {
  // Joined before locking, because the reader needs the same mutex to append its last bytes.
  if (m_reader.joinable()) m_reader.join();
  std::lock_guard lock(m_output->mutex);
  return std::move(m_output->data);
}

std::vector<ProcessEntry> listProcesses() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::directory_entry& dir = *it;
    const std::string name = dir.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessEntry e;
    e.pid = static_cast<pid_t>(std::stol(name));
    if (e.pid <= 0) continue;
    std::ifstream stat(dir.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name may hold blanks and parentheses; the fields after its last ")" are fixed.
    const auto close = line.rfind(')');
    // At least three characters must follow the parenthesis: a blank, the state and a blank. For
    // "42 (a) b) S 1" the last ")" is the one before " S 1", so the parent is 1.
    if (close == std::string::npos || close + 4 > line.size()) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    e.parent = parent;
    std::error_code linkError;
    auto exe = std::filesystem::read_symlink(dir.path() / "exe", linkError);
    // Kernel threads have no such link, and those of other users' processes are often unreadable.
    if (linkError || exe.empty()) continue;
    e.path = exe.string();
    out.push_back(std::move(e));
  }
  return out;
}

// EPERM means the process exists but may not be signalled. Ids of 0 and below would address
// process groups. A child that has ended but is not yet reaped still counts as existing.
bool processExists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace dorvu::engines::internal
