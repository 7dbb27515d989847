/*
 * Puts a null sink and a loopback in front of an output, moves the other programs' streams onto
 * the null sink, and undoes this when the object is destroyed. start() clears leftovers, loads the
 * two modules, keeps their indices in the object and only then moves streams; the destructor goes
 * back through the same steps in reverse. Streams are chosen by the output's sink index as read at
 * the start. The name of the output for our own sounds is process-wide state with its own lock,
 * set once the routing stands and cleared first on the way down.
 */
#include "audio/others_routing.h"

#include <algorithm>
#include <mutex>

#include "platform/interface_text.h"
#include "storage/dorvu_logger.h"

namespace dorvu::audio {

namespace {

std::mutex g_ownSinkLock;
std::optional<std::string> g_ownSink;

void setOwnSoundSink(std::optional<std::string> sink) {
  std::lock_guard lock(g_ownSinkLock);
  g_ownSink = std::move(sink);
}

// An earlier run's module indices are unknown, so its modules are recognised by the arguments
// start() loads them with. A null sink under another name does not match.
bool isOurModule(const pulse::ModuleInfo& m) {
  const std::string sink = std::string("sink_name=") + OthersRouting::kSinkName;
  const std::string source = std::string("source=") + OthersRouting::kSinkName + ".monitor";
  return (m.name == "module-null-sink" && m.argument.find(sink) != std::string::npos) ||
         (m.name == "module-loopback" && m.argument.find(source) != std::string::npos);
}

// Nothing means either that no sink has the name or that the server gave no list.
std::optional<pulse::DeviceInfo> sinkNamed(pulse::PulseClient& client, const std::string& name) {
  auto sinks = client.sinks();
  if (!sinks) return std::nullopt;
  for (const auto& d : *sinks)
    if (d.name == name) return d;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ownSoundSink() {
  std::lock_guard lock(g_ownSinkLock);
  return g_ownSink;
}

// Streams move off while the null sink still exists, so they do not depend on what the server does
// with the streams of a vanishing sink.
void OthersRouting::removeLeftovers(pulse::PulseClient& client, const std::string& output) {
  auto mods = client.modules();
  if (!mods) return;
  std::vector<pulse::ModuleInfo> ours;
  std::copy_if(mods->begin(), mods->end(), std::back_inserter(ours), isOurModule);
  if (ours.empty()) return;
  if (auto sink = sinkNamed(client, kSinkName))
    if (auto inputs = client.sinkInputs())
      for (const auto& s : *inputs)
        if (s.sink == sink->index && s.ownerModule == pulse::kNoIndex) (void)client.moveSinkInput(s.index, output);
  // Loopbacks first, so the null sink has no reader when it goes.
  std::stable_partition(ours.begin(), ours.end(),
                        [](const pulse::ModuleInfo& m) { return m.name == "module-loopback"; });
  for (const auto& m : ours) (void)client.unloadModule(m.index);
  DorvuLogger::shared().info("OthersRouting: removed " + std::to_string(ours.size()) +
                             " modules left by an earlier run");
}

Result<std::unique_ptr<OthersRouting>> OthersRouting::start(std::shared_ptr<pulse::PulseClient> client,
                                                            const std::string& output) {
  auto real = sinkNamed(*client, output);
  if (!real)
    return fail(pulse::PulseError::NoSuchDevice, i18n("The sound output is not available."), "no sink named " + output);
  // Has to come before the modules are loaded: it goes by their arguments and would unload the new
  // ones too.
  removeLeftovers(*client, output);
  // Made before the first module loads: an early return below destroys r, and the destructor
  // unloads whichever module has its index set by then.
  std::unique_ptr<OthersRouting> r(new OthersRouting(client, output));
  r->m_outputIndex = real->index;
  // The null sink takes the output's format, so the loopback carries it on unconverted.
  auto sink = client->loadModule("module-null-sink", std::string("sink_name=") + kSinkName +
                                                         " rate=" + std::to_string(real->rateHz) +
                                                         " channels=" + std::to_string(real->channels) +
                                                         " sink_properties=device.description=Dorvu-meeting-sound");
  if (!sink) return fail(sink.error());
  r->m_sinkModule = *sink;
  // 30 ms keeps the others' voices in step with their video; the default (200 ms) does not.
  auto loop = client->loadModule("module-loopback", std::string("source=") + kSinkName + ".monitor sink=" + output +
                                                        " latency_msec=30 source_dont_move=true sink_dont_move=true");
  if (!loop) return fail(loop.error());
  r->m_loopbackModule = *loop;
  // The loopback already runs here, so a moved stream stays audible.
  r->adoptAll();
  setOwnSoundSink(output);
  DorvuLogger::shared().info("OthersRouting: the others' sound plays through " + std::string(kSinkName) + " to " +
                             output);
  return r;
}

OthersRouting::OthersRouting(std::shared_ptr<pulse::PulseClient> client, std::string output)
    : m_client(std::move(client)), m_output(std::move(output)) {}

// The loopback's own stream also plays to the output but belongs to a module; moving it would feed
// the null sink back into itself.
bool OthersRouting::shouldMove(const pulse::SinkInput& s) const {
  return s.sink == m_outputIndex && s.ownerModule == pulse::kNoIndex && !s.ownSound;
}

// A moved stream no longer sits on the output, so a repeated call neither moves nor counts it
// again.
void OthersRouting::adoptAll() {
  auto inputs = m_client->sinkInputs();
  if (!inputs) return;
  for (const auto& s : *inputs)
    if (shouldMove(s) && m_client->moveSinkInput(s.index, kSinkName)) ++m_moved;
}

void OthersRouting::adopt(uint32_t sinkInput) {
  auto inputs = m_client->sinkInputs();
  if (!inputs) return;
  for (const auto& s : *inputs)
    if (s.index == sinkInput && shouldMove(s) && m_client->moveSinkInput(s.index, kSinkName)) ++m_moved;
}

OthersRouting::~OthersRouting() {
  setOwnSoundSink(std::nullopt);
  if (m_sinkModule != pulse::kNoIndex) {
    // Back to the output when it is still there, else to whatever output is the default now.
    std::string back = m_output;
    // With no default sink either, the name stays empty and the streams are not moved.
    if (!sinkNamed(*m_client, m_output)) back = m_client->defaultSinkName().value_or("");
    if (auto sink = sinkNamed(*m_client, kSinkName))
      if (auto inputs = m_client->sinkInputs())
        for (const auto& s : *inputs)
          if (s.sink == sink->index && s.ownerModule == pulse::kNoIndex && !back.empty())
            (void)m_client->moveSinkInput(s.index, back);
  }
  if (m_loopbackModule != pulse::kNoIndex) (void)m_client->unloadModule(m_loopbackModule);
  if (m_sinkModule != pulse::kNoIndex) (void)m_client->unloadModule(m_sinkModule);
}

}  // namespace dorvu::audio
