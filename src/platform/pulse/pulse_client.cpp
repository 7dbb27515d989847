#include "platform/pulse/pulse_client.h"

#include <map>
#include <mutex>

#include "platform/interface_text.h"
#include "platform/log_sink.h"

namespace dorvu::pulse {

namespace {

// One connection at a time, made again when a request finds the server gone. The connection in
// use is swapped under m_mutex; making one is serialised by m_connecting, so two callers that
// find the server gone make one new connection between them.
class LastingPulseClient final : public PulseClient {
 public:
  using Connect = std::function<Result<std::shared_ptr<PulseClient>>()>;
  explicit LastingPulseClient(Connect connect) : m_connect(std::move(connect)) {}
  ~LastingPulseClient() override {
    std::lock_guard lock(m_mutex);
    if (m_current) m_current->unsubscribe(m_forward);
  }

  // A connection, made now when there is none.
  Result<std::shared_ptr<PulseClient>> connection() {
    {
      std::lock_guard lock(m_mutex);
      if (m_current) return m_current;
    }
    std::lock_guard connecting(m_connecting);
    {
      std::lock_guard lock(m_mutex);
      if (m_current) return m_current;
    }
    auto made = m_connect();
    if (!made) return fail(made.error());
    if (!*made) return fail(PulseError::NotConnected, i18n("The sound server is not reachable."), "no connection");
    std::shared_ptr<PulseClient> client = *made;
    // The forwarder goes before the connection does (see lost() and the destructor), so `this`
    // outlives every call of it.
    const uint64_t forward = client->subscribe([this](const ServerEvent& e) { dispatch(e); });
    bool again = false;
    {
      std::lock_guard lock(m_mutex);
      m_current = client;
      m_forward = forward;
      again = m_made++ > 0;
    }
    if (again) platformLog(LogLevel::Info, "Sound server: connected again");
    // What was heard of the devices may no longer hold on this server.
    dispatch(ServerEvent{ServerEventKind::DefaultsChanged, kNoIndex});
    dispatch(ServerEvent{ServerEventKind::SourceAdded, kNoIndex});
    return client;
  }

  Result<std::vector<DeviceInfo>> sources() override {
    return ask([](PulseClient& c) { return c.sources(); });
  }
  Result<std::vector<DeviceInfo>> sinks() override {
    return ask([](PulseClient& c) { return c.sinks(); });
  }
  Result<std::string> defaultSourceName() override {
    return ask([](PulseClient& c) { return c.defaultSourceName(); });
  }
  Result<std::string> defaultSinkName() override {
    return ask([](PulseClient& c) { return c.defaultSinkName(); });
  }
  Result<std::vector<SoundUser>> soundUsers() override {
    return ask([](PulseClient& c) { return c.soundUsers(); });
  }
  Result<std::vector<SinkInput>> sinkInputs() override {
    return ask([](PulseClient& c) { return c.sinkInputs(); });
  }
  Result<std::vector<ModuleInfo>> modules() override {
    return ask([](PulseClient& c) { return c.modules(); });
  }
  Result<uint32_t> loadModule(const std::string& name, const std::string& argument) override {
    return ask([&](PulseClient& c) { return c.loadModule(name, argument); });
  }
  Result<void> unloadModule(uint32_t index) override {
    return ask([&](PulseClient& c) { return c.unloadModule(index); });
  }
  Result<void> moveSinkInput(uint32_t index, const std::string& sink) override {
    return ask([&](PulseClient& c) { return c.moveSinkInput(index, sink); });
  }
  // A stream stays on the connection it was opened on; when that one goes, the stream fails and
  // its owner opens another, on the next connection.
  Result<std::unique_ptr<CaptureStream>> openCapture(const std::string& source, CaptureCallbacks callbacks) override {
    return ask([&](PulseClient& c) { return c.openCapture(source, callbacks); });
  }
  Result<std::unique_ptr<PlaybackStream>> openPlayback(const PlaybackOptions& options,
                                                       PlaybackCallbacks callbacks) override {
    return ask([&](PulseClient& c) { return c.openPlayback(options, callbacks); });
  }
  Result<double> sinkVolume(const std::string& sink) override {
    return ask([&](PulseClient& c) { return c.sinkVolume(sink); });
  }
  Result<void> setSinkVolume(const std::string& sink, double volume) override {
    return ask([&](PulseClient& c) { return c.setSinkVolume(sink, volume); });
  }

