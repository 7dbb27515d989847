#include "platform/tied_child.h"

#include "platform/interface_text.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace dorvu {

namespace {

// Fixed room, written with atomics only, so that a signal handler can read it at any moment.
constexpr size_t kMaxTied = 16;
std::array<std::atomic<pid_t>, kMaxTied> g_tied{};

void remember(pid_t pid) {
  for (auto& slot : g_tied) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
  // More servers than room: the extra one still has its parent-death signal.
}

// The one thread that forks tied children. It never ends: the parent-death signal fires when
// the thread that forked ends, not the process.
class Launcher {
 public:
  static Launcher& shared() {
    // Never destroyed, like its thread. A process forked from this one has the object but not
    // the thread (and maybe a lock held at the fork): it makes one of its own.
    static std::atomic<Launcher*> launcher{nullptr};
    static std::atomic<pid_t> owner{0};
    static std::mutex making;
    const pid_t self = ::getpid();
    if (owner.load() != self) {
      if (launcher.load() && owner.load() != 0) {
        launcher = new Launcher();  // the forked child is single-threaded here
        owner = self;
      } else {
        std::lock_guard lock(making);
        if (owner.load() != self) {
          launcher = new Launcher();
          owner = self;
        }
      }
    }
    return *launcher.load();
  }
  void run(std::function<void()> work) {
    std::packaged_task<void()> task(std::move(work));
    auto done = task.get_future();
    {
      std::lock_guard lock(m_mutex);
      m_work.push_back(std::move(task));
    }
    m_wake.notify_one();
    done.get();
  }

 private:
  Launcher() {
    std::thread([this] {
      for (;;) {
        std::packaged_task<void()> task;
        {
          std::unique_lock lock(m_mutex);
          m_wake.wait(lock, [this] { return !m_work.empty(); });
          task = std::move(m_work.front());
          m_work.pop_front();
        }
        task();
      }
    }).detach();
  }
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::packaged_task<void()>> m_work;
};

// Between fork and exec only async-signal-safe calls: everything is prepared before the fork.
[[noreturn]] void becomeChild(pid_t parent, int nullFd, const TiedChildIo& io, int errorPipe, const char* path,
                              char* const* argv, char* const* envp) {
  // SIGKILL: the parent is gone, nothing waits for a clean stop, and it cannot be blocked.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the line above: then no signal comes.
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::dup2(nullFd, STDIN_FILENO);
  ::dup2(io.standardOutput >= 0 ? io.standardOutput : nullFd, STDOUT_FILENO);
  ::dup2(io.standardError >= 0 ? io.standardError : nullFd, STDERR_FILENO);
  ::execve(path, argv, envp);
  const int err = errno;
  (void)!::write(errorPipe, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

Result<pid_t> launchTiedChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              const TiedChildIo& io, const std::optional<std::vector<std::string>>& environment) {
  const std::string path = program.string();
  std::vector<std::string> args{path};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  if (environment) {
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  char* const* envArray = environment ? envp.data() : environ;

  pid_t pid = -1;
  int forkError = 0, execError = 0;
  Launcher::shared().run([&] {
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int errors[2] = {-1, -1};
    if (nullFd < 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
      forkError = errno;
      if (nullFd >= 0) ::close(nullFd);
      return;
    }
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) becomeChild(parent, nullFd, io, errors[1], path.c_str(), argv.data(), envArray);
    if (pid < 0) forkError = errno;
    ::close(errors[1]);
    ::close(nullFd);
    if (pid > 0) {
      // Nothing to read: the exec closed the pipe. An errno: it failed.
      ssize_t n;
      do n = ::read(errors[0], &execError, sizeof execError);
      while (n < 0 && errno == EINTR);
      if (n != sizeof execError) execError = 0;
    }
    ::close(errors[0]);
  });
  if (pid < 0)
    return fail(ChildError::LaunchFailed,
                i18n("The program %1 could not be started: %2", path, std::strerror(forkError)), path);
  if (execError != 0) {
    // The child has ended with 127; the caller never sees it, so it is reaped here.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(ChildError::LaunchFailed,
                i18n("The program %1 could not be started: %2", path, std::strerror(execError)), path);
  }
  remember(pid);
  return pid;
}

void forgetTiedChild(pid_t pid) {
  if (pid <= 0) return;
  for (auto& slot : g_tied) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void killTiedChildren() {
  for (auto& slot : g_tied)
    if (const pid_t pid = slot.load(); pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace dorvu
