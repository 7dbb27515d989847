/*
 * Supervises one whisper-server child process and reports whether it is ready for a given model.
 * ensureRunning moves onto the serial queue, reuses the child if it has the model and listens
 * alone on its port, and otherwise stops it and goes through start, which launches a child and
 * polls it in waitUntilReady. The process handle is used on the queue, while what other threads
 * may ask for is copied into fields under m_stateLock. A launched child is also noted in a pid
 * file, from which a later run stops leftovers, and in a table that the signal handler reads.
 */
#include "engines/whisper_server.h"

#include <atomic>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/atomic_file.h"
#include "engines/internal/child_process.h"
#include "engines/internal/engine_support.h"
#include "platform/http/http_client.h"
#include "platform/loopback_port.h"
#include "platform/paths.h"
#include "platform/serial_queue.h"
#include "speech/foundation/usable_processors.h"

namespace dorvu::engines {

namespace {

using Clock = std::chrono::steady_clock;

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

}  // namespace

// The port begins as the preferred one, so port() has an answer before the first start. An empty
// log is replaced here because log() calls it without a check, and calling an empty std::function
// throws.
WhisperServer::WhisperServer(Options options)
    : m_options(std::move(options)),
      m_queue(std::make_unique<SerialQueue>("ai.dorvu.whisperserver")),
      m_port(m_options.preferredPort) {
  if (m_options.pidFile.empty()) m_options.pidFile = paths::dataFolder() / "whisper-server.pids";
  if (!m_options.log) m_options.log = internal::applicationLog;
}

namespace {

// The servers running now, for the signal handler: a fixed table of atomics, since a handler may
// take no lock and allocate nothing.
constexpr size_t kServerSlots = 16;
std::atomic<pid_t> g_servers[kServerSlots];

// Adding swaps a 0 for the pid in the first empty slot, removing swaps the pid back to 0. A call
// that finds no matching slot changes nothing.
void noteServer(pid_t pid, bool running) {
  for (auto& slot : g_servers) {
    // Set anew for each slot: a failed exchange overwrites it with the value found there.
    pid_t expected = running ? 0 : pid;
    if (slot.compare_exchange_strong(expected, running ? pid : 0)) return;
  }
}

// The default action is restored before the signal is raised again, so that the second delivery
// ends the process instead of coming back here.
extern "C" void stopServersAndEnd(int sig) {
  // Empty slots hold 0 and are skipped, since kill with 0 would signal this process's whole group.
  for (auto& slot : g_servers)
    if (const pid_t pid = slot.load(); pid > 0) ::kill(pid, SIGTERM);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

int WhisperServer::serverThreads() {
  // The processors this process may run on (a container or taskset can give fewer than the
  // machine has); the server's own default is 4 whatever the machine.
  return std::clamp(sonvexa::usableProcessors(), 1, 64);
}

void WhisperServer::stopServersOnTerminationSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, stopServersAndEnd);
}

WhisperServer::~WhisperServer() {
  // A server left behind would run on after the program, holding its model in memory.
  {
    // Set before stop() waits for the queue: a waitUntilReady loop running there sees the flag in
    // its next round and gives up, so the destructor need not sit out the start's timeout.
    std::lock_guard lock(m_stateLock);
    m_aborting = true;
  }
  if (m_queue) stop();
}

void WhisperServer::log(LogLevel level, const std::string& message) const { m_options.log(level, message); }

int WhisperServer::port() const {
  std::lock_guard lock(m_stateLock);
  return m_port;
}

std::optional<std::string> WhisperServer::loadedModelPath() const {
  std::lock_guard lock(m_stateLock);
  return m_loadedModelPath;
}

std::optional<pid_t> WhisperServer::processID() const {
  std::lock_guard lock(m_stateLock);
  return m_pid;
}

uint64_t WhisperServer::aborts() const {
  std::lock_guard lock(m_stateLock);
  return m_aborts;
}

void WhisperServer::endStarts() {
  std::lock_guard lock(m_stateLock);
  m_startsEnded = true;
}

bool WhisperServer::startsEnded() const {
  std::lock_guard lock(m_stateLock);
  return m_startsEnded;
}

bool WhisperServer::ensureRunning(const std::string& modelPath, double timeoutSeconds,
                                  std::optional<uint64_t> abortsSeen) {
  // The count is taken before waiting for the queue, so an abort that comes during the wait is
  // noticed once the request gets its turn.
  const uint64_t seen = abortsSeen.value_or(aborts());
  // Already on the queue, the work is done directly: a sync from there would wait for itself.
  if (m_queue->isCurrent()) return ensureRunningOnQueue(modelPath, timeoutSeconds, seen);
  bool ready = false;
  m_queue->sync([&] { ready = ensureRunningOnQueue(modelPath, timeoutSeconds, seen); });
  return ready;
}

bool WhisperServer::ensureRunningOnQueue(const std::string& modelPath, double timeoutSeconds, uint64_t abortsSeen) {
  {
    std::lock_guard lock(m_stateLock);
    // Asked for before the server was ended on purpose (a Parakeet model chosen, the quit):
    // starting it again would undo that.
    if (m_aborts != abortsSeen) return false;
    // Cleared under the same lock as the count check. An abort after this point sets it again and
    // so ends the start below; one before it has changed the count and was caught above.
    m_aborting = false;
  }
  if (loadedModelPath() == modelPath && m_process && m_process->isRunning()) {
    const int serving = port();
    // Looked at on each request, not just at the start, because another process can join the port
    // later.
    if (listensAlone(m_process->pid(), serving)) return true;
    log(LogLevel::Warn, "WhisperServer: another process listens on port " + std::to_string(serving) +
                            " too, starting again on another");
  }
  // Comes after the reuse check, so a server that already has the model goes on serving while the
  // program quits.
  if (startsEnded()) {
    log(LogLevel::Info, "WhisperServer: not started, the program is quitting");
    return false;
  }
  stopOnQueue();
  return start(modelPath, timeoutSeconds);
}

// Gives false without launching when the model or the server program is not there. The error_code
// form of exists makes a failed look count as absent instead of throwing.
bool WhisperServer::start(const std::string& modelPath, double timeoutSeconds) {
  std::error_code ec;
  if (!std::filesystem::exists(modelPath, ec)) return false;
  if (m_options.serverPath.empty() || !std::filesystem::exists(m_options.serverPath, ec)) return false;
  if (!m_strayCheckDone) {
    // Set before the search, so strays are looked for once per object, at the first start that has
    // both files.
    m_strayCheckDone = true;
    stopStrays();
  }
  // A port found free can be taken before our server listens on it, by another program's server
  // among others; then we start again on another. Only a server of ours that listens there alone
  // is used: another one answering there would get our recordings.
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    // Just the first attempt may use the preferred port. Later ones ask for a free port even if
    // the preferred one looks free again, since it was found shared a moment ago.
    int port = m_options.preferredPort;
    if (attempt > 0 || !isPortFree(port)) {
      auto other = freePort();
      if (!other) {
        log(LogLevel::Warn, "WhisperServer: no free port to start on");
        return false;
      }
      if (attempt == 0)
        log(LogLevel::Warn, "WhisperServer: port " + std::to_string(port) +
                                " is taken by another process, starting on " + std::to_string(*other));
      port = *other;
    }
    {
      // Must be stored before waitUntilReady, whose health check builds its address from port().
      std::lock_guard lock(m_stateLock);
      m_port = port;
    }
    auto child = internal::ChildProcess::launch(
        m_options.serverPath,
        {"--model", modelPath, "--host", host(), "--port", std::to_string(port), "--inference-path", "/inference",
         "--no-timestamps", "-t", std::to_string(serverThreads())},
        false);
    if (!child) return false;
    m_process = *std::move(child);
    // Recorded at launch and not when ready, so that a crash of this program during the wait still
    // leaves the id for the next run.
    recordPID(m_process->pid(), true);
    noteServer(m_process->pid(), true);
    {
      std::lock_guard lock(m_stateLock);
      m_pid = m_process->pid();
    }
    switch (waitUntilReady(modelPath, port, timeoutSeconds)) {
      case Wait::Ready: return true;
      case Wait::Failed: return false;
      case Wait::PortTaken:
        log(LogLevel::Warn, "WhisperServer: another process listens on port " + std::to_string(port) +
                                " too, starting again on another");
        // Our child is ended before the next round launches another in its place.
        stopOnQueue();
        break;
    }
  }
  return false;
}

