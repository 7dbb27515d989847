#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace dorvu::app {

enum class InstanceError { CannotLock, CannotListen, CannotHandOver };

// One running application per user. The first start holds a lock file and listens on a local
// socket next to it; a later start hands its arguments over that socket and exits. Only
// connections from the same user are read, each within a time limit; a message that is too long,
// malformed or late is refused with its reason, which the later start reports.
class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string>)>;

  static constexpr size_t kMaxMessageBytes = 64 * 1024;

  // DORVU_ROOT/runtime when that is set, else $XDG_RUNTIME_DIR/dorvu, else a folder of this
  // user's in the temporary folder.
  static std::filesystem::path defaultFolder();

  // Becomes the running instance, or hands `arguments` to the one that runs. Nothing (and no
  // error) means they were handed over and this process should end.
  // `handler` is called on the listener's thread with each later start's arguments.
  static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& folder,
                                                       const std::vector<std::string>& arguments, Handler handler,
                                                       bool& handedOver);
  ~SingleInstance();  // stops listening and releases the lock
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The message format: a JSON array of strings and a line feed. Nothing when malformed.
  static std::string encode(const std::vector<std::string>& arguments);
  static std::optional<std::vector<std::string>> decode(const std::string& message);

 private:
  SingleInstance(int lockFd, int listenFd, std::filesystem::path socket, Handler handler);
  void serve();

  int m_lockFd;
  int m_listenFd;
  int m_wake[2] = {-1, -1};
  std::filesystem::path m_socket;
  Handler m_handler;
  std::thread m_thread;
};

}  // namespace dorvu::app
