#pragma once

#include <algorithm>
#include <functional>
#include <map>

#include "platform/media/media_player.h"

namespace dorvu::ui::render {

// A player that loads at once to the given length and never plays: the pictures show the
// playback bar at rest, and a render run opens no sound output.
class StillPlayer final : public media::MediaPlayer {
 public:
  explicit StillPlayer(double duration) : m_duration(duration) {}

  void load(std::vector<std::filesystem::path> files) override {
    m_status = {};
    if (!files.empty()) {
      m_status.state = media::PlaybackState::Paused;
      m_status.duration = m_duration;
    }
    tell();
  }
  void unload() override {
    m_status = {};
    tell();
  }
  void play() override {}
  void pause() override {}
  void seek(double seconds) override {
    m_status.position = std::clamp(seconds, 0.0, m_status.duration);
    tell();
  }
  void setRate(double rate) override { m_status.rate = rate; }
  void setStopAt(std::optional<double>) override {}
  media::PlayerStatus status() const override { return m_status; }
  int observe(std::function<void(const media::PlayerStatus&)> observer) override {
    m_observers[m_next] = std::move(observer);
    return m_next++;
  }
  void removeObserver(int token) override { m_observers.erase(token); }
  void setVideoSink(std::function<void(const media::VideoFrame&)>) override {}

 private:
  void tell() {
    auto observers = m_observers;
    for (auto& [token, o] : observers) o(m_status);
  }

  double m_duration;
  media::PlayerStatus m_status;
  std::map<int, std::function<void(const media::PlayerStatus&)>> m_observers;
  int m_next = 0;
};

}  // namespace dorvu::ui::render
