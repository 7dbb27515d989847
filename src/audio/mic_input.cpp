/*
 * Captures one sound-server source and moves its audio and its events away from the server's
 * callbacks on two separate queues. A captured block goes through ioBlock, which mixes and counts
 * it, to deliver on the delivery queue, which hands it to the owner. Server events go to the
 * listener queue, where recheck compares the device with the server's current state and report
 * passes the outcome on. The block callback is read without a lock, so it must be set before
 * start(), while the event callback is guarded and may change later.
 */
#include "audio/mic_input.h"

#include <algorithm>

#include "audio/internal/queue_retire.h"
#include "storage/dorvu_logger.h"

namespace dorvu::audio {

const char* micEventName(MicEvent e) { return e == MicEvent::DeviceGone ? "deviceGone" : "defaultInputChanged"; }

Unexpected deviceFailure(const AudioDeviceError& e) {
  return fail(Error::of(AudioFailure::Device, e.description(), e.description()));
}

Unexpected deviceFailure(std::string call, int32_t status) {
  return deviceFailure(AudioDeviceError{std::move(call), status});
}

MicInput::MicInput(std::shared_ptr<pulse::PulseClient> client, std::string device, Mix mix, bool followsDefault)
    : m_client(std::move(client)),
      m_device(std::move(device)),
      m_mix(mix),
      m_followsDefault(followsDefault),
      m_listeners(std::make_unique<SerialQueue>("app.dorvu.mic.listeners")),
      m_delivery(std::make_unique<SerialQueue>("app.dorvu.mic.delivery")) {}

MicInput::~MicInput() {
  // Stopping first ends the callbacks that use this object before its queues are retired.
  stop();
  retireQueuesIfCurrent(m_listeners, m_delivery);
}

double MicInput::sampleRate() const { return m_rate.load(); }

void MicInput::setOnEvent(std::function<void(MicEvent)> f) {
  std::lock_guard lock(m_lock);
  m_onEvent = std::move(f);
}

bool MicInput::isStopped() {
  std::lock_guard lock(m_lock);
  return m_stopped;
}

// A trailing partial frame is dropped. With two channels, {0.2, 0.4, 0.6, 0.8, 1.0} holds two
// frames: FirstChannel gives {0.2, 0.6} and Average gives {0.3, 0.7}. A channel count below 1 is
// treated as 1, which avoids dividing by zero.
std::vector<float> MicInput::mono(const std::vector<float>& interleaved, int channels, Mix mix) {
  int c = std::max(channels, 1);
  size_t frames = interleaved.size() / size_t(c);
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    if (mix == Mix::FirstChannel) {
      out[i] = interleaved[i * size_t(c)];
    } else {
      float sum = 0;
      for (int k = 0; k < c; ++k) sum += interleaved[i * size_t(c) + size_t(k)];
      out[i] = sum / float(c);
    }
  }
  return out;
}

namespace {

// A server that is gone or does not answer is said as such; any other refusal is the device's.
Unexpected streamFailure(const Error& e, std::string call) {
  if (e.is(pulse::PulseError::NotAnswering) || e.is(pulse::PulseError::NotConnected)) return fail(e);
  return deviceFailure(std::move(call), int32_t(e.code));
}

}  // namespace

Result<void> MicInput::start() {
  auto all = m_client->sources();
  if (!all) return streamFailure(all.error(), "sources of the sound server");
  auto it = std::find_if(all->begin(), all->end(), [&](const pulse::DeviceInfo& d) { return d.name == m_device; });
  if (it == all->end() || it->rateHz <= 0 || it->channels <= 0) return deviceFailure("no input on device " + m_device);
  pulse::CaptureCallbacks callbacks;
  callbacks.onBlock = [this](pulse::StreamBlock&& b) { ioBlock(std::move(b)); };
  callbacks.onFailed = [this] { m_listeners->post([this] { report(MicEvent::DeviceGone); }); };
  // Subscribed before the stream opens, so a removal during opening still leads to a recheck.
  m_subscription = m_client->subscribe([this](const pulse::ServerEvent& e) {
    using K = pulse::ServerEventKind;
    if (e.kind == K::SourceRemoved || e.kind == K::DefaultsChanged || e.kind == K::SourceChanged)
      m_listeners->post([this] { recheck(); });
  });
  m_rate = double(it->rateHz);  // blocks may arrive before openCapture returns
  auto stream = m_client->openCapture(m_device, std::move(callbacks));
  if (!stream) {
    // Undoes the subscription, whose callback captures this. It also marks the input as stopped,
    // so rechecks already posted report nothing.
    stop();
    return streamFailure(stream.error(), "pa_stream_connect_record " + m_device);
  }
  // The rate the stream really runs at replaces the listed one.
  m_rate = (*stream)->rateHz();
  m_stream = std::move(*stream);
  // Catches a removal or a change of default that happened between reading the source list and
  // subscribing.
  recheckSoon();
  return {};
}

