#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/captured_block.h"
#include "platform/pulse/pulse_client.h"
#include "platform/result.h"
#include "platform/serial_queue.h"

namespace dorvu::audio {

enum class MicEvent : uint8_t { DeviceGone, DefaultInputChanged };
const char* micEventName(MicEvent e);  // "deviceGone", "defaultInputChanged"

enum class AudioFailure { Device };
// An Error whose message is the device error's description ("<call> failed (<status>)").
Unexpected deviceFailure(const AudioDeviceError& e);
Unexpected deviceFailure(std::string call, int32_t status = -1);

// The microphone input as its owners see it.
class MicCapture {
 public:
  virtual ~MicCapture() = default;
  virtual const std::string& device() const = 0;
  virtual double sampleRate() const = 0;
  // Set before start(); runs on the input's delivery queue.
  virtual void setOnBlock(std::function<void(const CapturedBlock&)> f) = 0;
  // May be set at any time; runs on the input's listener queue.
  virtual void setOnEvent(std::function<void(MicEvent)> f) = 0;
  virtual Result<void> start() = 0;
  // After stop() returns (when not called from the delivery queue) no block callback runs.
  virtual void stop() = 0;
  virtual void waitForDeliveries() = 0;
  virtual void recheckSoon() = 0;
};

// Records one source of the sound server: each captured block is mixed down to mono at the
// source's rate and handed on on a delivery queue of its own, so a slow consumer never holds up
// the server's thread. Removal of the source and, when asked, changes of the default source are
// reported as events. Started once, stopped once.
class MicInput final : public MicCapture {
 public:
  enum class Mix : uint8_t { FirstChannel, Average };
  static constexpr int64_t kMaxPending = 400;

  MicInput(std::shared_ptr<pulse::PulseClient> client, std::string device, Mix mix, bool followsDefault);
  ~MicInput() override;

  const std::string& device() const override { return m_device; }
  double sampleRate() const override;
  void setOnBlock(std::function<void(const CapturedBlock&)> f) override { m_onBlock = std::move(f); }
  void setOnEvent(std::function<void(MicEvent)> f) override;
  Result<void> start() override;
  void stop() override;
  void waitForDeliveries() override;
  void recheckSoon() override;

  // Mixes interleaved frames of `channels` channels down to mono.
  static std::vector<float> mono(const std::vector<float>& interleaved, int channels, Mix mix);

  // Blocks the delivery queue for tests of the fall-behind limit.
  SerialQueue& deliveryQueue() { return *m_delivery; }
  // Where events are judged; tests wait for it to drain.
  SerialQueue& listenerQueue() { return *m_listeners; }

 private:
  void ioBlock(pulse::StreamBlock&& block);
  void deliver(CapturedBlock block);
  void recheck();
  void report(MicEvent e);
  bool isStopped();

  std::shared_ptr<pulse::PulseClient> m_client;
  std::string m_device;
  Mix m_mix;
  bool m_followsDefault;
  std::function<void(const CapturedBlock&)> m_onBlock;
  std::mutex m_lock;  // guards m_stopped and m_onEvent
  bool m_stopped = false;
  std::function<void(MicEvent)> m_onEvent;
  std::atomic<double> m_rate{0};
  std::mutex m_pendingLock;
  int64_t m_pending = 0;
  int64_t m_dropped = 0;
  std::unique_ptr<pulse::CaptureStream> m_stream;
  std::optional<uint64_t> m_subscription;
  // Declared last: destroyed first, while the state their work touches still exists.
  std::unique_ptr<SerialQueue> m_listeners;
  std::unique_ptr<SerialQueue> m_delivery;
};

// The source whose name is `uid`, when the server has one.
std::optional<std::string> deviceID(pulse::PulseClient& client, const std::string& uid);

}  // namespace dorvu::audio
