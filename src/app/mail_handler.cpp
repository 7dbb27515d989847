/*
 * Asks xdg-mime which applications open mail and web links, and pairs their desktop ids with the
 * paths of their entries. lookUpMailHandlers asks once per scheme through defaultHandlerId, which
 * runs the program and accepts only a plain desktop file name. Each question blocks the caller
 * until the program has closed its output and ended; a failed one leaves that handler out.
 */
#include "app/mail_handler.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/desktop_apps.h"
#include "platform/unicode_text.h"

extern char** environ;

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {
constexpr size_t kMaxAnswer = 4096;

// Runs the program with fixed arguments (no shell) and gives its standard output.
std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed next: while it stayed open, read would never report the end
  // of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buffer[512];
  for (;;) {
    // Reading goes on past the limit, so the child does not block on a full pipe. The limit is
    // tested before each append, so at most 4095 + 512 = 4607 bytes are kept.
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A runaway answer is cut, never held in full.
    if (out.size() < kMaxAnswer) out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Text already read is dropped when the program failed or was ended by a signal.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> defaultHandlerId(const std::string& scheme, const std::string& xdgMime) {
  auto answer = run(xdgMime, {"query", "default", "x-scheme-handler/" + scheme});
  if (!answer) return std::nullopt;
  std::string id = unicode::trimWhitespace(answer->substr(0, answer->find('\n')));
  // A desktop id is a plain file name; anything else is not followed.
  if (id.empty() || !id.ends_with(".desktop") || id.find('/') != std::string::npos || id.starts_with("."))
    return std::nullopt;
  return id;
}

std::string applicationDisplayName(const fs::path& entry) {
  if (auto name = desktop::desktopEntryValue(entry, "Name"); name && !name->empty()) return *name;
  std::string name = entry.filename().string();
  // 8 is the length of ".desktop": "mail.desktop" becomes "mail".
  if (name.ends_with(".desktop")) name.resize(name.size() - 8);
  return name;
}

MailHandlers lookUpMailHandlers(const std::vector<fs::path>& folders, const std::string& xdgMime) {
  auto app = [&](const std::string& id) {
    auto path = desktop::desktopEntryPath(id, folders);
    // Without an entry in the folders, the id stands in for the path.
    return ui::MailHandlerApp{path ? path->string() : id, id};
  };
  MailHandlers found;
  if (auto id = defaultHandlerId("mailto", xdgMime)) found.mail = app(*id);
  // An application that opens both schemes is listed twice.
  for (const char* scheme : {"https", "http"})
    if (auto id = defaultHandlerId(scheme, xdgMime)) found.browsers.push_back(app(*id));
  return found;
}

}  // namespace dorvu::app
