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
  // What is neither: other schemes ("javascript:", "https://"), dorvu links to nothing, names of
  // no file (or of a folder). Never opened.
  std::vector<std::string> refused;
};

// Scheme and host are compared without regard to case; a last component that is not a UUID, a
// dorvu link of another host and any other scheme are refused. Only paths and file:// URLs of
// regular files that exist are files. Relative paths are taken against `workingFolder`.
OpenRequest parseOpenRequest(const std::vector<std::string>& items,
                             const std::filesystem::path& workingFolder = std::filesystem::current_path());

// The items a start hands the running copy, with relative paths made absolute against this
// start's own folder (the running copy's is another).
std::vector<std::string> absoluteItems(std::vector<std::string> items,
                                       const std::filesystem::path& workingFolder = std::filesystem::current_path());

// What the user reads about refused items, one line each (long items shortened).
std::string refusedItemsText(const std::vector<std::string>& refused);

// Decodes %XX escapes of a URL path; nothing when an escape is malformed or decodes to NUL.
std::optional<std::string> percentDecoded(const std::string& text);

}  // namespace dorvu::app
