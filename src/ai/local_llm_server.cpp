/*
 * Runs llama-server as a child process on the loopback address and sends it chat requests.
 * Starting, stopping and idle checks run one at a time on m_queue, which alone touches m_loaded
 * and m_idleTimer; m_mutex guards the port, key, process, flags and time of last use that other
 * threads also read. ensureRunning() keeps a server that already holds the wanted model and
 * context, or else stops it and has start() launch another and poll it until healthy. chat() then
 * works on its caller's thread with a copy of the connection data, so a stop can end the server
 * under a request, which comes back as an error.
 */
#include "ai/local_llm_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/json_depth.h"
#include "platform/tied_child.h"
#include "ai/internal/ids.h"
#include "ai/setting_keys.h"
#include "platform/http/http_client.h"
#include "platform/user_defaults.h"

extern char** environ;

namespace dorvu::ai {
namespace fs = std::filesystem;
using json = nlohmann::json;
using Level = DorvuLogger::Level;

// Reads the process table from /proc, where a directory with an all-digit name is a process. A
// process that ends during the scan, or whose executable link cannot be read, is left out.
std::vector<ProcessInfo> runningProcesses() {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessInfo p;
    p.pid = static_cast<pid_t>(std::stol(name));
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may itself hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For "4711 (my (app)) S 1 ..." the last ")" is the one before " S", so the state reads as "S"
    // and the parent as 1.
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent)) continue;
    p.parent = static_cast<pid_t>(parent);
    std::error_code linkError;
    fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
    if (linkError) continue;
    p.executable = exe.string();
    out.push_back(std::move(p));
  }
  return out;
}

// A stray is a server whose starter has ended, which leaves it with process 1 as its parent. The
// executable must match exactly and lie inside the bundle folder, so a llama-server found
// elsewhere, through PATH for instance, gives an empty list.
std::vector<pid_t> strayServerPIDs(const std::vector<ProcessInfo>& processes, const std::string& executable,
                                   const std::string& bundlePath) {
  std::string prefix = bundlePath;
  // The closing slash keeps a sibling folder out: "/opt/app/" is no prefix of
  // "/opt/app2/llama-server".
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (executable.rfind(prefix, 0) != 0) return {};
  std::vector<pid_t> out;
  for (const auto& p : processes)
    if (p.parent == 1 && p.executable == executable) out.push_back(p.pid);
  return out;
}

std::string LocalLLMServer::LLMError::name() const {
  switch (kind) {
    case LLMErrorKind::Http: return "http(" + std::to_string(status) + ")";
    case LLMErrorKind::NotRunning: return "notRunning";
    case LLMErrorKind::BadResponse: return "badResponse";
    case LLMErrorKind::ContextExceeded: return "contextExceeded";
  }
  return "failed";
}

// The last lines a child wrote on its standard error, kept by a reader of their own so that the
// child can write all it likes for as long as it runs.
struct ErrorTail {
  std::mutex mutex;
  std::string text;
  void add(const char* data, size_t n) {
    std::lock_guard lock(mutex);
    text.append(data, n);
    // Only the newest 4096 bytes stay, so memory is bounded however long the server runs; the
    // oldest line left may have lost its beginning.
    if (text.size() > 4096) text.erase(0, text.size() - 4096);
  }
  std::string lastLine() {
    std::lock_guard lock(mutex);
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    // "loading\nfailed\n" gives "failed"; text without a line break is returned whole.
    return t.substr(t.find_last_of('\n') == std::string::npos ? 0 : t.find_last_of('\n') + 1);
  }
};

// One launched server. It is shared, so that chat() can go on asking about its process after
// stopOnQueue() has dropped m_process. `mutex` guards `exited` and `status`; once `exited` is set
// the pid must not be signalled or waited for again, because the system may have given the number
// to another process.
struct LocalLLMServer::Child {
  pid_t pid = 0;
  std::mutex mutex;
  bool exited = false;
  int status = 0;  // waitpid's, once exited
  std::shared_ptr<ErrorTail> errors = std::make_shared<ErrorTail>();
};

