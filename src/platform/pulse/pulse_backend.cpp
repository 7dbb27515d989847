/*
 * Talks to a PulseAudio server through its threaded mainloop and turns the asynchronous interface
 * into blocking calls with a time bound. connectPulse() builds a RealPulseClient, whose queries go
 * through run(): it starts an operation under the loop's lock and waits until the callback has
 * answered, the connection is lost or the bound has passed. Capture and playback streams use the
 * client's loop and context and hold the client alive. Their callbacks run on the loop's thread
 * with its lock held, so calls that take that lock or wait for the server belong on other threads.
 */
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/pulse/pulse_client.h"

#include "platform/interface_text.h"

namespace dorvu::pulse {

namespace {

// Setting the wall clock does not move this one, so deadlines and block times keep their order. 2
// s and 5 ns read as 2,000,000,005.
uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

// Stopping joins the loop's thread, so this must run on another thread and without the loop's
// lock. ~RealPulseClient releases the lock before m_loop is destroyed.
struct MainloopDeleter {
  void operator()(pa_threaded_mainloop* m) const {
    pa_threaded_mainloop_stop(m);
    pa_threaded_mainloop_free(m);
  }
};

DeviceInfo deviceFromSource(const pa_source_info* i) {
  DeviceInfo d;
  d.name = i->name ? i->name : "";
  d.description = i->description ? i->description : "";
  d.index = i->index;
  d.channels = i->sample_spec.channels;
  d.rateHz = int(i->sample_spec.rate);
  // Stays empty for a source that is no sink's monitor, which is how an input is told from an
  // output's monitor.
  if (i->monitor_of_sink != PA_INVALID_INDEX && i->monitor_of_sink_name) d.monitorOf = i->monitor_of_sink_name;
  return d;
}

DeviceInfo deviceFromSink(const pa_sink_info* i) {
  DeviceInfo d;
  d.name = i->name ? i->name : "";
  d.description = i->description ? i->description : "";
  d.index = i->index;
  d.channels = i->sample_spec.channels;
  d.rateHz = int(i->sample_spec.rate);
  return d;
}

int pidOf(pa_proplist* p) {
  const char* v = p ? pa_proplist_gets(p, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!v) return 0;
  char* end = nullptr;
  long pid = std::strtol(v, &end, 10);
  // The whole text must be a positive number below 2^30, and 0 stands for an unknown process.
  // "1234" gives 1234, while "12x", "-5" and an empty text give 0.
  return (end && *end == '\0' && pid > 0 && pid < (1L << 30)) ? int(pid) : 0;
}

std::string prop(pa_proplist* p, const char* key) {
  const char* v = p ? pa_proplist_gets(p, key) : nullptr;
  return v ? v : "";
}

class RealPulseClient;

// A stream given up on while the server had not made it yet (it was not answering): the context
// keeps it, and it is ended as soon as the server makes it.
void endOnceMade(pa_stream* s) {
  // A stream that has already failed or ended needs no disconnect.
  if (pa_stream_get_state(s) != PA_STREAM_CREATING) return;
  // The callback gets no user data, because the object that owned the stream is being destroyed
  // when this is called.
  pa_stream_set_state_callback(
      s,
      [](pa_stream* stream, void*) {
        if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
      },
      nullptr);
}

// Where a stream's connection stands, for its connect that waits and for the owner that hears of
// a failure: one after the stream was ready is told once, one before it is the connect's to report.
struct StreamState {
  bool ready = false;
  bool failed = false;
  bool reportedFailure = false;

  // Follows the server's news of `s` and wakes whoever waits on the loop.
  void follow(pa_stream* s, pa_threaded_mainloop* loop, const std::function<void()>& onFailed) {
    switch (pa_stream_get_state(s)) {
      case PA_STREAM_READY: ready = true; break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        failed = true;
        // `ready` stays true after a loss, which tells a broken stream from one that never opened.
        // READY then FAILED calls onFailed once, a TERMINATED after that does not repeat it, and
        // FAILED alone leaves the report to connect().
        if (ready && !reportedFailure && onFailed) {
          reportedFailure = true;
          onFailed();
        }
        break;
      default: break;
    }
    pa_threaded_mainloop_signal(loop, 0);
  }
};

// Gives each block the time of its first frame. Jitter of a few milliseconds would look like
// holes to the track writers, so a block that continues the previous one within 30 ms is stamped
// as its exact continuation.
class StreamClock {
 public:
  // `rate` must be above zero. With blocks of 480 frames at 48000 Hz, 10 ms each, a block stamped
  // 1000 ms sets the next at 1010 ms. One measured at 1013 ms is then stamped 1010 ms. One
  // measured at 1045 ms is 35 ms off, so it keeps its own time and the count goes on from there.
  uint64_t stamp(uint64_t measuredNs, size_t frames, double rate) {
    uint64_t chosen = measuredNs;
    // Both times are made signed first, so a block measured early gives a small negative
    // difference and not a huge unsigned one. At exactly 30 ms the measured time is taken.
    if (m_hasLast && std::llabs(int64_t(measuredNs) - int64_t(m_nextNs)) < 30'000'000) chosen = m_nextNs;
    m_hasLast = true;
    m_nextNs = chosen + uint64_t(double(frames) / rate * 1e9);
    return chosen;
  }

