#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "audio/meeting_source.h"
#include "audio/track_writer.h"
#include "platform/serial_queue.h"

namespace dorvu::audio {

class RepeatingTimer;

// Plays back two recorded 16 kHz mono files as a meeting's two tracks, at real time or a
// multiple of it, through the same contract and track writers as the live capture. All state
// lives on its own queue; callbacks come on it.
class FileFeedSource final : public MeetingAudioSource, public std::enable_shared_from_this<FileFeedSource> {
 public:
  static constexpr uint64_t kOrigin = 1'000'000'000;
  static constexpr size_t kBlock = 1600;

  // `speed` below 0.1 counts as 0.1.
  static std::shared_ptr<FileFeedSource> create(MeetingFiles files,
                                                std::pair<std::filesystem::path, std::filesystem::path> inputs,
                                                double speed);
  ~FileFeedSource() override;

  std::function<void()> onFinished;

  void start(std::function<void(std::optional<Error>)> completion) override;
  void stop(std::function<void(double)> completion) override;
  double speed() const { return m_speed; }

  // One step of the playback; the timer runs it every 0.1 s / speed.
  void feedNextBlock();

  static Result<std::vector<float>> loadMonoSamples(const std::filesystem::path& file);
  // "you | others": two non-empty paths separated by "|", each with a file behind it; nothing
  // otherwise, and the meeting records for real. A file that is there but cannot be read is the
  // meeting's start error.
  static std::optional<std::pair<std::filesystem::path, std::filesystem::path>> parseFeedPaths(
      const std::string& value);

 private:
  FileFeedSource(MeetingFiles files, std::pair<std::filesystem::path, std::filesystem::path> inputs, double speed);

  MeetingFiles m_files;
  std::pair<std::filesystem::path, std::filesystem::path> m_inputs;
  double m_speed;
  std::map<MeetingTrack, std::unique_ptr<TrackWriter>> m_writers;
  std::map<MeetingTrack, std::vector<float>> m_samples;
  size_t m_position = 0;
  std::unique_ptr<RepeatingTimer> m_timer;
  std::unique_ptr<SerialQueue> m_queue;
};

}  // namespace dorvu::audio