namespace {

// How the server ended, for the log: "exit 3" or "signal 11".
std::string endedHow(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

bool LocalLLMServer::programItselfFailed(int status) {
  // 126 and 127: the program or a library it needs could not be loaded. A crash: the program,
  // since a model it cannot read it refuses with an exit of its own.
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127;
  if (!WIFSIGNALED(status)) return false;
  const int sig = WTERMSIG(status);
  // Other signals, such as a SIGKILL or SIGTERM sent from outside, say nothing about the program
  // and give false.
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGABRT;
}

namespace {

// Reads `fd` to its end into `tail`, on a thread of its own; the thread ends with the child.
void keepErrors(int fd, std::shared_ptr<ErrorTail> tail) {
  // The thread is detached and owns a share of the tail, so it may outlive the Child. Its share
  // goes away when it ends, which start() watches through use_count() to know that the last lines
  // are in.
  std::thread([fd, tail = std::move(tail)] {
    char chunk[1024];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) tail->add(chunk, size_t(n));
      else if (n < 0 && errno == EINTR) continue;
      else break;
    }
    ::close(fd);
  }).detach();
}

// What a program prints for "--help" (its standard output and error), within a time limit;
// nothing when it cannot run or does not end in time.
std::optional<std::string> helpText(const std::string& program) {
  int out[2];
  // Both ends close on exec, so no other child started meanwhile inherits them and holds the pipe
  // open. The copies made by adddup2 on the standard output and error do not have that flag and
  // stay open in the program.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::string self = program, flag = "--help";
  char* argv[] = {self.data(), flag.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool complete = false;
  for (;;) {
    // The time left is worked out anew for each read, so a program that prints slowly but steadily
    // still gets no more than ten seconds in total.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
    char chunk[4096];
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of file means that the program has closed its output, so the text is whole.
    if (n <= 0) {
      complete = true;
      break;
    }
    // Past 256 KiB the output is still read but dropped; if reading stopped, the program would
    // block on a full pipe and never end.
    if (text.size() < (256u << 10)) text.append(chunk, size_t(n));
  }
  ::close(out[0]);
  // Without the kill, the wait below could block for as long as a hanging program runs. The wait
  // itself is needed in both cases, to leave no zombie.
  if (!complete) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!complete) return std::nullopt;
  return text;
}

}  // namespace

std::vector<std::string> LocalLLMServer::flashAttentionArguments(std::string_view help) {
  // Servers from about 2025-08 on take a value ("on", "off", "auto"); older ones take the switch
  // alone and refuse "on" as an argument of its own, ending at once.
  if (help.find("--flash-attn [on|off|auto]") != std::string_view::npos ||
      help.find("'on', 'off', or 'auto'") != std::string_view::npos)
    return {"-fa", "on"};
  // Must come after the test for the newer form, whose help text contains "--flash-attn" as well.
  if (help.find("--flash-attn") != std::string_view::npos) return {"-fa"};
  return {};
}

// Asks each server program for its help once and remembers the arguments. The key holds the size
// and modification time besides the path, so a program replaced in place is asked again. A failed
// help call is remembered as "no arguments" under the same key, while a file that cannot be
// examined is not remembered at all.
std::vector<std::string> LocalLLMServer::flashAttentionFor(const std::string& program) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<std::string>> known;
  std::error_code ec;
  const auto size = fs::file_size(program, ec);
  const auto time = fs::last_write_time(program, ec);
  if (ec) return {};
  const std::string key = program + "|" + std::to_string(size) + "|" + std::to_string(time.time_since_epoch().count());
  // Held during the help call too, so a second caller waits for the first answer instead of
  // starting the program again.
  std::lock_guard lock(mutex);
  if (auto it = known.find(key); it != known.end()) return it->second;
  auto help = helpText(program);
  auto args = help ? flashAttentionArguments(*help) : std::vector<std::string>{};
  known[key] = args;
  return args;
}

LocalLLMServer::StartFailure LocalLLMServer::lastStartFailure() {
  std::lock_guard lock(m_mutex);
  return m_lastFailure;
}

struct LocalLLMServer::IdleTimer {
  std::mutex mutex;
  std::condition_variable cv;
  bool cancelled = false;
  std::thread thread;
};

