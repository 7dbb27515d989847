/*
 * Chooses, opens and reopens the microphone behind a meeting's own track. start() ranks the
 * candidate devices, openDevice() wires up and starts one, and handleEvent() closes it after a
 * device event and goes through start() again. Input events are posted to the owner's queue, where
 * the open input, the wanted flag and the restart times are changed. The override is process-wide
 * state under its own lock, read afresh by start(), so a new value counts from the next opening.
 */
#include "audio/meeting_mic.h"

#include <algorithm>

#include "audio/host_clock.h"
#include "audio/repeating_timer.h"
#include "audio/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"

namespace dorvu::audio {

namespace {
std::mutex g_overrideLock;
std::optional<std::string> g_override;
// With the last microphone gone the sound server makes an output's monitor the default input:
// recorded as "you", the others' sound would be there twice.
bool isOutputMonitor(pulse::PulseClient& client, const std::string& source) {
  // Without a source list the device counts as no monitor, so the default input is still tried.
  auto sources = client.sources();
  if (!sources) return false;
  return std::any_of(sources->begin(), sources->end(),
                     [&](const pulse::DeviceInfo& d) { return d.name == source && !d.monitorOf.empty(); });
}

}  // namespace

void setMeetingMicOverride(std::optional<std::string> uid) {
  std::lock_guard lock(g_overrideLock);
  g_override = std::move(uid);
}

std::optional<std::string> meetingMicOverride() {
  std::lock_guard lock(g_overrideLock);
  return g_override;
}

std::shared_ptr<MeetingMic> MeetingMic::create(std::shared_ptr<pulse::PulseClient> client, Executor& queue,
                                               OpenInput openInput, PickedUID pickedUID) {
  if (!openInput)
    openInput = [client](const std::string& device, bool follows) {
      return std::make_shared<MicInput>(client, device, MicInput::Mix::Average, follows);
    };
  if (!pickedUID)
    pickedUID = []() -> std::optional<std::string> {
      auto& defaults = UserDefaults::standard();
      if (!defaults.contains(settings::kSelectedMicID)) return std::nullopt;
      return defaults.get(settings::kSelectedMicID);
    };
  // Shared ownership is required: openDevice() and handleEvent() take weak pointers from this
  // object.
  return std::shared_ptr<MeetingMic>(
      new MeetingMic(std::move(client), queue, std::move(openInput), std::move(pickedUID)));
}

MeetingMic::MeetingMic(std::shared_ptr<pulse::PulseClient> client, Executor& queue, OpenInput openInput,
                       PickedUID pickedUID)
    : m_client(std::move(client)),
      m_queue(queue),
      m_openInput(std::move(openInput)),
      m_pickedUID(std::move(pickedUID)) {}

MeetingMic::~MeetingMic() {
  m_timers.clear();
  closeInput();
}

Result<void> MeetingMic::start() {
  m_wanted = true;
  // An empty override still beats the setting: it skips the picked branch below and leaves the
  // default input as the sole candidate.
  auto overrideUID = meetingMicOverride();
  std::optional<std::string> uid = overrideUID ? overrideUID : m_pickedUID();
  std::optional<std::string> defaultInput;
  std::optional<Error> unanswered;  // the sound server's own failure, which names the cause
  if (auto d = m_client->defaultSourceName(); !d) unanswered = d.error();
  else if (!d->empty() && !isOutputMonitor(*m_client, *d)) defaultInput = *d;
  std::optional<std::string> picked;
  if (uid && !uid->empty()) {
    auto found = deviceID(*m_client, *uid);
    // A picked device that is also the default is left to the default entry, so it is tried once
    // and keeps following changes of the default.
    if (found && found != defaultInput) picked = found;
  }
  std::vector<std::pair<std::string, bool>> devices;
  if (picked) devices.emplace_back(*picked, false);
  if (defaultInput) devices.emplace_back(*defaultInput, true);
  std::optional<Error> last;
  for (const auto& [device, follows] : devices) {
    auto r = openDevice(device, follows);
    if (r) return {};
    DorvuLogger::shared().warn("MeetingMic: device " + device + " didn't start: " + r.error().message);
    last = r.error();
  }
  // A device's own error is more telling than the failed default query, so it goes first.
  if (last) return fail(*last);
  if (unanswered) return fail(*unanswered);
  return deviceFailure(i18n("no input device"));
}

Result<void> MeetingMic::openDevice(const std::string& device, bool followsDefault) {
  auto input = m_openInput(device, followsDefault);
  if (!input) return deviceFailure(i18n("no input on device %1", device));
  std::weak_ptr<MeetingMic> weak = weak_from_this();
  input->setOnBlock([weak](const CapturedBlock& b) {
    if (auto self = weak.lock())
      if (self->onBlock) self->onBlock(b);
  });
  std::weak_ptr<MicCapture> weakInput = input;
  input->setOnEvent([weak, weakInput, followsDefault](MicEvent e) {
    auto self = weak.lock();
    if (!self) return;
    // The input is held weakly, so neither its own callback nor a queued event keeps it alive.
    self->m_queue.post([weak, weakInput, e, followsDefault] {
      auto s = weak.lock();
      auto in = weakInput.lock();
      if (s && in) s->handleEvent(e, in, followsDefault);
    });
  });
  auto r = input->start();
  if (!r) {
    input->setOnEvent(nullptr);
    return r;
  }
  // Set after a successful start, so isOpen() is never true for an input that failed to start.
  m_input = input;
  input->recheckSoon();
  return {};
}

void MeetingMic::closeInput() {
  if (!m_input) return;
  // The member is emptied before stopping, so an event already queued from this input fails the
  // identity check in handleEvent().
  auto input = std::exchange(m_input, nullptr);
  input->setOnEvent(nullptr);
  input->stop();
}

void MeetingMic::stop() {
  m_wanted = false;
  closeInput();
}

void MeetingMic::handleEvent(MicEvent e, const std::shared_ptr<MicCapture>& from, bool followsDefault) {
  if (!m_wanted || !from || from != m_input) return;
  if (e == MicEvent::DefaultInputChanged && !followsDefault) return;
  double now = secondsFromTicks(hostNow());
  // Restarts at 0, 1, 2, 3 and 4 s and an event at 4.5 s make six entries, so it gives up. An
  // event at 5 s instead drops the entry at 0, which leaves five, and it goes on.
  std::erase_if(m_restarts, [&](double t) { return now - t >= 5; });
  m_restarts.push_back(now);
  closeInput();
  if (m_restarts.size() > 5) {
    // Giving up leaves no input open, and a later start() by the owner begins with a full budget.
    m_restarts.clear();
    if (onRestart)
      onRestart(
          Error::of(AudioFailure::Device, AudioDeviceError{i18n("the microphone kept restarting"), -1}.description()));
    return;
  }
  auto r = start();
  if (r) {
    if (onRestart) onRestart(std::nullopt);
    return;
  }
  std::weak_ptr<MeetingMic> weak = weak_from_this();
  m_timers.push_back(
      std::make_unique<RepeatingTimer>(m_queue, std::chrono::milliseconds(400), std::chrono::nanoseconds(0), [weak] {
        auto self = weak.lock();
        // A stop() or another successful start during the delay makes this attempt pointless.
        if (!self || !self->m_wanted || self->m_input) return;
        auto again = self->start();
        if (self->onRestart) self->onRestart(again ? std::optional<Error>() : std::optional<Error>(again.error()));
      }));
}

}  // namespace dorvu::audio