// Polls about every 0.15 seconds until the child listens alone and answers, or the deadline
// passes. An abort, a timeout or an unreadable listener list leaves the loop and stops the child
// at the bottom.
WhisperServer::Wait WhisperServer::waitUntilReady(const std::string& modelPath, int port, double timeoutSeconds) {
  const pid_t pid = m_process->pid();
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (Clock::now() < deadline) {
    {
      std::lock_guard lock(m_stateLock);
      if (m_aborting) break;
    }
    const auto listeners = loopbackListeners(port, pid);
    if (!listeners) {
      log(LogLevel::Warn, "WhisperServer: cannot tell who listens on port " + std::to_string(port) +
                              " (/proc/net/tcp unreadable); not using the server");
      break;
    }
    // Also when ours died: one that could not listen ends at once.
    if (listeners->byOthers) return Wait::PortTaken;
    if (!m_process->isRunning()) {
      // The other may have taken the port after the look above, which is why ours ended.
      const auto now = loopbackListeners(port, pid);
      if (now && now->byOthers) return Wait::PortTaken;
      return Wait::Failed;  // stays recorded; the next start stops it
    }
    // The order matters: no request is sent until our child listens, and the listeners are read
    // again after the answer, since another process may have joined meanwhile.
    if (listeners->byProcess && isHealthy() && listensAlone(pid, port)) {
      std::lock_guard lock(m_stateLock);
      // Set only at this point, so ensureRunningOnQueue never takes a child that did not become
      // ready for one that has the model.
      m_loadedModelPath = modelPath;
      return Wait::Ready;
    }
    sleepSeconds(0.15);
  }
  stopOnQueue();
  return Wait::Failed;
}