 private:
  bool m_hasLast = false;
  uint64_t m_nextNs = 0;
};

class RealCaptureStream final : public CaptureStream {
 public:
  RealCaptureStream(std::shared_ptr<RealPulseClient> owner, std::string source, double rate, int channels,
                    CaptureCallbacks callbacks)
      : m_owner(std::move(owner)),
        m_source(std::move(source)),
        m_rate(rate),
        m_channels(channels),
        m_callbacks(std::move(callbacks)) {}
  ~RealCaptureStream() override;

  const std::string& sourceName() const override { return m_source; }
  double rateHz() const override { return m_rate; }
  int channels() const override { return m_channels; }

  Result<void> connect(pa_context* context);

 private:
  static void onRead(pa_stream* s, size_t, void* self);
  static void onState(pa_stream* s, void* self);

  // Keeps the loop and the context alive for as long as the stream needs them.
  std::shared_ptr<RealPulseClient> m_owner;
  std::string m_source;
  double m_rate;
  int m_channels;
  CaptureCallbacks m_callbacks;
  pa_stream* m_stream = nullptr;
  // Used in onRead alone, on the loop's thread, so it needs no lock of its own.
  StreamClock m_clock;
  StreamState m_state;
};

class RealPulseClient final : public PulseClient, public std::enable_shared_from_this<RealPulseClient> {
 public:
  // Streams hold a shared pointer to the client, so none is left when this runs. The callbacks are
  // cleared before the disconnect because they carry a bare `this` and the disconnect itself
  // changes the context's state.
  ~RealPulseClient() override {
    if (m_loop) {
      pa_threaded_mainloop_lock(m_loop.get());
      if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
      }
      pa_threaded_mainloop_unlock(m_loop.get());
    }
  }

