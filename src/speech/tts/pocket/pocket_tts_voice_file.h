#pragma once

#include <filesystem>
#include <string_view>

#include "speech/foundation/result.h"
#include "speech/tts/pocket/pocket_tts_constants_loader.h"

namespace sonvexa::tts {

// The cloned-voice file: the prompt's conditioning rows as raw little-endian floats, 1,024 per
// frame, 1 to 125 frames, no header.
struct PocketTtsVoiceFile {
  static constexpr int kMaxFrames = 125;

  // Refuses a prompt that would not load back (not whole frames, none, or too many), and writes
  // through a temporary name so a failed save leaves any earlier file intact.
  static Result<void> saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
  static Result<PocketTtsVoiceData> loadVoice(const std::filesystem::path& file);
};

// Replaces the file with the bytes through a temporary name beside it. A failure is the system's
// own (its errno and text) and leaves any earlier file as it was.
Result<void> writeFileReplacing(const std::filesystem::path& file, std::string_view bytes);

}  // namespace sonvexa::tts
