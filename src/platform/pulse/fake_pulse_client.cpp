/*
 * Plays the part of a sound server in memory, with every list, default and stream kept in maps and
 * vectors under one recursive mutex. Queries first pass awaitAnswer(), which has a mutex of its
 * own, and then look at the connected flag before they read the state. Opened streams are small
 * handles that carry an id and a pointer back to the client; destroying one removes its entry.
 * Server events and failure reports are gathered under the lock and called after it is released,
 * on the thread that made the change.
 */
#include "platform/pulse/fake_pulse_client.h"

#include "platform/interface_text.h"

#include <algorithm>

namespace dorvu::pulse {

// A handle on one entry of m_open. It keeps a plain pointer to the client and uses it in its
// destructor, so the client must outlive its streams.
class FakeCaptureStream final : public CaptureStream {
 public:
  FakeCaptureStream(FakePulseClient* owner, uint64_t id, std::string source, double rate, int channels)
      : m_owner(owner), m_id(id), m_source(std::move(source)), m_rate(rate), m_channels(channels) {}
  ~FakeCaptureStream() override { m_owner->closeStream(m_id); }
  const std::string& sourceName() const override { return m_source; }
  double rateHz() const override { return m_rate; }
  int channels() const override { return m_channels; }

 private:
  FakePulseClient* m_owner;
  uint64_t m_id;
  std::string m_source;
  double m_rate;
  int m_channels;
};

// The playback counterpart, with the same rule that the client must outlive it. Pausing and
// closing act on the entry in m_playbacks by its id.
class FakePlaybackStream final : public PlaybackStream {
 public:
  FakePlaybackStream(FakePulseClient* owner, uint64_t id, double rate) : m_owner(owner), m_id(id), m_rate(rate) {}
  ~FakePlaybackStream() override { m_owner->closePlayback(m_id); }
  void setPaused(bool paused) override { m_owner->pausePlayback(m_id, paused); }
  double rateHz() const override { return m_rate; }

 private:
  FakePulseClient* m_owner;
  uint64_t m_id;
  double m_rate;
};

namespace {
Unexpected notConnected() {
  return fail(PulseError::NotConnected, i18n("The sound server is not reachable."), "fake offline");
}
}  // namespace

Result<std::vector<DeviceInfo>> FakePulseClient::sources() {
  // Waiting comes before m_mutex is taken. Otherwise a stopped query would block the setters and
  // the other threads' queries for the whole bound.
  if (auto answered = awaitAnswer(); !answered) return fail(answered.error());
  std::lock_guard lock(m_mutex);
  if (!m_connected) return notConnected();
  return m_sources;
}

Result<std::vector<DeviceInfo>> FakePulseClient::sinks() {
  if (auto answered = awaitAnswer(); !answered) return fail(answered.error());
  std::lock_guard lock(m_mutex);
  if (!m_connected) return notConnected();
  return m_sinks;
}

Result<std::string> FakePulseClient::defaultSourceName() {
  if (auto answered = awaitAnswer(); !answered) return fail(answered.error());
  std::lock_guard lock(m_mutex);
  if (!m_connected) return notConnected();
  return m_defaultSource;
}

Result<std::string> FakePulseClient::defaultSinkName() {
  if (auto answered = awaitAnswer(); !answered) return fail(answered.error());
  std::lock_guard lock(m_mutex);
  if (!m_connected) return notConnected();
  return m_defaultSink;
}

Result<std::vector<SoundUser>> FakePulseClient::soundUsers() {
  if (auto answered = awaitAnswer(); !answered) return fail(answered.error());
  std::lock_guard lock(m_mutex);
  if (!m_connected) return notConnected();
  return m_users;
}

Result<std::unique_ptr<CaptureStream>> FakePulseClient::openCapture(const std::string& source,
                                                                    CaptureCallbacks callbacks) {
  if (auto answered = awaitAnswer(); !answered) return fail(answered.error());
  auto opened = openLocked(source, std::move(callbacks));
  // The hook is copied under the lock and called without it, so it can use the client freely, even
  // from another thread it waits for. It is called just for a successful opening.
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(m_mutex);
    hook = m_onOpen;
  }
  if (opened && hook) hook(source);
  return opened;
}

void FakePulseClient::setOnOpen(std::function<void(const std::string&)> f) {
  std::lock_guard lock(m_mutex);
  m_onOpen = std::move(f);
}

