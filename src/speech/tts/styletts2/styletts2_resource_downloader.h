#pragma once
// Puts the StyleTTS2 model bundles, the English word model's assets and the pronunciation
// lexicon into the model cache, fetching only what is missing or no longer whole.
#include <filesystem>
#include <optional>

#include "speech/foundation/result.h"
#include "speech/models/download_types.h"

namespace sonvexa::tts::StyleTTS2ResourceDownloader {

inline constexpr std::string_view lexiconFileName = "us_lexicon_cache.json";

// The synthesis cache root plus "Models", created when missing.
Result<std::filesystem::path> ttsModelsDirectory();

// <base>/styletts2 with the eight default bundles in it; the base is `directory` or the default
// models folder. Failures of the download are downloadFailed.
Result<std::filesystem::path> ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                                  const models::ProgressHandler& progress = {});
// The two bundles of token bucket 64, 128 or 256 in `folder` (the "styletts2" folder); other
// sizes fail with noBucketAvailable.
Result<void> ensureBucket(int forT, const std::filesystem::path& folder);
// The word model's encoder, decoder and vocabulary in <base>/kokoro.
Result<void> ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                             const models::ProgressHandler& progress = {});
// The lexicon in the default models folder's "kokoro" folder, whatever folder the caller's
// models live in; returns that folder.
Result<std::filesystem::path> ensureLexiconCache();

}  // namespace sonvexa::tts::StyleTTS2ResourceDownloader
