#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"

namespace dorvu::app {

// What other programs hand the application: links "dorvu://transcript/<UUID>" to stored
// transcripts, and files (as file:// URLs or paths) to transcribe.
struct OpenRequest {
  std::vector<Uuid> transcripts;
  std::vector<std::filesystem::path> files;
};

// Scheme and host are compared without regard to case; a last component that is not a UUID, a
// dorvu link of another host and any other scheme are skipped. Relative paths are taken against
// `workingFolder`.
OpenRequest parseOpenRequest(const std::vector<std::string>& items,
                             const std::filesystem::path& workingFolder = std::filesystem::current_path());

// Decodes %XX escapes of a URL path; nothing when an escape is malformed or decodes to NUL.
std::optional<std::string> percentDecoded(const std::string& text);

}  // namespace dorvu::app
