#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/media/media_player.h"

namespace dorvu::media {

// A player for tests of the code above it: it keeps every command, moves its status the way
// the real player does at the moment of the command (a seek shows its target, play shows
// Playing once loaded) and reports only what the test makes it report.
class FakeMediaPlayer final : public MediaPlayer {
 public:
  struct Command {
    enum class Kind { Load, Unload, Play, Pause, Seek, Rate, StopAt };
    Kind kind;
    double value = 0;                          // Seek, Rate; StopAt when `stopAt` holds one
    std::optional<double> stopAt;              // StopAt
    std::vector<std::filesystem::path> files;  // Load
  };

  void load(std::vector<std::filesystem::path> files) override;
  void unload() override;
  void play() override;
  void pause() override;
  void seek(double seconds) override;
  void setRate(double rate) override;
  void setStopAt(std::optional<double> seconds) override;
  PlayerStatus status() const override { return m_status; }
  int observe(std::function<void(const PlayerStatus&)> observer) override;
  void removeObserver(int token) override;
  void setVideoSink(std::function<void(const VideoFrame&)> sink) override { m_sink = std::move(sink); }

  // What the test makes the player report.
  void finishLoading(double duration);
  void failLoading(std::string error);
  void reachPosition(double seconds);  // a report while playing; pauses at a stop point on the way
  void reachEnd();
  void sendFrame(const VideoFrame& frame) {
    if (m_sink) m_sink(frame);
  }

  const std::vector<Command>& commands() const { return m_commands; }
  void clearCommands() { m_commands.clear(); }
  std::optional<double> stopAt() const { return m_stopAt; }
  size_t observerCount() const { return m_observers.size(); }

 private:
  void notify();

  PlayerStatus m_status;
  std::optional<double> m_stopAt;
  std::vector<Command> m_commands;
  std::map<int, std::function<void(const PlayerStatus&)>> m_observers;
  int m_next = 0;
  std::function<void(const VideoFrame&)> m_sink;
};

}  // namespace dorvu::media