// A listener list that cannot be read counts as not alone.
bool WhisperServer::listensAlone(pid_t pid, int port) {
  const auto listeners = loopbackListeners(port, pid);
  return listeners && listeners->byProcess && !listeners->byOthers;
}

void WhisperServer::stop() {
  if (m_queue->isCurrent()) stopOnQueue();
  else m_queue->sync([this] { stopOnQueue(); });
}

void WhisperServer::abortAndStop() {
  {
    std::lock_guard lock(m_stateLock);
    // Both are needed. The flag ends the wait in progress, but the next request on the queue
    // clears it; the raised count is what turns away the requests that were already waiting.
    m_aborting = true;
    ++m_aborts;
  }
  m_queue->sync([this] { stopOnQueue(); });
}

// Escalates from SIGTERM, with up to 20 looks 0.05 seconds apart, to SIGINT and then SIGKILL, so
// the sleeps add up to about 1.5 seconds at most. With no child it just clears the state.
void WhisperServer::stopOnQueue() {
  if (m_process) {
    const pid_t pid = m_process->pid();
    m_process->sendSignal(SIGTERM);
    for (int i = 0; i < 20 && m_process->isRunning(); ++i) sleepSeconds(0.05);
    if (m_process->isRunning()) {
      m_process->sendSignal(SIGINT);
      sleepSeconds(0.2);
    }
    if (m_process->isRunning()) {
      ::kill(pid, SIGKILL);
      sleepSeconds(0.3);
    }
    // A child that outlives even SIGKILL's wait keeps its record, so a later run can still find
    // it.
    if (!m_process->isRunning()) recordPID(pid, false);
    noteServer(pid, false);
    m_process.reset();
  }
  std::lock_guard lock(m_stateLock);
  m_loadedModelPath.reset();
  m_pid.reset();
}

// Any status from 1 to 499 counts as alive: a 404 for "/" shows that the server answers, a 503
// does not pass. The short timeout keeps a silent server from holding up the polling.
bool WhisperServer::isHealthy() const {
  http::Request request;
  request.url = "http://" + host() + ":" + std::to_string(port()) + "/";
  request.timeoutSeconds = 0.5;
  request.maxResponseBytes = 64 * 1024;
  auto reply = http::perform(request);
  return reply && reply->status > 0 && reply->status < 500;
}