  // Called once, before any other method. An early return leaves what was made so far to the
  // destructor, which copes with a missing loop or context.
  Result<void> connect(const PulseConnectOptions& options) {
    // At least 1 ms, converted to the library's microseconds.
    m_requestTimeoutUs = pa_usec_t(std::max(1, options.requestTimeoutMs)) * 1000;
    m_loop.reset(pa_threaded_mainloop_new());
    if (!m_loop)
      return fail(PulseError::NotConnected, i18n("The sound server is not reachable."),
                  "pa_threaded_mainloop_new failed");
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop.get()), options.applicationName.c_str());
    if (!m_context)
      return fail(PulseError::NotConnected, i18n("The sound server is not reachable."), "pa_context_new failed");
    // Set before the loop's thread starts, so no lock is needed yet.
    pa_context_set_state_callback(m_context, &RealPulseClient::onContextState, this);
    pa_context_set_subscribe_callback(m_context, &RealPulseClient::onSubscribe, this);
    if (pa_threaded_mainloop_start(m_loop.get()) < 0)
      return fail(PulseError::NotConnected, i18n("The sound server is not reachable."),
                  "pa_threaded_mainloop_start failed");
    Lock lock(m_loop.get());
    // An empty server name leaves the choice to the library, and NOAUTOSPAWN keeps the library
    // from starting a server that is not running.
    if (pa_context_connect(m_context, options.server.empty() ? nullptr : options.server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0)
      return fail(PulseError::NotConnected, i18n("The sound server is not reachable."),
                  std::string("pa_context_connect: ") + pa_strerror(pa_context_errno(m_context)));
    uint64_t end = monotonicNs() + uint64_t(options.connectTimeoutMs) * 1'000'000ull;
    for (;;) {
      pa_context_state_t st = pa_context_get_state(m_context);
      if (st == PA_CONTEXT_READY) break;
      // A failed or terminated context does not become ready any more, so there is no point in
      // waiting for the deadline.
      if (!PA_CONTEXT_IS_GOOD(st))
        return fail(PulseError::NotConnected, i18n("The sound server is not reachable."),
                    std::string("connect: ") + pa_strerror(pa_context_errno(m_context)));
      // The socket took the connection but the server never got through the greeting: it is
      // there and stopped.
      if (monotonicNs() > end)
        return fail(PulseError::NotAnswering, i18n(kNotAnsweringMessage),
                    "connect: no answer within " + std::to_string(options.connectTimeoutMs) + " ms");
      // The state callback signals every change; a timed wait keeps the deadline honest.
      pa_threaded_mainloop_unlock(m_loop.get());
      // The lock is free during the pause, or the loop's thread could not get on with the
      // connection. It is taken again afterwards so that the guard's unlock has its match.
      timespec pause{0, 10'000'000};
      nanosleep(&pause, nullptr);
      pa_threaded_mainloop_lock(m_loop.get());
    }
    pa_operation* op =
        pa_context_subscribe(m_context,
                             pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                    PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK_INPUT),
                             nullptr, nullptr);
    // The answer is not awaited. Dropping the reference does not cancel the operation, and the
    // events arrive later in onSubscribe.
    if (op) pa_operation_unref(op);
    return {};
  }

  Result<std::vector<DeviceInfo>> sources() override {
    std::vector<DeviceInfo> out;
    // The callback runs with `eol` 0 for each source, then once more with a positive value at the
    // end of the list or a negative one on an error. It writes into `out` on this stack, which
    // holds because run() finishes or cancels the operation before it returns. The other list
    // queries work the same way.
    auto r = run([&](pa_context* c, Waiter* w) {
      return pa_context_get_source_info_list(
          c,
          [](pa_context*, const pa_source_info* i, int eol, void* ud) {
            auto p = Waiter::from<std::vector<DeviceInfo>>(ud);
            auto* pair = &p;
            if (eol) return pair->first->done(eol < 0);
            pair->second->push_back(deviceFromSource(i));
          },
          w->with(&out));
    });
    if (!r) return fail(r.error());
    return out;
  }

  Result<std::vector<DeviceInfo>> sinks() override {
    std::vector<DeviceInfo> out;
    auto r = run([&](pa_context* c, Waiter* w) {
      return pa_context_get_sink_info_list(
          c,
          [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
            auto p = Waiter::from<std::vector<DeviceInfo>>(ud);
            auto* pair = &p;
            if (eol) return pair->first->done(eol < 0);
            pair->second->push_back(deviceFromSink(i));
          },
          w->with(&out));
    });
    if (!r) return fail(r.error());
    return out;
  }

  Result<double> sinkVolume(const std::string& sink) override {
    // Filled with the average over the channels as a share of PA_VOLUME_NORM: one channel at half
    // and one at full give 0.75. A sink amplified beyond the norm gives more than 1. It stays
    // empty if the answer ends without a sink.
    std::optional<double> out;
    auto r = run([&](pa_context* c, Waiter* w) {
      return pa_context_get_sink_info_by_name(
          c, sink.c_str(),
          [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
            auto p = Waiter::from<std::optional<double>>(ud);
            if (eol) return p.first->done(eol < 0);
            *p.second = double(pa_cvolume_avg(&i->volume)) / PA_VOLUME_NORM;
          },
          w->with(&out));
    });
    if (!r) return fail(r.error());
    if (!out) return fail(PulseError::NoSuchDevice, i18n("The output is not there."), sink);
    return *out;
  }

  Result<void> setSinkVolume(const std::string& sink, double volume) override {
    pa_cvolume v;
    // Limited to 0..1 and rounded to the nearest step. With PA_VOLUME_NORM at 65536, 0.3 becomes
    // 19661 and 1.7 becomes 65536.
    const auto raw = pa_volume_t(std::clamp(volume, 0.0, 1.0) * PA_VOLUME_NORM + 0.5);
    // Every channel of the sink gets the same volume; the sink's channel count is asked first.
    int channels = 0;
    auto info = run([&](pa_context* c, Waiter* w) {
      return pa_context_get_sink_info_by_name(
          c, sink.c_str(),
          [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
            auto p = Waiter::from<int>(ud);
            if (eol) return p.first->done(eol < 0);
            *p.second = i->channel_map.channels;
          },
          w->with(&channels));
    });
    if (!info) return fail(info.error());
    // pa_cvolume_set needs a valid channel count, so a zero must not reach it.
    if (channels <= 0) return fail(PulseError::NoSuchDevice, i18n("The output is not there."), sink);
    pa_cvolume_set(&v, unsigned(channels), raw);
    return run([&](pa_context* c, Waiter* w) {
      return pa_context_set_sink_volume_by_name(c, sink.c_str(), &v, &Waiter::onSuccess, w);
    });
  }

  Result<std::string> defaultSourceName() override { return serverDefault(true); }
  Result<std::string> defaultSinkName() override { return serverDefault(false); }

  Result<std::vector<SoundUser>> soundUsers() override {
    // Playback streams are listed first and recording streams after them, so a program that does
    // both appears twice. If the second query fails, the entries of the first are dropped with it.
    std::vector<SoundUser> out;
    auto a = run([&](pa_context* c, Waiter* w) {
      return pa_context_get_sink_input_info_list(
          c,
          [](pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
            auto p = Waiter::from<std::vector<SoundUser>>(ud);
            auto* pair = &p;
            if (eol) return pair->first->done(eol < 0);
            // A corked stream is paused. It is still listed, but with the flag for active sound
            // false.
            pair->second->push_back(SoundUser{pidOf(i->proplist), prop(i->proplist, PA_PROP_APPLICATION_NAME),
                                              prop(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY), !i->corked, false,
                                              prop(i->proplist, kOwnSoundProperty) == kOwnSoundValue,
                                              i->client == PA_INVALID_INDEX});
          },
          w->with(&out));
    });
    if (!a) return fail(a.error());
    auto b = run([&](pa_context* c, Waiter* w) {
      return pa_context_get_source_output_info_list(
          c,
          [](pa_context*, const pa_source_output_info* i, int eol, void* ud) {
            auto p = Waiter::from<std::vector<SoundUser>>(ud);
            auto* pair = &p;
            if (eol) return pair->first->done(eol < 0);
            pair->second->push_back(SoundUser{pidOf(i->proplist), prop(i->proplist, PA_PROP_APPLICATION_NAME),
                                              prop(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY), false,
                                              !i->corked});
          },
          w->with(&out));
    });
    if (!b) return fail(b.error());
    return out;
  }

  Result<std::vector<SinkInput>> sinkInputs() override {
    std::vector<SinkInput> out;
    auto r = run([&](pa_context* c, Waiter* w) {
      return pa_context_get_sink_input_info_list(
          c,
          [](pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
            auto p = Waiter::from<std::vector<SinkInput>>(ud);
            if (eol) return p.first->done(eol < 0);
            // Streams of clients are owned by the protocol module too; only a stream without a
            // client is a module's own (a loopback).
            uint32_t module = i->client == PA_INVALID_INDEX ? i->owner_module : PA_INVALID_INDEX;
            p.second->push_back(SinkInput{i->index, i->sink, module, pidOf(i->proplist),
                                          prop(i->proplist, PA_PROP_APPLICATION_NAME),
                                          prop(i->proplist, kOwnSoundProperty) == kOwnSoundValue});
          },
          w->with(&out));
    });
    if (!r) return fail(r.error());
    return out;
  }

  Result<std::vector<ModuleInfo>> modules() override {
    std::vector<ModuleInfo> out;
    auto r = run([&](pa_context* c, Waiter* w) {
      return pa_context_get_module_info_list(
          c,
          [](pa_context*, const pa_module_info* i, int eol, void* ud) {
            auto p = Waiter::from<std::vector<ModuleInfo>>(ud);
            if (eol) return p.first->done(eol < 0);
            p.second->push_back(ModuleInfo{i->index, i->name ? i->name : "", i->argument ? i->argument : ""});
          },
          w->with(&out));
    });
    if (!r) return fail(r.error());
    return out;
  }

  Result<uint32_t> loadModule(const std::string& name, const std::string& argument) override {
    // The server answers a failed load with this same value, and the callback turns it into an
    // error. An index that is returned therefore belongs to a loaded module and can go to
    // unloadModule().
    uint32_t index = PA_INVALID_INDEX;
    auto r = run([&](pa_context* c, Waiter* w) {
      return pa_context_load_module(
          c, name.c_str(), argument.c_str(),
          [](pa_context*, uint32_t idx, void* ud) {
            auto p = Waiter::from<uint32_t>(ud);
            *p.second = idx;
            p.first->done(idx == PA_INVALID_INDEX);
          },
          w->with(&index));
    });
    if (!r) return fail(r.error());
    return index;
  }

  Result<void> unloadModule(uint32_t index) override {
    return run([&](pa_context* c, Waiter* w) { return pa_context_unload_module(c, index, &Waiter::onSuccess, w); });
  }

  Result<void> moveSinkInput(uint32_t index, const std::string& sink) override {
    return run([&](pa_context* c, Waiter* w) {
      return pa_context_move_sink_input_by_name(c, index, sink.c_str(), &Waiter::onSuccess, w);
    });
  }

  Result<std::unique_ptr<PlaybackStream>> openPlayback(const PlaybackOptions& options,
                                                       PlaybackCallbacks callbacks) override;

  Result<std::unique_ptr<CaptureStream>> openCapture(const std::string& source, CaptureCallbacks callbacks) override {
    // The list is asked first because the stream is opened with the source's own rate and channel
    // count. Channels stop at 8, so a source with 12 is captured with 8.
    auto all = sources();
    if (!all) return fail(all.error());
    auto it = std::find_if(all->begin(), all->end(), [&](const DeviceInfo& d) { return d.name == source; });
    if (it == all->end() || it->rateHz <= 0 || it->channels <= 0)
      return fail(PulseError::NoSuchDevice, i18n("The input device is not available."), "no source named " + source);
    // shared_from_this() needs the client to be held by a shared pointer already, which
    // connectPulse() sees to.
    auto stream = std::make_unique<RealCaptureStream>(shared_from_this(), source, it->rateHz, std::min(it->channels, 8),
                                                      std::move(callbacks));
    auto r = stream->connect(m_context);
    // The stream is destroyed on this return. By then connect() has released the loop's lock,
    // which the destructor takes again.
    if (!r) return fail(r.error());
    return std::unique_ptr<CaptureStream>(std::move(stream));
  }

  uint64_t subscribe(std::function<void(const ServerEvent&)> handler) override {
    // The handlers have a mutex of their own, so subscribing does not wait for the loop's lock.
    std::lock_guard lock(m_handlersMutex);
    uint64_t id = ++m_nextId;
    m_handlers[id] = std::move(handler);
    return id;
  }

  void unsubscribe(uint64_t id) override {
    // Events are delivered with this mutex held, so once this returns the handler is not called
    // again. For the same reason a handler must not subscribe or unsubscribe from within its own
    // call.
    std::lock_guard lock(m_handlersMutex);
    m_handlers.erase(id);
  }

  pa_threaded_mainloop* loop() const { return m_loop.get(); }

  // Waits on the loop, its lock held, until `settled()` or the request bound; false when the bound
  // came first. A time event wakes the wait at the bound, since a stopped server signals nothing.
  template <class Settled>
  bool waitBounded(Settled&& settled) {
    if (settled()) return true;
    const pa_usec_t bound = requestBound();
    // Taken before the timer is set, so the timer is not due ahead of it. A wake before `end`
    // would send the loop back to waiting with the one timer already spent.
    const uint64_t end = monotonicNs() + bound * 1000;
    pa_time_event* timer =
        pa_context_rttime_new(m_context, pa_rtclock_now() + bound, &RealPulseClient::wake, m_loop.get());
    // A signal wakes whoever waits on the loop, whatever it was meant for, so the condition is
    // checked after each wake. The wait releases the lock meanwhile, which is what lets the
    // callbacks change the state.
    while (!settled() && monotonicNs() < end) {
      if (timer) {
        pa_threaded_mainloop_wait(m_loop.get());
      } else {
        // Without a timer nothing would end the wait at the bound, so it looks again every 10 ms,
        // with the lock released in between.
        pa_threaded_mainloop_unlock(m_loop.get());
        timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
        pa_threaded_mainloop_lock(m_loop.get());
      }
    }
    if (timer) pa_threaded_mainloop_get_api(m_loop.get())->time_free(timer);
    // Asked once more, so an answer that came just at the bound still counts.
    return settled();
  }

  // After an unanswered request the next ones wait a tenth as long, until the server answers the
  // question noteStall() asked: one caller waits out the bound, not every one after it. Under the
  // loop's lock.
  pa_usec_t requestBound() const {
    // While stalled the wait does not go below 200 ms: a timeout of 3 s shrinks to 300 ms, and one
    // of 1 s to 200 ms rather than 100.
    return m_stalled ? std::max<pa_usec_t>(m_requestTimeoutUs / 10, 200'000) : m_requestTimeoutUs;
  }

  // Call it with the loop's lock held. The first stall alone sends the question; until
  // onAnswersAgain() hears the reply the flag stays set and further stalls send nothing.
  void noteStall() {
    if (m_stalled) return;
    m_stalled = true;
    if (pa_operation* op = pa_context_get_server_info(m_context, &RealPulseClient::onAnswersAgain, this))
      pa_operation_unref(op);
  }

  Unexpected notAnswering(const std::string& what) const {
    return fail(PulseError::NotAnswering, i18n(kNotAnsweringMessage),
                what + ": no answer within " + std::to_string(requestBound() / 1000) + " ms");
  }

  struct Lock {
    // The constructor blocks until the loop's thread is between callbacks, so state shared with
    // them can be read and changed while this lives.
    explicit Lock(pa_threaded_mainloop* m) : m(m) { pa_threaded_mainloop_lock(m); }
    ~Lock() { pa_threaded_mainloop_unlock(m); }
    pa_threaded_mainloop* m;
  };

 private:
  // Waits for one asynchronous operation under the loop's lock, giving up when the context dies.
  struct Waiter {
    pa_threaded_mainloop* loop;
    // Tells an answer, good or bad, from an operation that ended without one, as on a lost
    // connection. `failed` means something only once this is true.
    bool finished = false;
    bool failed = false;
    void* payload = nullptr;
    // with() stores where the result goes and from() reads it back in the callback. The pointer
    // carries no type, so both must name the same T.
    template <class T>
    void* with(T* out) {
      payload = out;
      return this;
    }
    template <class T>
    static std::pair<Waiter*, T*> from(void* ud) {
      auto* w = static_cast<Waiter*>(ud);
      return {w, static_cast<T*>(w->payload)};
    }
    // For requests that answer with success or failure and no value.
    static void onSuccess(pa_context*, int success, void* ud) { static_cast<Waiter*>(ud)->done(!success); }
    void done(bool error) {
      finished = true;
      failed = error;
      // Wakes waitBounded() in run(). Without it the caller would sleep until the timer.
      pa_threaded_mainloop_signal(loop, 0);
    }
  };

  // `start` sends the request and passes the waiter on as the callback's user data. A context that
  // is not ready or is lost midway gives NotConnected. A request that cannot be sent, or that the
  // server denies, gives Refused. Silence up to the bound gives NotAnswering. On an error the
  // caller's result may be partly filled and must be dropped.
  template <class Start>
  Result<void> run(Start&& start) {
    Lock lock(m_loop.get());
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
      return fail(PulseError::NotConnected, i18n("The sound server is not reachable."), "context not ready");
    Waiter w{m_loop.get()};
    pa_operation* op = start(m_context, &w);
    if (!op)
      return fail(PulseError::Refused, i18n("The sound server refused the request."),
                  pa_strerror(pa_context_errno(m_context)));
    // The callback has answered, the operation ended without it, or the connection broke. Just the
    // first of these leaves a result, hence the check of `finished` further down.
    const bool settled = waitBounded([&] {
      return w.finished || pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
             pa_context_get_state(m_context) != PA_CONTEXT_READY;
    });
    if (!settled) {
      // Cancelled, the operation never calls back into the waiter, which ends with this call.
      pa_operation_cancel(op);
      pa_operation_unref(op);
      noteStall();
      return notAnswering("request");
    }
    pa_operation_unref(op);
    if (!w.finished)
      return fail(PulseError::NotConnected, i18n("The sound server is not reachable."),
                  "connection lost during a request");
    if (w.failed)
      return fail(PulseError::Refused, i18n("The sound server refused the request."),
                  pa_strerror(pa_context_errno(m_context)));
    return {};
  }

  Result<std::string> serverDefault(bool source) {
    // The pair carries the question in and the answer out: the flag picks source or sink, and the
    // callback fills the name. A server without a default gives an empty name and no error.
    std::pair<std::string, bool> out{{}, source};
    auto r = run([&](pa_context* c, Waiter* w) {
      return pa_context_get_server_info(
          c,
          [](pa_context*, const pa_server_info* i, void* ud) {
            auto p = Waiter::from<std::pair<std::string, bool>>(ud);
            auto* pair = &p;
            const char* name = pair->second->second ? i->default_source_name : i->default_sink_name;
            pair->second->first = name ? name : "";
            pair->first->done(false);
          },
          w->with(&out));
    });
    if (!r) return fail(r.error());
    return out.first;
  }

  static void onContextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<RealPulseClient*>(self)->m_loop.get(), 0);
  }

  static void wake(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  static void onAnswersAgain(pa_context*, const pa_server_info*, void* self) {
    auto* client = static_cast<RealPulseClient*>(self);
    // Any answer will do here, and its content is not read. From now on requests get the full
    // bound again.
    client->m_stalled = false;
    pa_threaded_mainloop_signal(client->m_loop.get(), 0);
  }

  static void onSubscribe(pa_context*, pa_subscription_event_type_t t, uint32_t index, void* self) {
    // `t` packs what changed and how into one value, which the two masks take apart. Pairs that
    // match nothing below, such as a new sink or a sink input that goes away, are passed over.
    auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    std::optional<ServerEventKind> kind;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type == PA_SUBSCRIPTION_EVENT_NEW)
      kind = ServerEventKind::SourceAdded;
    else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type == PA_SUBSCRIPTION_EVENT_REMOVE)
      kind = ServerEventKind::SourceRemoved;
    else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type == PA_SUBSCRIPTION_EVENT_CHANGE)
      kind = ServerEventKind::SourceChanged;
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK && type == PA_SUBSCRIPTION_EVENT_REMOVE)
      kind = ServerEventKind::SinkRemoved;
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK && type == PA_SUBSCRIPTION_EVENT_CHANGE)
      kind = ServerEventKind::SinkChanged;
    else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) kind = ServerEventKind::DefaultsChanged;
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && type == PA_SUBSCRIPTION_EVENT_NEW)
      kind = ServerEventKind::SinkInputAdded;
    if (!kind) return;
    auto* client = static_cast<RealPulseClient*>(self);
    std::lock_guard lock(client->m_handlersMutex);
    // This is the loop's thread with its lock held, so a handler should hand its work on. A query
    // made from here would wait for an answer that this same thread has to deliver.
    for (auto& [id, handler] : client->m_handlers) handler(ServerEvent{*kind, index});
  }

  std::unique_ptr<pa_threaded_mainloop, MainloopDeleter> m_loop;
  pa_context* m_context = nullptr;
  pa_usec_t m_requestTimeoutUs = 3'000'000;
  bool m_stalled = false;  // under the loop's lock
  std::mutex m_handlersMutex;
  std::map<uint64_t, std::function<void(const ServerEvent&)>> m_handlers;
  uint64_t m_nextId = 0;
};

