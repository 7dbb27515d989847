#pragma once
// The loaded Chatterbox Nano repository: the prefill and decode language models, the flow model
// and vocoder of one output capacity, the byte-level tokenizer, the two embedding tables and the
// default voice. Loading makes the repository present in the model cache (downloading what is
// missing or changed), opens the four models and reads the auxiliary files, fetching those
// once more when they turn out unreadable.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"
#include "speech/tts/chatterbox/chatterbox_nano_constants.h"
#include "speech/tts/chatterbox/chatterbox_nano_tokenizer.h"
#include "speech/tts/chatterbox/chatterbox_tables.h"

namespace sonvexa::tts {

// The Nano model's two embedding tables; no position tables.
struct ChatterboxNanoTables {
  ChatterboxTable textEmb;
  ChatterboxTable speechEmb;
};

struct ChatterboxNanoModels {
  // Opens one compiled bundle; the default opens it with the CPU runtime.
  using ModelLoader = std::function<Result<std::shared_ptr<const Model>>(const std::filesystem::path& bundle,
                                                                         const ModelConfiguration& configuration)>;

  std::shared_ptr<const Model> prefill;
  std::shared_ptr<const Model> decode;
  std::shared_ptr<const Model> flow;
  std::shared_ptr<const Model> vocoder;
  ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
  // Shared so that the copy each synthesis takes does not copy tens of megabytes of tables.
  std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxNanoTables> tables;
  std::shared_ptr<const ChatterboxVoice> voice;
  std::filesystem::path repoDir;

  // `directory` is the models directory (absent: the speech cache's "Models" folder).
  static Result<ChatterboxNanoModels> load(const std::optional<std::filesystem::path>& directory,
                                           ChatterboxNanoOutputCapacity capacity,
                                           const models::ProgressHandler& progress = {},
                                           const ModelLoader& loader = {});

  struct AuxAssets {
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxNanoTables> tables;
    std::shared_ptr<const ChatterboxVoice> voice;
  };
  // Reads tokenizer, tables and voice from a repository folder and checks them against each
  // other; the first problem ends the read.
  static Result<AuxAssets> loadAuxAssets(const std::filesystem::path& repoDir);
  // Fetches each auxiliary file that is not in the folder straight from the hub.
  static Result<void> fetchAuxFiles(const std::filesystem::path& repoDir);
  // The sizes the synthesizer relies on: every row it may read exists and the voice fits the
  // flow model's smallest mel bucket.
  static Result<void> checkDimensions(const ChatterboxNanoTables& tables, const ChatterboxVoice& voice);
};

}  // namespace sonvexa::tts
