#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/pulse/pulse_client.h"

namespace dorvu::pulse {

// An in-memory sound server for tests: devices, defaults and sound users are set directly, and
// `push` delivers a block to every open capture of a source on the calling thread, the way the
// real client calls from its own thread.
class FakePulseClient final : public PulseClient {
 public:
  Result<std::vector<DeviceInfo>> sources() override;
  Result<std::vector<DeviceInfo>> sinks() override;
  Result<std::string> defaultSourceName() override;
  Result<std::string> defaultSinkName() override;
  Result<std::vector<SoundUser>> soundUsers() override;
  // The fake has no modules: loading one is refused, so routing falls back to the monitor.
  Result<std::vector<SinkInput>> sinkInputs() override;
  Result<std::vector<ModuleInfo>> modules() override;
  Result<uint32_t> loadModule(const std::string& name, const std::string& argument) override;
  Result<void> unloadModule(uint32_t index) override;
  Result<void> moveSinkInput(uint32_t index, const std::string& sink) override;
  Result<std::unique_ptr<CaptureStream>> openCapture(const std::string& source, CaptureCallbacks callbacks) override;
  uint64_t subscribe(std::function<void(const ServerEvent&)> handler) override;
  void unsubscribe(uint64_t id) override;
  // Playback opens to a known sink (or the default one) unless refused with failPlayback.
  Result<std::unique_ptr<PlaybackStream>> openPlayback(const PlaybackOptions& options,
                                                       PlaybackCallbacks callbacks) override;

  // Asks every open, unpaused playback for `frames` frames, as the server would, on the calling
  // thread; what they give is kept in `played`. A source that ends is drained at once. Returns
  // the frames given (padding not counted).
  size_t pullPlayback(size_t frames);
  std::vector<float> played() const;
  int playbackCount() const;
  bool playbackPaused() const;  // the newest open playback
  std::optional<PlaybackOptions> lastPlaybackOptions() const;
  void failPlayback(bool fail);

  // Adds a source (or a sink together with its monitor source "<name>.monitor").
  void addSource(const std::string& name, int rateHz = 16000, int channels = 1);
  void addSink(const std::string& name, int rateHz = 48000, int channels = 2);
  // Removes a source: its open captures fail and subscribers hear SourceRemoved.
  void removeSource(const std::string& name);
  void setDefaultSource(const std::string& name);  // subscribers hear DefaultsChanged
  void setDefaultSink(const std::string& name);
  void setSinkRate(const std::string& name, int rateHz);  // subscribers hear SinkChanged
  void setSoundUsers(std::vector<SoundUser> users);
  void setConnected(bool connected);  // false: every query fails with NotConnected
  // A server that is there and stopped: until resumeAnswering(), each query waits up to `bound`
  // (the real client's request bound) and then fails with NotAnswering; queries still waiting
  // when it resumes are answered.
  void stopAnswering(std::chrono::milliseconds bound);
  void resumeAnswering();
  // The threads that asked anything while the server did not answer.
  std::set<std::thread::id> askedWhileStopped() const;
  void failOpening(const std::string& source, bool fail);

  // Delivers interleaved frames to the open captures of `source`; returns how many got them.
  int push(const std::string& source, std::vector<float> interleaved, uint64_t hostTimeNs);
  int openCount(const std::string& source) const;
  // Called (outside the lock) whenever a capture of a source has been opened.
  void setOnOpen(std::function<void(const std::string&)> f);
  int subscriberCount() const;

 private:
  friend class FakeCaptureStream;
  friend class FakePlaybackStream;
  struct Playback {
    PlaybackOptions options;
    PlaybackCallbacks callbacks;
    bool paused = false;
    bool ended = false;
  };
  void closePlayback(uint64_t id);
  void pausePlayback(uint64_t id, bool paused);
  std::map<uint64_t, Playback> m_playbacks;
  std::vector<float> m_played;
  std::optional<PlaybackOptions> m_lastPlayback;
  bool m_failPlayback = false;
  struct Open {
    std::string source;
    CaptureCallbacks callbacks;
    int channels;
    double rate;
  };
  Result<std::unique_ptr<CaptureStream>> openLocked(const std::string& source, CaptureCallbacks callbacks);
  // Waits while the server does not answer; called before any query takes m_mutex.
  Result<void> awaitAnswer();
  void closeStream(uint64_t id);
  void broadcast(const ServerEvent& e);

  mutable std::recursive_mutex m_mutex;
  std::vector<DeviceInfo> m_sources;
  std::vector<DeviceInfo> m_sinks;
  std::string m_defaultSource;
  std::string m_defaultSink;
  std::vector<SoundUser> m_users;
  bool m_connected = true;
  std::set<std::string> m_failing;
  std::map<uint64_t, Open> m_open;
  std::map<uint64_t, std::function<void(const ServerEvent&)>> m_handlers;
  std::function<void(const std::string&)> m_onOpen;
  uint64_t m_nextId = 0;
  uint32_t m_nextIndex = 1;
  mutable std::mutex m_answerMutex;
  std::condition_variable m_answered;
  bool m_stopped = false;
  std::chrono::milliseconds m_answerBound{0};
  std::set<std::thread::id> m_askedWhileStopped;
};

}  // namespace dorvu::pulse
