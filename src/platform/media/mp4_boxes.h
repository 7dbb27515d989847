#pragma once

#include <filesystem>

namespace dorvu::media {

// True when an MPEG-4 family file (mp4, m4a, mov, ...) describes a track whose samples are
// encrypted: a protected sample entry ("enca", "encv", "drms", ...), a protection-scheme box
// ("sinf") inside a sample entry, or a "pssh" box under the movie. Every box size is checked
// against its parent and the file; a file that is not of this family, or that cannot be walked,
// answers false (its damage is for the decoder to report).
bool hasProtectedTracks(const std::filesystem::path& path);

}  // namespace dorvu::media