// The first match wins: environment variable, folder setting, application folder, PATH. The first
// two are taken without looking whether the file exists, so a wrong setting is not silently
// replaced by another server. When nothing is found, the path in the application folder is
// returned all the same, and start() refuses it because no file is there.
std::string LocalLLMServer::locateServer(const UserDefaults& defaults, const std::string& appFolder) {
  if (const char* env = std::getenv("DORVU_LLAMA_SERVER"); env && *env) return env;
  if (std::string folder = defaults.get(settings::kLlamaServerFolder); !folder.empty())
    return (fs::path(folder) / "llama-server").string();
  std::error_code ec;
  if (!appFolder.empty() && fs::exists(fs::path(appFolder) / "llama-server", ec))
    return (fs::path(appFolder) / "llama-server").string();
  if (const char* path = std::getenv("PATH")) {
    std::istringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty()) continue;
      fs::path candidate = fs::path(dir) / "llama-server";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  return (fs::path(appFolder.empty() ? "." : appFolder) / "llama-server").string();
}

LocalLLMServer& LocalLLMServer::shared() {
  // Never deleted, so the destructor does not run for this instance at process exit.
  static LocalLLMServer* server = [] {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const std::string appFolder = ec ? std::string() : exe.parent_path().string();
    Options o;
    o.serverPath = locateServer(UserDefaults::standard(), appFolder);
    o.bundlePath = appFolder;
    return new LocalLLMServer(std::move(o));  // lives as long as the process
  }();
  return *server;
}

LocalLLMServer::LocalLLMServer(Options options) : m_options(std::move(options)) {}

LocalLLMServer::~LocalLLMServer() {
  // The stop comes first because it also joins the timer thread, after which no new tick can be
  // posted. Ticks already in the queue use `this`, so they must run out before the members go.
  m_queue.sync([this] { stopOnQueue(); });
  m_queue.waitIdle();
}

// Work that is already on the queue runs in place; handing it to sync() there would make the queue
// wait for itself.
void LocalLLMServer::onQueue(const std::function<void()>& work) {
  if (m_queue.isCurrent()) work();
  else m_queue.sync(work);
}

// Asks without blocking whether the child has ended, and reaps it if so. waitpid gives 0 while it
// runs, its pid once it has ended, and a negative value when there is nothing to wait for, which
// counts as ended with status 0. The result is stored under the lock, so chat() and the queue can
// both ask and the child is reaped once.
bool LocalLLMServer::childRunning(Child& child) {
  std::lock_guard lock(child.mutex);
  if (child.exited) return false;
  int status = 0;
  const pid_t r = ::waitpid(child.pid, &status, WNOHANG);
  if (r == child.pid || r < 0) {
    child.exited = true;
    child.status = r == child.pid ? status : 0;
    forgetTiedChild(child.pid);
  }
  return !child.exited;
}

bool LocalLLMServer::isRunning() {
  std::shared_ptr<Child> child;
  {
    // The pointer is copied out so that m_mutex is free again before childRunning() takes the
    // child's own lock; the two locks are not nested in this code.
    std::lock_guard lock(m_mutex);
    child = m_process;
  }
  return child && childRunning(*child);
}

pid_t LocalLLMServer::pid() {
  std::lock_guard lock(m_mutex);
  return m_process ? m_process->pid : 0;
}

int LocalLLMServer::port() {
  std::lock_guard lock(m_mutex);
  return m_port;
}

bool LocalLLMServer::startForRequest(const std::string& modelPath, int context, const CancelFlag& cancel) {
  {
    std::lock_guard lock(m_mutex);
    if (m_shuttingDown) return false;
    // Clears what an earlier abortAndStop() left behind; otherwise start() would stop the new
    // server in its first polling pass. m_shuttingDown is not cleared here, so after shutDown()
    // this method keeps refusing.
    m_aborting = false;
  }
  return ensureRunning(
      modelPath, context, [&cancel] { return cancel.isSet(); }, kClientStartLimitSeconds);
}

