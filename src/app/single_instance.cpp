#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {

constexpr int kIoTimeoutMs = 2000;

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

bool handOver(const fs::path& socket, const std::vector<std::string>& arguments) {
  sockaddr_un addr;
  if (!fillAddress(socket, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            writeAll(fd, SingleInstance::encode(arguments));
  if (ok) {
    auto answer = readLine(fd, 16);
    ok = answer && *answer == "ok\n";
  }
  ::close(fd);
  return ok;
}

}  // namespace

fs::path SingleInstance::defaultFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return fs::path(runtime) / "dorvu";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return (ec ? fs::path("/tmp") : tmp) / ("dorvu-" + std::to_string(::getuid()));
}

std::string SingleInstance::encode(const std::vector<std::string>& arguments) {
  return nlohmann::json(arguments).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::vector<std::string>> SingleInstance::decode(const std::string& message) {
  auto j = nlohmann::json::parse(message, nullptr, false);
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) break;
    // Another start holds the lock; it may still be setting up its socket.
    if (handOver(socket, arguments)) {
      ::close(lockFd);
      handedOver = true;
      return std::unique_ptr<SingleInstance>();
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
  for (;;) {
    pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(p, m_wake[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serveOne(fd);
    ::close(fd);
  }
}

void SingleInstance::serveOne(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return;
  auto line = readLine(fd, kMaxMessageBytes);
  if (!line) return;
  auto arguments = decode(*line);
  if (!arguments) return;
  writeAll(fd, "ok\n");
  if (m_handler) m_handler(std::move(*arguments));
}

}  // namespace dorvu::app
