#pragma once
// The loaded multilingual Chatterbox repository: four stage models, the tokenizer, the
// embedding tables and the default voice. Loaded once per manager and shared, read-only, by
// every synthesis.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/models/download_types.h"
#include "speech/tts/chatterbox/chatterbox_tables.h"
#include "speech/tts/chatterbox/chatterbox_tokenizer.h"

namespace sonvexa::tts {

struct ChatterboxModels {
  std::shared_ptr<const Model> prefill;
  std::shared_ptr<const Model> decode;  // stateful: each synthesis makes its own state
  std::shared_ptr<const Model> flow;
  std::shared_ptr<const Model> vocoder;
  std::shared_ptr<const ChatterboxTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxTables> tables;
  std::shared_ptr<const ChatterboxVoice> voice;
  std::filesystem::path repoDir;

  // Opens one compiled bundle; tests substitute stand-ins.
  using ModelLoader = std::function<Result<std::shared_ptr<const Model>>(const std::filesystem::path& bundle,
                                                                         const ModelConfiguration&)>;

  // The repository folder below `directory` (default: the synthesis cache's "Models"), fetched
  // from the model hub when it is not complete, then every model and asset loaded. Assets that
  // fail to read are fetched again once, unless the hub is switched off.
  static Result<ChatterboxModels> load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                       const models::ProgressHandler& progress = {}, const ModelLoader& loader = {});

  // Tokenizer, tables and voice of a folder, checked against each other.
  struct AuxAssets {
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables> tables;
    std::shared_ptr<const ChatterboxVoice> voice;
  };
  static Result<AuxAssets> loadAuxAssets(const std::filesystem::path& repoDir);
  // Fetches each auxiliary file that is absent straight from the hub.
  static Result<void> fetchAuxFiles(const std::filesystem::path& repoDir);

  static const AppLogger& logger();
};

}  // namespace sonvexa::tts