void MicInput::ioBlock(pulse::StreamBlock&& block) {
  auto samples = mono(block.interleaved, block.channels, m_mix);
  if (samples.empty()) return;
  {
    std::lock_guard lock(m_pendingLock);
    // With kMaxPending blocks waiting, the new block is dropped and the older ones stay, so memory
    // stays bounded behind a slow consumer.
    if (m_pending >= kMaxPending) {
      ++m_dropped;
      return;
    }
    ++m_pending;
  }
  CapturedBlock captured{std::move(samples), m_rate.load(), block.hostTimeNs};
  m_delivery->post([this, captured = std::move(captured)]() mutable { deliver(std::move(captured)); });
}

void MicInput::deliver(CapturedBlock block) {
  int64_t dropped = 0;
  {
    std::lock_guard lock(m_pendingLock);
    // Counted down before the callback runs, so the limit covers waiting blocks and not the one
    // being consumed. Taking the drop count to zero here gives one warning per gap instead of one
    // per lost block.
    --m_pending;
    dropped = std::exchange(m_dropped, 0);
  }
  if (dropped > 0)
    DorvuLogger::shared().warn("MicInput: delivery fell behind, " + std::to_string(dropped) + " blocks dropped");
  if (m_onBlock) m_onBlock(block);
}

// A second call finds no subscription and no stream and does nothing more. The order matters: the
// stream must be gone before the wait, or new blocks could keep arriving behind it.
void MicInput::stop() {
  {
    std::lock_guard lock(m_lock);
    m_stopped = true;
  }
  if (m_subscription) {
    m_client->unsubscribe(*m_subscription);
    m_subscription.reset();
  }
  bool hadStream = m_stream != nullptr;
  m_stream.reset();  // no server callback runs after this
  if (hadStream) waitForDeliveries();
}

void MicInput::waitForDeliveries() {
  // On the delivery queue itself the wait would be for the very task that is calling.
  if (m_delivery->isCurrent()) return;
  m_delivery->waitIdle();
}

void MicInput::recheckSoon() {
  m_listeners->post([this] { recheck(); });
}

void MicInput::report(MicEvent e) {
  std::function<void(MicEvent)> f;
  {
    std::lock_guard lock(m_lock);
    if (m_stopped) return;
    // Copied under the lock and called outside it, so a handler may call stop() or setOnEvent(),
    // which take the same lock.
    f = m_onEvent;
  }
  if (f) f(e);
}

void MicInput::recheck() {
  if (isStopped()) return;
  auto all = m_client->sources();
  // A failed source query counts as a lost device, just like a list without it.
  bool alive =
      all && std::any_of(all->begin(), all->end(), [&](const pulse::DeviceInfo& d) { return d.name == m_device; });
  if (!alive) {
    report(MicEvent::DeviceGone);
    return;
  }
  if (m_followsDefault) {
    auto def = m_client->defaultSourceName();
    // An unknown default also counts as changed. The event can repeat, because each recheck judges
    // afresh and remembers no earlier report.
    if (!def || *def != m_device) report(MicEvent::DefaultInputChanged);
  }
}

// The id is the source name itself, so the lookup only confirms that it exists. A failed query and
// a missing source both give nullopt.
std::optional<std::string> deviceID(pulse::PulseClient& client, const std::string& uid) {
  auto all = client.sources();
  if (!all) return std::nullopt;
  for (const auto& d : *all)
    if (d.name == uid) return d.name;
  return std::nullopt;
}

}  // namespace dorvu::audio
