#pragma once
// The loaded NeuTTS-2E model set and the files it comes from: three compiled models, the
// tokenizer, and the speaker samples in the engine folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/models/download_types.h"
#include "speech/tts/neutts/neutts_tokenizer.h"

namespace sonvexa::tts {

struct NeuTtsModels {
  std::shared_ptr<const Model> prefill;
  std::shared_ptr<const Model> decode;  // stateful: one new state per synthesis
  std::shared_ptr<const Model> codec;
  std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
  std::filesystem::path repoDir;

  // The engine folder below the base folder.
  static constexpr std::string_view folderName = "neutts-2e";

  // The default base folder (the synthesis cache root + "Models"), created when missing.
  static Result<std::filesystem::path> defaultBaseDirectory();
  // Makes sure the engine's files are present under `directory` (or the default base folder),
  // downloading what is missing or damaged, then loads the set.
  static Result<NeuTtsModels> load(const std::optional<std::filesystem::path>& directory = {},
                                   const models::ProgressHandler& progress = {});
  // Loads the three models and the tokenizer from an engine folder that holds them.
  static Result<NeuTtsModels> loadFolder(const std::filesystem::path& engineFolder);
  // Fetches, one at a time, each speaker's "samples/<speaker>.json" that is missing, not at the
  // size it arrived with, or named in `stale` (relative paths found damaged earlier).
  static Result<void> ensureSpeakerSamples(const std::filesystem::path& engineFolder,
                                           const std::set<std::string>& stale = {});
};

}  // namespace sonvexa::tts
