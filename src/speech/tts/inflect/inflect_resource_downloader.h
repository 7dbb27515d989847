#pragma once
// Brings a variant's nine compiled bundles (encoder and eight frame-bucket synthesizers) from the
// model hub into the synthesis model cache.
#include <filesystem>
#include <optional>

#include "speech/foundation/result.h"
#include "speech/models/download_types.h"
#include "speech/tts/inflect/inflect_types.h"

namespace sonvexa::tts::InflectResourceDownloader {

// The variant's model folder (<models>/inflect-v2-coreml/<variant>) with its bundles present.
// The cache is trusted only when every file recorded at the last complete download still has
// its recorded size; otherwise the repository download runs, which fetches whatever is missing
// or differs from the hub's listing. Failures of the download are downloadFailed; a models
// folder that cannot be made is passed on as it is.
Result<std::filesystem::path> ensureModels(InflectVariant variant,
                                           const std::optional<std::filesystem::path>& directory,
                                           const models::ProgressHandler& progress = {});

// <models>/inflect-v2-coreml/<variant>, where <models> is `directory` or the cache's "Models".
Result<std::filesystem::path> modelFolder(InflectVariant variant,
                                          const std::optional<std::filesystem::path>& directory);

}  // namespace sonvexa::tts::InflectResourceDownloader
