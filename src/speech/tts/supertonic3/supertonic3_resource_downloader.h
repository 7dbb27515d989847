#pragma once
// Puts the engine's files on disk: the repository files a vector-estimator variant needs, and
// single voice-style files on demand.
#include <filesystem>
#include <optional>
#include <string>

#include "speech/foundation/result.h"
#include "speech/models/download_types.h"
#include "speech/tts/supertonic3/supertonic3_types.h"

namespace sonvexa::tts {

namespace Supertonic3ResourceDownloader {

// "<models root>/supertonic-3" holding every file of the variant key, each at the size it
// arrived with; anything missing or changed is fetched again from the model hub.
Result<std::filesystem::path> ensureModels(const std::optional<std::filesystem::path>& directory,
                                           const std::optional<std::string>& veVariant,
                                           const models::ProgressHandler& progress = {});

// The voice's file in the repository folder; a file that is missing or no longer reads as a
// voice style is fetched (alone) from the repository's voice folder.
Result<std::filesystem::path> downloadVoiceStyle(Supertonic3Voice voice,
                                                 const std::optional<std::filesystem::path>& directory,
                                                 const models::ProgressHandler& progress = {});

Result<Supertonic3VoiceStyle> loadVoiceStyle(Supertonic3Voice voice,
                                             const std::optional<std::filesystem::path>& directory,
                                             const models::ProgressHandler& progress = {});

}  // namespace Supertonic3ResourceDownloader

}  // namespace sonvexa::tts
