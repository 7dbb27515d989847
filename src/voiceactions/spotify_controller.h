#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/alive_token.h"
#include "platform/serial_queue.h"
#include "storage/voice_action_target.h"
#include "voiceactions/voice_action_runner.h"

namespace dorvu::mpris {
class MusicControl;
}

namespace dorvu {

// What Spotify said after a command: the failure, or what plays (nothing when it could not be read).
struct SpotifyAnswer {
  struct Playing {
    std::string track;   // never empty
    std::string artist;  // empty when unknown
    bool isPlaying = false;
  };
  std::optional<VoiceActionRunner::SpotifyFailure> failure;
  std::optional<Playing> playing;
};

// The pill's answer to a Spotify command said alone: title, message, how long it stays, its
// symbol, and the orange tint of a failure.
struct SpotifyToast {
  std::string title, message;
  double seconds = 0;
  std::string symbol;
  bool warning = false;
  bool operator==(const SpotifyToast&) const = default;
};
// `label` is the action's phrase, shown for a played item whose track could not be read.
SpotifyToast spotifyToast(const SpotifyCommand& command, const SpotifyAnswer& answer, const std::string& label);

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
  // As `send`, and with what plays afterwards.
  void ask(const SpotifyCommand& command, std::function<void(const SpotifyAnswer&)> done);
  // Whether Spotify's player is on the bus now, telling apart a session bus that does not answer
  // (`bus` false) from a player that is not on it; `done` runs on the main executor.
  void checkReach(std::function<void(bool bus, bool running)> done);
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
  AliveToken m_alive;
  // Last: it finishes its work before the rest goes.
  std::unique_ptr<SerialQueue> m_ownQueue;
  Executor* m_queue;
};

}  // namespace dorvu
