#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/serial_queue.h"
#include "storage/voice_action_target.h"
#include "voiceactions/voice_action_runner.h"

namespace dorvu::mpris {
class MusicControl;
}

namespace dorvu {

// Spotify as the voice actions drive it: commands go over MPRIS to Spotify's own player on a
// queue of their own (each call may wait on the bus) and answer on the main executor.
class SpotifyController {
 public:
  // `connect` makes the player connection on the queue, at first use; none: no session bus.
  // Without `worker` the controller runs a serial queue of its own (tests hand in theirs).
  SpotifyController(std::function<std::unique_ptr<mpris::MusicControl>()> connect, Executor& main,
                    std::function<bool()> installed, Executor* worker = nullptr);
  ~SpotifyController();

  bool isInstalled() const { return m_installed && m_installed(); }
  // `done` runs once on the main executor, with nothing on success.
  void send(const SpotifyCommand& command, std::function<void(std::optional<VoiceActionRunner::SpotifyFailure>)> done);
  // Whether Spotify's player is on the bus now; `done` runs on the main executor.
  void checkRunning(std::function<void(bool)> done);
  // The runner's hook; absent while Spotify is not installed, so its targets show that problem.
  std::function<void(const SpotifyCommand&, std::function<void(std::optional<VoiceActionRunner::SpotifyFailure>)>)>
  runnerHook();

 private:
  mpris::MusicControl* music();  // on the queue

  std::function<std::unique_ptr<mpris::MusicControl>()> m_connect;
  Executor& m_main;
  std::function<bool()> m_installed;
  std::unique_ptr<mpris::MusicControl> m_music;
  bool m_connected = false;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  // Last: it finishes its work before the rest goes.
  std::unique_ptr<SerialQueue> m_ownQueue;
  Executor* m_queue;
};

}  // namespace dorvu
