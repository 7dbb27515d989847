#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/alive_token.h"
#include "platform/result.h"
#include "platform/serial_queue.h"

namespace dorvu::pulse {
class PulseClient;
class PlaybackStream;
}  // namespace dorvu::pulse

namespace dorvu::readaloud {

// What a reading speaks through; the reading controller pauses, resumes and stops it without
// knowing which voice is behind it. Each takes effect at once.
class ReadAloudOutput {
 public:
  virtual ~ReadAloudOutput() = default;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void stop() = 0;
};

// Plays mono buffers in order through a playback stream of the sound server, tagged as this
// program's own sound. Reports the level of what is played and, once closed, when the last
// buffer has been heard. Made for one reading or one sample. Buffers are scheduled, closed and
// stopped from the main thread; the stream pulls on the sound server's thread under the
// player's lock; everything that reaches the owner (level, buffer played, finished, failed) is
// posted to `main`.
class ReadAloudPlayer final : public ReadAloudOutput, public std::enable_shared_from_this<ReadAloudPlayer> {
 public:
  struct Services {
    std::shared_ptr<pulse::PulseClient> client;
    std::string sink;  // empty: the default output
    Executor* main = nullptr;
    // Picks the sink when the stream opens, off the main thread (it may ask the sound server);
    // unset: `sink`.
    std::function<std::string(pulse::PulseClient&)> chooseSink;
  };
  static std::shared_ptr<ReadAloudPlayer> make(int sampleRateHz, Services services);
  ~ReadAloudPlayer() override;

  int sampleRateHz() const { return m_rate; }
  // Opens the stream (blocking for a moment; not on the main thread). `finished` runs once on
  // `main` when everything scheduled has been heard after close(); never after stop().
  Result<void> start(std::function<void()> finished);
  // Raw PCM of the cloud voice: signed 16-bit little-endian mono (an odd last byte ignored),
  // followed by `silenceSeconds` of zeros. Answers the frames scheduled; 0 schedules nothing.
  size_t schedule(std::string_view pcm16le, double silenceSeconds);
  size_t schedule(std::vector<float> samples, double silenceSeconds);
  // Nothing more will be scheduled.
  void close();
  // Silences the player for good; no callback of it runs afterwards.
  void stop() override;
  void pause() override;
  void resume() override;
  // Buffers scheduled and not yet handed to the sound server.
  int pending() const;

  // Set before start: on `main`, with the level 0...1 of each 1024 frames played, and after
  // each buffer has been handed on.
  std::function<void(float)> onLevel;
  std::function<void()> onBufferPlayed;
  // On `main`, once, when the output went away under the stream.
  std::function<void()> onFailed;

  // The samples of raw PCM as schedule() reads them, with `silenceFrames` zeros after.
  static std::vector<float> samplesOfPcm16(std::string_view pcm16le, size_t silenceFrames);

 private:
  ReadAloudPlayer(int rate, Services services);
  struct Buffer {
    std::vector<float> samples;
    size_t read = 0;
  };
  // The stream's pull, on the sound server's thread.
  size_t pull(float* out, size_t frames, bool& ended);
  void post(std::function<void()> work);
  void fireFinished();

  const int m_rate;
  Services m_services;
  AliveToken m_alive;

  mutable std::mutex m_lock;  // guards everything below
  std::deque<Buffer> m_buffers;
  int m_pending = 0;
  bool m_closed = false;
  bool m_stopped = false;
  std::function<void()> m_finished;
  double m_levelSquares = 0;  // the level window being filled
  size_t m_levelFrames = 0;
  // Held apart from m_lock: the stream's calls wait for the server's thread, which may be in
  // pull() holding m_lock.
  std::mutex m_streamLock;
  std::unique_ptr<pulse::PlaybackStream> m_stream;
};

}  // namespace dorvu::readaloud
