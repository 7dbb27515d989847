#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace dorvu::test {

// Runs a program with its standard output on a pipe; gives its pid and the first line it prints
// (empty after 10 s of silence).
inline std::pair<pid_t, std::string> startReadingFirstLine(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, ""};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execvp(a[0], a.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string line;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  return {pid, line};
}

// Ends a program started above and waits for it.
inline void stopProgram(pid_t p) {
  if (p <= 0) return;
  ::kill(p, SIGTERM);
  ::waitpid(p, nullptr, 0);
}

}  // namespace dorvu::test
