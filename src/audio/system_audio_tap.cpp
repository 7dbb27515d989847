/*
 * Captures what the default output plays by recording its monitor source, or a routed source that
 * leaves out the program's own sounds. Blocks go straight from the stream callback to deliver(),
 * while server events and stream failures pass through the listener queue. Each start has a
 * generation number, which queued tasks check so that those of an ended capture do nothing.
 */
#include "audio/system_audio_tap.h"

#include <unistd.h>

#include <algorithm>

#include "audio/internal/queue_retire.h"
#include "audio/mic_input.h"
#include "storage/dorvu_logger.h"

namespace dorvu::audio {

SystemAudioTap::SystemAudioTap(std::shared_ptr<pulse::PulseClient> client, bool excludeOwnSounds)
    : m_client(std::move(client)),
      m_excludeOwnSounds(excludeOwnSounds),
      m_listeners(std::make_unique<SerialQueue>("app.dorvu.meeting.tap.listeners")) {}

SystemAudioTap::~SystemAudioTap() {
  removeListeners();
  stop();
  retireQueuesIfCurrent(m_listeners);
}

void SystemAudioTap::setInjectSilence(bool on) {
  std::lock_guard lock(m_lock);
  m_injectSilence = on;
}

// Read for each block in deliver(), so a switch takes effect from the next block, even in
// mid-capture.
bool SystemAudioTap::injectSilence() {
  std::lock_guard lock(m_lock);
  return m_injectSilence;
}

Result<void> SystemAudioTap::start() {
  auto sink = m_client->defaultSinkName();
  if (!sink || sink->empty()) return deviceFailure("DefaultOutputDevice", sink ? -1 : sink.error().code);
  auto sinks = m_client->sinks();
  if (!sinks) return deviceFailure("DefaultOutputDevice", sinks.error().code);
  auto it = std::find_if(sinks->begin(), sinks->end(), [&](const pulse::DeviceInfo& d) { return d.name == *sink; });
  if (it == sinks->end()) return deviceFailure("DefaultOutputDevice");
  auto sources = m_client->sources();
  if (!sources) return deviceFailure("monitor of " + *sink, sources.error().code);
  // The monitor is found by the sink it belongs to, not by a naming pattern.
  auto monitor =
      std::find_if(sources->begin(), sources->end(), [&](const pulse::DeviceInfo& d) { return d.monitorOf == *sink; });
  if (monitor == sources->end()) return deviceFailure("monitor of " + *sink);
  m_outputDeviceUID = *sink;
  // Later events name the sink by index only, so the index is kept beside the name.
  m_sinkIndex = it->index;
  std::string captured = monitor->name;
  if (m_excludeOwnSounds) {
    // A failed routing doesn't fail the start: captured then still names the plain monitor.
    auto routing = OthersRouting::start(m_client, *sink);
    if (routing) {
      m_routing = std::move(*routing);
      captured = m_routing->monitorSource();
    } else {
      DorvuLogger::shared().warn("SystemAudioTap: own sounds stay in the recording: " + routing.error().detail);
    }
  }
  uint64_t generation = ++m_generation;
  {
    std::lock_guard lock(m_lock);
    m_currentGeneration = generation;
  }
  pulse::CaptureCallbacks callbacks;
  callbacks.onBlock = [this](pulse::StreamBlock&& b) { deliver(std::move(b)); };
  // Only reported from the listener queue, and only while this start is the current one; the tap
  // doesn't stop itself.
  callbacks.onFailed = [this, generation] {
    m_listeners->post([this, generation] {
      bool current;
      {
        std::lock_guard lock(m_lock);
        current = m_currentGeneration == generation;
      }
      if (current && onSystemChange) onSystemChange("device-not-alive");
    });
  };
  auto stream = m_client->openCapture(captured, std::move(callbacks));
  if (!stream) {
    // The generation and perhaps the routing are already set up here, so stop() takes both back.
    stop();
    return deviceFailure("pa_stream_connect_record " + captured, stream.error().code);
  }
  m_stream = std::move(*stream);
  // Keeps the stream's rate as the reference for later sink changes.
  m_sampleRate = m_tapFormatRate = m_stream->rateHz();
  m_subscription = m_client->subscribe([this, generation](const pulse::ServerEvent& e) {
    m_listeners->post([this, e, generation] { onServerEvent(e, generation); });
  });
  // Streams that started between the routing's first look and the subscription have no event
  // left to come; one more look finds them.
  if (m_routing)
    m_listeners->post([this, generation] {
      {
        std::lock_guard lock(m_lock);
        if (m_currentGeneration != generation) return;
      }
      // stop() waits for this queue before it ends the routing.
      m_routing->adoptAll();
    });
  return {};
}

void SystemAudioTap::onServerEvent(const pulse::ServerEvent& e, uint64_t generation) {
  {
    std::lock_guard lock(m_lock);
    if (m_currentGeneration != generation) return;
  }
  using K = pulse::ServerEventKind;
  if (e.kind == K::SinkInputAdded) {
    // Without a routing, new streams need no handling, as the monitor already carries them.
    if (m_routing) m_routing->adopt(e.index);
    return;
  }
  if (!onSystemChange) return;
  if (e.kind == K::DefaultsChanged) {
    auto sink = m_client->defaultSinkName();
    // Defaults can change without the output moving, so the name is compared; a failed lookup
    // counts as no change.
    if (sink && *sink != m_outputDeviceUID) onSystemChange("default-output-changed");
  } else if (e.kind == K::SinkChanged && e.index == m_sinkIndex) {
    // The event doesn't tell what changed, so the rate is looked up: a tap at 48000 Hz whose sink
    // now runs at 44100 Hz is reported, a volume change is not.
    auto sinks = m_client->sinks();
    if (!sinks) return;
    for (const auto& d : *sinks)
      if (d.index == m_sinkIndex && d.rateHz > 0 && double(d.rateHz) != m_tapFormatRate)
        onSystemChange("output-sample-rate-changed");
  } else if (e.kind == K::SinkRemoved && e.index == m_sinkIndex) {
    onSystemChange("device-not-alive");
  }
}

void SystemAudioTap::deliver(pulse::StreamBlock&& b) {
  auto samples = MicInput::mono(b.interleaved, b.channels, MicInput::Mix::Average);
  // Silenced blocks keep their length, rate and time, so the track stays aligned.
  if (injectSilence()) std::fill(samples.begin(), samples.end(), 0.0f);
  if (onBlock) onBlock(CapturedBlock{std::move(samples), b.rateHz, b.hostTimeNs});
}

void SystemAudioTap::removeListeners() {
  if (m_subscription) {
    m_client->unsubscribe(*m_subscription);
    m_subscription.reset();
  }
}

void SystemAudioTap::stop() {
  {
    std::lock_guard lock(m_lock);
    // Cleared first, so that tasks still queued return before they touch the routing.
    m_currentGeneration = 0;
  }
  m_stream.reset();
  // Waits for a task that passed its generation check and may still be using the routing, which is
  // released only afterwards. On the listener queue itself the wait is skipped, since it would
  // wait for its own task.
  if (!m_listeners->isCurrent()) m_listeners->waitIdle();
  m_routing.reset();
}

bool otherProcessPlaysAudio(pulse::PulseClient& client) {
  auto users = client.soundUsers();
  // If the list can't be had, the answer is that nothing else plays.
  if (!users) return false;
  int self = int(::getpid());
  // Our own sounds and the routing's loopback are not other programs.
  return std::any_of(users->begin(), users->end(), [&](const pulse::SoundUser& u) {
    return u.playing && u.pid != self && !u.ownSound && !u.fromModule;
  });
}

}  // namespace dorvu::audio
