/*
 * Picks the output by plain name comparison, with the meeting's own sink refused at each step, so
 * an unplugged or refused choice falls through to the next.
 */
#include "readaloud/output_choice.h"

#include <algorithm>

namespace dorvu::readaloud {

namespace {
// The null sink a recording meeting sends the other programs' sound to.
constexpr const char* kMeetingSink = "dorvu_meeting_sound";
}  // namespace

std::string chooseOutput(const std::string& chosen, const std::vector<std::string>& connected,
                         const std::optional<std::string>& meetingOutput) {
  if (!chosen.empty() && chosen != kMeetingSink &&
      std::find(connected.begin(), connected.end(), chosen) != connected.end())
    return chosen;
  // A meeting output that is empty or names the sink itself counts as none, leaving the default.
  if (meetingOutput && !meetingOutput->empty() && *meetingOutput != kMeetingSink) return *meetingOutput;
  return {};
}

std::vector<std::string> choosableOutputs(const std::vector<std::string>& connected) {
  std::vector<std::string> out;
  for (const auto& name : connected)
    if (name != kMeetingSink) out.push_back(name);
  return out;
}

}  // namespace dorvu::readaloud