// Pulls from its source in the write callback; silence pads a source that falls behind, so the
// stream never runs dry while the next piece is being made.
class RealPlaybackStream final : public PlaybackStream {
 public:
  RealPlaybackStream(std::shared_ptr<RealPulseClient> owner, PlaybackOptions options, PlaybackCallbacks callbacks)
      : m_owner(std::move(owner)), m_options(std::move(options)), m_callbacks(std::move(callbacks)) {}
  ~RealPlaybackStream() override;

  void setPaused(bool paused) override;
  double rateHz() const override { return m_options.rateHz; }
  void kick() override;
  Result<void> connect(pa_context* context);

 private:
  static void onWrite(pa_stream* s, size_t bytes, void* self);
  static void onState(pa_stream* s, void* self);
  static void onDrain(pa_stream* s, int success, void* self);

  std::shared_ptr<RealPulseClient> m_owner;
  PlaybackOptions m_options;
  PlaybackCallbacks m_callbacks;
  pa_stream* m_stream = nullptr;
  std::vector<float> m_scratch;  // sized once at connect, so the write callback never allocates
  StreamState m_state;
  // Set when the source reports its end; write requests after that are ignored.
  bool m_ended = false;
  bool m_sounded = false;  // the source has given its first sound
  bool m_waiting = false;  // a write request went unanswered for want of sound
  // Kept so that the destructor can cancel it, since its callback holds a bare pointer to this
  // object.
  pa_operation* m_drain = nullptr;
};

