#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"
#include "speech/tts/luxtts/luxtts_tokenizer.h"

namespace sonvexa::tts {

// Puts the LuxTTS repository (one variant of its encoder and decoder, both vocoders, the symbol
// table and the configuration) into the model cache.
struct LuxTtsResourceDownloader {
  // The repository folder: `directory` (default: the synthesis cache's "Models") + "luxtts".
  static Result<std::filesystem::path> repositoryFolder(const std::optional<std::filesystem::path>& directory);
  // Downloads what is missing or damaged and returns the repository folder.
  static Result<std::filesystem::path> ensureModels(const std::optional<std::filesystem::path>& directory,
                                                    const std::string& variant,
                                                    const models::ProgressHandler& progress = {});
};

// The loaded LuxTTS models and symbol table. The encoder, decoder and tokenizer load together;
// each vocoder loads when a synthesis first needs its bucket. Calls are serialised by one lock.
class LuxTtsModelStore {
 public:
  using ModelLoader = std::function<Result<std::shared_ptr<const Model>>(const std::filesystem::path& bundle,
                                                                         const ModelConfiguration& configuration)>;
  // Fetches the repository and returns its folder.
  using Fetcher =
      std::function<Result<std::filesystem::path>(const std::optional<std::filesystem::path>& directory,
                                                  const std::string& variant, const models::ProgressHandler& progress)>;

  LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                   std::optional<ComputeUnits> computeUnitsOverride = {}, ModelLoader loader = {},
                   Fetcher fetcher = {});

  const std::string& variant() const { return m_variant; }
  // Units of the text encoder and decoder: the override, else the accelerator for "ane" and
  // the GPU otherwise.
  ComputeUnits textComputeUnits() const;
  // Units of the vocoders: the override, else the GPU.
  ComputeUnits vocoderComputeUnits() const;

  Result<void> loadIfNeeded(const models::ProgressHandler& progress = {});
  Result<std::shared_ptr<const Model>> textEncoder() const;
  Result<std::shared_ptr<const Model>> fmDecoder() const;
  Result<LuxTtsTokenizer> tokenizer() const;
  // The vocoder of a bucket (282 or 555); another bucket is refused rather than given a
  // vocoder of a different length.
  Result<std::shared_ptr<const Model>> vocoder(int bucket);
  // Drops the models and the tokenizer; the repository folder stays known.
  void unload();

 private:
  Result<std::shared_ptr<const Model>> loadModel(const std::filesystem::path& repo, const std::string& relativePath,
                                                 const ModelConfiguration& configuration) const;

  const std::optional<std::filesystem::path> m_directory;
  const std::string m_variant;
  const std::optional<ComputeUnits> m_override;
  ModelLoader m_loader;
  Fetcher m_fetcher;

  mutable std::mutex m_mutex;
  std::optional<std::filesystem::path> m_repo;
  std::shared_ptr<const Model> m_textEncoder, m_fmDecoder;
  std::map<int, std::shared_ptr<const Model>> m_vocoders;
  std::optional<LuxTtsTokenizer> m_tokenizer;
};

}  // namespace sonvexa::tts
