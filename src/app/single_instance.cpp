#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/json_depth.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {

constexpr int kIoTimeoutMs = 2000;
constexpr size_t kMaxConnections = 8;

Error instanceError(InstanceError code, const std::string& detail) {
  return Error::of(code, "Dorvu could not check for a running copy of itself.", detail);
}

bool fillAddress(const fs::path& socket, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = socket.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kIoTimeoutMs) <= 0) return false;
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Reads up to a line feed, within the size limit and the time-out.
std::optional<std::string> readLine(int fd, size_t limit) {
  std::string buffer;
  char chunk[4096];
  while (buffer.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kIoTimeoutMs) <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, size_t(n));
    if (buffer.size() > limit) return std::nullopt;
  }
  return buffer.substr(0, buffer.find('\n') + 1);
}

// What the running copy answered: taken, refused (with its reason), or nothing (not running, or
// not yet listening).
struct HandOverAnswer {
  bool taken = false;
  std::optional<std::string> refused;
};

HandOverAnswer handOver(const fs::path& socket, const std::string& message) {
  sockaddr_un addr;
  if (!fillAddress(socket, addr)) return {};
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  HandOverAnswer out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && writeAll(fd, message)) {
    auto answer = readLine(fd, 256);
    if (answer && *answer == "ok\n") out.taken = true;
    else if (answer && answer->rfind("refused: ", 0) == 0) out.refused = answer->substr(9, answer->size() - 10);
  }
  ::close(fd);
  return out;
}

}  // namespace

fs::path SingleInstance::defaultFolder() {
  // A run with folders of its own is a copy of its own: it neither hands its files to another
  // user's-folders copy nor takes theirs.
  if (const char* root = std::getenv("DORVU_ROOT"); root && *root) return fs::path(root) / "runtime";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return fs::path(runtime) / "dorvu";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return (ec ? fs::path("/tmp") : tmp) / ("dorvu-" + std::to_string(::getuid()));
}

std::string SingleInstance::encode(const std::vector<std::string>& arguments) {
  return nlohmann::json(arguments).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::vector<std::string>> SingleInstance::decode(const std::string& message) {
  auto j = parseUntrustedJson(message, 4);
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : j) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& folder,
                                                              const std::vector<std::string>& arguments,
                                                              Handler handler, bool& handedOver) {
  handedOver = false;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The folder is ours alone: another user must not put a socket of theirs in our place.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return fail(instanceError(InstanceError::CannotLock, folder.string() + " is not a folder of this user"));
  ::chmod(folder.c_str(), 0700);
  const fs::path lockFile = folder / "instance.lock";
  const fs::path socket = folder / "instance.sock";

  int lockFd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return fail(instanceError(InstanceError::CannotLock, std::strerror(errno)));
  const std::string message = encode(arguments);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) break;
    // The running copy takes no message this long: say so at once instead of asking it.
    if (message.size() > kMaxMessageBytes) {
      ::close(lockFd);
      return fail(Error::of(InstanceError::CannotHandOver,
                            "Dorvu is already running and cannot take this many files at once (" +
                                std::to_string(message.size() / 1024) + " KiB of names; at most " +
                                std::to_string(kMaxMessageBytes / 1024) + " KiB). Open fewer at a time.",
                            "hand-over of " + std::to_string(message.size()) + " bytes not sent"));
    }
    // Another start holds the lock; it may still be setting up its socket.
    const HandOverAnswer answer = handOver(socket, message);
    if (answer.taken) {
      ::close(lockFd);
      handedOver = true;
      return std::unique_ptr<SingleInstance>();
    }
    if (answer.refused) {
      ::close(lockFd);
      return fail(Error::of(InstanceError::CannotHandOver,
                            "Dorvu is already running and refused what this start handed it: " + *answer.refused + ".",
                            "hand-over refused: " + *answer.refused));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::close(lockFd);
      return fail(instanceError(InstanceError::CannotHandOver, "the running copy does not answer"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // We hold the lock, so a socket file left here belongs to a run that has ended.
  ::unlink(socket.c_str());
  sockaddr_un addr;
  if (!fillAddress(socket, addr)) {
    ::close(lockFd);
    return fail(instanceError(InstanceError::CannotListen, "socket path too long"));
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::close(lockFd);
    return fail(instanceError(InstanceError::CannotListen, why));
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lockFd, fd, socket, std::move(handler)));
}

SingleInstance::SingleInstance(int lockFd, int listenFd, fs::path socket, Handler handler)
    : m_lockFd(lockFd), m_listenFd(listenFd), m_socket(std::move(socket)), m_handler(std::move(handler)) {
  if (::pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
  m_thread = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() {
  if (m_wake[1] >= 0) {
    char c = 'q';
    (void)!::write(m_wake[1], &c, 1);
  }
  if (m_thread.joinable()) m_thread.join();
  ::unlink(m_socket.c_str());
  ::close(m_listenFd);
  for (int fd : m_wake)
    if (fd >= 0) ::close(fd);
  ::close(m_lockFd);
}

void SingleInstance::serve() {
  // Each connection has a whole message's time from its start, and several are served side by
  // side: one that sends a byte now and then holds up neither the others nor itself for long.
  struct Connection {
    int fd;
    std::string buffer;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<Connection> open;
  auto finish = [&](size_t i, const std::string& reply) {
    if (!reply.empty()) (void)writeAll(open[i].fd, reply);
    ::close(open[i].fd);
    open.erase(open.begin() + long(i));
  };
  for (;;) {
    std::vector<pollfd> p{{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    for (const auto& c : open) p.push_back({c.fd, POLLIN, 0});
    int timeout = -1;  // no connection: wait for one
    const auto now = std::chrono::steady_clock::now();
    for (const auto& c : open) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
      const int ms = int(std::clamp<int64_t>(left, 0, INT_MAX));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    if (m_wake[0] < 0) p[1].fd = -1;
    if (::poll(p.data(), p.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) break;
    // Readable connections first, from the last so that erasing keeps the earlier indices.
    for (size_t k = open.size(); k-- > 0;) {
      if (!p[k + 2].revents) continue;
      char chunk[4096];
      const ssize_t n = ::recv(open[k].fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        finish(k, "");
        continue;
      }
      open[k].buffer.append(chunk, size_t(n));
      const size_t end = open[k].buffer.find('\n');
      if ((end == std::string::npos ? open[k].buffer.size() : end + 1) > kMaxMessageBytes) {
        finish(k, "refused: the message is longer than " + std::to_string(kMaxMessageBytes / 1024) + " KiB\n");
        continue;
      }
      if (end == std::string::npos) continue;
      auto arguments = decode(open[k].buffer.substr(0, end + 1));
      if (!arguments) {
        finish(k, "refused: the message is not a list of texts\n");
        continue;
      }
      finish(k, "ok\n");
      if (m_handler) m_handler(std::move(*arguments));
    }
    const auto after = std::chrono::steady_clock::now();
    for (size_t k = open.size(); k-- > 0;)
      if (after >= open[k].deadline) finish(k, "refused: the message did not arrive in time\n");
    if (p[0].revents & POLLIN) {
      int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      ucred peer{};
      socklen_t len = sizeof peer;
      // Only this user's starts are heard; at most a few at once, the rest wait in the backlog.
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid() ||
          open.size() >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      open.push_back({fd, {}, after + std::chrono::milliseconds(kIoTimeoutMs)});
    }
  }
  for (auto& c : open) ::close(c.fd);
}

}  // namespace dorvu::app