bool LocalLLMServer::ensureRunning(const std::string& modelPath, int context, const std::function<bool()>& isCancelled,
                                   double timeoutSeconds) {
  if (!m_queue.isCurrent()) {
    bool ok = false;
    // Capturing by reference works because sync() returns only after the block has run.
    m_queue.sync([&] { ok = ensureRunning(modelPath, context, isCancelled, timeoutSeconds); });
    return ok;
  }
  // Model and context must both match, since the context size is fixed at launch. isRunning()
  // catches a server that ended by itself while m_loaded still names it.
  if (m_loaded && m_loaded->first == modelPath && m_loaded->second == context && isRunning()) {
    std::lock_guard lock(m_mutex);
    m_lastUse = m_options.now();
    return true;
  }
  // Also needed when the old server has already ended: it joins the old idle timer and clears
  // m_process and m_loaded.
  stopOnQueue();
  return start(modelPath, context, isCancelled, timeoutSeconds);
}

// Launches the server and blocks the queue until it is healthy, ends, is cancelled or runs out of
// time. It must run on the queue with no server of this object left. A missing model or program, a
// missing port and a cancel return false with the failure still at None; other failures record
// their kind for lastStartFailure().
bool LocalLLMServer::start(const std::string& modelPath, int context, const std::function<bool()>& isCancelled,
                           double timeoutSeconds) {
  {
    std::lock_guard lock(m_mutex);
    m_lastFailure = StartFailure::None;
  }
  std::error_code ec;
  if (!fs::exists(modelPath, ec) || !fs::exists(m_options.serverPath, ec)) return false;
  if (!m_strayCheckDone) {
    // Set before the search, so that it runs once for each object, ahead of its first launch.
    m_strayCheckDone = true;
    stopStrays(m_options.serverPath, m_options.bundlePath, m_options.log);
  }
  const std::optional<int> port = freeLoopbackPort();
  if (!port) {
    m_options.log(Level::Warn, "LocalLLMServer: no free port");
    return false;
  }
  const std::string key = internal::randomUUID(true);
  {
    // Set while m_process is still empty. chat() reads port, key and process under one lock, so
    // whoever sees the new process also gets the port and key that belong to it.
    std::lock_guard lock(m_mutex);
    m_port = *port;
    m_apiKey = key;
  }

  std::vector<std::string> args{
      m_options.serverPath,    "-m",   modelPath, "--host", "127.0.0.1", "--port", std::to_string(*port), "-c",
      std::to_string(context), "-ngl", "99"};
  for (auto& a : flashAttentionFor(m_options.serverPath)) args.push_back(std::move(a));
  for (const char* a : {"--jinja", "-np", "1", "--no-webui", "--no-slots"}) args.emplace_back(a);
  std::vector<std::string> env;
  // An inherited LLAMA_API_KEY is dropped so that the variable is there exactly once, with this
  // launch's key. The key travels in the environment because command lines show up in process
  // listings.
  for (char** e = environ; e && *e; ++e)
    if (std::string_view(*e).rfind("LLAMA_API_KEY=", 0) != 0) env.emplace_back(*e);
  env.push_back("LLAMA_API_KEY=" + key);

  auto failed = [this](StartFailure why) {
    std::lock_guard lock(m_mutex);
    m_lastFailure = why;
  };
  // Standard error is kept (its last lines) to tell a program that refuses its command line from
  // a model that does not load.
  int errors[2] = {-1, -1};
  // Without a pipe the server is still started; only its last error line is then missing from the
  // log and from the check for refused arguments.
  if (::pipe2(errors, O_CLOEXEC) != 0) errors[0] = errors[1] = -1;
  const auto t0 = m_options.now();
  // Tied to this process: a crash or a kill of Dorvu ends the server too.
  auto launched = launchTiedChild(m_options.serverPath, std::vector<std::string>(args.begin() + 1, args.end()),
                                  TiedChildIo{-1, errors[1]}, env);
  // This process must give up its write end, or the reader would never see the end of the pipe
  // after the server has gone.
  if (errors[1] >= 0) ::close(errors[1]);
  if (!launched) {
    if (errors[0] >= 0) ::close(errors[0]);
    m_options.log(Level::Error, "LocalLLMServer: could not start: " + launched.error().message);
    failed(StartFailure::Program);
    return false;
  }
  auto child = std::make_shared<Child>();
  child->pid = *launched;
  if (errors[0] >= 0) keepErrors(errors[0], child->errors);
  {
    // From here on isRunning() and pid() report the process although the model is still loading,
    // and stopOnQueue() can find it. Only m_loaded, set further down, says that it is ready.
    std::lock_guard lock(m_mutex);
    m_process = child;
  }
  // Counted from before the launch, so a slow launch uses up part of the limit. A limit of zero or
  // less skips the loop and ends as not ready.
  const auto deadline = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
  while (m_options.now() < deadline) {
    bool aborting;
    {
      std::lock_guard lock(m_mutex);
      aborting = m_aborting;
    }
    // A cancel is no fault of program or model, so no failure is recorded.
    if (aborting || (isCancelled && isCancelled())) {
      stopOnQueue();
      return false;
    }
    if (!childRunning(*child)) {
      // The reader may still be taking the last lines; they are there once the pipe has closed.
      for (int i = 0; i < 50 && child->errors.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::string last = child->errors->lastLine();
      const bool refusedArguments = last.find("invalid argument") != std::string::npos ||
                                    last.find("unknown argument") != std::string::npos ||
                                    last.find("error while handling argument") != std::string::npos;
      const int status = [&] {
        std::lock_guard childLock(child->mutex);
        return child->status;
      }();
      // A server that refuses an argument may end with exit 1, which programItselfFailed() does
      // not count, so its last line decides in that case.
      const bool programFailed = refusedArguments || programItselfFailed(status);
      m_options.log(Level::Warn, std::string("LocalLLMServer: exited while loading") +
                                     (last.empty() ? "" : ": " + last.substr(0, 300)) + " (" + endedHow(status) + ")");
      failed(programFailed ? StartFailure::Program : StartFailure::Other);
      std::lock_guard lock(m_mutex);
      m_process.reset();
      return false;
    }
    if (healthy(*port, key)) {
      // Recorded only now, so that ensureRunning() cannot reuse a server that never became
      // healthy.
      m_loaded = std::make_pair(modelPath, context);
      const double seconds = std::chrono::duration<double>(m_options.now() - t0).count();
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f", seconds);
      m_options.log(Level::Info,
                    std::string("LocalLLMServer: ready in ") + buf + " s, context " + std::to_string(context));
      {
        std::lock_guard lock(m_mutex);
        m_lastUse = m_options.now();
      }
      startIdleTimer();
      return true;
    }
    std::this_thread::sleep_for(m_options.pollInterval);
  }
  failed(StartFailure::Other);
  m_options.log(Level::Warn, "LocalLLMServer: not ready after " +
                                 std::to_string(static_cast<long>(std::max(0.0, timeoutSeconds))) + " s");
  stopOnQueue();
  return false;
}

// One probe, true only for status 200 with {"status":"ok"}; llama-server answers 503 while the
// model loads. The time limit of one second bounds how long a single probe can hold up the cancel
// check in start().
bool LocalLLMServer::healthy(int port, const std::string& key) {
  http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  request.headers = {{"Authorization", "Bearer " + key}};
  request.timeoutSeconds = 1;
  request.maxResponseBytes = 64 * 1024;
  Result<http::Response> r = http::perform(request);
  if (!r || r->status != 200) return false;
  json body = parseUntrustedJson(r->body);
  return body.is_object() && body.contains("status") && body["status"] == "ok";
}

void LocalLLMServer::startIdleTimer() {
  cancelIdleTimer();
  m_idleTimer = std::make_unique<IdleTimer>();
  // The thread uses a plain pointer; it stays valid because cancelIdleTimer() joins the thread
  // before it frees the timer.
  IdleTimer* timer = m_idleTimer.get();
  timer->thread = std::thread([this, timer] {
    std::unique_lock lock(timer->mutex);
    while (!timer->cancelled) {
      if (timer->cv.wait_for(lock, kIdleTick, [&] { return timer->cancelled; })) break;
      // Posted, not run with sync(): cancelIdleTimer() joins this thread from the queue, so a
      // thread waiting for the queue would block both for good.
      m_queue.post([this] { idleTick(); });
    }
  });
}

void LocalLLMServer::cancelIdleTimer() {
  if (!m_idleTimer) return;
  {
    // Setting the flag under the lock keeps it from falling between the timer's check and its
    // wait, where the wake-up would be lost and the join would last until the next tick.
    std::lock_guard lock(m_idleTimer->mutex);
    m_idleTimer->cancelled = true;
  }
  m_idleTimer->cv.notify_all();
  m_idleTimer->thread.join();
  m_idleTimer.reset();
}

void LocalLLMServer::idleTick() {
  onQueue([this] {
    bool idle;
    {
      std::lock_guard lock(m_mutex);
      // m_lastUse is renewed when a request ends, not while it runs, so m_inFlight must be zero as
      // well, or a long answer would look like idleness. A tick left over from an earlier server
      // does no harm: the new one has a fresh m_lastUse.
      idle = m_process && m_inFlight == 0 && m_options.now() - m_lastUse >= kIdleLimit;
    }
    if (idle) stopOnQueue();
  });
}

void LocalLLMServer::stop() {
  onQueue([this] { stopOnQueue(); });
}

// Ends the server and makes startForRequest() refuse from then on. The flags are set before stop()
// because a running start() occupies the queue; it sees m_aborting in its next pass and gives the
// queue free, where otherwise stop() would wait for the whole load.
void LocalLLMServer::shutDown() {
  {
    std::lock_guard lock(m_mutex);
    m_shuttingDown = true;
    m_aborting = true;
  }
  stop();
}

// Breaks off a load in the same way as shutDown(), but the next startForRequest() may start again.
void LocalLLMServer::abortAndStop() {
  {
    std::lock_guard lock(m_mutex);
    m_aborting = true;
  }
  stop();
}

// Asks the server to end and waits 40 times 50 ms, about two seconds, before it kills it. It must
// run on the queue, and it may be called with no server or with one that has ended; m_loaded is
// cleared on each path.
void LocalLLMServer::stopOnQueue() {
  cancelIdleTimer();
  std::shared_ptr<Child> child;
  {
    std::lock_guard lock(m_mutex);
    child = m_process;
  }
  if (!child) {
    m_loaded.reset();
    return;
  }
  // A child that has already been reaped gets no signal, since its pid may by now belong to
  // another process.
  if (childRunning(*child)) {
    ::kill(child->pid, SIGTERM);
    for (int i = 0; i < 40 && childRunning(*child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (childRunning(*child)) {
      ::kill(child->pid, SIGKILL);
      // Held through the blocking wait, so that childRunning() on another thread does not wait for
      // the same pid at the same time.
      std::lock_guard lock(child->mutex);
      int status = 0;
      ::waitpid(child->pid, &status, 0);  // reap it; SIGKILL cannot be refused
      child->exited = true;
      forgetTiedChild(child->pid);
    }
  }
  {
    std::lock_guard lock(m_mutex);
    m_process.reset();
  }
  m_loaded.reset();
  m_options.log(Level::Info, "LocalLLMServer: stopped");
}

void LocalLLMServer::stopStrays(const std::string& serverPath, const std::string& bundlePath, const LogSink& log) {
  const std::vector<pid_t> strays = strayServerPIDs(runningProcesses(), serverPath, bundlePath);
  if (strays.empty()) return;
  log(Level::Warn, "LocalLLMServer: stopping " + std::to_string(strays.size()) + " llama-server(s) left running");
  // Strays are children of process 1, not of this one, so there is nothing to reap here.
  for (pid_t p : strays) ::kill(p, SIGKILL);
}

namespace {

// Turns the server's HTTP answer into a reply or an error. Each level is checked for its type
// before it is entered, so {"choices":[]} gives BadResponse instead of an exception.
LocalLLMServer::ChatResult readChatAnswer(long status, const std::string& body) {
  using E = LocalLLMServer::LLMErrorKind;
  json reply = parseUntrustedJson(body);
  if (status != 200) {
    if (reply.is_object() && reply.contains("error") && reply["error"].is_object()) {
      const json& e = reply["error"];
      // Kept apart from other HTTP errors so that a caller can tell a prompt that is too long from
      // a server fault.
      if (e.contains("type") && e["type"] == "exceed_context_size_error")
        return LocalLLMServer::LLMError{E::ContextExceeded, 0};
    }
    return LocalLLMServer::LLMError{E::Http, static_cast<int>(status)};
  }
  const LocalLLMServer::LLMError bad{E::BadResponse, 0};
  if (!reply.is_object()) return bad;
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return bad;
  auto message = (*choices)[0].find("message");
  if (message == (*choices)[0].end() || !message->is_object()) return bad;
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return bad;
  LocalLLMServer::Reply r;
  r.text = content->get<std::string>();
  // Timings are optional: what is missing or of another type leaves the default value in the
  // reply.
  json timings = reply.contains("timings") && reply["timings"].is_object() ? reply["timings"] : json::object();
  if (timings.contains("prompt_n") && timings["prompt_n"].is_number_integer())
    r.promptTokens = timings["prompt_n"].get<int>();
  if (timings.contains("predicted_n") && timings["predicted_n"].is_number_integer())
    r.generatedTokens = timings["predicted_n"].get<int>();
  if (timings.contains("predicted_per_second") && timings["predicted_per_second"].is_number())
    r.tokensPerSecond = timings["predicted_per_second"].get<double>();
  return r;
}

}  // namespace

// Sends one chat request and blocks the calling thread, not the queue, until it is answered,
// cancelled or timed out. It does not start a server: without a running one it returns NotRunning
// at once.
LocalLLMServer::ChatResult LocalLLMServer::chat(const std::string& system, const std::string& user,
                                                const std::optional<json>& format, int maxTokens, double timeoutSeconds,
                                                const std::function<bool()>& isCancelled) {
  int port;
  std::string key;
  std::shared_ptr<Child> child;
  {
    std::lock_guard lock(m_mutex);
    port = m_port;
    key = m_apiKey;
    child = m_process;
  }
  if (!child || !childRunning(*child)) return LLMError{LLMErrorKind::NotRunning, 0};
  {
    // Counted only after the early return above, so that each increment meets the decrement at the
    // end. While the count is above zero, idleTick() leaves the server alone.
    std::lock_guard lock(m_mutex);
    ++m_inFlight;
  }
  // Temperature 0 with a fixed seed aims at the same answer for the same text. The repeat penalty
  // looks back over 256 tokens and works against loops. The template arguments turn thinking off
  // or low in models whose chat template reads them.
  json body = {{"messages", {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}}},
               {"temperature", 0},
               {"seed", 1},
               {"max_tokens", maxTokens},
               {"repeat_penalty", 1.1},
               {"repeat_last_n", 256},
               {"chat_template_kwargs", {{"enable_thinking", false}, {"reasoning_effort", "low"}}}};
  if (format) body["response_format"] = {{"type", "json_schema"}, {"json_schema", {{"schema", *format}}}};
  http::Request request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  // With `replace`, bytes that are not valid UTF-8 become the replacement character; the default
  // handler would throw here and leave m_inFlight raised.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  request.timeoutSeconds = timeoutSeconds;
  request.isCancelled = isCancelled;
  Result<http::Response> response = http::perform(request);
  // An answer too large to take from a server that still runs is a bad answer, not a stopped
  // server; a cancel, a time-out or a lost connection stay what they were.
  const bool answerRefused = !response && response.error().is(http::TransportError::TooLarge) && childRunning(*child);
  // Any HTTP answer goes to readChatAnswer(), whatever its status. Without one, NotRunning also
  // covers a cancel and a time-out; the last field of the error is true for the time-out.
  ChatResult result =
      response ? readChatAnswer(response->status, response->body)
      : answerRefused
          ? ChatResult(LLMError{LLMErrorKind::BadResponse, 0})
          : ChatResult(LLMError{LLMErrorKind::NotRunning, 0, response.error().is(http::TransportError::TimedOut)});
  {
    std::lock_guard lock(m_mutex);
    --m_inFlight;
    // The idle period counts from the end of the request, whether it succeeded or not.
    m_lastUse = m_options.now();
  }
  return result;
}

}  // namespace dorvu::ai
