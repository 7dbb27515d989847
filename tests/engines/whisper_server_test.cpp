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
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <thread>

#include <httplib.h>

#include "engines/internal/child_process.h"
#include "engines/wav_data.h"
#include "platform/loopback_port.h"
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

// A model whose server answers every timed request with one segment of this text.
nlohmann::json answering(const std::string& text, nlohmann::json behaviour = nlohmann::json::object()) {
  behaviour["segments"] = nlohmann::json::array({{{"start", 0.0}, {"end", 1.0}, {"text", " " + text}}});
  return behaviour;
}

// What the server at this supervisor's port answers to `count` timed requests, one text each
// (the error's message for a refused one).
std::vector<std::string> answers(WhisperServer& server, int count) {
  std::vector<std::string> texts;
  const std::string wav = wavData(std::vector<float>(16000, 0.1f), 16000);
  for (int i = 0; i < count; ++i) {
    auto segments = server.transcribeSegments(wav, "sv", "", 1.0);
    texts.push_back(!segments ? segments.error().message : segments->size() == 1 ? (*segments)[0].text : "?");
  }
  return texts;
}

// Two programs that start whisper-server at the same moment both find its port free. Each must end
// up talking to a server of its own only: the other's server answering on its port would get its
// recordings and give it the other's text. Whether two servers can listen on one port depends on
// the server (cpp-httplib asks for port reuse); both kinds are covered.
TEST_F(WhisperServerTest, TwoSupervisorsStartingAtOnce_EachTalksOnlyToItsOwnServer) {
  struct Case {
    const char* name;
    bool exclusive;
  };
  for (const Case& c : {Case{"servers that can share a port", false}, Case{"servers that cannot", true}}) {
    SCOPED_TRACE(c.name);
    const int port = *WhisperServer::freePort();
    std::vector<std::string> names;
    std::vector<std::filesystem::path> models;
    std::vector<std::unique_ptr<WhisperServer>> servers;
    for (int i = 0; i < 2; ++i) {
      names.push_back(std::string(c.exclusive ? "exclusive-" : "shared-") + std::to_string(i));
      // Slow to listen, as a real model load is: both look at the port before either listens.
      models.push_back(
          model(names[i] + ".bin", answering(names[i], {{"startDelayMs", 1000}, {"exclusivePort", c.exclusive}})));
      servers.push_back(std::make_unique<WhisperServer>(
          WhisperServer::Options{(dir / "bin" / "whisper-server").string(), port, dir / (names[i] + ".pids"), sink()}));
    }
    std::latch together(2);
    std::vector<std::future<bool>> starts;
    for (int i = 0; i < 2; ++i)
      starts.push_back(std::async(std::launch::async, [&, i] {
        together.arrive_and_wait();
        return servers[i]->ensureRunning(models[i].string(), 20);
      }));
    for (auto& started : starts) ASSERT_TRUE(started.get());
    EXPECT_NE(servers[0]->port(), servers[1]->port());
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(answers(*servers[i], 12), std::vector<std::string>(12, names[i])) << names[i];
      EXPECT_EQ(requests(models[i]).size(), 12u) << names[i] << " got requests meant for the other";
    }
    for (auto& server : servers) server->stop();
  }
}