// Takes m_mutex itself, so the caller need not hold it. The checks go from connection to device to
// refusal: failOpening() on a source that does not exist still gives NoSuchDevice.
Result<std::unique_ptr<CaptureStream>> FakePulseClient::openLocked(const std::string& source,
                                                                   CaptureCallbacks callbacks) {
  std::lock_guard lock(m_mutex);
  if (!m_connected) return notConnected();
  auto it = std::find_if(m_sources.begin(), m_sources.end(), [&](const DeviceInfo& d) { return d.name == source; });
  if (it == m_sources.end())
    return fail(PulseError::NoSuchDevice, i18n("The input device is not available."), "no source named " + source);
  if (m_failing.count(source))
    return fail(PulseError::StreamFailed, i18n("The input could not be opened."), "fake refusal");
  uint64_t id = ++m_nextId;
  // The rate and channel count are copied at opening, so blocks keep them even if setSinkRate()
  // changes the device later.
  m_open[id] = Open{source, std::move(callbacks), it->channels, double(it->rateHz)};
  return std::unique_ptr<CaptureStream>(new FakeCaptureStream(this, id, source, it->rateHz, it->channels));
}

uint64_t FakePulseClient::subscribe(std::function<void(const ServerEvent&)> handler) {
  std::lock_guard lock(m_mutex);
  // Subscribers, captures and playbacks draw on the same counter. It is raised before use, so the
  // first id is 1 and 0 is not handed out.
  uint64_t id = ++m_nextId;
  m_handlers[id] = std::move(handler);
  return id;
}

void FakePulseClient::unsubscribe(uint64_t id) {
  std::lock_guard lock(m_mutex);
  m_handlers.erase(id);
}

void FakePulseClient::addSource(const std::string& name, int rateHz, int channels) {
  uint32_t index = 0;
  {
    std::lock_guard lock(m_mutex);
    index = m_nextIndex++;
    m_sources.push_back(DeviceInfo{name, name, index, channels, rateHz, {}});
    // The first source added becomes the default and later ones leave it alone. Names are not
    // checked for duplicates; lookups by name find the earlier entry.
    if (m_defaultSource.empty()) m_defaultSource = name;
  }
  broadcast(ServerEvent{ServerEventKind::SourceAdded, index});
}

void FakePulseClient::addSink(const std::string& name, int rateHz, int channels) {
  std::lock_guard lock(m_mutex);
  m_sinks.push_back(DeviceInfo{name, name, m_nextIndex++, channels, rateHz, {}});
  // The monitor is a source with an index of its own: on a new client the sink gets 1 and its
  // monitor 2. It does not become the default source, and no event is sent for either.
  m_sources.push_back(DeviceInfo{name + ".monitor", name + " monitor", m_nextIndex++, channels, rateHz, name});
  if (m_defaultSink.empty()) m_defaultSink = name;
}

void FakePulseClient::removeSource(const std::string& name) {
  // The callbacks are copied here and run after the lock is free, in a fixed order: failures, then
  // SourceRemoved, then DefaultsChanged, which is sent even if the default stayed. An unknown name
  // returns early and sends nothing.
  std::vector<std::function<void()>> failures;
  uint32_t index = 0;
  {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_sources.begin(), m_sources.end(), [&](const DeviceInfo& d) { return d.name == name; });
    if (it == m_sources.end()) return;
    index = it->index;
    m_sources.erase(it);
    // Like the server, fall back to another input; an output's monitor is no microphone.
    if (m_defaultSource == name) {
      auto next =
          std::find_if(m_sources.begin(), m_sources.end(), [](const DeviceInfo& d) { return d.monitorOf.empty(); });
      m_defaultSource = next == m_sources.end() ? "" : next->name;
    }
    // The failed captures stay in m_open, and so in openCount(), until their stream objects are
    // destroyed.
    for (auto& [id, open] : m_open)
      if (open.source == name && open.callbacks.onFailed) failures.push_back(open.callbacks.onFailed);
  }
  for (auto& f : failures) f();
  broadcast(ServerEvent{ServerEventKind::SourceRemoved, index});
  broadcast(ServerEvent{ServerEventKind::DefaultsChanged, 0});
}

void FakePulseClient::setDefaultSource(const std::string& name) {
  {
    std::lock_guard lock(m_mutex);
    m_defaultSource = name;
  }
  broadcast(ServerEvent{ServerEventKind::DefaultsChanged, 0});
}

void FakePulseClient::setDefaultSink(const std::string& name) {
  {
    std::lock_guard lock(m_mutex);
    m_defaultSink = name;
  }
  broadcast(ServerEvent{ServerEventKind::DefaultsChanged, 0});
}

