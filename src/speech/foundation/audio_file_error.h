#pragma once

#include <string_view>

namespace sonvexa {

// Failures of reading an audio or video file; every message names the file.
enum class AudioFileError {
  NotFound,       // no file at the path
  Unreadable,     // it exists but cannot be opened or is not a media file FFmpeg reads
  NoAudioStream,  // a media file without a sound track
  UnsupportedCodec,
  Damaged,  // no audio could be decoded from it
};

}  // namespace sonvexa
