#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dictation/dictation_services.h"
#include "platform/alive_token.h"
#include "platform/result.h"
#include "platform/serial_queue.h"

namespace dorvu {
class UserDefaults;
namespace pulse {
class PulseClient;
}
namespace audio {
class Recorder;
}
}  // namespace dorvu

namespace dorvu::dictation {

// The dictation's microphone through the sound server. Nothing here waits on the server on the
// caller's thread (the interface's): a start asks the server on a queue of its own whether it
// answers and offers a microphone, and only then opens the recorder, back on the main loop.
// The microphone's name is what that question found. The server is reached at the first start
// that needs it, not at launch.
class SoundServerRecorder final : public DictationRecorder {
 public:
  using Connect = std::function<Result<std::shared_ptr<pulse::PulseClient>>()>;
  // `lost` hears of a microphone that went away while recording (true: nothing records any more).
  SoundServerRecorder(Connect connect, Executor& main, UserDefaults& defaults, std::function<void(bool)> lost);
  ~SoundServerRecorder() override;

  void start(std::function<void(float, double)> level, std::function<void(bool)> started) override;
  void startReplay(std::vector<float> samples, std::function<void(float, double)> level,
                   std::function<void(bool)> started, std::function<void()> ended) override;
  void setSamplesSink(std::function<void(const std::vector<float>&)> sink) override { m_samples = std::move(sink); }
  std::optional<std::filesystem::path> stop() override;
  std::optional<std::string> keptOffDisk() override;
  void cancel() override;
  bool inputStillOpening() override;
  std::string microphoneName() override;
  bool microphoneMismatch() override;
  std::optional<StartFailure> whyNotStarted() override;

 private:
  // What a start found out on the queue.
  struct Verdict {
    std::optional<StartFailure> failure;
    std::optional<std::string> microphone;  // the name of the input that records
    bool mismatch = false;
  };
  Verdict askServer(const std::string& picked);
  void answered(uint64_t session, Verdict verdict, const std::string& picked, std::function<void(float, double)> level,
                std::function<void(bool)> started);

  Connect m_connect;
  Executor& m_main;
  UserDefaults& m_defaults;
  std::shared_ptr<audio::Recorder> m_recorder;
  std::function<void(const std::vector<float>&)> m_samples;
  // On the main loop only: the start the next answer is for, and what the last one found.
  uint64_t m_session = 0;
  std::optional<StartFailure> m_failure;
  std::optional<std::string> m_microphone;
  bool m_mismatch = false;
  std::atomic<bool> m_asking{false};  // a start's question is still with the server
  AliveToken m_alive;
  // Declared last: its work finishes before the rest goes.
  std::unique_ptr<SerialQueue> m_queue;
};

}  // namespace dorvu::dictation
