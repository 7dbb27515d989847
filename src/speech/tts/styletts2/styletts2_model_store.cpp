/*
 * Opens speech model bundles from a local folder and hands them out as shared pointers, fetching
 * absent ones on the way. loadIfNeeded has to run first: it records the folder and fills the stage
 * map that the per-stage getters read. Requests by token count go to the default model when it is
 * long enough, and otherwise to a bucket bundle that is fetched, opened and kept on first use. One
 * mutex guards the maps and the folder; downloads run with it released, while opening a model runs
 * with it held.
 */
#include "speech/tts/styletts2/styletts2_model_store.h"

#include <chrono>
#include <cstdio>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_names.h"
#include "speech/tts/styletts2/styletts2_constants.h"
#include "speech/tts/styletts2/styletts2_resource_downloader.h"

namespace sonvexa::tts {

namespace {

namespace fs = std::filesystem;
namespace Names = models::ModelNames::StyleTTS2;
using Stage = StyleTTS2ModelStore::Stage;

const AppLogger& logger() {
  static const AppLogger log("StyleTTS2ModelStore");
  return log;
}

// An unknown size gives an empty name. The size comes from resolveBucket, so a size added to
// bucketTokenSizes needs a case here too.
std::string bucketBundle(int bucket, bool sampler) {
  switch (bucket) {
    case 64: return std::string(sampler ? Names::fusedDiffusionSamplerT64File : Names::bertT64File);
    case 128: return std::string(sampler ? Names::fusedDiffusionSamplerT128File : Names::bertT128File);
    case 256: return std::string(sampler ? Names::fusedDiffusionSamplerT256File : Names::bertT256File);
    default: return {};
  }
}

}  // namespace

std::string StyleTTS2ModelStore::bundleName(Stage stage) {
  switch (stage) {
    case Stage::textEncoder: return std::string(Names::textEncoderFile);
    case Stage::bert: return std::string(Names::bertFile);
    case Stage::refEncoder: return std::string(Names::refEncoderFile);
    case Stage::fusedDiffusionSampler: return std::string(Names::fusedDiffusionSamplerFile);
    case Stage::durationPredictor: return std::string(Names::durationPredictorFile);
    case Stage::fusedF0nHarSource: return std::string(Names::fusedF0nHarSourceFile);
    case Stage::decoderPre: return std::string(Names::decoderPreFile);
    case Stage::decoderUpsample: return std::string(Names::decoderUpsampleFile);
  }
  // Reached only by a value outside the enum, since each stage has a case above.
  return {};
}

// The configured value works as a switch rather than a request: with CpuAndGpu configured, bert
// still gets All and the text encoder still gets CpuOnly.
ComputeUnits StyleTTS2ModelStore::computeUnits(Stage stage, ComputeUnits configured) {
  if (configured == ComputeUnits::CpuOnly) return ComputeUnits::CpuOnly;
  switch (stage) {
    case Stage::bert:
    case Stage::fusedDiffusionSampler: return ComputeUnits::All;
    case Stage::refEncoder: return ComputeUnits::CpuAndGpu;
    case Stage::decoderPre: return ComputeUnits::CpuAndAccelerator;
    default: return ComputeUnits::CpuOnly;
  }
}

ComputeUnits StyleTTS2ModelStore::bucketComputeUnits(ComputeUnits configured) {
  return configured == ComputeUnits::CpuOnly ? ComputeUnits::CpuOnly : ComputeUnits::All;
}

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, ComputeUnits computeUnits,
                                         ModelLoader loader)
    : m_directory(std::move(directory)), m_computeUnits(computeUnits), m_loader(std::move(loader)) {
  // Calling an empty std::function throws, so a missing loader is replaced here and loadBundle can
  // call m_loader unchecked.
  if (!m_loader)
    m_loader = [](const fs::path& bundle, const ModelConfiguration& configuration) -> Result<ModelPtr> {
      auto model = CompiledModel::load(bundle, configuration);
      if (!model) return fail(model.error());
      return ModelPtr(std::move(*model));
    };
}

// Takes no lock itself: loadIfNeeded and bucketModel both hold m_lock around the call, and the
// mutex is not recursive, so it must not be locked again in here.
Result<StyleTTS2ModelStore::ModelPtr> StyleTTS2ModelStore::loadBundle(const fs::path& folder, const std::string& name,
                                                                      ComputeUnits units) {
  const fs::path bundle = folder / name;
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined gives false and is
  // reported as a missing file.
  if (!fs::exists(bundle, ec)) return fail(StyleTTS2Errors::modelFileNotFound(name));
  ModelConfiguration configuration;
  configuration.computeUnits = units;
  auto model = m_loader(bundle, configuration);
  if (!model) {
    const auto& e = model.error();
    // A loader error with message "bad header" and detail "offset 4" becomes "bad header: offset
    // 4"; without a detail the message stands alone.
    return fail(StyleTTS2Errors::corruptedModel(name, e.detail.empty() ? e.message : e.message + ": " + e.detail));
  }
  logger().info("Loaded " + name);
  return model;
}

