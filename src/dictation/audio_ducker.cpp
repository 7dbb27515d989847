/*
 * Lowers the default output's volume for a recording and brings it back, with every volume change
 * run as a task on one serial queue, so that a lower and a restore of the same ducker never
 * overlap. duck() posts a delayed lowerNow(), which stores the old and the new level in the
 * settings and in m_lowered. restoreThen() takes that record, lets giveBack() decide whether the
 * level may still be touched, and strikes it from the stored list. restoreLeftover() works through
 * stored records when no lowered volume is held. A generation counter, raised outside the queue,
 * tells a waiting lower that a restore was asked for.
 */
#include "dictation/audio_ducker.h"

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>

#include <sstream>

#include <nlohmann/json.hpp>

#include "dictation/setting_keys.h"
#include "platform/json_depth.h"
#include "platform/pulse/pulse_client.h"
#include "platform/user_defaults.h"

namespace dorvu::dictation {
namespace {

class PulseOutputVolume final : public OutputVolumeControl {
 public:
  explicit PulseOutputVolume(std::shared_ptr<pulse::PulseClient> c) : m_client(std::move(c)) {}
  std::optional<std::string> defaultOutputUID() override {
    auto n = m_client->defaultSinkName();
    // An empty name counts as no default output, so lowerNow() stops there instead of recording a
    // volume without a device.
    if (!n || n->empty()) return std::nullopt;
    return *n;
  }
  std::optional<float> volume(const std::string& uid) override {
    auto v = m_client->sinkVolume(uid);
    if (!v) return std::nullopt;
    return float(*v);
  }
  bool setVolume(float v, const std::string& uid) override {
    return m_client->setSinkVolume(uid, std::clamp(v, 0.0f, 1.0f)).has_value();
  }

