/*
 * Tests the life of the llama-server child process: start, reuse, chat, idle stop, crash and
 * shutdown. A fake program stands in for the real one, takes its behaviour from JSON in the model
 * file and records launches and requests in files beside it, which the tests read back. A start
 * must succeed before a chat can be answered, and a change of context replaces the child. The idle
 * rule is tested by moving a clock instead of waiting. The last suite covers the helpers that list
 * processes, pick out stray servers and find a free port.
 */
#include "ai/local_llm_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>

#include "ai_fixture.h"

namespace dorvu::ai {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Server = LocalLLMServer;

// A file that does not exist gives an empty list, which is how a test sees that no child was
// launched.
std::vector<std::string> readLines(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A test clock: real time plus an offset the test moves forward for the idle rule.
struct TestClock {
  // Atomic because a chat on another thread may read the clock while the test moves it.
  std::atomic<long long> offsetMs{0};
  // The returned function keeps a pointer to this object, so the clock must outlive the server
  // that uses it.
  Server::Clock clock() {
    return [this] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(offsetMs.load()); };
  }
  void advance(std::chrono::seconds s) { offsetMs += std::chrono::duration_cast<std::chrono::milliseconds>(s).count(); }
};

// The server is the last member and so is destroyed first, while its folder, log and clock still
// exist.
class LocalLLMServerTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::LogLines log;
  TestClock clock;
  fs::path app = dir / "app";
  fs::path serverPath = app / "llama-server";
  std::unique_ptr<Server> server;

  void SetUp() override {
    fs::create_directories(app);
    fs::copy_file(DORVU_FAKE_LLAMA_SERVER, serverPath);
    Server::Options o;
    o.serverPath = serverPath.string();
    o.bundlePath = app.string();
    o.log = log.sink();
    o.now = clock.clock();
    o.pollInterval = std::chrono::milliseconds(20);
    server = std::make_unique<Server>(std::move(o));
  }

  // Writes the fake's instructions as the model file. The temporary stream closes at the end of
  // its statement, so the content is on disk before a server can read it.
  std::string model(const std::string& name, const json& behaviour = json::object()) {
    const fs::path p = dir / name;
    std::ofstream(p) << behaviour.dump();
    return p.string();
  }
  // The flag is never cancelled and lives only as long as this call, which returns once the start
  // has succeeded or failed.
  bool start(const std::string& m, int context = 4096) {
    CancelFlag flag;
    return server->startForRequest(m, context, flag);
  }
  // Signal 0 delivers nothing and only asks whether the process exists. Pid 0 has to be ruled out
  // first, because kill would take it as the test's own process group. A child that ended but was
  // not waited for still counts as existing, so false also means that it was reaped.
  static bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }
};

TEST_F(LocalLLMServerTest, Start_RunsTheProgramWithItsCommandLineAndAFreshKey) {
  const std::string m = model("notes.gguf");
  ASSERT_TRUE(start(m, 8192));
  EXPECT_TRUE(server->isRunning());
  auto launches = readLines(m + ".launches");
  ASSERT_EQ(launches.size(), 1u);
  // Stops at "key=" because the key differs at each launch; the rest of the line is checked for
  // its form alone.
  const std::string expected = "-m " + m + " --host 127.0.0.1 --port " + std::to_string(server->port()) +
                               " -c 8192 -ngl 99 -fa on --jinja -np 1 --no-webui --no-slots key=";
  // Has to be an ASSERT: with a shorter line the substr below could start past its end and throw.
  ASSERT_EQ(launches[0].substr(0, expected.size()), expected);
  EXPECT_TRUE(test::isUpperUUID(launches[0].substr(expected.size()))) << launches[0];
  EXPECT_TRUE(log.contains("INFO LocalLLMServer: ready in "));
  EXPECT_TRUE(log.contains(" s, context 8192"));
}

