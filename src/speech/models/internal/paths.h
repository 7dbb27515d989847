#pragma once

#include <filesystem>
#include <string>

#include "speech/models/hub_error.h"

namespace sonvexa::models::internal {

// A relative path of plain names: not empty, not absolute, no "." or ".." or empty segment,
// no backslash or NUL.
bool isSafeRelativePath(const std::string& path);

// `root`/`relative`, after checking that it stays inside `root` even through links that
// already exist on disk. Fails with UnsafePath otherwise.
Result<std::filesystem::path> destinationInside(const std::filesystem::path& root, const std::string& relative);

// Maps a std::filesystem failure to a FileSystem error.
HubError fileError(const std::error_code& ec, const std::filesystem::path& path);

}  // namespace sonvexa::models::internal
