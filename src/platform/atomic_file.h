#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dorvu {

// DiskFull is a write that found no room (ENOSPC, or the user's quota): it can succeed later
// as it is, once space comes back.
enum class FileError { NotFound, ReadFailed, WriteFailed, TooLarge, DiskFull };

// Why a write failed, in the user's words, from its errno: "The disk is full". A failed write of
// ours carries it as its error's short form.
std::string writeFailureCause(int err);
// Such a cause inside a sentence: "the disk is full".
std::string causeInSentence(std::string cause);

// Replaces `path` with `bytes` so that after a crash at any moment the file holds either its old
// or its new content: a temporary file in the same folder, fsync, rename over the target, fsync
// of the folder. The folder must exist. `mode` applies to the new file: files of ours are the
// user's alone unless a caller says otherwise.
Result<void> writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                 unsigned mode = 0600);
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view text, unsigned mode = 0600);

// Removes the temporary files writeFileAtomically left in `folder` when a writer was killed
// between creating and renaming them: names of our own pattern whose writing process is gone.
// A temporary of a live process is left alone. Returns how many were removed.
int removeStaleTemporaries(const std::filesystem::path& folder);

// Creates `folder` and any missing parents readable by the user alone (0700), whatever the
// umask. Folders that already exist keep their mode.
Result<void> createPrivateFolder(const std::filesystem::path& folder);

// Reads a whole file. NotFound when it does not exist; TooLarge past `maxBytes`.
Result<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& path, uint64_t maxBytes = uint64_t(1) << 32);
// The same as text, for a reader that edits it as text: the file is held once, not twice.
Result<std::string> readWholeText(const std::filesystem::path& path, uint64_t maxBytes = uint64_t(1) << 32);

}  // namespace dorvu
