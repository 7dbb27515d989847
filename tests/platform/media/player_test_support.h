#pragma once
// Fixtures of the player's tests: generated WAV tracks, an executor the test thread waits on,
// and an output that keeps what it is given and hears as much as the test says.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/media_player.h"
#include "platform/serial_queue.h"

namespace dorvu::media::test {

// A 16-bit PCM WAV file of interleaved samples in [-1, 1].
inline void writeWav(const std::filesystem::path& path, const std::vector<float>& samples, int rate, int channels) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = uint32_t(samples.size() * 2);
  f.write("RIFF", 4);
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(uint16_t(channels));
  u32(uint32_t(rate));
  u32(uint32_t(rate * channels * 2));
  u16(uint16_t(channels * 2));
  u16(16);
  f.write("data", 4);
  u32(bytes);
  for (float s : samples) {
    const auto v = int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    u16(uint16_t(v));
  }
}

// The value a 16-bit sample decodes to.
inline float asDecoded(float s) {
  return float(int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))) / 32768.0f;
}

inline std::vector<float> tone(double frequency, double seconds, double amplitude, int rate = 16000) {
  std::vector<float> out(size_t(seconds * rate));
  for (size_t i = 0; i < out.size(); ++i) out[i] = float(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate));
  return out;
}

// Work posted by the player runs when the test thread waits for it.
class WaitingExecutor final : public Executor {
 public:
  void post(std::function<void()> work) override {
    {
      std::lock_guard lock(m_mutex);
      m_work.push_back(std::move(work));
    }
    m_cv.notify_all();
  }
  bool isCurrent() const override { return std::this_thread::get_id() == m_owner; }

  // Runs posted work until `done` holds; false when it did not within the limit.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> work;
      {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_until(lock, deadline, [&] { return !m_work.empty(); })) return done();
        work = std::move(m_work.front());
        m_work.pop_front();
      }
      work();
    }
    return true;
  }

 private:
  std::thread::id m_owner = std::this_thread::get_id();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_work;
};

// An output of a fixed room. It hears everything at once (`instant`), or only as much as the
// test lets it.
class CapturingOutput final : public AudioOutput {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<float> written;
    int64_t heard = 0;
    int64_t flushedAt = 0;  // frames written before the last flush that were dropped
    bool instant = true;
    bool corked = true;
    int rate = 0, channels = 0;
    int flushes = 0;
    std::function<void()> wake;
    size_t room = 4096;

    int64_t writtenFrames() const { return int64_t(written.size()) / std::max(1, channels); }
    // Lets `frames` more be heard, as a device would while playing.
    void hear(int64_t frames) {
      std::function<void()> w;
      {
        std::lock_guard lock(mutex);
        heard = std::min(heard + frames, writtenFrames());
        w = wake;
      }
      if (w) w();
    }
  };

  explicit CapturingOutput(std::shared_ptr<Shared> shared) : m_s(std::move(shared)) {}

  Result<void> open(int rateHz, int channels, std::function<void()> wake) override {
    std::lock_guard lock(m_s->mutex);
    m_s->rate = rateHz;
    m_s->channels = channels;
    m_s->wake = std::move(wake);
    return {};
  }
  size_t writableFrames() override {
    std::lock_guard lock(m_s->mutex);
    const int64_t queued = m_s->writtenFrames() - m_s->heard;
    return queued >= int64_t(m_s->room) ? 0 : size_t(int64_t(m_s->room) - queued);
  }
  void write(const float* interleaved, size_t frames) override {
    std::lock_guard lock(m_s->mutex);
    m_s->written.insert(m_s->written.end(), interleaved, interleaved + frames * size_t(m_s->channels));
    if (m_s->instant) m_s->heard = m_s->writtenFrames();
  }
  void flush() override {
    std::lock_guard lock(m_s->mutex);
    // Dropped frames are taken out of what was written, so `written` holds what is heard.
    m_s->written.resize(size_t(m_s->heard) * size_t(m_s->channels));
    ++m_s->flushes;
  }
  void setCorked(bool corked) override {
    std::lock_guard lock(m_s->mutex);
    m_s->corked = corked;
  }
  void trigger() override {}
  int64_t framesHeard() override {
    std::lock_guard lock(m_s->mutex);
    return m_s->heard;
  }
  bool pending() override {
    std::lock_guard lock(m_s->mutex);
    return m_s->heard < m_s->writtenFrames();
  }
  bool alive() override { return true; }

 private:
  std::shared_ptr<Shared> m_s;
};

}  // namespace dorvu::media::test
