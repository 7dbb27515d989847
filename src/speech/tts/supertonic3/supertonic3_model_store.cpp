/*
 * Fetches the engine's repository folder, reads its configuration, opens its models and hands them
 * out as shared references. loadIfNeeded() has to come first, because it records the folder; until
 * then no model or path is available. A bucketed vector estimator is not opened up front:
 * vectorEstimator() picks a bucket by latent length, opens it on demand and keeps it in a map. One
 * non-recursive mutex guards the state that changes after construction, and the private helpers
 * run with it already held.
 */
#include "speech/tts/supertonic3/supertonic3_model_store.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_names.h"
#include "speech/tts/supertonic3/supertonic3_constants.h"
#include "speech/tts/supertonic3/supertonic3_resource_downloader.h"

namespace sonvexa::tts {

namespace fs = std::filesystem;
namespace names = models::ModelNames::Supertonic3;

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, ComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator, ModelLoader loader,
                                             Fetcher fetcher)
    : m_directory(std::move(directory)),
      m_computeUnits(computeUnits),
      m_veOption(vectorEstimator),
      m_loader(std::move(loader)),
      m_fetcher(std::move(fetcher)) {
  // Calling an empty std::function throws, so a missing loader is replaced here and loadModel()
  // can use m_loader without a check.
  if (!m_loader) {
    m_loader = [](const fs::path& bundle,
                  const ModelConfiguration& configuration) -> Result<std::shared_ptr<const Model>> {
      auto model = CompiledModel::load(bundle, configuration);
      if (!model) return fail(model.error());
      return std::shared_ptr<const Model>(std::move(*model));
    };
  }
  // The default passes no progress handler, so a fetch started by loadIfNeeded() reports none.
  if (!m_fetcher) {
    m_fetcher = [](const std::optional<fs::path>& directory, const std::optional<std::string>& key) {
      return Supertonic3ResourceDownloader::ensureModels(directory, key);
    };
  }
}

// The fp16Dynamic kind has one fixed bundle name and ignores the bucket. Other kinds build a name
// under the variants folder from the quantization and the bucket, where nullopt asks for the
// bundle that is not tied to a length.
std::string Supertonic3ModelStore::vectorEstimatorFile(const Supertonic3VectorEstimator& option,
                                                       std::optional<int> bucket) {
  if (option.kind == Supertonic3VectorEstimator::Kind::fp16Dynamic) return std::string(names::vectorEstimatorFileName);
  return std::string(names::variantsSubdir) + "/" +
         names::vectorEstimatorName(std::string(rawValue(option.quantization)), bucket) + ".mlmodelc";
}

// Tells two failures apart: a bundle that is not on disk gives modelFileNotFound, one that is
// there but will not open gives corruptedModel with the loader's message. The error_code overload
// keeps exists() from throwing; a path that cannot be examined counts as absent.
Result<std::shared_ptr<const Model>> Supertonic3ModelStore::loadModel(const std::string& name, const fs::path& folder,
                                                                      const ModelConfiguration& configuration) const {
  const fs::path file = folder / name;
  std::error_code ec;
  if (!fs::exists(file, ec)) return fail(Supertonic3Errors::modelFileNotFound(name));
  auto model = m_loader(file, configuration);
  if (!model) return fail(Supertonic3Errors::corruptedModel(name, model.error().message));
  m_logger.info("Loaded " + name);
  return *model;
}