// Flash attention is asked for in the form the program's "--help" shows: servers before about
// 2025-08 take the switch alone and end at once on "-fa on". Each program file is asked once.
TEST_F(LocalLLMServerTest, FlashAttention_InTheFormTheProgramTakes) {
  struct Case {
    const char* name;
    std::optional<std::string> help;  // nothing: the newer server's
    const char* launched;             // between "-ngl 99 " and "--jinja"
  };
  const Case cases[] = {
      {"a newer server", std::nullopt, "-fa on "},
      {"an older server", "-fa,   --flash-attn                     enable Flash Attention (default: disabled)\n",
       "-fa "},
      {"a server without it", "-ngl,  --gpu-layers N\n", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case, since the help text and the record of requests for it lie
    // beside the program.
    const fs::path folder = dir / ("program-" + std::to_string(n++));
    fs::create_directories(folder);
    const fs::path program = folder / "llama-server";
    fs::copy_file(DORVU_FAKE_LLAMA_SERVER, program);
    // Must exist before the first start, which is when the program is asked for its help.
    if (c.help) std::ofstream(program.string() + ".help") << *c.help;
    Server::Options o;
    o.serverPath = program.string();
    o.bundlePath = folder.string();
    o.log = log.sink();
    o.pollInterval = std::chrono::milliseconds(20);
    Server s(std::move(o));
    const std::string m = model(std::string("m") + std::to_string(n) + ".gguf");
    CancelFlag flag;
    ASSERT_TRUE(s.startForRequest(m, 4096, flag));
    // The other context size forces the restart, so the two launches below come from a single
    // request for help.
    ASSERT_TRUE(s.startForRequest(m, 8192, flag));  // a restart asks the program no more
    auto launches = readLines(m + ".launches");
    ASSERT_EQ(launches.size(), 2u);
    // The text searched for includes both neighbours, so in the case without the switch it also
    // shows that nothing stands between them.
    EXPECT_NE(launches[0].find(std::string("-ngl 99 ") + c.launched + "--jinja"), std::string::npos) << launches[0];
    EXPECT_EQ(readLines(program.string() + ".helps").size(), 1u);
    EXPECT_EQ(s.lastStartFailure(), Server::StartFailure::None);
    s.stop();
  }
  // The list of values in brackets is what selects the form with "on"; the bare switch gets no
  // value, and help without the switch gives no arguments.
  EXPECT_EQ(Server::flashAttentionArguments("-fa, --flash-attn [on|off|auto]"),
            (std::vector<std::string>{"-fa", "on"}));
  EXPECT_EQ(Server::flashAttentionArguments("-fa, --flash-attn"), std::vector<std::string>{"-fa"});
  EXPECT_TRUE(Server::flashAttentionArguments("").empty());
}

TEST_F(LocalLLMServerTest, Chat_SendsTheFixedBodyAndReadsTheReply) {
  const std::string m = model("notes.gguf");
  ASSERT_TRUE(start(m));
  const json schema = {{"type", "object"}};
  // The last two arguments are the most tokens to answer with and the time limit in seconds.
  Server::ChatResult r = server->chat("be brief", "hello", schema, 40, 10);
  ASSERT_EQ(r.index(), 0u);
  EXPECT_EQ(std::get<Server::Reply>(r), (Server::Reply{"echo: hello", 12, 7, 31.5}));
  json body = json::parse(std::ifstream(m + ".lastchat"));
  EXPECT_EQ(body["messages"],
            (json{{{"role", "system"}, {"content", "be brief"}}, {{"role", "user"}, {"content", "hello"}}}));
  // Temperature 0 and a fixed seed keep the answer to the same text as repeatable as the model
  // allows.
  EXPECT_EQ(body["temperature"], 0);
  EXPECT_EQ(body["seed"], 1);
  EXPECT_EQ(body["max_tokens"], 40);
  EXPECT_DOUBLE_EQ(body["repeat_penalty"].get<double>(), 1.1);
  EXPECT_EQ(body["repeat_last_n"], 256);
  EXPECT_EQ(body["chat_template_kwargs"], (json{{"enable_thinking", false}, {"reasoning_effort", "low"}}));
  EXPECT_EQ(body["response_format"], (json{{"type", "json_schema"}, {"json_schema", {{"schema", schema}}}}));
  // Without a schema the field must be left out of the body altogether, not sent as null.
  ASSERT_EQ(server->chat("s", "u", std::nullopt, 10, 10).index(), 0u);
  EXPECT_FALSE(json::parse(std::ifstream(m + ".lastchat")).contains("response_format"));
}

TEST_F(LocalLLMServerTest, ChatAnswers_MapToReplyOrError) {
  using E = Server::LLMErrorKind;
  struct Case {
    std::string name;
    json behaviour;
    // Empty when the answer is usable, and then reply is what is compared.
    std::optional<Server::LLMError> error;
    Server::Reply reply;
  };
  // An error status keeps its number, except that a 400 of the context type becomes
  // ContextExceeded with 0. A 200 without usable content is BadResponse. Timings are optional: in
  // "oddtimings" the fraction 1.5 and the string "2" are not whole numbers and read as 0, while
  // the speed of 3 is kept.
  const Case cases[] = {
      {"ctx",
       {{"chatStatus", 400}, {"chatBody", R"({"error":{"type":"exceed_context_size_error"}})"}},
       Server::LLMError{E::ContextExceeded, 0},
       {}},
      {"500", {{"chatStatus", 500}, {"chatBody", "<html>oops"}}, Server::LLMError{E::Http, 500}, {}},
      {"404", {{"chatStatus", 404}, {"chatBody", R"({"error":{"type":"other"}})"}}, Server::LLMError{E::Http, 404}, {}},
      {"empty", {{"chatStatus", 200}, {"chatBody", R"({"choices":[]})"}}, Server::LLMError{E::BadResponse, 0}, {}},
      {"notjson", {{"chatStatus", 200}, {"chatBody", "hello"}}, Server::LLMError{E::BadResponse, 0}, {}},
      {"nobody", {{"chatStatus", 200}, {"chatBody", ""}}, Server::LLMError{E::BadResponse, 0}, {}},
      {"nocontent",
       {{"chatStatus", 200}, {"chatBody", R"({"choices":[{"message":{"content":3}}]})"}},
       Server::LLMError{E::BadResponse, 0},
       {}},
      {"notimings",
       {{"chatStatus", 200}, {"chatBody", R"({"choices":[{"message":{"content":"hi"}}]})"}},
       std::nullopt,
       Server::Reply{"hi", 0, 0, 0}},
      // Nested past any real answer: refused before it is parsed, even around a usable reply.
      {"deep",
       {{"chatStatus", 200},
        {"chatBody",
         R"({"choices":[{"message":{"content":"hi"}}],"pad":)" + std::string(100, '[') + std::string(100, ']') + "}"}},
       Server::LLMError{E::BadResponse, 0},
       {}},
      {"brackets",
       {{"chatStatus", 200}, {"chatBody", std::string(4u << 20, '[')}},
       Server::LLMError{E::BadResponse, 0},
       {}},
      {"oddtimings",
       {{"chatStatus", 200},
        {"chatBody",
         R"({"choices":[{"message":{"content":"x"}}],"timings":{"prompt_n":1.5,"predicted_n":"2","predicted_per_second":3}})"}},
       std::nullopt,
       Server::Reply{"x", 0, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own model file, so the one server object moves to a new child that reads
    // the new behaviour.
    ASSERT_TRUE(start(model(c.name + ".gguf", c.behaviour)));
    Server::ChatResult r = server->chat("s", "u", std::nullopt, 10, 10);
    if (c.error) {
      ASSERT_EQ(r.index(), 1u);
      EXPECT_EQ(std::get<Server::LLMError>(r), *c.error);
    } else {
      ASSERT_EQ(r.index(), 0u);
      EXPECT_EQ(std::get<Server::Reply>(r), c.reply);
    }
  }
}

TEST_F(LocalLLMServerTest, Reuse_SameModelAndContextLaunchOnceOtherContextRestarts) {
  const std::string m = model("notes.gguf");
  ASSERT_TRUE(start(m, 8192));
  // The pid tells reuse from a quick restart, which a successful start alone would not.
  const pid_t first = server->pid();
  ASSERT_TRUE(start(m, 8192));
  EXPECT_EQ(server->pid(), first);
  EXPECT_EQ(readLines(m + ".launches").size(), 1u);
  EXPECT_FALSE(log.contains("LocalLLMServer: stopped"));

  ASSERT_TRUE(start(m, 16384));
  auto launches = readLines(m + ".launches");
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_NE(server->pid(), first);
  // The old child is already gone when start returns, so two models do not stay loaded side by
  // side.
  EXPECT_FALSE(alive(first));
  EXPECT_TRUE(log.contains("INFO LocalLLMServer: stopped"));
  // The key is made anew for each launch, even for the same model.
  EXPECT_NE(launches[0].substr(launches[0].find("key=")), launches[1].substr(launches[1].find("key=")));
  EXPECT_NE(launches[1].find("-c 16384"), std::string::npos);
}

TEST_F(LocalLLMServerTest, ChildThatExitsWhileLoading_FailsTheStart) {
  EXPECT_FALSE(start(model("huge.gguf", {{"exitAtStart", true}})));
  // The child's exit ends the wait for readiness and is logged apart from a timeout.
  EXPECT_TRUE(log.contains("WARN LocalLLMServer: exited while loading"));
  EXPECT_FALSE(server->isRunning());
}

TEST_F(LocalLLMServerTest, NotReadyInTime_StopsTheChild) {
  const std::string m = model("slow.gguf", {{"neverReady", true}});
  // The last argument is the limit in seconds; at 0 the child is launched and given up at once.
  EXPECT_FALSE(server->ensureRunning(m, 4096, {}, 0));
  EXPECT_TRUE(log.contains("WARN LocalLLMServer: not ready after 0 s"));
  EXPECT_TRUE(log.contains("INFO LocalLLMServer: stopped"));
  EXPECT_FALSE(server->isRunning());
  // A pid of 0 stands for no child, so a failed start leaves nothing behind to stop.
  EXPECT_EQ(server->pid(), 0);
  // Polled a while but never healthy: the same outcome.
  EXPECT_FALSE(server->ensureRunning(m, 4096, {}, 0.2));
  EXPECT_FALSE(server->isRunning());
}

TEST_F(LocalLLMServerTest, CancelledOrShuttingDown_GivesUp) {
  const std::string m = model("slow.gguf", {{"neverReady", true}});
  CancelFlag flag;
  // Cancelled before the start, yet "stopped" is logged, which stop does only when there was a
  // child: the start must clean up what it launched.
  flag.cancel();
  EXPECT_FALSE(server->startForRequest(m, 4096, flag));
  EXPECT_TRUE(log.contains("INFO LocalLLMServer: stopped"));
  EXPECT_FALSE(server->isRunning());

  const std::string good = model("good.gguf");
  // Shutting down is final: a later start fails without launching anything, even with a good
  // model.
  server->shutDown();
  EXPECT_FALSE(start(good));
  EXPECT_TRUE(readLines(good + ".launches").empty());
}

TEST_F(LocalLLMServerTest, MissingModelOrProgram_FailsWithoutALogLine) {
  EXPECT_FALSE(start((dir / "absent.gguf").string()));
  fs::remove(serverPath);
  EXPECT_FALSE(start(model("notes.gguf")));
  // Both failures are reported by the return value alone.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LocalLLMServerTest, Idle_StopsAfterTwoMinutesButNeverDuringAChat) {
  const fs::path gate = dir / "release";
  // The fake keeps the chat open until this file exists, so the test decides when it ends.
  const std::string m = model("notes.gguf", {{"holdChatUntil", gate.string()}});
  ASSERT_TRUE(start(m));
  // One second short of the two minutes, so the tick must leave the child running.
  clock.advance(std::chrono::seconds(119));
  server->idleTick();
  EXPECT_TRUE(server->isRunning());

  // On its own thread because chat blocks until the gate opens. Its limit of 30 seconds runs in
  // real time and must outlast the steps below.
  auto chat = std::async(std::launch::async, [&] { return server->chat("s", "u", std::nullopt, 10, 30); });
  // Wait until the fake holds the chat, so that it is certainly in flight.
  while (!fs::exists(m + ".chatheld")) std::this_thread::yield();
  // Five times the idle limit, so only the chat in flight can be what keeps the child.
  clock.advance(std::chrono::seconds(600));
  server->idleTick();
  EXPECT_TRUE(server->isRunning());
  std::ofstream(gate) << "go";
  EXPECT_EQ(chat.get().index(), 0u);

  server->idleTick();  // the chat just ended: not idle yet
  EXPECT_TRUE(server->isRunning());
  // Counted from the end of the chat, this reaches the limit exactly.
  clock.advance(std::chrono::seconds(120));
  // Read before the tick, because pid() no longer names the child once it is stopped.
  const pid_t pid = server->pid();
  server->idleTick();
  EXPECT_FALSE(server->isRunning());
  EXPECT_FALSE(alive(pid));
}

TEST_F(LocalLLMServerTest, CrashedChild_AnswersNotRunningAndIsRestartedOnNextUse) {
  const std::string m = model("notes.gguf");
  ASSERT_TRUE(start(m));
  const pid_t pid = server->pid();
  // SIGKILL cannot be caught, so the child gets no chance to end in an orderly way.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  Server::ChatResult r;
  // The kill is asynchronous; the server answers notRunning once the child is gone.
  do {
    r = server->chat("s", "u", std::nullopt, 10, 5);
  } while (r.index() == 0);
  EXPECT_EQ(std::get<Server::LLMError>(r).kind, Server::LLMErrorKind::NotRunning);
  // A refused connection can come while the killed child is still dying; the restart is only
  // asked for once the server has seen it go.
  while (server->isRunning()) std::this_thread::yield();
  ASSERT_TRUE(start(m));
  EXPECT_NE(server->pid(), pid);
  // One launch from the first start and one from the restart after the crash.
  EXPECT_EQ(readLines(m + ".launches").size(), 2u);
  EXPECT_EQ(server->chat("s", "u", std::nullopt, 10, 5).index(), 0u);
}

TEST_F(LocalLLMServerTest, ChatWithoutServer_IsNotRunning) {
  Server::ChatResult r = server->chat("s", "u", std::nullopt, 10, 5);
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<Server::LLMError>(r).name(), "notRunning");
}

TEST_F(LocalLLMServerTest, Stop_WithoutChildLogsNothing_AndAStubbornChildIsKilled) {
  server->stop();
  EXPECT_TRUE(log.lines().empty());
  // This child ignores the request to terminate, so stop has to go on to a kill and return only
  // when the process is gone.
  ASSERT_TRUE(start(model("stubborn.gguf", {{"ignoreTerm", true}})));
  const pid_t pid = server->pid();
  server->stop();
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(server->isRunning());
  EXPECT_TRUE(log.contains("INFO LocalLLMServer: stopped"));
}

TEST(LocalLLMServerSweepTest, StrayServers_AreOnlyOrphansOfOurOwnProgram) {
  // Each entry is pid, parent and program. Parent 1 marks an orphan; 11 still has a living parent
  // and may serve another running copy of the application, and 12 is a different program.
  const std::vector<ProcessInfo> ps{
      {10, 1, "/opt/dorvu/llama-server"},
      {11, 500, "/opt/dorvu/llama-server"},
      {12, 1, "/usr/bin/llama-server"},
      {13, 1, "/opt/dorvu/llama-server"},
  };
  EXPECT_EQ(strayServerPIDs(ps, "/opt/dorvu/llama-server", "/opt/dorvu"), (std::vector<pid_t>{10, 13}));
  // A slash at the end of the folder must make no difference.
  EXPECT_EQ(strayServerPIDs(ps, "/opt/dorvu/llama-server", "/opt/dorvu/"), (std::vector<pid_t>{10, 13}));
  // Process 12 is an orphan of exactly this program, but the program lies outside the
  // application's folder, so it is left alone.
  EXPECT_TRUE(strayServerPIDs(ps, "/usr/bin/llama-server", "/opt/dorvu").empty());
  EXPECT_TRUE(strayServerPIDs(ps, "/opt/dorvu-old/llama-server", "/opt/dorvu").empty());
}

TEST(LocalLLMServerSweepTest, RunningProcesses_ListsOurChildWithItsParentAndProgram) {
  pid_t child = 0;
  // posix_spawnp takes pointers to writable characters, so the arguments are arrays and not string
  // literals.
  char sleepArg[] = "sleep";
  char forever[] = "1000";
  char* argv[] = {sleepArg, forever, nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  // The checks in the loop do not return early, so the child is killed and waited for whatever
  // they find.
  bool found = false;
  for (const auto& p : runningProcesses())
    if (p.pid == child) {
      found = true;
      EXPECT_EQ(p.parent, ::getpid());
      EXPECT_NE(p.executable.find("sleep"), std::string::npos);
    }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(found);
}

TEST(LocalLLMServerSweepTest, FreeLoopbackPort_CanBeBound) {
  auto port = freeLoopbackPort();
  // Must stop the test when there is no port, because the next lines dereference it.
  ASSERT_TRUE(port);
  // Port 0 asks the system to choose one and cannot be connected to.
  EXPECT_GT(*port, 0);
  EXPECT_LT(*port, 65536);
}

}  // namespace
}  // namespace dorvu::ai