// A server of another program that starts on our server's port later, beside it, gets no
// recording: a request refuses to go there, and the next start moves ours to a port of its own.
TEST_F(WhisperServerTest, AServerThatJoinsOurPortLater_GetsNoRecording) {
  auto server = make();
  const auto ours = model("ours.bin", answering("ours")), theirs = model("theirs.bin", answering("theirs"));
  ASSERT_TRUE(server->ensureRunning(ours.string(), 20));
  const int first = server->port();
  auto intruder = internal::ChildProcess::launch(dir / "bin" / "whisper-server",
                                                 {"--model", theirs.string(), "--port", std::to_string(first)}, false);
  ASSERT_TRUE(intruder);
  // It listens once it has answered one of ours; some of those go to our server instead.
  httplib::Client client("127.0.0.1", first);
  while (requests(theirs).empty()) {
    ASSERT_TRUE((*intruder)->isRunning());
    httplib::MultipartFormDataItems form{{"file", "RIFF", "audio.wav", "audio/wav"}};
    (void)client.Post("/inference", form);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const size_t theirsBefore = requests(theirs).size(), oursBefore = requests(ours).size();
  EXPECT_EQ(answers(*server, 1),
            std::vector<std::string>{"Another program's server also listens on port " + std::to_string(first) +
                                     ", so the recording was not sent to it. Try again."});
  ASSERT_TRUE(server->ensureRunning(ours.string(), 20));
  EXPECT_NE(server->port(), first);
  EXPECT_EQ(answers(*server, 12), std::vector<std::string>(12, "ours"));
  EXPECT_EQ(requests(theirs).size(), theirsBefore);
  EXPECT_EQ(requests(ours).size(), oursBefore + 12);
  (*intruder)->sendSignal(SIGKILL);
  server->stop();
}

// Our server killed after the start found it ready (a crash between the key's release and the
// request): with nothing else on the port, both kinds of request say that the engine stopped,
// not that another program's server listens there, and the recording stays for recovery.
TEST_F(WhisperServerTest, OurServerGoneBeforeTheRequest_IsNotTakenForAnotherProgram) {
  const std::string stopped = "The Whisper engine stopped before the recording reached it. Try again.";
  struct Case {
    const char* name;
    std::function<std::string(WhisperServer&)> ask;
  };
  const Case cases[] = {{"the timed request", [](WhisperServer& server) { return answers(server, 1)[0]; }},
                        {"the file request", [this](WhisperServer& server) {
                           const auto file = dir / "recording.wav";
                           std::ofstream(file, std::ios::binary) << wavData(std::vector<float>(16000, 0.1f), 16000);
                           std::promise<Result<std::string>> done;
                           server.transcribe(file, "sv", "",
                                             [&done](Result<std::string> r) { done.set_value(std::move(r)); });
                           auto result = done.get_future().get();
                           EXPECT_TRUE(std::filesystem::exists(file)) << "the recording was not kept";
                           return result ? *result : result.error().message;
                         }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = make();
    const auto m = model("ours.bin", answering("ours"));
    ASSERT_TRUE(server->ensureRunning(m.string(), 20));
    const pid_t pid = *server->processID();
    const int port = server->port();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The kernel closes its sockets as it ends, before anyone reaps it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (loopbackListeners(port, pid)->byProcess && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(loopbackListeners(port, pid)->byProcess) << "the killed server still listens";
    EXPECT_EQ(c.ask(*server), stopped);
    EXPECT_TRUE(requests(m).empty());
    server->stop();
  }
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

// Once the quit has begun no request starts a server: neither one made before nor one made after
// the quit's stop, nor one for another model. The server that runs keeps serving the model it
// has until the quit stops it.
TEST_F(WhisperServerTest, OnceStartsHaveEnded_NoRequestStartsAServer) {
  auto server = make();
  const auto m = model("m.bin"), other = model("other.bin");
  ASSERT_TRUE(server->ensureRunning(m.string(), 5));
  const auto running = server->processID();
  const uint64_t before = server->aborts();
  server->endStarts();
  EXPECT_TRUE(server->ensureRunning(m.string(), 5)) << "the running server no longer serves";
  EXPECT_EQ(server->processID(), running);
  EXPECT_FALSE(server->ensureRunning(other.string(), 5));
  EXPECT_TRUE(launches(other).empty());
  EXPECT_EQ(server->processID(), running) << "a request for another model ended the running server";
  server->abortAndStop();
  for (const std::optional<uint64_t> asked : {std::optional<uint64_t>(before), std::optional<uint64_t>()}) {
    EXPECT_FALSE(server->ensureRunning(m.string(), 5, asked));
    EXPECT_EQ(server->processID(), std::nullopt);
  }
  EXPECT_EQ(launches(m).size(), 1u);
  const auto lines = log();
  EXPECT_NE(std::ranges::find(lines, "WhisperServer: not started, the program is quitting"), lines.end());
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