// The lock is held through the fetch and the loading, so accessors on other threads wait until
// both end. After unload() the text encoder is empty, so the next call runs the fetcher again.
Result<void> Supertonic3ModelStore::loadIfNeeded() {
  std::lock_guard lock(m_mutex);
  if (m_textEncoder) return {};
  auto folder = m_fetcher(m_directory, m_veOption.veVariant());
  if (!folder) return fail(folder.error());
  // Kept for later calls: bucket loading, repoDir() and unicodeIndexerURL() all start from this
  // folder.
  m_repoDirectory = *folder;

  const fs::path configFile = *folder / names::configFile;
  std::error_code ec;
  // The configuration file is optional. If it is absent, unreadable or does not decode, m_config
  // keeps the value it had and loading goes on.
  if (fs::exists(configFile, ec)) {
    std::ifstream in(configFile, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto decoded =
        in ? Supertonic3Config::decode(bytes.str())
           : Result<Supertonic3Config>(fail(Supertonic3Errors::configLoadFailed("the file could not be read")));
    if (decoded) m_config = *decoded;
    else m_logger.warning("Failed to decode tts.json (" + decoded.error().message + "); using compile-time defaults");
  }

  m_logger.info("Loading Supertonic-3 models from " + folder->string() + "\u2026");
  // The clock starts after the fetch, so the logged time leaves out any download.
  const auto started = std::chrono::steady_clock::now();
  ModelConfiguration shared;
  shared.computeUnits = m_computeUnits;
  for (auto [name, field] :
       {std::pair{names::textEncoderFile, &m_textEncoder},
        std::pair{names::durationPredictorFile, &m_durationPredictor}, std::pair{names::vocoderFile, &m_vocoder}}) {
    auto model = loadModel(std::string(name), *folder, shared);
    if (!model) return fail(model.error());
    *field = *model;
  }
  // A bucketed estimator is left out here because its bundle depends on a latent length that is
  // known only during synthesis.
  if (m_veOption.kind != Supertonic3VectorEstimator::Kind::bucketed) {
    ModelConfiguration ve;
    if (m_veOption.kind == Supertonic3VectorEstimator::Kind::fp16Dynamic) ve.computeUnits = m_computeUnits;
    else ve.computeUnits = m_computeUnits == ComputeUnits::CpuOnly ? ComputeUnits::CpuOnly : ComputeUnits::CpuAndGpu;
    auto model = loadModel(vectorEstimatorFile(m_veOption, std::nullopt), *folder, ve);
    if (!model) return fail(model.error());
    m_vectorEstimator = *model;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
  m_logger.info(std::string("Supertonic-3 models loaded in ") + elapsed + "s");
  return {};
}

// Takes no lock itself: its callers hold m_mutex, and locking a std::mutex twice on one thread is
// undefined behaviour.
Result<std::shared_ptr<const Model>> Supertonic3ModelStore::held(const std::shared_ptr<const Model>& model) const {
  if (!model) return fail(Supertonic3Errors::notInitialized());
  return model;
}

Result<std::shared_ptr<const Model>> Supertonic3ModelStore::textEncoder() const {
  std::lock_guard lock(m_mutex);
  return held(m_textEncoder);
}
Result<std::shared_ptr<const Model>> Supertonic3ModelStore::durationPredictor() const {
  std::lock_guard lock(m_mutex);
  return held(m_durationPredictor);
}
Result<std::shared_ptr<const Model>> Supertonic3ModelStore::vocoder() const {
  std::lock_guard lock(m_mutex);
  return held(m_vocoder);
}

// A dynamic estimator works at the length it is asked for, so paddedLength equals latentLength. A
// bucketed one returns its bucket size, and the caller must pad the latent to that.
Result<Supertonic3ModelStore::VectorEstimatorChoice> Supertonic3ModelStore::vectorEstimator(int64_t latentLength) {
  std::lock_guard lock(m_mutex);
  if (m_veOption.kind != Supertonic3VectorEstimator::Kind::bucketed) {
    if (!m_vectorEstimator) return fail(Supertonic3Errors::notInitialized());
    return VectorEstimatorChoice{m_vectorEstimator, latentLength};
  }
  const auto& buckets = names::vectorEstimatorBuckets();
  std::optional<int> bucket;
  // Takes the first bucket that fits, which is the smallest only while the list ascends; the error
  // below likewise takes back() as the largest. With buckets of 64 and 128, a length of 100 gets
  // 128 and a length of 129 fails.
  for (int b : buckets)
    if (b >= latentLength) {
      bucket = b;
      break;
    }
  if (!bucket)
    return fail(Supertonic3Errors::inferenceFailed(
        "vector_estimator", "latent length " + std::to_string(latentLength) + " exceeds largest bucket " +
                                std::to_string(buckets.back()) + "; use a dynamic VectorEstimator"));
  if (auto it = m_bucketModels.find(*bucket); it != m_bucketModels.end())
    return VectorEstimatorChoice{it->second, *bucket};
  // unload() leaves this folder set, so a bucket can be opened again afterwards without another
  // loadIfNeeded().
  if (!m_repoDirectory) return fail(Supertonic3Errors::notInitialized());
  ModelConfiguration configuration;
  configuration.computeUnits =
      m_computeUnits == ComputeUnits::CpuOnly ? ComputeUnits::CpuOnly : ComputeUnits::CpuAndAccelerator;
  auto model = loadModel(vectorEstimatorFile(m_veOption, *bucket), *m_repoDirectory, configuration);
  if (!model) return fail(model.error());
  // Stored only after a successful load, so a failed bucket is tried again on the next call.
  m_bucketModels.emplace(*bucket, *model);
  return VectorEstimatorChoice{*model, *bucket};
}

Result<fs::path> Supertonic3ModelStore::repoDir() const {
  std::lock_guard lock(m_mutex);
  if (!m_repoDirectory) return fail(Supertonic3Errors::notInitialized());
  return *m_repoDirectory;
}

// Must not lock, since repoDir() takes the mutex itself. The path is only composed; whether the
// file exists is not checked.
Result<fs::path> Supertonic3ModelStore::unicodeIndexerURL() const {
  auto dir = repoDir();
  if (!dir) return fail(dir.error());
  return *dir / names::unicodeIndexerFile;
}

// Returns a copy, so the caller's values stay the same if a later load replaces m_config.
Supertonic3Config Supertonic3ModelStore::config() const {
  std::lock_guard lock(m_mutex);
  return m_config;
}

void Supertonic3ModelStore::unload() {
  std::lock_guard lock(m_mutex);
  m_textEncoder.reset();
  m_durationPredictor.reset();
  m_vocoder.reset();
  m_vectorEstimator.reset();
  m_bucketModels.clear();
}

}  // namespace sonvexa::tts
