/*
 * Lowers the volume at once on the caller's thread and leaves the player to jobs on a serial
 * queue. The two sides meet in m_generation, which tells a waiting pause that its recording is
 * over, while m_paused is touched by the queued jobs alone.
 */
#include "dictation/music_pause.h"

#include <chrono>
#include <thread>

#include "dictation/setting_keys.h"
#include "platform/user_defaults.h"

namespace dorvu::dictation {

DuckAndPause::DuckAndPause(OutputDucker& ducker, std::unique_ptr<mpris::MusicControl> music, UserDefaults& defaults,
                           LogSink log)
    : m_ducker(ducker), m_music(std::move(music)), m_defaults(defaults), m_log(std::move(log)) {}

// Queued jobs use this object's members, so they must have run before those go.
DuckAndPause::~DuckAndPause() { waitIdle(); }

void DuckAndPause::waitIdle() {
  // The queue is serial, so an empty job run synchronously returns after the earlier ones.
  m_queue.sync([] {});
}

void DuckAndPause::duck() {
  m_ducker.duck();
  if (!m_music || !m_defaults.get(settings::kPauseMusicWhileDictating)) return;
  // Taken before posting, so that a restore during the wait changes the number and the job gives
  // up.
  const uint64_t g = m_generation.load();
  m_queue.post([this, g] {
    // Like the volume, the player is left alone by a press shorter than the lower's delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (m_paused || m_generation.load() != g) return;
    auto now = m_music->send({mpris::MusicCommandKind::NowPlaying, {}});
    auto* playing = std::get_if<std::optional<mpris::NowPlaying>>(&now);
    if (!playing || !*playing || !(*playing)->isPlaying) return;
    auto paused = m_music->send({mpris::MusicCommandKind::Pause, {}});
    m_paused = !std::holds_alternative<mpris::MusicFailure>(paused);
    if (m_log) m_log(LogLevel::Info, m_paused ? "Music: paused while dictating" : "Music: could not pause the player");
  });
}

void DuckAndPause::restore() { restoreThen({}); }

void DuckAndPause::restoreThen(std::function<void()> back) {
  ++m_generation;
  m_ducker.restoreThen(std::move(back));
  if (!m_music) return;
  // Queued behind any pause already under way, so a restore that arrives while Pause is being sent
  // still sees m_paused set and resumes.
  m_queue.post([this] {
    if (!m_paused) return;
    // Cleared before the answer is known: a failed resume is not tried again by the next restore.
    m_paused = false;
    auto resumed = m_music->send({mpris::MusicCommandKind::Resume, {}});
    if (m_log)
      m_log(std::holds_alternative<mpris::MusicFailure>(resumed) ? LogLevel::Warn : LogLevel::Info,
            std::holds_alternative<mpris::MusicFailure>(resumed) ? "Music: could not resume the player"
                                                                 : "Music: resumed after the dictation");
  });
}

}  // namespace dorvu::dictation
