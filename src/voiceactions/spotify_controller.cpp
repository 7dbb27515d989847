#include "voiceactions/spotify_controller.h"

#include <variant>

#include "platform/mpris/music_control.h"

namespace dorvu {

namespace {

mpris::MusicCommand commandOf(const SpotifyCommand& c) {
  using V = SpotifyCommand::Verb;
  using K = mpris::MusicCommandKind;
  switch (c.verb) {
    case V::Play: return {K::Play, c.uri};
    case V::Resume: return {K::Resume, {}};
    case V::Pause: return {K::Pause, {}};
    case V::Next: return {K::Next, {}};
    case V::Previous: return {K::Previous, {}};
    case V::NowPlaying: return {K::NowPlaying, {}};
  }
  return {};
}

}  // namespace

SpotifyController::SpotifyController(std::function<std::unique_ptr<mpris::MusicControl>()> connect, Executor& main,
                                     std::function<bool()> installed, Executor* worker)
    : m_connect(std::move(connect)),
      m_main(main),
      m_installed(std::move(installed)),
      m_ownQueue(worker ? nullptr : std::make_unique<SerialQueue>("app.dorvu.spotify")),
      m_queue(worker ? worker : m_ownQueue.get()) {}

SpotifyController::~SpotifyController() {
  if (m_ownQueue) m_ownQueue->waitIdle();
}

mpris::MusicControl* SpotifyController::music() {
  if (!m_connected) {
    m_connected = true;
    if (m_connect) m_music = m_connect();
  }
  return m_music.get();
}

void SpotifyController::send(const SpotifyCommand& command,
                             std::function<void(std::optional<VoiceActionRunner::SpotifyFailure>)> done) {
  std::weak_ptr<bool> alive = m_alive;
  m_queue->post([this, alive, command, done = std::move(done)] {
    std::optional<VoiceActionRunner::SpotifyFailure> failure;
    if (auto* m = music()) {
      const auto result = m->send(commandOf(command));
      if (const auto* f = std::get_if<mpris::MusicFailure>(&result))
        failure = VoiceActionRunner::SpotifyFailure{*f == mpris::MusicFailure::NotRunning ? "Spotify isn't running"
                                                                                          : "Spotify didn't answer"};
    } else {
      failure = VoiceActionRunner::SpotifyFailure{"Spotify didn't answer"};
    }
    m_main.post([alive, done, failure] {
      if (alive.lock() && done) done(failure);
    });
  });
}

void SpotifyController::checkRunning(std::function<void(bool)> done) {
  std::weak_ptr<bool> alive = m_alive;
  m_queue->post([this, alive, done = std::move(done)] {
    auto* m = music();
    const bool running = m && m->player().has_value();
    m_main.post([alive, done, running] {
      if (alive.lock() && done) done(running);
    });
  });
}

std::function<void(const SpotifyCommand&, std::function<void(std::optional<VoiceActionRunner::SpotifyFailure>)>)>
SpotifyController::runnerHook() {
  if (!isInstalled()) return {};
  return [this](const SpotifyCommand& c, std::function<void(std::optional<VoiceActionRunner::SpotifyFailure>)> done) {
    send(c, std::move(done));
  };
}

}  // namespace dorvu
