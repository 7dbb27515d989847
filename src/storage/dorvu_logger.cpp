#include "storage/dorvu_logger.h"

#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ctime>

#include "platform/log_sink.h"
#include "platform/paths.h"
#include "platform/serial_queue.h"

namespace dorvu {

std::atomic<bool> DorvuLogger::isQuiet{false};

DorvuLogger& DorvuLogger::shared() {
  static DorvuLogger* logger = [] {
    const char* testHost = std::getenv("DORVU_TEST_HOST");
    auto* l = new DorvuLogger(Options{paths::logsFolder(), testHost != nullptr && *testHost != '\0'});
    setPlatformLogSink([l](LogLevel level, const std::string& message) { l->log(static_cast<Level>(level), message); });
    return l;
  }();
  return *logger;
}

DorvuLogger::DorvuLogger(Options options)
    : m_options(std::move(options)), m_queue(std::make_unique<SerialQueue>("ai.dorvu.logger")) {}

DorvuLogger::~DorvuLogger() = default;

const char* DorvuLogger::word(Level level) {
  switch (level) {
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

std::string DorvuLogger::stamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  auto secs = static_cast<time_t>(ms / 1000);
  int frac = static_cast<int>(ms % 1000);
  if (frac < 0) {  // before 1970: keep the fraction positive
    frac += 1000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

std::string DorvuLogger::line(Level level, std::string_view message, std::chrono::system_clock::time_point t) {
  std::string s;
  s.reserve(message.size() + 40);
  s += '[';
  s += stamp(t);
  s += "] ";
  s += word(level);
  s += ' ';
  s += message;
  s += '\n';
  return s;
}

void DorvuLogger::log(Level level, std::string_view message) {
  {
    std::lock_guard lock(m_listenersLock);
    for (const auto& [id, heard] : m_listeners) heard(level, message);
  }
  if (m_options.testHost || isQuiet.load(std::memory_order_relaxed)) return;
  std::string l = line(level, message, std::chrono::system_clock::now());
  m_queue->post([this, l = std::move(l)] { write(l); });
}

std::filesystem::path DorvuLogger::logsFolder() const {
  (void)createPrivateFolder(m_options.logsFolder);
  return m_options.logsFolder;
}

int DorvuLogger::addListener(std::function<void(Level, std::string_view)> heard) {
  std::lock_guard lock(m_listenersLock);
  m_listeners[++m_nextListener] = std::move(heard);
  return m_nextListener;
}

void DorvuLogger::removeListener(int id) {
  std::lock_guard lock(m_listenersLock);
  m_listeners.erase(id);
}

void DorvuLogger::waitIdle() { m_queue->waitIdle(); }

void DorvuLogger::rotateIfNeeded() {
  struct stat st {};
  if (::stat(logFile().c_str(), &st) != 0) return;
  if (st.st_size < maxFileSize) return;
  std::error_code ec;
  std::filesystem::remove(oldLogFile(), ec);
  std::filesystem::rename(logFile(), oldLogFile(), ec);
  if (!ec) {
    m_runStartInOld = m_runStart;
    m_runStart.reset();
  }
}

namespace {

// Keeps `file` from byte `from` on; none: removes it.
void keepFrom(const std::filesystem::path& file, std::optional<off_t> from) {
  std::error_code ec;
  if (!from) {
    std::filesystem::remove(file, ec);
    return;
  }
  if (*from == 0) return;
  std::ifstream in(file, std::ios::binary);
  if (!in || !in.seekg(*from)) return;
  const std::string kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  // Written beside and renamed over, so that a full disk leaves the file as it was.
  auto next = file;
  next += ".new";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << kept;
    out.close();
    if (!out) {
      std::filesystem::remove(next, ec);
      return;
    }
  }
  std::filesystem::permissions(next, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  std::filesystem::rename(next, file, ec);
  if (ec) std::filesystem::remove(next, ec);
}

}  // namespace

void DorvuLogger::eraseEarlierRuns() {
  m_queue->post([this] {
    keepFrom(logFile(), m_runStart);
    keepFrom(oldLogFile(), m_runStartInOld);
    if (m_runStart) m_runStart = 0;
    if (m_runStartInOld) m_runStartInOld = 0;
  });
  m_queue->waitIdle();
}

void DorvuLogger::write(const std::string& l) {
  rotateIfNeeded();
  const std::filesystem::path file = logsFolder() / "dorvu.log";
  // One open per line keeps no handle between lines, so a rotated or removed file is
  // never written through a stale descriptor.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the line is lost; the next one tries afresh
  // Where the line starts: a line the full disk takes only the start of is cut off again, so the
  // file keeps whole lines and the next line does not run on from a fragment.
  struct stat st {};
  const off_t start = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  if (!m_runStart && start >= 0) m_runStart = start;
  const char* p = l.data();
  size_t left = l.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (left > 0 && start >= 0) {
    [[maybe_unused]] const int cut = ::ftruncate(fd, start);
  }
  ::close(fd);
}

}  // namespace dorvu
