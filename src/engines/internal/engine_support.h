#pragma once

#include <filesystem>
#include <string>

#include "platform/log_sink.h"
#include "platform/result.h"

namespace dorvu::engines::internal {

// Writes to the application log.
void applicationLog(LogLevel level, const std::string& message);

// A file shipped with the program: beside the executable in "resources", then the installed
// share folder. The first candidate when none exists.
std::filesystem::path resourceFile(const std::string& name);

// The folder of the running executable; empty when it cannot be read.
std::filesystem::path executableFolder();

// Last path component, as log lines name recordings.
inline std::string fileName(const std::filesystem::path& p) { return p.filename().string(); }

}  // namespace dorvu::engines::internal