Result<void> StyleTTS2ModelStore::loadIfNeeded() {
  {
    std::lock_guard guard(m_lock);
    if (m_models.contains(Stage::textEncoder)) return {};
  }
  // The download runs outside the lock, so other calls are answered while it lasts; loading
  // the models then holds it.
  auto folder = StyleTTS2ResourceDownloader::ensureDefaultModels(m_directory);
  if (!folder) return fail(folder.error());
  std::lock_guard guard(m_lock);
  // Recorded before any stage opens, so repoDir and bucket requests have a folder even when a
  // stage below fails.
  m_repoDirectory = *folder;
  logger().info("Loading StyleTTS2 models from " + folder->string());
  // Started after the download and the wait for the lock, so the logged time covers opening the
  // models alone.
  const auto start = std::chrono::steady_clock::now();
  // Stages are made from the counter, so the enum must stay contiguous from 0 and kStageCount must
  // equal its length; a stage added without raising the count would be left unloaded.
  for (int i = 0; i < kStageCount; ++i) {
    const auto stage = static_cast<Stage>(i);
    auto model = loadBundle(*folder, bundleName(stage), computeUnits(stage, m_computeUnits));
    if (!model) return fail(model.error());
    m_models[stage] = std::move(*model);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
  logger().info(std::string("StyleTTS2 default models loaded in ") + elapsed + "s");
  return {};
}

// The shared pointer is copied out under the lock, so a caller's model stays alive even if unload
// clears the map meanwhile.
Result<StyleTTS2ModelStore::ModelPtr> StyleTTS2ModelStore::loaded(Stage stage) const {
  std::lock_guard guard(m_lock);
  const auto it = m_models.find(stage);
  if (it == m_models.end()) return fail(StyleTTS2Errors::notInitialized());
  return it->second;
}

// Takes the first size that fits, which is the smallest only while bucketTokenSizes stays in
// ascending order: 100 gives 128, 256 gives 256, and 257 fails.
Result<int> StyleTTS2ModelStore::resolveBucket(int tokenCount) {
  for (int size : StyleTTS2Constants::bucketTokenSizes)
    if (size >= tokenCount) return size;
  return fail(StyleTTS2Errors::noBucketAvailable(tokenCount));
}

Result<StyleTTS2ModelStore::ModelPtr> StyleTTS2ModelStore::bertModel(int tokenCount) {
  return bucketModel(tokenCount, false);
}
Result<StyleTTS2ModelStore::ModelPtr> StyleTTS2ModelStore::samplerModel(int tokenCount) {
  return bucketModel(tokenCount, true);
}

Result<StyleTTS2ModelStore::ModelPtr> StyleTTS2ModelStore::bucketModel(int tokenCount, bool sampler) {
  // loaded takes m_lock itself, so this branch must return before the guard below is taken. 57
  // tokens end here, while 58 go on to the bucket of 64.
  if (tokenCount <= StyleTTS2Constants::defaultBertTokens)
    return loaded(sampler ? Stage::fusedDiffusionSampler : Stage::bert);
  auto bucket = resolveBucket(tokenCount);
  if (!bucket) return fail(bucket.error());
  fs::path folder;
  {
    std::lock_guard guard(m_lock);
    const auto& map = sampler ? m_bucketSampler : m_bucketBert;
    if (const auto it = map.find(*bucket); it != map.end()) return it->second;
    if (!m_repoDirectory) return fail(StyleTTS2Errors::notInitialized());
    // Copied while locked, because the download below uses the path after the guard is gone.
    folder = *m_repoDirectory;
  }
  // As for the defaults: the download holds no lock. Two first requests of one bucket may both
  // load it; the later model replaces the earlier, and both work.
  if (auto fetched = StyleTTS2ResourceDownloader::ensureBucket(*bucket, folder); !fetched) return fail(fetched.error());
  std::lock_guard guard(m_lock);
  auto model = loadBundle(folder, bucketBundle(*bucket, sampler), bucketComputeUnits(m_computeUnits));
  if (!model) return fail(model.error());
  (sampler ? m_bucketSampler : m_bucketBert)[*bucket] = *model;
  return model;
}

Result<fs::path> StyleTTS2ModelStore::repoDir() const {
  std::lock_guard guard(m_lock);
  if (!m_repoDirectory) return fail(StyleTTS2Errors::notInitialized());
  return *m_repoDirectory;
}

// Clearing the text encoder's entry also makes the next loadIfNeeded open the stages again. Models
// that callers still hold live on until their last pointer goes.
void StyleTTS2ModelStore::unload() {
  std::lock_guard guard(m_lock);
  m_models.clear();
  m_bucketBert.clear();
  m_bucketSampler.clear();
}

}  // namespace sonvexa::tts
