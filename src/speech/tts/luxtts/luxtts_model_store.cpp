/*
 * Finds or downloads the LuxTTS files, loads the models from them and hands them out to synthesis.
 * `loadIfNeeded` fetches the folder, then loads the text encoder, the decoder and the tokenizer;
 * vocoders wait until a bucket is first requested. One mutex guards all the loaded state, and the
 * getters return shared pointers or copies, so callers run the models outside the lock. Loader and
 * fetcher are replaceable functions, with the real runtime and downloader as defaults.
 */
#include "speech/tts/luxtts/luxtts_model_store.h"

#include <chrono>
#include <cstdio>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"
#include "speech/tts/common/tts_repository.h"
#include "speech/tts/luxtts/luxtts_constants.h"

namespace sonvexa::tts {

namespace fs = std::filesystem;
namespace LuxNames = models::ModelNames::LuxTts;

namespace {

const AppLogger& downloaderLogger() {
  static const AppLogger log("LuxTtsResourceDownloader");
  return log;
}

// The error_code overload reports a failed lookup through its result instead of throwing, in
// keeping with the Result style used here.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

Result<fs::path> LuxTtsResourceDownloader::repositoryFolder(const std::optional<fs::path>& directory) {
  auto root = TtsRepository::modelsRoot(directory);
  if (!root) return root;
  return *root / models::folderName(models::Repo::luxtts);
}

// A complete cache returns before any download starts. Failures of the download are recast as
// downloadFailed with the original message, while a failure to find the models folder is passed on
// unchanged.
Result<fs::path> LuxTtsResourceDownloader::ensureModels(const std::optional<fs::path>& directory,
                                                        const std::string& variant,
                                                        const models::ProgressHandler& progress) {
  auto repo = repositoryFolder(directory);
  if (!repo) return repo;
  const auto required = LuxNames::requiredFiles(variant);
  // A cached file counts only at the size it arrived with, so a truncated bundle is fetched again.
  if (TtsRepository::isComplete(*repo, required)) {
    downloaderLogger().info("LuxTTS assets found in cache at " + repo->string());
    return repo;
  }
  downloaderLogger().info("Downloading LuxTTS model files (" + variant + "/) from HuggingFace…");
  auto done = TtsRepository::ensure(models::Repo::luxtts, directory, required, variant, progress);
  if (!done) return luxTtsFailure(LuxTtsError::downloadFailed, done.error().message);
  return done;
}

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<ComputeUnits> computeUnitsOverride, ModelLoader loader,
                                   Fetcher fetcher)
    : m_directory(std::move(directory)),
      m_variant(std::move(variant)),
      m_override(computeUnitsOverride),
      m_loader(std::move(loader)),
      m_fetcher(std::move(fetcher)) {
  // Calling an empty std::function throws, so both seams are filled here and the rest of the class
  // can call them without a test.
  if (!m_loader) {
    m_loader = [](const fs::path& bundle, const ModelConfiguration& config) -> Result<std::shared_ptr<const Model>> {
      auto model = CompiledModel::load(bundle, config);
      if (!model) return fail(model.error());
      // Widens the concrete model to the shared interface type that the seam and the getters use.
      return std::shared_ptr<const Model>(*model);
    };
  }
  if (!m_fetcher) m_fetcher = &LuxTtsResourceDownloader::ensureModels;
}

// An explicit override wins over the variant. Without one, the accelerator variant runs on CPU and
// accelerator and any other on CPU and GPU. The result serves both the text encoder and the
// decoder.
ComputeUnits LuxTtsModelStore::textComputeUnits() const {
  if (m_override) return *m_override;
  return m_variant == LuxNames::acceleratorVariant ? ComputeUnits::CpuAndAccelerator : ComputeUnits::CpuAndGpu;
}

ComputeUnits LuxTtsModelStore::vocoderComputeUnits() const { return m_override.value_or(ComputeUnits::CpuAndGpu); }

Result<std::shared_ptr<const Model>> LuxTtsModelStore::loadModel(const fs::path& repo, const std::string& relativePath,
                                                                 const ModelConfiguration& configuration) const {
  const fs::path url = repo / relativePath;
  // Checked before the loader runs, so a missing file is reported as modelFileNotFound and not as
  // a corrupted model.
  if (!present(url)) return luxTtsFailure(LuxTtsError::modelFileNotFound, relativePath);
  auto model = m_loader(url, configuration);
  if (!model) {
    const auto& e = model.error();
    // Keeps the runtime's detail when there is one: message "m" with detail "d" becomes "m (d)".
    return luxTtsFailure(LuxTtsError::corruptedModel, relativePath,
                         e.detail.empty() ? e.message : e.message + " (" + e.detail + ")");
  }
  AppLogger("LuxTtsModelStore").info("Loaded " + relativePath);
  return model;
}

// Holds the mutex through download and loading, so a second caller waits for the first, and the
// getters block meanwhile as well.
Result<void> LuxTtsModelStore::loadIfNeeded(const models::ProgressHandler& progress) {
  std::lock_guard lock(m_mutex);
  if (m_textEncoder) return {};
  auto repo = m_fetcher(m_directory, m_variant, progress);
  if (!repo) return fail(repo.error());
  // Remembered because `vocoder` loads its file later, when the fetcher's result is long gone.
  m_repo = *repo;
  const AppLogger log("LuxTtsModelStore");
  log.info("Loading LuxTTS models (" + m_variant + "/) from " + repo->string() + "…");
  // The clock starts after the fetch, so the logged time covers loading and leaves out any
  // download.
  const auto started = std::chrono::steady_clock::now();
  ModelConfiguration config;
  config.computeUnits = textComputeUnits();
  auto encoder = loadModel(*repo, LuxNames::textEncoderFile(m_variant), config);
  if (!encoder) return fail(encoder.error());
  m_textEncoder = *encoder;
  auto decoder = loadModel(*repo, LuxNames::fmDecoderFile(m_variant), config);
  if (!decoder) return fail(decoder.error());
  m_fmDecoder = *decoder;
  auto tokenizer = LuxTtsTokenizer::load(*repo / std::string(LuxNames::tokensFile));
  if (!tokenizer) return fail(tokenizer.error());
  m_tokenizer = std::move(*tokenizer);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", seconds);
  log.info(std::string("LuxTTS models loaded in ") + buf + "s");
  return {};
}

Result<std::shared_ptr<const Model>> LuxTtsModelStore::textEncoder() const {
  std::lock_guard lock(m_mutex);
  if (!m_textEncoder) return luxTtsFailure(LuxTtsError::notInitialized);
  return m_textEncoder;
}

Result<std::shared_ptr<const Model>> LuxTtsModelStore::fmDecoder() const {
  std::lock_guard lock(m_mutex);
  if (!m_fmDecoder) return luxTtsFailure(LuxTtsError::notInitialized);
  return m_fmDecoder;
}

// Returns a copy, so the caller's tokenizer is unaffected by a later `unload`.
Result<LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
  std::lock_guard lock(m_mutex);
  if (!m_tokenizer) return luxTtsFailure(LuxTtsError::notInitialized);
  return *m_tokenizer;
}