Result<std::unique_ptr<PlaybackStream>> RealPulseClient::openPlayback(const PlaybackOptions& options,
                                                                      PlaybackCallbacks callbacks) {
  // Checked before connect() casts these to unsigned types, where a negative value would turn into
  // a large one.
  if (options.rateHz <= 0 || options.channels <= 0 || options.channels > 8)
    return fail(PulseError::StreamFailed, i18n("The output could not be opened."), "bad playback format");
  auto stream = std::make_unique<RealPlaybackStream>(shared_from_this(), options, std::move(callbacks));
  auto r = stream->connect(m_context);
  if (!r) return fail(r.error());
  return std::unique_ptr<PlaybackStream>(std::move(stream));
}

Result<void> RealPlaybackStream::connect(pa_context* context) {
  RealPulseClient::Lock lock(m_owner->loop());
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(m_options.rateHz), uint8_t(m_options.channels)};
  pa_channel_map map;
  // The extending form also gives a map for channel counts that have no standard layout.
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "accessibility");
  if (m_options.ownSound) pa_proplist_sets(props, kOwnSoundProperty, kOwnSoundValue);
  m_stream = pa_stream_new_with_proplist(context, m_options.streamName.c_str(), &spec, &map, props);
  pa_proplist_free(props);
  if (!m_stream)
    return fail(PulseError::StreamFailed, i18n("The output could not be opened."),
                std::string("pa_stream_new: ") + pa_strerror(pa_context_errno(context)));
  const size_t frameBytes = size_t(m_options.channels) * sizeof(float);
  // The latency is at least 20 ms. At 48000 Hz with 2 channels a frame takes 8 bytes, so 100 ms
  // make 38400 bytes, and the 10 ms of prebuf below make 3840.
  const uint32_t target = uint32_t(pa_usec_to_bytes(pa_usec_t(std::max(20, m_options.latencyMs)) * 1000, &spec));
  pa_buffer_attr attr{};
  // The highest value leaves a field for the server to choose, here and in the two fields further
  // down.
  attr.maxlength = uint32_t(-1);
  attr.tlength = target;
  // Playing starts with the first few milliseconds of sound, not once the whole target is in.
  attr.prebuf = uint32_t(pa_usec_to_bytes(pa_usec_t(10) * 1000, &spec));
  attr.minreq = uint32_t(-1);
  attr.fragsize = uint32_t(-1);
  // The server never asks for more than its whole buffer at once.
  m_scratch.assign(std::max<size_t>(size_t(target) * 4 / frameBytes, 4096) * size_t(m_options.channels), 0.0f);
  // Both callbacks are in place before the stream connects, so its first state change and first
  // request are not missed.
  pa_stream_set_write_callback(m_stream, &RealPlaybackStream::onWrite, this);
  pa_stream_set_state_callback(m_stream, &RealPlaybackStream::onState, this);
  auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
  const char* device = m_options.sink.empty() ? nullptr : m_options.sink.c_str();
  if (pa_stream_connect_playback(m_stream, device, &attr, flags, nullptr, nullptr) < 0)
    return fail(PulseError::StreamFailed, i18n("The output could not be opened."),
                std::string("pa_stream_connect_playback: ") + pa_strerror(pa_context_errno(context)));
  // onState sets these flags on the loop's thread, which can run because the wait releases the
  // lock.
  if (!m_owner->waitBounded([this] { return m_state.ready || m_state.failed; })) {
    m_owner->noteStall();
    return m_owner->notAnswering("playback");
  }
  if (m_state.failed)
    return fail(m_options.sink.empty() ? PulseError::StreamFailed : PulseError::NoSuchDevice,
                i18n("The output could not be opened."),
                "playback to " + (m_options.sink.empty() ? std::string("the default output") : m_options.sink) + ": " +
                    pa_strerror(pa_context_errno(context)));
  return {};
}

