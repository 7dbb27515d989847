#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorvu {

enum class ChildError { LaunchFailed };

// A server program that must not outlive this process (whisper-server, llama-server): it gets a
// parent-death signal, so a crash or a SIGKILL of ours ends it too, and its pid is kept where the
// crash handler finds it. The signal is tied to the thread that forks, so every such child is
// forked by one thread that lives as long as the process.
struct TiedChildIo {
  int standardOutput = -1;  // -1: the null device
  int standardError = -1;
};

// Starts `program` (taken as it stands, no PATH search) with `arguments` and the environment
// `environment` (nothing: this process's). Signals blocked here are unblocked in the child.
// LaunchFailed, with the reason, when it cannot be started.
Result<pid_t> launchTiedChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              const TiedChildIo& io = {},
                              const std::optional<std::vector<std::string>>& environment = std::nullopt);

// Once the child is reaped: its pid may be another process's from then on.
void forgetTiedChild(pid_t pid);

// Sends SIGKILL to every tied child still known. Async-signal-safe: the crash handler calls it.
void killTiedChildren();

}  // namespace dorvu
