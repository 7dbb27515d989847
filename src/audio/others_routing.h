#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/pulse/pulse_client.h"
#include "platform/result.h"

namespace dorvu::audio {

// Keeps this program's own sounds out of the others' track. A sink's monitor holds everything
// played to the sink, so our sounds cannot be left out of the output's own monitor; instead,
// while a meeting records, the other programs' streams play to a null sink of ours whose
// monitor is the others' track, and a loopback carries that sink on to the real output, where
// the user hears it. Our own sounds (streams marked with kOwnSoundProperty) play straight to the
// real output and so never reach the null sink. New streams of other programs are moved over as
// they appear. Ending the routing moves every stream back to the real output and unloads both
// modules; a crash leaves them working (the loopback still plays), and the next routing removes
// them first. Calls the sound server synchronously; not thread-safe, its owner serialises it.
class OthersRouting {
 public:
  static constexpr const char* kSinkName = "dorvu_meeting_sound";

  // Builds the routing in front of `output` (a sink name). Fails when the server refuses a
  // module; nothing is left behind then.
  static Result<std::unique_ptr<OthersRouting>> start(std::shared_ptr<pulse::PulseClient> client,
                                                      const std::string& output);
  ~OthersRouting();
  OthersRouting(const OthersRouting&) = delete;
  OthersRouting& operator=(const OthersRouting&) = delete;

  // The source to record as the others' track.
  std::string monitorSource() const { return std::string(kSinkName) + ".monitor"; }
  const std::string& output() const { return m_output; }
  // Moves a new stream to the null sink when a program other than us plays it to the output.
  void adopt(uint32_t sinkInput);
  // The same for every stream; catches those that appeared before their event was listened to.
  void adoptAll();
  // How many streams the routing has moved so far.
  int moved() const { return m_moved; }

  // Removes what an earlier run left (streams go back to `output`); any errors are ignored.
  static void removeLeftovers(pulse::PulseClient& client, const std::string& output);

 private:
  OthersRouting(std::shared_ptr<pulse::PulseClient> client, std::string output);
  bool shouldMove(const pulse::SinkInput& s) const;

  std::shared_ptr<pulse::PulseClient> m_client;
  std::string m_output;
  uint32_t m_outputIndex = pulse::kNoIndex;
  uint32_t m_sinkModule = pulse::kNoIndex;
  uint32_t m_loopbackModule = pulse::kNoIndex;
  int m_moved = 0;
};

// The output our own sounds should play to: the real output while a meeting routes the others'
// sound, nothing (the default output) otherwise. Any thread.
std::optional<std::string> ownSoundSink();

}  // namespace dorvu::audio
