#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_log.h"
#include "platform/loopback_port.h"
#include "platform/serial_queue.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::ai {

// A caller's cancellation, carried into a blocking start.
class CancelFlag {
 public:
  void cancel() {
    std::lock_guard lock(m_mutex);
    m_set = true;
  }
  bool isSet() const {
    std::lock_guard lock(m_mutex);
    return m_set;
  }

 private:
  mutable std::mutex m_mutex;
  bool m_set = false;
};

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string executable;
};

// The processes of this user whose details can be read (from /proc).
std::vector<ProcessInfo> runningProcesses();
// Servers left behind by an earlier run: parent 1 and exactly our program, and only when our
// program lies inside the application's own folder (a llama-server of the user's is never
// touched).
std::vector<pid_t> strayServerPIDs(const std::vector<ProcessInfo>& processes, const std::string& executable,
                                   const std::string& bundlePath);

// Runs llama-server as a child process on a free loopback port with one model and context size
// at a time, keeps it warm between requests, stops it after two idle minutes and sweeps up
// servers an earlier run left behind. Starts, stops and idle ticks run on the serial queue
// "ai.dorvu.llmserver"; chats run on the caller's thread, several at a time.
class LocalLLMServer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Reply {
    std::string text;
    int promptTokens = 0;
    int generatedTokens = 0;
    double tokensPerSecond = 0;
    bool operator==(const Reply&) const = default;
  };
  enum class LLMErrorKind { Http, NotRunning, BadResponse, ContextExceeded };
  struct LLMError {
    LLMErrorKind kind = LLMErrorKind::NotRunning;
    int status = 0;         // with Http
    bool timedOut = false;  // with NotRunning: the request's time limit ended it
    bool operator==(const LLMError&) const = default;
    // The case name as log lines write it: "notRunning", "http(500)".
    std::string name() const;
  };
  using ChatResult = std::variant<Reply, LLMError>;

  struct Options {
    std::string serverPath;
    std::string bundlePath;
    LogSink log = applicationLog();
    Clock now = [] { return std::chrono::steady_clock::now(); };
    // How often a start looks at the child while it loads.
    std::chrono::milliseconds pollInterval{250};
  };

  static constexpr double kClientStartLimitSeconds = 120;
  static constexpr std::chrono::seconds kIdleLimit{120};
  static constexpr std::chrono::seconds kIdleTick{30};

  // The program to run: DORVU_LLAMA_SERVER, else "llama-server" in the folder of the setting
  // "llamaServerFolder", else beside the application, else the first on PATH.
  static std::string locateServer(const UserDefaults& defaults, const std::string& appFolder);

  static LocalLLMServer& shared();

  explicit LocalLLMServer(Options options);
  ~LocalLLMServer();  // stops the child
  LocalLLMServer(const LocalLLMServer&) = delete;
  LocalLLMServer& operator=(const LocalLLMServer&) = delete;

  const std::string& serverPath() const { return m_options.serverPath; }

  // The only way clients start the server. Blocks (up to two minutes while a model loads);
  // never call it on the interface thread. False when shutting down, cancelled, or the server
  // could not be made ready.
  bool startForRequest(const std::string& modelPath, int context, const CancelFlag& cancel);
  // Reuses the running server when model and context match, else restarts it. Runs on the
  // server's queue, waiting for it when called from elsewhere.
  bool ensureRunning(const std::string& modelPath, int context, const std::function<bool()>& isCancelled,
                     double timeoutSeconds);

  // One chat completion from the running server; never starts it. Blocking; logs nothing.
  ChatResult chat(const std::string& system, const std::string& user, const std::optional<nlohmann::json>& format,
                  int maxTokens, double timeoutSeconds, const std::function<bool()>& isCancelled = {});

  void stop();
  // Quit: no new start is made for the rest of the run, and a start under way gives up.
  void shutDown();
  // Before the notes model is removed: a start under way gives up, the server stops.
  void abortAndStop();

  // Stops an idle server (no chat in flight, two minutes since the last use). Normally run by
  // the idle timer every 30 seconds; public so that tests can tick it with their own clock.
  void idleTick();

  static void stopStrays(const std::string& serverPath, const std::string& bundlePath, const LogSink& log);

  // The flash-attention switch a server program accepts, from its "--help": "-fa on" for the
  // servers that take a value, "-fa" alone for the older ones, nothing when it has none.
  static std::vector<std::string> flashAttentionArguments(std::string_view help);
  // The same for a program file, asked once per program file (its path, size and time) for the
  // whole run; nothing when it cannot tell.
  static std::vector<std::string> flashAttentionFor(const std::string& program);

  // Why the last start failed: the program itself (it refused its command line, or could not
  // run), or something else (a model that does not load, a time limit).
  enum class StartFailure { None, Program, Other };
  StartFailure lastStartFailure();
  // Whether a server that ended while loading (waitpid's status) failed as a program: it could
  // not be loaded (exit 126 or 127: a missing shared library) or it crashed.
  static bool programItselfFailed(int status);

  // For tests and the status line.
  bool isRunning();
  pid_t pid();
  int port();

 private:
  struct Child;
  bool start(const std::string& modelPath, int context, const std::function<bool()>& isCancelled,
             double timeoutSeconds);
  bool healthy(int port, const std::string& key);
  void stopOnQueue();
  void startIdleTimer();
  void cancelIdleTimer();
  bool childRunning(Child& child);
  void onQueue(const std::function<void()>& work);

  Options m_options;
  SerialQueue m_queue{"ai.dorvu.llmserver"};

  std::mutex m_mutex;  // guards the fields down to m_shuttingDown
  std::shared_ptr<Child> m_process;
  int m_port = 0;
  std::chrono::steady_clock::time_point m_lastUse{};
  int m_inFlight = 0;
  std::string m_apiKey;
  bool m_aborting = false;
  bool m_shuttingDown = false;
  StartFailure m_lastFailure = StartFailure::None;

  // Touched on the queue only.
  std::optional<std::pair<std::string, int>> m_loaded;
  bool m_strayCheckDone = false;

  struct IdleTimer;
  std::unique_ptr<IdleTimer> m_idleTimer;
};

}  // namespace dorvu::ai