bool WhisperServer::isPortFree(int port) { return isLoopbackPortFree(port); }

std::optional<int> WhisperServer::freePort() { return freeLoopbackPort(); }

std::vector<WhisperServer::RunningProcess> WhisperServer::runningProcesses() {
  std::vector<RunningProcess> out;
  for (const auto& p : internal::listProcesses()) out.push_back({p.pid, p.parent, p.path});
  return out;
}

// Both signs are required, because the system reuses ids: a recorded id may now belong to an
// unrelated program, which the path tells apart. An empty server path matches nothing.
std::vector<pid_t> WhisperServer::strayProcessIDs(const std::vector<RunningProcess>& processes,
                                                  const std::string& serverPath, const std::vector<pid_t>& recorded) {
  std::vector<pid_t> strays;
  if (serverPath.empty()) return strays;
  for (const auto& p : processes)
    if (p.path == serverPath && std::find(recorded.begin(), recorded.end(), p.pid) != recorded.end())
      strays.push_back(p.pid);
  return strays;
}

void WhisperServer::stopStrays() {
  // Servers of this run, or of another run that is still alive, are not strays.
  std::vector<Recorded> keep;
  std::vector<pid_t> orphaned;
  for (const auto& r : recordedPIDs()) {
    // A record whose owner still runs belongs to that run and stays in the file; the others are
    // dropped from it, including those whose server ended long ago.
    if (r.owner == ::getpid() || internal::processExists(r.owner)) keep.push_back(r);
    else orphaned.push_back(r.pid);
  }
  writeRecorded(keep);
  const auto strays = strayProcessIDs(runningProcesses(), m_options.serverPath, orphaned);
  if (strays.empty()) return;
  std::string list;
  for (pid_t p : strays) list += (list.empty() ? "" : ", ") + std::to_string(p);
  log(LogLevel::Warn, "WhisperServer: stopping " + std::to_string(strays.size()) +
                          " whisper-server(s) a previous Dorvu left running: [" + list + "]");
  for (pid_t p : strays) ::kill(p, SIGTERM);
  // Waits up to a second for all of them to end; whichever is left then gets SIGKILL.
  for (int round = 0; round < 20; ++round) {
    if (std::none_of(strays.begin(), strays.end(), internal::processExists)) break;
    sleepSeconds(0.05);
  }
  for (pid_t p : strays)
    if (internal::processExists(p)) ::kill(p, SIGKILL);
}

// Reads one "pid owner" pair per line, such as "4120 4098". A line with one number or with a value
// of 0 or less is skipped, as kill gives such ids a wider meaning. A file that cannot be opened
// gives an empty list.
std::vector<WhisperServer::Recorded> WhisperServer::recordedPIDs() const {
  std::vector<Recorded> entries;
  std::ifstream in(m_options.pidFile);
  for (std::string line; std::getline(in, line);) {
    long pid = 0, owner = 0;
    if (std::sscanf(line.c_str(), "%ld %ld", &pid, &owner) == 2 && pid > 0 && owner > 0)
      entries.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(owner)});
  }
  return entries;
}

void WhisperServer::writeRecorded(const std::vector<Recorded>& entries) const {
  (void)createPrivateFolder(m_options.pidFile.parent_path());
  std::string text;
  for (const auto& e : entries) text += std::to_string(e.pid) + " " + std::to_string(e.owner) + "\n";
  (void)writeFileAtomically(m_options.pidFile, text, 0600);  // a lost record costs only a stray server
}

// Rewrites the whole file. An old entry with the same id is removed first, so a reused id is not
// listed twice with different owners.
void WhisperServer::recordPID(pid_t pid, bool add) {
  auto entries = recordedPIDs();
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Recorded& r) { return r.pid == pid; }),
                entries.end());
  if (add) entries.push_back({pid, ::getpid()});
  writeRecorded(entries);
}

}  // namespace dorvu::engines
