#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/pulse_client.h"
#include "platform/serial_queue.h"

namespace dorvu::audio::meeting_probe {

// The command-line diagnostic of meeting recording. Records a two-track meeting into --out
// with the live capture (optionally playing a reference sound, silencing or rebuilding the
// system-sound capture, beeping and measuring a second microphone user at given seconds) and
// writes "log.jsonl", "you.wav", "others.wav" and "done". `--from-files YOU OTHERS` replays two
// files through the file-fed source instead. `--recover` and `--session` run the meeting
// session's own runs, which live above this area and are handed in; without them those modes end
// with status 4. The log must already be quiet. Returns the exit status.
struct SessionModes {
  std::function<int(const std::vector<std::string>&)> recover;
  std::function<int(const std::vector<std::string>&)> session;
  // `--from-files` through a whole meeting session; without it the files only feed the capture.
  std::function<int(const std::vector<std::string>&)> fromFiles;
};
int run(const std::vector<std::string>& args, const SessionModes& modes = {});

// Records the default input for `seconds` through a second input and answers the frames, an
// error text and the RMS level on `queue`; nothing when the queue is gone by then.
void measureDefaultMicrophone(std::shared_ptr<pulse::PulseClient> client, double seconds, std::weak_ptr<Executor> queue,
                              std::function<void(int64_t, std::optional<std::string>, double)> completion);

}  // namespace dorvu::audio::meeting_probe