void FakePulseClient::setSinkRate(const std::string& name, int rateHz) {
  // Stays 0 when no sink has the name; the event is sent all the same.
  uint32_t index = 0;
  {
    std::lock_guard lock(m_mutex);
    for (auto& d : m_sinks)
      if (d.name == name) {
        d.rateHz = rateHz;
        index = d.index;
      }
    // A monitor runs at the rate of its sink, so both entries change together.
    for (auto& d : m_sources)
      if (d.monitorOf == name) d.rateHz = rateHz;
  }
  broadcast(ServerEvent{ServerEventKind::SinkChanged, index});
}

void FakePulseClient::setSoundUsers(std::vector<SoundUser> users) {
  std::lock_guard lock(m_mutex);
  m_users = std::move(users);
}

// Affects later queries and openings alone: open streams are not failed, no event is sent, and
// push() still delivers.
void FakePulseClient::setConnected(bool connected) {
  std::lock_guard lock(m_mutex);
  m_connected = connected;
}

void FakePulseClient::stopAnswering(std::chrono::milliseconds bound) {
  std::lock_guard lock(m_answerMutex);
  m_stopped = true;
  m_answerBound = bound;
}

void FakePulseClient::resumeAnswering() {
  {
    std::lock_guard lock(m_answerMutex);
    m_stopped = false;
  }
  // Wakes every waiting query, since several threads may be held at once.
  m_answered.notify_all();
}

std::set<std::thread::id> FakePulseClient::askedWhileStopped() const {
  std::lock_guard lock(m_answerMutex);
  return m_askedWhileStopped;
}

Result<void> FakePulseClient::awaitAnswer() {
  std::unique_lock lock(m_answerMutex);
  if (!m_stopped) return {};
  // Noted before the wait, so a test can see who asked while those threads are still blocked. A
  // thread that asks twice is kept once.
  m_askedWhileStopped.insert(std::this_thread::get_id());
  // The wait releases m_answerMutex, which lets resumeAnswering() in. The predicate guards against
  // spurious wakes, and its value at the bound decides between an answer and NotAnswering.
  if (m_answered.wait_for(lock, m_answerBound, [this] { return !m_stopped; })) return {};
  return fail(PulseError::NotAnswering, i18n(kNotAnsweringMessage), "fake server stopped");
}

void FakePulseClient::failOpening(const std::string& source, bool failIt) {
  std::lock_guard lock(m_mutex);
  if (failIt) m_failing.insert(source);
  else m_failing.erase(source);
}

// Each capture gets its own copy of the samples, stamped with the same time. The callbacks run
// with the recursive lock held, so they can query the client on this thread. Captures without an
// onBlock are not counted.
int FakePulseClient::push(const std::string& source, std::vector<float> interleaved, uint64_t hostTimeNs) {
  std::lock_guard lock(m_mutex);
  int delivered = 0;
  for (auto& [id, open] : m_open) {
    if (open.source != source || !open.callbacks.onBlock) continue;
    StreamBlock block{interleaved, open.channels, open.rate, hostTimeNs};
    open.callbacks.onBlock(std::move(block));
    ++delivered;
  }
  return delivered;
}

int FakePulseClient::openCount(const std::string& source) const {
  std::lock_guard lock(m_mutex);
  return int(std::count_if(m_open.begin(), m_open.end(), [&](const auto& kv) { return kv.second.source == source; }));
}

int FakePulseClient::subscriberCount() const {
  std::lock_guard lock(m_mutex);
  return int(m_handlers.size());
}

void FakePulseClient::closeStream(uint64_t id) {
  std::lock_guard lock(m_mutex);
  m_open.erase(id);
}

void FakePulseClient::broadcast(const ServerEvent& e) {
  // Handlers are called from a copy, so one of them can subscribe or unsubscribe without
  // disturbing the loop.
  std::vector<std::function<void(const ServerEvent&)>> handlers;
  {
    std::lock_guard lock(m_mutex);
    for (auto& [id, h] : m_handlers) handlers.push_back(h);
  }
  for (auto& h : handlers) h(e);
}

Result<std::vector<SinkInput>> FakePulseClient::sinkInputs() {
  if (auto answered = awaitAnswer(); !answered) return fail(answered.error());
  std::lock_guard lock(m_mutex);
  if (!m_connected) return fail(PulseError::NotConnected, i18n("The sound server is not reachable."));
  // An empty list is a success, unlike the refusals of the calls below that would change
  // something.
  return std::vector<SinkInput>{};
}

Result<std::vector<ModuleInfo>> FakePulseClient::modules() {
  if (auto answered = awaitAnswer(); !answered) return fail(answered.error());
  std::lock_guard lock(m_mutex);
  if (!m_connected) return fail(PulseError::NotConnected, i18n("The sound server is not reachable."));
  return std::vector<ModuleInfo>{};
}

