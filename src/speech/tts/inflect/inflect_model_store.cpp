/*
 * Keeps one variant's models in memory behind a single mutex, with the encoder loaded up front and
 * the synthesizers one bucket at a time. loadIfNeeded has to run first, because it records the
 * folder that synthesizer later loads from and stores the encoder that encoder() hands out. Both
 * kinds of load go through loadModel, which reports a missing bundle and a failed load as
 * different errors. Callers receive shared pointers, so clearing the store does not end the life
 * of a model still in use.
 */
#include "speech/tts/inflect/inflect_model_store.h"

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_names.h"
#include "speech/tts/inflect/inflect_resource_downloader.h"

namespace sonvexa::tts {

namespace fs = std::filesystem;

// An empty loader or source is replaced by the default here, so the other methods can call both
// without testing them.
InflectModelStore::InflectModelStore(InflectVariant variant, std::optional<fs::path> directory,
                                     ComputeUnits computeUnits, ModelLoader loader, ModelSource source)
    : m_variant(variant),
      m_directory(std::move(directory)),
      m_computeUnits(computeUnits),
      m_loader(std::move(loader)),
      m_source(std::move(source)) {
  if (!m_loader)
    m_loader = [](const fs::path& bundle,
                  const ModelConfiguration& configuration) -> Result<std::shared_ptr<const Model>> {
      auto model = CompiledModel::load(bundle, configuration);
      if (!model) return fail(model.error());
      return std::shared_ptr<const Model>(std::move(*model));
    };
  if (!m_source)
    m_source = [](InflectVariant v, const std::optional<fs::path>& d) {
      return InflectResourceDownloader::ensureModels(v, d);
    };
}

std::optional<int> InflectModelStore::bucketFor(int64_t frames) {
  // The first match is the smallest only because frameBuckets is in ascending order. 300 frames
  // give 384, 2048 give 2048 and 2049 give nothing; zero or a negative count gives 256.
  for (int bucket : InflectConstants::frameBuckets)
    if (bucket >= frames) return bucket;
  return std::nullopt;
}

Result<void> InflectModelStore::loadIfNeeded() {
  {
    std::lock_guard lock(m_mutex);
    if (m_encoder) return {};
  }
  // The download check runs unlocked so that a long download does not hold up other calls.
  auto folder = m_source(m_variant, m_directory);
  if (!folder) return fail(folder.error());

  std::lock_guard lock(m_mutex);
  // Recorded before the encoder is opened, so the folder stays known even when that load fails.
  m_repoDirectory = *folder;
  if (m_encoder) return {};  // another caller finished first
  auto encoder = loadModel(*folder, std::string(models::ModelNames::Inflect::encoderFile));
  if (!encoder) return fail(encoder.error());
  m_encoder = std::move(*encoder);
  m_logger.info("Inflect " + std::string(InflectVariants::rawValue(m_variant)) + " encoder loaded from " +
                folder->string());
  return {};
}

Result<std::shared_ptr<const Model>> InflectModelStore::encoder() const {
  std::lock_guard lock(m_mutex);
  if (!m_encoder) return fail(InflectErrors::notInitialized());
  return m_encoder;
}

Result<InflectModelStore::Bucket> InflectModelStore::synthesizer(int64_t frames) {
  const auto bucket = bucketFor(frames);
  if (!bucket) return fail(InflectErrors::durationOverflow(frames, InflectConstants::maxFrames));
  // Loading under the lock: two requests for one bucket never load it twice.
  std::lock_guard lock(m_mutex);
  if (auto it = m_bucketModels.find(*bucket); it != m_bucketModels.end()) return Bucket{it->second, *bucket};
  // unload keeps the folder, so a bucket can be read from disk again afterwards without another
  // loadIfNeeded, whereas encoder() fails until that call is made.
  if (!m_repoDirectory) return fail(InflectErrors::notInitialized());
  auto model = loadModel(*m_repoDirectory, models::ModelNames::Inflect::synthesizerFile(*bucket));
  if (!model) return fail(model.error());
  m_bucketModels[*bucket] = *model;
  m_logger.info("Inflect " + std::string(InflectVariants::rawValue(m_variant)) + " synthesizer bucket f" +
                std::to_string(*bucket) + " loaded");
  return Bucket{std::move(*model), *bucket};
}

void InflectModelStore::unload() {
  std::lock_guard lock(m_mutex);
  m_encoder.reset();
  m_bucketModels.clear();
}

std::optional<fs::path> InflectModelStore::repoDirectory() const {
  std::lock_guard lock(m_mutex);
  return m_repoDirectory;
}

Result<std::shared_ptr<const Model>> InflectModelStore::loadModel(const fs::path& directory,
                                                                  const std::string& name) const {
  const fs::path path = directory / name;
  std::error_code ec;
  // With the error_code overload a path that cannot be examined does not throw; it counts as
  // missing.
  if (!fs::exists(path, ec)) return fail(InflectErrors::modelFileNotFound(name));
  ModelConfiguration configuration;
  configuration.computeUnits = m_computeUnits;
  auto model = m_loader(path, configuration);
  if (!model) return fail(InflectErrors::corruptedModel(name, model.error().message, model.error().detail));
  return std::move(*model);
}

}  // namespace sonvexa::tts
