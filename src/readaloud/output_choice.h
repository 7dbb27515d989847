#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvu::readaloud {

// The sound server's output a reading plays to, by stable name: the chosen one while it is
// connected; else, while a meeting routes the other programs' sound through a sink of its own,
// the real output behind it (our sound must not reach the meeting's recording); else the
// default output (the empty name).
std::string chooseOutput(const std::string& chosen, const std::vector<std::string>& connected,
                         const std::optional<std::string>& meetingOutput);

// The outputs a person may choose from: every connected sink but the meeting's own.
std::vector<std::string> choosableOutputs(const std::vector<std::string>& connected);

}  // namespace dorvu::readaloud
