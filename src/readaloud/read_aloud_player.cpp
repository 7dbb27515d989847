/*
 * Queues sample buffers and hands them to a playback stream that asks for them. schedule() appends
 * under m_lock and kicks the stream; pull() copies the frames out on the server's thread and posts
 * levels and buffer counts to the main executor. close() lets pull() report the end once the queue
 * is empty, and the drain that follows runs the finished callback through fireFinished(). stop()
 * drops the queue and the stream instead. Where both locks are held, m_streamLock is taken first,
 * and that order has to stay.
 */
#include "readaloud/read_aloud_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/interface_text.h"
#include "platform/pulse/pulse_client.h"

namespace dorvu::readaloud {

namespace {
constexpr size_t kLevelWindow = 1024;
}

// The constructor is private, so std::make_shared could not reach it.
std::shared_ptr<ReadAloudPlayer> ReadAloudPlayer::make(int sampleRateHz, Services services) {
  return std::shared_ptr<ReadAloudPlayer>(new ReadAloudPlayer(sampleRateHz, std::move(services)));
}

ReadAloudPlayer::ReadAloudPlayer(int rate, Services services) : m_rate(rate), m_services(std::move(services)) {}

ReadAloudPlayer::~ReadAloudPlayer() {
  // Ended first, so that work already posted but not yet run finds the token gone and does
  // nothing.
  m_alive.end();
  std::unique_ptr<pulse::PlaybackStream> stream;
  {
    std::lock_guard guard(m_streamLock);
    stream = std::move(m_stream);
  }
}

std::vector<float> ReadAloudPlayer::samplesOfPcm16(std::string_view pcm, size_t silenceFrames) {
  const size_t n = pcm.size() / 2;
  std::vector<float> out(n + silenceFrames, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    // Through uint8_t, because a signed char would spread its sign bit into the high byte. The
    // bytes 00 80 give 0x8000, that is -32768, and so -1.0.
    const auto lo = static_cast<uint8_t>(pcm[2 * i]), hi = static_cast<uint8_t>(pcm[2 * i + 1]);
    const auto v = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
  }
  return out;
}

// Work is dropped when there is no executor. The token is checked when the work runs, not when it
// is posted, which is what lets the callers capture a bare `this`.
void ReadAloudPlayer::post(std::function<void()> work) {
  if (!m_services.main) return;
  std::weak_ptr<bool> alive = m_alive;
  m_services.main->post([alive, work = std::move(work)] {
    if (alive.lock()) work();
  });
}

Result<void> ReadAloudPlayer::start(std::function<void()> finished) {
  {
    std::lock_guard guard(m_lock);
    // A player stopped before it started reports success and opens nothing.
    if (m_stopped) return {};
    // Stored before the stream opens, since a drain may come as soon as it does.
    m_finished = std::move(finished);
  }
  if (!m_services.client)
    return fail(pulse::PulseError::NotConnected, i18n("The sound server is not reachable."), "no sound server client");
  pulse::PlaybackOptions options;
  options.sink = m_services.chooseSink ? m_services.chooseSink(*m_services.client) : m_services.sink;
  options.rateHz = m_rate;
  options.channels = 1;
  options.streamName = "Dorvu reading aloud";
  pulse::PlaybackCallbacks callbacks;
  // The stream lives inside the player and ends before it, so the raw pointer stays valid for
  // every pull.
  callbacks.pull = [this](float* out, size_t frames) {
    bool ended = false;
    const size_t n = pull(out, frames, ended);
    return pulse::PlaybackPull{n, ended};
  };
  callbacks.onDrained = [this] { fireFinished(); };
  callbacks.onFailed = [this] {
    post([this] {
      if (onFailed) onFailed();
    });
  };
  auto stream = m_services.client->openPlayback(options, std::move(callbacks));
  if (!stream) return fail(stream.error());
  std::lock_guard guard(m_streamLock);
  // Read with m_streamLock held: a stop() that sets the flag after this read has to wait for that
  // lock, and then finds the stream in m_stream and takes it. If the flag is already set, the
  // stream stays in the local and is destroyed on return, after the guard has let go of the lock.
  bool stopped;
  {
    std::lock_guard state(m_lock);
    stopped = m_stopped;
  }
  // A stop that came while the stream opened wins: the stream goes again at once.
  if (!stopped) m_stream = std::move(*stream);
  return {};
}

size_t ReadAloudPlayer::schedule(std::string_view pcm16le, double silenceSeconds) {
  // Negative silence counts as none; 0.25 seconds at 24000 Hz gives 6000 frames.
  const auto silence = static_cast<size_t>(std::max(0.0, silenceSeconds) * m_rate);
  if (pcm16le.size() / 2 + silence > UINT32_MAX) return 0;
  // The silence is already in the samples, so none is added a second time.
  return schedule(samplesOfPcm16(pcm16le, silence), 0);
}

size_t ReadAloudPlayer::schedule(std::vector<float> samples, double silenceSeconds) {
  const auto silence = static_cast<size_t>(std::max(0.0, silenceSeconds) * m_rate);
  samples.resize(samples.size() + silence, 0.0f);
  // Keeps empty buffers out of the queue, so each buffer reported as played stood for at least one
  // frame.
  if (samples.empty()) return 0;
  const size_t frames = samples.size();
  {
    std::lock_guard guard(m_lock);
    if (m_stopped) return 0;
    m_buffers.push_back({std::move(samples), 0});
    ++m_pending;
  }
  // Taken only after m_lock is released. Before start() there is no stream to kick, and the buffer
  // waits for the first pull.
  std::lock_guard streamGuard(m_streamLock);
  if (m_stream) m_stream->kick();
  return frames;
}

void ReadAloudPlayer::close() {
  // The stream's next pull sees the end and drains; its drain fires `finished`.
  {
    std::lock_guard guard(m_lock);
    m_closed = true;
  }
  std::lock_guard streamGuard(m_streamLock);
  if (m_stream) m_stream->kick();
}

int ReadAloudPlayer::pending() const {
  std::lock_guard guard(m_lock);
  return m_pending;
}

size_t ReadAloudPlayer::pull(float* out, size_t frames, bool& ended) {
  size_t written = 0;
  int handedOn = 0;
  float levels[16];
  size_t levelCount = 0;
  {
    std::lock_guard guard(m_lock);
    while (written < frames && !m_buffers.empty()) {
      Buffer& b = m_buffers.front();
      // With 1000 frames asked for and buffers of 600 and 700 queued, the first is used up and
      // removed, and the second stays with `read` at 400.
      const size_t n = std::min(frames - written, b.samples.size() - b.read);
      std::memcpy(out + written, b.samples.data() + b.read, n * sizeof(float));
      b.read += n;
      written += n;
      if (b.read == b.samples.size()) {
        m_buffers.pop_front();
        --m_pending;
        ++handedOn;
      }
    }
    // True in the same pull that empties the queue after close(). An empty queue before close() is
    // only a late source, and the stream goes on.
    ended = m_closed && m_buffers.empty();
    // The level of what is heard, the silence that pads a late source included.
    const size_t heard = ended ? written : frames;
    for (size_t i = 0; i < heard; ++i) {
      const float v = i < written ? out[i] : 0.0f;
      // The window carries over from one pull to the next, so its 1024 frames need not line up
      // with the sizes asked for.
      m_levelSquares += double(v) * v;
      if (++m_levelFrames == kLevelWindow) {
        // Root mean square times 6, held to 0...1: a value of 0.1 reports 0.6, and anything from
        // about 0.17 up reports 1. Windows past the sixteenth in one pull are measured but not
        // reported.
        if (levelCount < 16)
          levels[levelCount++] =
              static_cast<float>(std::clamp(std::sqrt(m_levelSquares / double(kLevelWindow)) * 6.0, 0.0, 1.0));
        m_levelSquares = 0;
        m_levelFrames = 0;
      }
    }
  }
  // Posted after m_lock is released, so the executor is not called with it held.
  for (size_t i = 0; i < levelCount; ++i) {
    const float level = levels[i];
    post([this, level] {
      if (onLevel) onLevel(level);
    });
  }
  for (int i = 0; i < handedOn; ++i)
    post([this] {
      if (onBufferPlayed) onBufferPlayed();
    });
  return written;
}

void ReadAloudPlayer::fireFinished() {
  std::function<void()> finished;
  {
    std::lock_guard guard(m_lock);
    finished = std::move(m_finished);
    // A moved-from std::function has no defined content; clearing it makes a second drain find
    // nothing to run.
    m_finished = nullptr;
  }
  // A stop between the drain and the main thread's turn still wins.
  if (finished)
    post([this, finished = std::move(finished)] {
      bool stopped;
      {
        std::lock_guard guard(m_lock);
        stopped = m_stopped;
      }
      if (!stopped) finished();
    });
}

void ReadAloudPlayer::stop() {
  std::unique_ptr<pulse::PlaybackStream> stream;
  {
    std::lock_guard guard(m_lock);
    // Set before the stream is taken, so a start() still opening its stream sees the flag or
    // leaves the stream where the next step finds it. Later schedule() calls give 0.
    m_stopped = true;
    m_finished = nullptr;
    m_buffers.clear();
    m_pending = 0;
  }
  {
    std::lock_guard guard(m_streamLock);
    stream = std::move(m_stream);
  }
  // Destroying the stream flushes what the server holds: the sound ends now.
  stream.reset();
}

void ReadAloudPlayer::pause() {
  std::lock_guard guard(m_streamLock);
  if (m_stream) m_stream->setPaused(true);
}

void ReadAloudPlayer::resume() {
  std::lock_guard guard(m_streamLock);
  if (m_stream) m_stream->setPaused(false);
}

}  // namespace dorvu::readaloud