Result<uint32_t> FakePulseClient::loadModule(const std::string& name, const std::string&) {
  // Refused at once, without awaitAnswer() or a look at the connection, so a stopped or
  // disconnected client gives the same error.
  return fail(PulseError::Refused, i18n("The sound server refused the request."), "no module " + name);
}

Result<void> FakePulseClient::unloadModule(uint32_t) {
  return fail(PulseError::Refused, i18n("The sound server refused the request."), "no such module");
}

Result<void> FakePulseClient::moveSinkInput(uint32_t, const std::string&) {
  return fail(PulseError::Refused, i18n("The sound server refused the request."), "no such stream");
}

Result<std::unique_ptr<PlaybackStream>> FakePulseClient::openPlayback(const PlaybackOptions& options,
                                                                      PlaybackCallbacks callbacks) {
  if (auto answered = awaitAnswer(); !answered) return fail(answered.error());
  std::lock_guard lock(m_mutex);
  if (!m_connected) return notConnected();
  if (m_failPlayback) return fail(PulseError::StreamFailed, i18n("The output could not be opened."), "fake refused");
  // An empty sink name means the default output and is accepted even when no sink has been added.
  if (!options.sink.empty() &&
      std::none_of(m_sinks.begin(), m_sinks.end(), [&](const DeviceInfo& d) { return d.name == options.sink; }))
    return fail(PulseError::NoSuchDevice, i18n("The output could not be opened."), "no sink named " + options.sink);
  const uint64_t id = ++m_nextId;
  m_playbacks[id] = Playback{options, std::move(callbacks)};
  m_lastPlayback = options;
  return std::unique_ptr<PlaybackStream>(new FakePlaybackStream(this, id, options.rateHz));
}

size_t FakePulseClient::pullPlayback(size_t frames) {
  // The callbacks run outside the lock, as the real client runs them on its own thread.
  std::vector<std::pair<uint64_t, PlaybackCallbacks>> due;
  {
    // Picks the playbacks before any is asked, in the order they were opened, since the map sorts
    // by rising id. One opened by a callback waits for the next call.
    std::lock_guard lock(m_mutex);
    for (auto& [id, p] : m_playbacks)
      if (!p.paused && !p.ended) due.emplace_back(id, p.callbacks);
  }
  size_t total = 0;
  for (auto& [id, callbacks] : due) {
    std::vector<float> buffer(frames, 0.0f);
    const PlaybackPull got = callbacks.pull ? callbacks.pull(buffer.data(), frames) : PlaybackPull{0, true};
    // A source that claims more than it was asked for is cut to `frames`.
    const size_t n = std::min(got.frames, frames);
    total += n;
    {
      std::lock_guard lock(m_mutex);
      m_played.insert(m_played.end(), buffer.begin(), buffer.begin() + long(n));
      // Looked up again because the pull ran without the lock and may have closed the playback.
      // Its samples are kept by then, but onDrained is not called.
      auto it = m_playbacks.find(id);
      if (it == m_playbacks.end()) continue;
      // Set before onDrained runs, so a playback that has ended is not asked or drained again.
      if (got.ended) it->second.ended = true;
    }
    if (got.ended && callbacks.onDrained) callbacks.onDrained();
  }
  return total;
}

std::vector<float> FakePulseClient::played() const {
  std::lock_guard lock(m_mutex);
  return m_played;
}

int FakePulseClient::playbackCount() const {
  std::lock_guard lock(m_mutex);
  return int(m_playbacks.size());
}

bool FakePulseClient::playbackPaused() const {
  std::lock_guard lock(m_mutex);
  // The highest id is the newest playback; with none open the answer is false.
  return !m_playbacks.empty() && m_playbacks.rbegin()->second.paused;
}

std::optional<PlaybackOptions> FakePulseClient::lastPlaybackOptions() const {
  std::lock_guard lock(m_mutex);
  return m_lastPlayback;
}

void FakePulseClient::failPlayback(bool f) {
  std::lock_guard lock(m_mutex);
  m_failPlayback = f;
}

void FakePulseClient::closePlayback(uint64_t id) {
  std::lock_guard lock(m_mutex);
  m_playbacks.erase(id);
}

void FakePulseClient::pausePlayback(uint64_t id, bool paused) {
  std::lock_guard lock(m_mutex);
  // An id that is already closed is ignored.
  if (auto it = m_playbacks.find(id); it != m_playbacks.end()) it->second.paused = paused;
}

}  // namespace dorvu::pulse
