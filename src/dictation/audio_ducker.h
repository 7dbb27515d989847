#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictation/dictation_services.h"
#include "platform/log_sink.h"
#include "platform/serial_queue.h"

namespace dorvu {
class UserDefaults;
namespace pulse {
class PulseClient;
}
}  // namespace dorvu

namespace dorvu::dictation {

// The volume of the default output, by its device name (the sink's name on the sound server).
class OutputVolumeControl {
 public:
  virtual ~OutputVolumeControl() = default;
  virtual std::optional<std::string> defaultOutputUID() = 0;
  virtual std::optional<float> volume(const std::string& uid) = 0;
  virtual bool setVolume(float volume, const std::string& uid) = 0;
};

std::unique_ptr<OutputVolumeControl> pulseOutputVolume(std::shared_ptr<pulse::PulseClient> client);

// Turns the default output down to a fifth while recording and back afterwards, unless the
// user moved it meanwhile. Every volume lowered and not yet given back is kept in the settings
// ("audioDuckerLeftover"), so that a crash never leaves the sound low: the next launch gives it
// back. Volume work runs on a queue of its own.
class AudioDucker final : public OutputDucker {
 public:
  struct Lowered {
    std::string uid;
    float original = 0;
    float lowered = 0;
    bool operator==(const Lowered&) const = default;
  };

  AudioDucker(OutputVolumeControl& control, UserDefaults& defaults, LogSink log);
  ~AudioDucker() override;

  // Lowers 0.15 s later unless a restore comes first; nothing when "lowerAudioWhileRecording"
  // is off.
  void duck() override;
  void restore() override;
  void restoreThen(std::function<void()> back) override;
  void restoreLeftover();
  // Waits for the volume work queued so far.
  void waitIdle();
  // Restores and waits at most `seconds` for it (at quit); false, with a warning, when the sound
  // server took longer. The restore still completes on the queue.
  bool restoreAndWait(double seconds);

  std::vector<Lowered> leftover() const;

 private:
  void lowerNow();
  bool giveBack(const Lowered& r);  // false: the device is gone, the record stays owed
  void saveLeftover(const std::vector<Lowered>& list);

  OutputVolumeControl& m_control;
  UserDefaults& m_defaults;
  LogSink m_log;
  std::atomic<uint64_t> m_generation{0};
  std::optional<Lowered> m_lowered;
  std::unique_ptr<SerialQueue> m_queue;
};

}  // namespace dorvu::dictation
