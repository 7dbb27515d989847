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
  // What is neither: other schemes ("javascript:", "https://"), dorvu links to nothing, file
  // links of another machine. Ignored, and only counted in the log.
  std::vector<std::string> ignored;
};

// The folder the program was started in; none when it cannot be read (deleted under the shell
// that started the program, or no longer reachable), and then a relative path names nothing.
std::optional<std::filesystem::path> workingFolder();

// Scheme and host are compared without regard to case; a last component that is not a UUID, a
// dorvu link of another host and any other scheme are ignored. Paths and file:// URLs are files,
// whether or not one is there (the import says so). Relative paths are taken against
// `workingFolder`, and ignored without one.
OpenRequest parseOpenRequest(const std::vector<std::string>& items,
                             const std::optional<std::filesystem::path>& workingFolder);

// The items a start hands on (to the running copy, or to itself once it runs), with relative
// paths made absolute against this start's own folder (the running copy's is another).
struct HandedItems {
  std::vector<std::string> items;
  // Relative paths of a start whose working folder cannot be read: left out, never guessed.
  std::vector<std::string> unresolved;
};
HandedItems absoluteItems(const std::vector<std::string>& items,
                          const std::optional<std::filesystem::path>& workingFolder);

// Decodes %XX escapes of a URL path; nothing when an escape is malformed or decodes to NUL.
std::optional<std::string> percentDecoded(const std::string& text);

}  // namespace dorvu::app
