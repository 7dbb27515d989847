#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_queue.h"

namespace dorvu::audio {

// Plays a sound file through the sound server in a child process ("paplay"), as any other
// application would, restarting it on `queue` when it ends while looping. `sink` chooses the
// output; none means the default output.
class SignalPlayer {
 public:
  SignalPlayer(std::filesystem::path file, Executor& queue, std::optional<std::string> sink = std::nullopt);
  ~SignalPlayer();
  SignalPlayer(const SignalPlayer&) = delete;
  SignalPlayer& operator=(const SignalPlayer&) = delete;

  // Launch errors are ignored: the player then simply is not running.
  void start();
  bool running();
  void setLoop(bool on);
  bool loop();
  // Ends the current child; with the loop set it is started again.
  void kill();
  // Ends the child for good and waits for it.
  void end();

 private:
  std::filesystem::path m_file;
  Executor& m_queue;
  std::optional<std::string> m_sink;
  std::mutex m_lock;
  pid_t m_pid = 0;
  bool m_loop = true;
  bool m_ending = false;
  std::vector<std::thread> m_waiters;
};

}  // namespace dorvu::audio