RealPlaybackStream::~RealPlaybackStream() {
  if (!m_stream) return;
  // Once the lock is held none of this stream's callbacks is running, and clearing them next keeps
  // any from starting on a dead object. The guard ends before m_owner is released, so if this was
  // the client's last reference the loop is stopped with its lock free.
  RealPulseClient::Lock lock(m_owner->loop());
  pa_stream_set_write_callback(m_stream, nullptr, nullptr);
  pa_stream_set_state_callback(m_stream, nullptr, nullptr);
  if (m_drain) {
    // A drain still running would call onDrain with a pointer to this object.
    if (pa_operation_get_state(m_drain) == PA_OPERATION_RUNNING) pa_operation_cancel(m_drain);
    pa_operation_unref(m_drain);
  }
  if (pa_stream_get_state(m_stream) == PA_STREAM_READY) {
    // What the server still holds is dropped, so the sound ends now and not a buffer later.
    if (pa_operation* op = pa_stream_flush(m_stream, nullptr, nullptr)) pa_operation_unref(op);
    pa_stream_disconnect(m_stream);
  } else {
    endOnceMade(m_stream);
  }
  pa_stream_unref(m_stream);
}

void RealPlaybackStream::setPaused(bool paused) {
  RealPulseClient::Lock lock(m_owner->loop());
  if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY) return;
  // Corking keeps what is buffered, so playing goes on from the same place. The server's answer is
  // not awaited.
  if (pa_operation* op = pa_stream_cork(m_stream, paused ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
}

// Asks the source again after a request it had no sound for. If there is still none, onWrite sets
// m_waiting once more and the next kick repeats this. Without a request left open it does nothing.
void RealPlaybackStream::kick() {
  RealPulseClient::Lock lock(m_owner->loop());
  if (!m_waiting || !m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY) return;
  m_waiting = false;
  const size_t writable = pa_stream_writable_size(m_stream);
  // The highest value is the library's error and not a size.
  if (writable > 0 && writable != size_t(-1)) onWrite(m_stream, writable, this);
}

void RealPlaybackStream::onState(pa_stream* s, void* ud) {
  auto* self = static_cast<RealPlaybackStream*>(ud);
  self->m_state.follow(s, self->m_owner->loop(), self->m_callbacks.onFailed);
}

void RealPlaybackStream::onWrite(pa_stream* s, size_t bytes, void* ud) {
  auto* self = static_cast<RealPlaybackStream*>(ud);
  if (self->m_ended) return;
  const size_t channels = size_t(self->m_options.channels);
  const size_t frameBytes = channels * sizeof(float);
  // Whole frames only, and no more than the scratch buffer holds. A request for 38400 bytes at 8
  // bytes a frame asks for 4800 frames.
  size_t frames = std::min(bytes / frameBytes, self->m_scratch.size() / channels);
  if (frames == 0) return;
  float* out = self->m_scratch.data();
  // Without a pull callback the source counts as already at its end.
  PlaybackPull got = self->m_callbacks.pull ? self->m_callbacks.pull(out, frames) : PlaybackPull{0, true};
  got.frames = std::min(got.frames, frames);
  // Before the first sound nothing is written at all, since silence queued here would be played
  // ahead of the sound and delay it. kick() takes the request up again.
  if (got.frames == 0 && !got.ended && !self->m_sounded) {
    self->m_waiting = true;
    return;
  }
  self->m_sounded = true;
  if (got.ended) {
    self->m_ended = true;
    // The last piece is written without padding, so the drain ends with the sound and not with
    // silence after it.
    if (got.frames > 0) pa_stream_write(s, out, got.frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
    // The drain answers once the server has played everything written.
    self->m_drain = pa_stream_drain(s, &RealPlaybackStream::onDrain, self);
    return;
  }
  // A source that gave 1000 of 4800 frames in 2 channels has samples 2000 to 9599 set to zero,
  // which also clears what an earlier request left in the buffer.
  std::fill(out + got.frames * channels, out + frames * channels, 0.0f);
  pa_stream_write(s, out, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
}

void RealPlaybackStream::onDrain(pa_stream*, int, void* ud) {
  auto* self = static_cast<RealPlaybackStream*>(ud);
  // Runs on the loop's thread, where the stream must not be destroyed: its destructor takes the
  // loop's lock.
  if (self->m_callbacks.onDrained) self->m_callbacks.onDrained();
}

Result<void> RealCaptureStream::connect(pa_context* context) {
  RealPulseClient::Lock lock(m_owner->loop());
  // openCapture() has made sure of a positive rate and 1 to 8 channels, so these casts lose
  // nothing.
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(m_rate), uint8_t(m_channels)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  m_stream = pa_stream_new(context, "Dorvu capture", &spec, &map);
  if (!m_stream)
    return fail(PulseError::StreamFailed, i18n("The input could not be opened."),
                std::string("pa_stream_new: ") + pa_strerror(pa_context_errno(context)));
  pa_stream_set_read_callback(m_stream, &RealCaptureStream::onRead, this);
  pa_stream_set_state_callback(m_stream, &RealCaptureStream::onState, this);
  // Fragments of about 10 ms keep blocks small, like a hardware cycle.
  pa_buffer_attr attr{};
  attr.maxlength = uint32_t(-1);
  // A hundredth of a second of frames, at 4 bytes a sample: 48000 Hz with 2 channels gives 480 * 2
  // * 4 = 3840 bytes.
  attr.fragsize = uint32_t(m_rate / 100) * uint32_t(m_channels) * 4;
  // DONT_MOVE ties the stream to the source it was opened on, whose rate and channels it was
  // given. If that source goes away the stream ends, and onFailed hears of it.
  auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(m_stream, m_source.c_str(), &attr, flags) < 0)
    return fail(PulseError::StreamFailed, i18n("The input could not be opened."),
                std::string("pa_stream_connect_record: ") + pa_strerror(pa_context_errno(context)));
  if (!m_owner->waitBounded([this] { return m_state.ready || m_state.failed; })) {
    m_owner->noteStall();
    return m_owner->notAnswering("capture of " + m_source);
  }
  if (m_state.failed)
    return fail(PulseError::StreamFailed, i18n("The input could not be opened."),
                std::string("stream for ") + m_source + ": " + pa_strerror(pa_context_errno(context)));
  return {};
}

RealCaptureStream::~RealCaptureStream() {
  if (!m_stream) return;
  RealPulseClient::Lock lock(m_owner->loop());
  // The callbacks go first, as in the playback stream, because they hold a bare pointer to this
  // object.
  pa_stream_set_read_callback(m_stream, nullptr, nullptr);
  pa_stream_set_state_callback(m_stream, nullptr, nullptr);
  if (pa_stream_get_state(m_stream) == PA_STREAM_READY) pa_stream_disconnect(m_stream);
  else endOnceMade(m_stream);
  pa_stream_unref(m_stream);
}

void RealCaptureStream::onState(pa_stream* s, void* ud) {
  auto* self = static_cast<RealCaptureStream*>(ud);
  self->m_state.follow(s, self->m_owner->loop(), self->m_callbacks.onFailed);
}

void RealCaptureStream::onRead(pa_stream* s, size_t, void* ud) {
  auto* self = static_cast<RealCaptureStream*>(ud);
  // Times come from what is waiting in our buffer: the first waiting frame was captured that
  // long before now. The server's own latency figures proved unreliable for pipe sources, and
  // a device's internal buffering is a few milliseconds that both tracks share.
  uint64_t now = monotonicNs();
  // Read once together with `now`; the loop then counts it down. At 48000 Hz with 2 channels, 7680
  // waiting bytes are 20 ms, so a first block of 3840 bytes is dated 20 ms back. That leaves 3840
  // waiting, which dates the second 10 ms back.
  size_t waiting = pa_stream_readable_size(s);
  size_t frameBytes = size_t(self->m_channels) * sizeof(float);
  double bytesPerSecond = self->m_rate * double(frameBytes);
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(s) > 0) {
    // An empty peek returns without a drop, as there is nothing to drop. An error from
    // pa_stream_readable_size is a very large value; it passes the loop's condition and the peek
    // then fails here.
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    uint64_t ageNs = uint64_t(double(waiting) / bytesPerSecond * 1e9);
    // A hole (no data) is dropped: the next block's time places it, and silence fills the gap.
    size_t frames = bytes / frameBytes;
    if (data && frames > 0 && self->m_callbacks.onBlock) {
      StreamBlock block;
      block.channels = self->m_channels;
      block.rateHz = self->m_rate;
      block.interleaved.resize(frames * size_t(self->m_channels));
      // Copied because the library's memory is valid just until the drop below.
      std::memcpy(block.interleaved.data(), data, frames * frameBytes);
      // Held at 0, since an age larger than the clock's reading would wrap around to a huge time.
      uint64_t measured = now > ageNs ? now - ageNs : 0;
      block.hostTimeNs = self->m_clock.stamp(measured, frames, self->m_rate);
      self->m_callbacks.onBlock(std::move(block));
    }
    // Holes are subtracted as well, so the blocks after one are still dated correctly.
    waiting = waiting > bytes ? waiting - bytes : 0;
    pa_stream_drop(s);
  }
}

}  // namespace

Result<std::shared_ptr<PulseClient>> connectPulse(const PulseConnectOptions& options) {
  // Made as a shared pointer because the streams take shares of the client through
  // shared_from_this(). If connecting fails, the client is destroyed on return along with whatever
  // part of the connection it had made.
  auto client = std::make_shared<RealPulseClient>();
  auto r = client->connect(options);
  if (!r) return fail(r.error());
  return std::shared_ptr<PulseClient>(client);
}

}  // namespace dorvu::pulse
