#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/captured_block.h"
#include "audio/others_routing.h"
#include "platform/pulse/pulse_client.h"
#include "platform/result.h"
#include "platform/serial_queue.h"

namespace dorvu::audio {

// Captures the system's sound for the "others" track, mixed down to mono: the sound played to the
// default output sink. With `excludeOwnSounds` the other programs' streams are routed through a
// null sink of ours (OthersRouting) whose monitor is recorded, so this program's own sounds,
// which play straight to the output, are not in the track; when the server refuses the routing
// the output's own monitor is recorded instead, own sounds included. Changes that make the capture stale (a new default
// output, a new output rate, the output gone) are reported as reason strings; the tap never restarts itself.
class SystemAudioTap {
 public:
  explicit SystemAudioTap(std::shared_ptr<pulse::PulseClient> client, bool excludeOwnSounds = true);
  ~SystemAudioTap();

  std::function<void(const CapturedBlock&)> onBlock;       // on the sound server's thread
  std::function<void(const std::string&)> onSystemChange;  // on the listener queue

  // Builds and starts the capture; on failure nothing is left running.
  Result<void> start();
  void stop();
  void removeListeners();

  void setInjectSilence(bool on);
  bool injectSilence();

  double sampleRate() const { return m_sampleRate; }
  double tapFormatRate() const { return m_tapFormatRate; }
  const std::string& outputDeviceUID() const { return m_outputDeviceUID; }
  // The monitor runs on the output's own clock; there is no aggregate device to compensate.
  bool driftCompensation() const { return false; }
  bool isRunning() const { return m_stream != nullptr; }
  // Whether this program's own sounds are kept out of the capture.
  bool excludesOwnSounds() const { return m_routing != nullptr; }

 private:
  void onServerEvent(const pulse::ServerEvent& e, uint64_t generation);
  void deliver(pulse::StreamBlock&& b);

  std::shared_ptr<pulse::PulseClient> m_client;
  bool m_excludeOwnSounds;
  std::unique_ptr<OthersRouting> m_routing;
  std::unique_ptr<pulse::CaptureStream> m_stream;
  std::optional<uint64_t> m_subscription;
  std::mutex m_lock;  // guards the two below
  uint64_t m_currentGeneration = 0;
  bool m_injectSilence = false;
  uint64_t m_generation = 0;
  uint32_t m_sinkIndex = 0;
  double m_sampleRate = 0;
  double m_tapFormatRate = 0;
  std::string m_outputDeviceUID;
  std::unique_ptr<SerialQueue> m_listeners;
};

// Whether any process other than this one plays sound through the server.
bool otherProcessPlaysAudio(pulse::PulseClient& client);

}  // namespace dorvu::audio
