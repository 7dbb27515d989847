#pragma once

#include <filesystem>
#include <system_error>

namespace sonvexa {

// Creates `folder` and any missing parents readable by the user alone (0700), whatever the umask:
// model caches sit beside the user's recordings. Folders that already exist keep their mode.
// Returns false and sets `ec` when a folder cannot be made, as std::filesystem::create_directories.
bool createPrivateDirectories(const std::filesystem::path& folder, std::error_code& ec);

}  // namespace sonvexa
