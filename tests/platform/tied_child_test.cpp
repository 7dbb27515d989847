#include "platform/tied_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/child_program.h"

namespace dorvu {
namespace {

// Waits for the end of a process that is not our child (a pidfd turns readable when it ends);
// false when it still runs after `ms`.
bool ends(pid_t pid, int ms) {
  const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;  // already gone
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, ms) == 1;
  ::close(fd);
  return ended;
}

std::string statusLine(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

TEST(TiedChildTest, TheChildEndsWithItsParentHoweverTheParentEnds) {
  for (const char* mode : {"exit", "kill", "segv"}) {
    SCOPED_TRACE(mode);
    const auto [probe, line] = test::startReadingFirstLine({DORVU_TIED_CHILD_PROBE, mode});
    ASSERT_GT(probe, 0);
    ASSERT_FALSE(line.empty());
    const pid_t child = std::stoi(line);
    int status = 0;
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    // The guard only keeps a fault from hanging the suite: the end is an event, not a time.
    const bool ended = ends(child, 20000);
    if (!ended) ::kill(child, SIGKILL);
    EXPECT_TRUE(ended) << "sleep " << child << " outlived its parent";
  }
}

TEST(TiedChildTest, TheCrashHandlersKillEndsEveryKnownChildButNotForgottenOnes) {
  // The quit signals are blocked here as in the program: the child gets them back.
  sigset_t quit, old;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, &old);
  auto first = launchTiedChild("/bin/sleep", {"600"});
  auto second = launchTiedChild("/bin/sleep", {"600"});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(statusLine(*first, "SigBlk").find_first_not_of("\t 0"), std::string::npos) << statusLine(*first, "SigBlk");
  forgetTiedChild(*second);
  killTiedChildren();
  int status = 0;
  ASSERT_EQ(::waitpid(*first, &status, 0), *first);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(::waitpid(*second, &status, WNOHANG), 0) << "a forgotten pid may be another process's";
  ::kill(*second, SIGTERM);
  ASSERT_EQ(::waitpid(*second, &status, 0), *second);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "SIGTERM reaches the child";
}

// A process forked from one that has started tied children (a command-line run, a test) has no
// launching thread of its parent's: it starts its own, not waiting for one that is not there.
TEST(TiedChildTest, AForkedProcessStartsTiedChildrenOfItsOwn) {
  auto before = launchTiedChild("/bin/true", {});
  ASSERT_TRUE(before);
  int status = 0;
  ::waitpid(*before, &status, 0);
  forgetTiedChild(*before);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t run = ::fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    ::close(report[0]);
    auto pid = launchTiedChild("/bin/sleep", {"600"});
    const pid_t answer = pid ? *pid : -1;
    (void)!::write(report[1], &answer, sizeof answer);
    ::_exit(0);  // its tied child ends with it
  }
  ::close(report[1]);
  pollfd p{report[0], POLLIN, 0};
  pid_t child = 0;
  // The guard only keeps a fault from hanging the suite.
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the forked process waited for its parent's launcher";
  ASSERT_EQ(::read(report[0], &child, sizeof child), ssize_t(sizeof child));
  ::close(report[0]);
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  ASSERT_GT(child, 0);
  const bool ended = ends(child, 20000);
  if (!ended) ::kill(child, SIGKILL);
  EXPECT_TRUE(ended);
}

TEST(TiedChildTest, AProgramThatCannotBeStartedSaysWhy) {
  for (const char* program : {"/nonexistent/server", "/etc/hostname", "/tmp"}) {
    SCOPED_TRACE(program);
    auto pid = launchTiedChild(program, {});
    ASSERT_FALSE(pid);
    EXPECT_NE(pid.error().message.find(std::string("The program ") + program + " could not be started: "),
              std::string::npos);
  }
}

}  // namespace
}  // namespace dorvu
