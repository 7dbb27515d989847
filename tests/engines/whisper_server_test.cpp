#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <thread>

#include "engines/internal/child_process.h"
#include "support/private_modes.h"
#include "whisper_fixture.h"

namespace dorvu::engines {
namespace {

class WhisperServerTest : public ::testing::Test, public testing::WhisperFixture {
 protected:
  void SetUp() override { installServer(); }
  std::unique_ptr<WhisperServer> make(int port = 0) {
    return std::make_unique<WhisperServer>(WhisperServer::Options{(dir / "bin" / "whisper-server").string(),
                                                                  port ? port : *WhisperServer::freePort(),
                                                                  dir / "server.pids", sink()});
  }
};

TEST_F(WhisperServerTest, SameModelIsReusedAndAnotherModelRestarts) {
  auto server = make();
  const auto a = model("a.bin"), b = model("b.bin");
  {
    test::CommonUmask umask;
    ASSERT_TRUE(server->ensureRunning(a.string(), 20));
  }
  // The record of started servers is the user's alone, whatever the umask.
  EXPECT_EQ(test::notPrivate(dir / "server.pids"), std::vector<std::string>{});
  const auto first = server->processID();
  ASSERT_TRUE(first);
  EXPECT_TRUE(server->ensureRunning(a.string(), 20));
  EXPECT_EQ(server->processID(), first);
  EXPECT_EQ(launches(a).size(), 1u);
  EXPECT_TRUE(log().empty());
  // As many threads as the processors this process may use, not the server's own four.
  EXPECT_EQ(launches(a)[0], "--model " + a.string() + " --host 127.0.0.1 --port " + std::to_string(server->port()) +
                                " --inference-path /inference --no-timestamps -t " +
                                std::to_string(WhisperServer::serverThreads()));
  EXPECT_GE(WhisperServer::serverThreads(), 1);
  if (std::thread::hardware_concurrency() > 0) {
    EXPECT_LE(unsigned(WhisperServer::serverThreads()), std::thread::hardware_concurrency());
  }

  ASSERT_TRUE(server->ensureRunning(b.string(), 20));
  EXPECT_NE(server->processID(), first);
  EXPECT_FALSE(internal::processExists(*first));
  EXPECT_EQ(server->loadedModelPath(), b.string());

  // Killed from outside: the next request starts a new one.
  const pid_t second = *server->processID();
  ::kill(second, SIGKILL);
  // Wait for it to have died, leaving it to the server to reap: a loaded machine can leave a
  // killed process standing for a moment after it stopped answering.
  siginfo_t info{};
  const int waited = ::waitid(P_PID, static_cast<id_t>(second), &info, WEXITED | WNOWAIT);
  ASSERT_TRUE(waited == 0 || errno == ECHILD);
  ASSERT_TRUE(server->ensureRunning(b.string(), 20));
  EXPECT_NE(server->processID(), second);
  server->stop();
  EXPECT_EQ(server->loadedModelPath(), std::nullopt);
}

// Waits until a process has ended, by its pid file descriptor; false when it runs on past the
// limit.
bool ends(pid_t pid, int limitMs) {
  const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;  // already gone
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, limitMs) == 1;
  ::close(fd);
  return ended;
}

// No server outlives the program: the one a WhisperServer runs stops with it, and a command-line
// run ended by a signal stops its servers before it ends.
TEST_F(WhisperServerTest, NoServerOutlivesItsProgram) {
  const auto m = model("a.bin");
  pid_t first = 0;
  {
    auto server = make();
    ASSERT_TRUE(server->ensureRunning(m.string(), 20));
    first = *server->processID();
  }
  EXPECT_FALSE(internal::processExists(first)) << "the server ran on after its WhisperServer";

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t run = ::fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    // The command-line run: starts its server, says which, and waits to be stopped.
    ::close(report[0]);
    WhisperServer::stopServersOnTerminationSignals();
    auto server = make();
    pid_t pid = server->ensureRunning(m.string(), 20) ? *server->processID() : 0;
    (void)!::write(report[1], &pid, sizeof pid);
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t second = 0;
  ASSERT_EQ(::read(report[0], &second, sizeof second), ssize_t(sizeof second));
  ::close(report[0]);
  ASSERT_GT(second, 0);
  ASSERT_EQ(::kill(run, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "the run ends as the signal would end it";
  EXPECT_TRUE(ends(second, 10000)) << "the server ran on after the signal";
}

TEST_F(WhisperServerTest, TakenPreferredPort_StartsElsewhereAndSaysSo) {
  // Hold the preferred port with a server of our own.
  auto holder = make();
  ASSERT_TRUE(holder->ensureRunning(model("holder.bin").string(), 20));
  auto server = make(holder->port());
  ASSERT_TRUE(server->ensureRunning(model("a.bin").string(), 20));
  EXPECT_NE(server->port(), holder->port());
  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WhisperServer: port " + std::to_string(holder->port()) +
                          " is taken by another process, starting on " + std::to_string(server->port()));
  server->abortAndStop();
  holder->abortAndStop();
}

TEST_F(WhisperServerTest, StartsThatCannotBecomeReady_ReturnFalseAndLeaveNothingRunning) {
  struct Case {
    const char* name;
    nlohmann::json behaviour;
    double timeout;
  };
  for (const Case& c :
       {Case{"exits at start", {{"exitAtStart", true}}, 5}, Case{"never healthy", {{"neverReady", true}}, 0.6},
        Case{"ignores the termination signal", {{"neverReady", true}, {"ignoreTerm", true}}, 0.4}}) {
    SCOPED_TRACE(c.name);
    auto server = make();
    EXPECT_FALSE(server->ensureRunning(model("m.bin", c.behaviour).string(), c.timeout));
    EXPECT_EQ(server->loadedModelPath(), std::nullopt);
    if (auto pid = server->processID()) {
      server->stop();
      EXPECT_FALSE(internal::processExists(*pid));
    }
  }
  auto server = make();
  EXPECT_FALSE(server->ensureRunning((dir / "models" / "missing.bin").string(), 1));
  WhisperServer none({"", *WhisperServer::freePort(), dir / "pids", sink()});
  EXPECT_FALSE(none.ensureRunning(model("m.bin").string(), 1));
}

TEST_F(WhisperServerTest, AbortWhileAStartWaits_GivesUpAndStops) {
  auto server = make();
  const auto m = model("slow.bin", {{"neverReady", true}});
  auto start = std::async(std::launch::async, [&] { return server->ensureRunning(m.string(), 20); });
  while (launches(m).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto begun = std::chrono::steady_clock::now();
  server->abortAndStop();
  EXPECT_FALSE(start.get());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  EXPECT_EQ(server->processID(), std::nullopt);
}

// A request made before the abort that gets its turn after it (a warm-up waiting behind the
// start) starts nothing: the server stays ended. One made after the abort starts it.
TEST_F(WhisperServerTest, ARequestFromBeforeAnAbort_DoesNotStartTheServerAgain) {
  auto server = make();
  const auto m = model("m.bin");
  const uint64_t before = server->aborts();
  server->abortAndStop();
  EXPECT_EQ(server->aborts(), before + 1);
  EXPECT_FALSE(server->ensureRunning(m.string(), 5, before));
  EXPECT_TRUE(launches(m).empty());
  EXPECT_EQ(server->processID(), std::nullopt);
  EXPECT_TRUE(server->ensureRunning(m.string(), 5));
  EXPECT_EQ(launches(m).size(), 1u);
  server->stop();
}

TEST_F(WhisperServerTest, StrayServersFromAnEarlierRun_AreStoppedAtTheFirstStart) {
  const std::string program = (dir / "bin" / "whisper-server").string();
  const auto port = [] { return std::to_string(*WhisperServer::freePort()); };
  // One a crashed run left behind (its id recorded), one the user started (not recorded).
  auto stray = internal::ChildProcess::launch(program, {"--model", model("s.bin").string(), "--port", port()}, false);
  auto users = internal::ChildProcess::launch(program, {"--model", model("u.bin").string(), "--port", port()}, false);
  ASSERT_TRUE(stray && users);
  // The stray's run has ended (a finished child of ours stands in for it); the user's server
  // and a server of this very run are not strays.
  auto endedRun = internal::ChildProcess::launch("/bin/true", {}, false);
  ASSERT_TRUE(endedRun);
  while ((*endedRun)->isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::ofstream(dir / "server.pids") << (*stray)->pid() << " " << (*endedRun)->pid() << "\n"
                                     << (*users)->pid() << " " << ::getpid() << "\n";

  const std::vector<WhisperServer::RunningProcess> listed{
      {(*stray)->pid(), 1, program}, {(*users)->pid(), 1, program}, {4242, 1, "/usr/bin/other"}};
  EXPECT_EQ(WhisperServer::strayProcessIDs(listed, program, {(*stray)->pid(), 4242}),
            std::vector<pid_t>{(*stray)->pid()});
  EXPECT_TRUE(WhisperServer::strayProcessIDs(listed, "", {(*stray)->pid()}).empty());

  auto server = make();
  ASSERT_TRUE(server->ensureRunning(model("a.bin").string(), 20));
  for (int i = 0; i < 100 && (*stray)->isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE((*stray)->isRunning());
  EXPECT_TRUE((*users)->isRunning());
  EXPECT_EQ(log().front(), "WhisperServer: stopping 1 whisper-server(s) a previous Dorvu left running: [" +
                               std::to_string((*stray)->pid()) + "]");
  (*users)->sendSignal(SIGKILL);
  server->stop();
}

}  // namespace
}  // namespace dorvu::engines