 private:
  std::shared_ptr<pulse::PulseClient> m_client;
};

}  // namespace

namespace {
// The leftover list is one for the process, and two duckers may work on it at once (the launch's
// give-back and the dictation's first recording): one pass at a time, so that no volume is given
// back twice.
std::mutex g_leftoverPass;
}  // namespace

std::unique_ptr<OutputVolumeControl> pulseOutputVolume(std::shared_ptr<pulse::PulseClient> client) {
  return std::make_unique<PulseOutputVolume>(std::move(client));
}

AudioDucker::AudioDucker(OutputVolumeControl& control, UserDefaults& defaults, LogSink log)
    : m_control(control),
      m_defaults(defaults),
      m_log(std::move(log)),
      m_queue(std::make_unique<SerialQueue>("app.dorvu.audio-ducker")) {}

// The queue is torn down before the other members, because its tasks use the control, the settings
// and m_lowered.
AudioDucker::~AudioDucker() { m_queue.reset(); }

void AudioDucker::waitIdle() { m_queue->waitIdle(); }

bool AudioDucker::restoreAndWait(double seconds) {
  // Shared with the queued task, which may run after this call has given up waiting and its locals
  // are gone.
  auto done = std::make_shared<std::promise<void>>();
  auto back = done->get_future();
  restoreThen([done] { done->set_value(); });
  if (back.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready) return true;
  std::ostringstream text;
  text << "AudioDucker: the volume was not back within " << seconds << " s; the sound server is slow to answer";
  m_log(LogLevel::Warn, text.str());
  return false;
}

std::vector<AudioDucker::Lowered> AudioDucker::leftover() const {
  std::vector<Lowered> out;
  auto data = m_defaults.data(settings::kAudioDuckerLeftover);
  if (!data) return out;
  auto j = parseUntrustedJson(*data);
  auto read = [&](const nlohmann::json& o) {
    if (!o.is_object() || !o.contains("uid") || !o["uid"].is_string() || !o.contains("original") ||
        !o["original"].is_number() || !o.contains("lowered") || !o["lowered"].is_number())
      return;
    out.push_back({o["uid"].get<std::string>(), o["original"].get<float>(), o["lowered"].get<float>()});
  };
  // A single object is read like a list of one; entries with a missing or mistyped field are
  // skipped and the rest still count.
  if (j.is_array())
    for (auto& o : j) read(o);
  else read(j);
  return out;
}

void AudioDucker::saveLeftover(const std::vector<Lowered>& list) {
  if (list.empty()) {
    m_defaults.remove(settings::kAudioDuckerLeftover);
    return;
  }
  nlohmann::json j = nlohmann::json::array();
  for (auto& r : list) j.push_back({{"uid", r.uid}, {"original", r.original}, {"lowered", r.lowered}});
  const std::string s = j.dump();
  m_defaults.put(settings::kAudioDuckerLeftover, std::vector<uint8_t>(s.begin(), s.end()));
}

bool AudioDucker::giveBack(const Lowered& r) {
  const auto now = m_control.volume(r.uid);
  if (!now) {
    m_log(LogLevel::Info, "AudioDucker: the output is gone; its volume is given back when it returns");
    return false;
  }
  // The level counts as ours within 0.04: lowered to 0.16 and now 0.19, the original goes back;
  // now 0.25, the user moved it and it stays. Both cases return true, since nothing is owed any
  // more.
  if (std::fabs(*now - r.lowered) <= 0.04f) m_control.setVolume(std::clamp(r.original, 0.0f, 1.0f), r.uid);
  else m_log(LogLevel::Info, "AudioDucker: the volume was changed while recording, so it stays where the user put it");
  return true;
}

// Old debts are paid before a new volume is read. With 0.8 still lowered to 0.16, the 0.16 would
// otherwise be recorded as the original and the sound would sink to 0.032.
void AudioDucker::lowerNow() {
  std::lock_guard pass(g_leftoverPass);
  std::vector<Lowered> kept;
  for (auto& r : leftover())
    if (!giveBack(r)) kept.push_back(r);
  saveLeftover(kept);
  const auto uid = m_control.defaultOutputUID();
  if (!uid) return;
  const auto v = m_control.volume(*uid);
  // An output at 0.05 or below is left alone, and so is one whose volume cannot be read.
  if (!v || *v <= 0.05f) return;
  const float t = *v * 0.2f;
  auto withNew = kept;
  withNew.push_back({*uid, *v, t});
  saveLeftover(withNew);  // before the volume is touched: a crash now is given back at launch
  if (!m_control.setVolume(t, *uid)) {
    saveLeftover(kept);
    m_log(LogLevel::Warn, "AudioDucker: the output refused a new volume, left as it was");
    return;
  }
  // The device may settle on a slightly different level, and giveBack() compares with this one
  // later. A reading counts only when it is nearer to the target than to the old level: going from
  // 0.8 to 0.16, 0.17 is taken, while 0.8 is ignored as not yet changed.
  float u = t;
  if (auto back = m_control.volume(*uid); back && std::fabs(*back - t) < std::fabs(*back - *v)) u = *back;
  withNew.back().lowered = u;
  saveLeftover(withNew);
  m_lowered = Lowered{*uid, *v, u};
}

void AudioDucker::duck() {
  if (!m_defaults.get(settings::kLowerAudioWhileRecording)) return;
  // A restore asked for during the delay cancels the lower: it bumps the generation at once.
  const uint64_t g = m_generation.load();
  m_queue->post([this, g] {
    // The wait holds the queue, so a restore posted meanwhile runs after this task, which by then
    // has seen the new generation and lowered nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // With a volume already held low, a second duck() changes nothing, so the recorded original
    // stays the true one.
    if (m_generation.load() == g && !m_lowered) lowerNow();
  });
}

void AudioDucker::restore() { restoreThen({}); }

void AudioDucker::restoreThen(std::function<void()> back) {
  // Raised before posting, so that a lower still in its delay on the queue sees it.
  ++m_generation;
  m_queue->post([this, back = std::move(back)] {
    if (m_lowered) {
      std::lock_guard pass(g_leftoverPass);
      auto r = std::move(*m_lowered);
      // Cleared even when the output is gone: its record then stays in the stored list, and the
      // next lowerNow() or restoreLeftover() tries again.
      m_lowered.reset();
      if (giveBack(r)) {
        // Read anew under the lock, since another ducker may have changed the list since this
        // volume was lowered.
        auto list = leftover();
        std::erase_if(list, [&](const Lowered& x) { return x.uid == r.uid; });
        saveLeftover(list);
      }
    }
    // Called also when nothing was lowered or the output is gone, so that a waiting caller always
    // gets its answer from the task.
    if (back) back();
  });
}

void AudioDucker::restoreLeftover() {
  m_queue->post([this] {
    // A held volume has its own record in the list, and this pass would raise it in the middle of
    // the recording.
    if (m_lowered) return;
    std::lock_guard pass(g_leftoverPass);
    auto list = leftover();
    if (list.empty()) return;
    m_log(LogLevel::Info, "AudioDucker: giving back a volume left lowered by the last run");
    std::vector<Lowered> kept;
    for (auto& r : list)
      if (!giveBack(r)) kept.push_back(r);
    saveLeftover(kept);
  });
}

}  // namespace dorvu::dictation