  uint64_t subscribe(std::function<void(const ServerEvent&)> handler) override {
    std::lock_guard lock(m_handlersMutex);
    const uint64_t id = ++m_nextId;
    m_handlers[id] = std::move(handler);
    return id;
  }
  void unsubscribe(uint64_t id) override {
    std::lock_guard lock(m_handlersMutex);
    m_handlers.erase(id);
  }

 private:
  // Asks the connection; one that finds its server gone is given up, and the question is asked
  // once more of a new connection.
  template <class Ask>
  auto ask(Ask&& question) -> decltype(question(std::declval<PulseClient&>())) {
    for (int attempt = 0;; ++attempt) {
      auto client = connection();
      if (!client) return fail(client.error());
      auto answer = question(**client);
      if (answer || attempt > 0 || !answer.error().is(PulseError::NotConnected)) return answer;
      lost(*client);
    }
  }

  void lost(const std::shared_ptr<PulseClient>& gone) {
    std::shared_ptr<PulseClient> old;
    uint64_t forward = 0;
    {
      std::lock_guard lock(m_mutex);
      if (m_current != gone) return;  // another caller made a new one meanwhile
      old = std::move(m_current);
      m_current.reset();
      forward = m_forward;
    }
    old->unsubscribe(forward);
    platformLog(LogLevel::Warn, "Sound server: the connection was lost; connecting again");
  }

  void dispatch(const ServerEvent& e) {
    std::lock_guard lock(m_handlersMutex);
    for (auto& [id, handler] : m_handlers) handler(e);
  }

  Connect m_connect;
  std::mutex m_connecting;
  std::mutex m_mutex;  // guards the three below
  std::shared_ptr<PulseClient> m_current;
  uint64_t m_forward = 0;
  int m_made = 0;
  std::mutex m_handlersMutex;
  std::map<uint64_t, std::function<void(const ServerEvent&)>> m_handlers;
  uint64_t m_nextId = 0;
};

std::mutex g_sharedMutex;
std::shared_ptr<PulseClient> g_override;
std::shared_ptr<LastingPulseClient> g_lasting;

}  // namespace

std::shared_ptr<PulseClient> lastingPulseClient(std::function<Result<std::shared_ptr<PulseClient>>()> connect) {
  return std::make_shared<LastingPulseClient>(std::move(connect));
}

std::shared_ptr<PulseClient> lastingPulseClient(const PulseConnectOptions& options) {
  return lastingPulseClient([options] { return connectPulse(options); });
}

namespace {
// The session's default server, as libpulse finds it at each connect ($PULSE_SERVER, the
// client configuration, the user's runtime folder).
std::shared_ptr<LastingPulseClient> lastingShared() {
  if (!g_lasting) g_lasting = std::static_pointer_cast<LastingPulseClient>(lastingPulseClient(PulseConnectOptions{}));
  return g_lasting;
}
}  // namespace

std::shared_ptr<PulseClient> sharedPulse() {
  std::lock_guard lock(g_sharedMutex);
  if (g_override) return g_override;
  return lastingShared();
}

Result<std::shared_ptr<PulseClient>> sharedPulseClient() {
  std::shared_ptr<LastingPulseClient> lasting;
  {
    std::lock_guard lock(g_sharedMutex);
    if (g_override) return g_override;
    lasting = lastingShared();
  }
  auto reached = lasting->connection();
  if (!reached) return fail(reached.error());
  return std::shared_ptr<PulseClient>(lasting);
}

void setSharedPulseClient(std::shared_ptr<PulseClient> client) {
  std::lock_guard lock(g_sharedMutex);
  g_override = std::move(client);
}

}  // namespace dorvu::pulse
