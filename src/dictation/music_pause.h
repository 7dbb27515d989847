#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "dictation/dictation_services.h"
#include "platform/log_sink.h"
#include "platform/mpris/music_control.h"
#include "platform/serial_queue.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::dictation {

// Turns other sound down while recording and pauses the music player that is playing, then
// gives both back: the player is resumed only when this dictation paused it, so music the user
// stopped stays stopped. "pauseMusicWhileDictating" (on unless false) switches the pause. The
// player's calls block for up to 2 s, so they run on a queue of their own, in order.
class DuckAndPause final : public OutputDucker {
 public:
  DuckAndPause(OutputDucker& ducker, std::unique_ptr<mpris::MusicControl> music, UserDefaults& defaults, LogSink log);
  ~DuckAndPause() override;  // waits for the player's calls already queued
  void duck() override;
  void restore() override;
  void restoreThen(std::function<void()> back) override;
  // Only the volume: the player stays paused for the rest of the recording.
  void liftThen(std::function<void()> back) override { m_ducker.liftThen(std::move(back)); }
  void lowerAgain() override { m_ducker.lowerAgain(); }
  // Waits until the player's calls queued so far have run.
  void waitIdle();

 private:
  OutputDucker& m_ducker;
  std::unique_ptr<mpris::MusicControl> m_music;
  UserDefaults& m_defaults;
  LogSink m_log;
  bool m_paused = false;  // on the queue only
  // Bumped by every restore: a pause still waiting out the start's delay is then not made.
  std::atomic<uint64_t> m_generation{0};
  SerialQueue m_queue{"app.dorvu.music-pause"};
};

}  // namespace dorvu::dictation