// Loads on the first request for a bucket and serves later requests from the map. The lock is held
// during the load, so two threads asking for the same bucket load it once. A failed load isn't
// stored, and the next request tries again.
Result<std::shared_ptr<const Model>> LuxTtsModelStore::vocoder(int bucket) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_vocoders.find(bucket); it != m_vocoders.end()) return it->second;
  if (!m_repo) return luxTtsFailure(LuxTtsError::notInitialized);
  // 282 frames has its own vocoder; every other bucket is served by the 555-frame one (a longer
  // input then fails the model's own shape check when it runs).
  const std::string file =
      std::string(bucket == LuxTtsConstants::vocoderBuckets[0] ? LuxNames::vocoder282File : LuxNames::vocoder555File);
  ModelConfiguration config;
  config.computeUnits = vocoderComputeUnits();
  auto model = loadModel(*m_repo, file, config);
  if (!model) return model;
  m_vocoders[bucket] = *model;
  return model;
}

// Drops the store's own references; a model that a caller still holds lives until that caller
// releases it. With the text encoder gone, the next `loadIfNeeded` goes through fetching and
// loading again.
void LuxTtsModelStore::unload() {
  std::lock_guard lock(m_mutex);
  m_textEncoder.reset();
  m_fmDecoder.reset();
  m_vocoders.clear();
  m_tokenizer.reset();
}

}  // namespace sonvexa::tts
