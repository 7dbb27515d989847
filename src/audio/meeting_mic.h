#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/mic_input.h"

namespace dorvu::audio {

class RepeatingTimer;

// Replaces the user's picked microphone for meetings when set; an empty text means the system
// default input. Set by the meeting probe.
void setMeetingMicOverride(std::optional<std::string> uid);
std::optional<std::string> meetingMicOverride();

// Records the "you" track of a meeting from the picked microphone or the default input, and
// reopens an input by itself after a device event, within five restarts in five seconds.
// All state changes happen on the owner's queue; blocks arrive on the input's delivery queue.
class MeetingMic : public std::enable_shared_from_this<MeetingMic> {
 public:
  using OpenInput = std::function<std::shared_ptr<MicCapture>(const std::string& device, bool followsDefault)>;
  using PickedUID = std::function<std::optional<std::string>()>;

  // `pickedUID` defaults to the "selectedMicID" setting; `openInput` to a MicInput averaging
  // all channels.
  static std::shared_ptr<MeetingMic> create(std::shared_ptr<pulse::PulseClient> client, Executor& queue,
                                            OpenInput openInput = nullptr, PickedUID pickedUID = nullptr);
  ~MeetingMic();

  std::function<void(const CapturedBlock&)> onBlock;
  // No error when an input runs again after a restart; the error when it could not.
  std::function<void(const std::optional<Error>&)> onRestart;

  Result<void> start();
  void stop();
  bool isOpen() const { return m_input != nullptr; }
  size_t restartCount() const { return m_restarts.size(); }

  // The event rule; runs on the owner's queue.
  void handleEvent(MicEvent e, const std::shared_ptr<MicCapture>& from, bool followsDefault);

 private:
  MeetingMic(std::shared_ptr<pulse::PulseClient> client, Executor& queue, OpenInput openInput, PickedUID pickedUID);
  Result<void> openDevice(const std::string& device, bool followsDefault);
  void closeInput();

  std::shared_ptr<pulse::PulseClient> m_client;
  Executor& m_queue;
  OpenInput m_openInput;
  PickedUID m_pickedUID;
  std::shared_ptr<MicCapture> m_input;
  bool m_wanted = false;
  std::vector<double> m_restarts;
  std::vector<std::unique_ptr<RepeatingTimer>> m_timers;
};

}  // namespace dorvu::audio
