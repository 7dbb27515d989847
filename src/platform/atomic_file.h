#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dorvu {

enum class FileError { NotFound, ReadFailed, WriteFailed, TooLarge };

// Replaces `path` with `bytes` so that after a crash at any moment the file holds either its old
// or its new content: a temporary file in the same folder, fsync, rename over the target, fsync
// of the folder. The folder must exist. `mode` applies to the new file (0600 for secrets).
Result<void> writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                 unsigned mode = 0644);
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                                 unsigned mode = 0644);

// Reads a whole file. NotFound when it does not exist; TooLarge past `maxBytes`.
Result<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& path,
                                           uint64_t maxBytes = uint64_t(1) << 32);

}  // namespace dorvu
