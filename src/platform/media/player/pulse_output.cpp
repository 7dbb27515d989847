// The player's sound output: one playback stream of the session's PulseAudio server (PipeWire
// serves the same interface), fed from the player's thread under the threaded main loop's lock.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/media/media_player.h"
#include "platform/interface_text.h"
#include "platform/pulse/pulse_client.h"

namespace dorvu::media {

namespace {

// Plays interleaved float frames on one PulseAudio stream, with a main loop on a thread of its
// own. open() builds loop, context and stream in that order and waits until context and stream are
// ready; later calls take the loop's lock before they touch the stream. The callbacks write no
// sound: they signal the waits in open() or call the wake function, so that the player's thread
// can come back with more frames. Wake runs on the loop's thread with the lock held, so it must
// not call into this object. m_written and m_floor bound the count of frames heard.
class PulseOutput final : public AudioOutput {
 public:
  PulseOutput(std::string applicationName, std::string server)
      : m_applicationName(std::move(applicationName)), m_server(std::move(server)) {}

  ~PulseOutput() override { close(); }

  Result<void> open(int rateHz, int channels, std::function<void()> wake) override {
    // Stored before the loop's thread exists, since the callbacks read it from that thread without
    // further care.
    m_wake = std::move(wake);
    m_rate = rateHz;
    m_channels = channels;
    m_loop = pa_threaded_mainloop_new();
    // A failed return leaves what was built so far in the members; close() copes with any of these
    // half-built states.
    if (!m_loop) return noOutput("no main loop");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, m_applicationName.c_str());
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), m_applicationName.c_str(), props);
    pa_proplist_free(props);
    if (!m_context) return noOutput("no context");
    pa_context_set_state_callback(m_context, &PulseOutput::onContextState, this);
    // The loop's thread is not running yet, so no lock is needed here. An empty server name
    // becomes null, which lets the library choose its default server.
    if (pa_context_connect(m_context, m_server.empty() ? nullptr : m_server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0)
      return noOutput(pa_strerror(pa_context_errno(m_context)));
    if (pa_threaded_mainloop_start(m_loop) < 0) return noOutput("the main loop did not start");
    // From here on close() has to take the lock and stop the thread; before this, it just frees
    // the loop.
    m_started = true;

    pa_threaded_mainloop_lock(m_loop);
    while (true) {
      // The state is read under the lock before each wait, so a change that came before the lock
      // was taken is not missed, and a wake-up for another reason merely loops again.
      const pa_context_state_t s = pa_context_get_state(m_context);
      if (s == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(s)) {
        const std::string why = pa_strerror(pa_context_errno(m_context));
        pa_threaded_mainloop_unlock(m_loop);
        return noOutput(why);
      }
      // Gives up the lock while it sleeps, which lets the loop's thread run the state callback
      // that signals it.
      pa_threaded_mainloop_wait(m_loop);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(rateHz), uint8_t(channels)};
    pa_proplist* streamProps = pa_proplist_new();
    pa_proplist_sets(streamProps, PA_PROP_MEDIA_ROLE, "music");
    // Kept out of a meeting's recording of the computer's sound, like the program's other sounds.
    pa_proplist_sets(streamProps, pulse::kOwnSoundProperty, pulse::kOwnSoundValue);
    m_stream = pa_stream_new_with_proplist(m_context, "Transcript", &spec, nullptr, streamProps);
    pa_proplist_free(streamProps);
    if (!m_stream) {
      const std::string why = pa_strerror(pa_context_errno(m_context));
      pa_threaded_mainloop_unlock(m_loop);
      return noOutput(why);
    }
    pa_stream_set_state_callback(m_stream, &PulseOutput::onStreamState, this);
    pa_stream_set_write_callback(m_stream, &PulseOutput::onWritable, this);
    m_frameBytes = pa_frame_size(&spec);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    // At 48000 Hz stereo, 120 ms is 5760 frames of 8 bytes, so 46080 bytes; the 20 ms of prebuf
    // are 7680.
    attr.tlength = uint32_t(pa_usec_to_bytes(kTargetUsec, &spec));
    // Playback starts as soon as a little is there: a seek is heard at once.
    attr.prebuf = uint32_t(pa_usec_to_bytes(kStartUsec, &spec));
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    // The timing flags keep the stream's clock moving between server updates, which heardLocked()
    // depends on. The stream starts corked, so nothing is heard until setCorked(false).
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      const std::string why = pa_strerror(pa_context_errno(m_context));
      pa_threaded_mainloop_unlock(m_loop);
      return noOutput(why);
    }
    while (true) {
      const pa_stream_state_t s = pa_stream_get_state(m_stream);
      if (s == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(s)) {
        const std::string why = pa_strerror(pa_context_errno(m_context));
        pa_threaded_mainloop_unlock(m_loop);
        return noOutput(why);
      }
      pa_threaded_mainloop_wait(m_loop);
    }
    pa_threaded_mainloop_unlock(m_loop);
    return {};
  }

  size_t writableFrames() override {
    Lock lock(m_loop);
    if (!good()) return 0;
    const size_t bytes = pa_stream_writable_size(m_stream);
    // The library reports an error as the largest size_t, which would otherwise read as an
    // enormous amount of room.
    return bytes == size_t(-1) ? 0 : bytes / m_frameBytes;
  }

  void write(const float* interleaved, size_t frames) override {
    Lock lock(m_loop);
    if (!good() || frames == 0) return;
    // With no free callback the library copies the samples, so the caller may reuse its buffer at
    // once.
    pa_stream_write(m_stream, interleaved, frames * m_frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
    m_written += int64_t(frames);
  }

  void flush() override {
    Lock lock(m_loop);
    if (!good()) return;
    // Must be read before the totals change. With 48000 frames written and 43200 heard, both
    // totals become 43200: pending() turns false and the count of heard frames does not jump.
    const int64_t heard = heardLocked();
    // Dropping the reference does not cancel the operation; it just means that nobody waits for
    // its result.
    if (pa_operation* op = pa_stream_flush(m_stream, nullptr, nullptr)) pa_operation_unref(op);
    m_written = heard;
    m_floor = heard;
  }

  void setCorked(bool corked) override {
    Lock lock(m_loop);
    if (!good()) return;
    if (pa_operation* op = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
  }

  void trigger() override {
    Lock lock(m_loop);
    if (!good()) return;
    // Starts playback even when less than prebuf is queued, as with a last piece shorter than 20
    // ms.
    if (pa_operation* op = pa_stream_trigger(m_stream, nullptr, nullptr)) pa_operation_unref(op);
  }

  int64_t framesHeard() override {
    Lock lock(m_loop);
    // Asks just for a stream, not for good(): once the connection is lost the clock query fails
    // and the last known count is still returned.
    if (!m_stream) return 0;
    return heardLocked();
  }

  bool pending() override {
    Lock lock(m_loop);
    if (!good()) return false;
    return heardLocked() < m_written;
  }

  bool alive() override {
    Lock lock(m_loop);
    return good();
  }

 private:
  static constexpr pa_usec_t kTargetUsec = 120000;
  static constexpr pa_usec_t kStartUsec = 20000;

  // Holds the loop's lock for a scope. A null loop is accepted, so calls before open() reach their
  // own checks instead of locking nothing.
  struct Lock {
    explicit Lock(pa_threaded_mainloop* l) : loop(l) {
      if (loop) pa_threaded_mainloop_lock(loop);
    }
    ~Lock() {
      if (loop) pa_threaded_mainloop_unlock(loop);
    }
    pa_threaded_mainloop* loop;
  };

  // Call with the lock held. The null checks come first because the state queries need real
  // objects.
  bool good() const {
    return m_context && m_stream && pa_context_get_state(m_context) == PA_CONTEXT_READY &&
           pa_stream_get_state(m_stream) == PA_STREAM_READY;
  }

  // The stream's clock: frames played from the read index, never below what was heard before a
  // flush and never above what was written.
  int64_t heardLocked() {
    pa_usec_t usec = 0;
    // Fails while no timing information has arrived or the stream is gone; the last count then
    // stands.
    if (pa_stream_get_time(m_stream, &usec) < 0) return m_floor;
    const int64_t frames = int64_t(double(usec) * m_rate / 1e6);
    // The inner bound stops the clock at what was written, the outer one keeps it from running
    // back. With floor and written both 43200 after a flush, a clock at 45000 still gives 43200.
    m_floor = std::max(m_floor, std::min(frames, m_written));
    return m_floor;
  }

  Result<void> noOutput(const std::string& why) {
    return fail(PlayerError::NoOutput, i18n("The sound can't be played: the sound server does not answer."), why);
  }

  // Callbacks are removed before disconnecting, so the state changes this causes no longer reach
  // wake. The stream goes before the context it belongs to.
  void close() {
    if (m_loop && m_started) pa_threaded_mainloop_lock(m_loop);
    if (m_stream) {
      pa_stream_set_write_callback(m_stream, nullptr, nullptr);
      pa_stream_set_state_callback(m_stream, nullptr, nullptr);
      pa_stream_disconnect(m_stream);
      pa_stream_unref(m_stream);
      m_stream = nullptr;
    }
    if (m_context) {
      pa_context_set_state_callback(m_context, nullptr, nullptr);
      pa_context_disconnect(m_context);
      pa_context_unref(m_context);
      m_context = nullptr;
    }
    if (m_loop && m_started) {
      // Stopping joins the loop's thread, which needs the lock to finish, so the lock has to be
      // released first.
      pa_threaded_mainloop_unlock(m_loop);
      pa_threaded_mainloop_stop(m_loop);
    }
    if (m_loop) pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
  }

  static void onContextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->m_loop, 0);
  }
  // Also wakes the player, so that it can notice through alive() that the stream was lost.
  static void onStreamState(pa_stream*, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    pa_threaded_mainloop_signal(out->m_loop, 0);
    if (out->m_wake) out->m_wake();
  }
  static void onWritable(pa_stream*, size_t, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    if (out->m_wake) out->m_wake();
  }

  std::string m_applicationName;
  std::string m_server;
  std::function<void()> m_wake;
  pa_threaded_mainloop* m_loop = nullptr;
  pa_context* m_context = nullptr;
  pa_stream* m_stream = nullptr;
  bool m_started = false;
  int m_rate = 0;
  int m_channels = 0;
  size_t m_frameBytes = 4;
  int64_t m_written = 0;
  // The highest count of heard frames reported so far, in frames like m_written.
  int64_t m_floor = 0;
};

}  // namespace

std::unique_ptr<AudioOutput> makePulseOutput(std::string applicationName, std::string server) {
  return std::make_unique<PulseOutput>(std::move(applicationName), std::move(server));
}

}  // namespace dorvu::media
