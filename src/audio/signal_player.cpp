/*
 * Runs paplay as a child process and gives each child a waiter thread that reaps it. When the
 * child ends, its waiter clears the pid and, while looping, posts the next start to the queue. One
 * lock guards the pid and both flags.
 */
#include "audio/signal_player.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace dorvu::audio {

SignalPlayer::SignalPlayer(std::filesystem::path file, Executor& queue, std::optional<std::string> sink)
    : m_file(std::move(file)), m_queue(queue), m_sink(std::move(sink)) {}

SignalPlayer::~SignalPlayer() { end(); }

void SignalPlayer::start() {
  std::lock_guard lock(m_lock);
  if (m_pid > 0 || m_ending) return;
  std::string path = m_file.string();
  std::vector<std::string> args{"paplay"};
  if (m_sink) args.push_back("--device=" + *m_sink);
  args.push_back(path);
  std::vector<char*> argv;
  // These pointers reach into the strings of args, so args must be complete before this loop.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "paplay", nullptr, nullptr, argv.data(), environ) != 0) return;
  m_pid = pid;
  m_waiters.emplace_back([this, pid] {
    int status = 0;
    waitpid(pid, &status, 0);
    std::lock_guard lock(m_lock);
    if (m_pid == pid) m_pid = 0;
    if (m_loop && !m_ending)
      m_queue.post([this] {
        if (loop()) start();
      });
  });
}

bool SignalPlayer::running() {
  std::lock_guard lock(m_lock);
  return m_pid > 0;
}

void SignalPlayer::setLoop(bool on) {
  std::lock_guard lock(m_lock);
  m_loop = on;
}

bool SignalPlayer::loop() {
  std::lock_guard lock(m_lock);
  return m_loop;
}

void SignalPlayer::kill() {
  std::lock_guard lock(m_lock);
  if (m_pid > 0) ::kill(m_pid, SIGTERM);
}

void SignalPlayer::end() {
  {
    std::lock_guard lock(m_lock);
    // Set before the signal, so the waiter posts no restart and start() launches nothing more.
    m_ending = true;
    m_loop = false;
    if (m_pid > 0) ::kill(m_pid, SIGTERM);
  }
  // Joined without the lock, because each waiter takes it after waitpid.
  for (auto& t : m_waiters)
    if (t.joinable()) t.join();
  m_waiters.clear();
}

}  // namespace dorvu::audio
