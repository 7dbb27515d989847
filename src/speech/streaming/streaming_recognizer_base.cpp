/*
 * Implements the locking shell shared by the streaming recognisers: a public call takes m_mutex
 * and then runs a *Locked hook that the concrete recogniser supplies. Audio enters through
 * appendAudio, which only converts and queues it; decoding starts when processBufferedAudio or
 * finish hands control to the hooks. Model loading goes through the injected loader, either for
 * one folder or wrapped in the hub's recovery. The mutex is not recursive, so a hook must call
 * other *Locked methods and never the public ones.
 */
#include "speech/streaming/streaming_recognizer_base.h"

#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"

namespace sonvexa::streaming {

namespace fs = std::filesystem;

StreamingModelLoader compiledModelLoader() {
  return [](const fs::path& bundle, const ModelConfiguration& configuration) -> Result<std::shared_ptr<const Model>> {
    auto m = CompiledModel::load(bundle, configuration);
    if (!m) return fail(m.error());
    return std::shared_ptr<const Model>(std::move(*m));
  };
}

ModelConfiguration defaultStreamingConfiguration() {
  ModelConfiguration c;
  c.computeUnits = ComputeUnits::CpuAndAccelerator;
  c.allowLowPrecisionAccumulationOnGpu = true;
  return c;
}

StreamingRecognizerBase::StreamingRecognizerBase(std::string logCategory, std::string_view typeName,
                                                 ModelConfiguration configuration, StreamingModelLoader loader)
    : m_logger(std::move(logCategory)),
      m_mlConfiguration(std::move(configuration)),
      m_loader(std::move(loader)),
      m_typeName(typeName) {}

Result<void> StreamingRecognizerBase::appendAudio(const PcmBuffer& buffer) {
  auto samples = m_audioConverter.resampleBuffer(buffer);
  // A failed conversion returns before the queue is touched, so earlier samples stay intact.
  if (!samples) return fail(samples.error());
  std::lock_guard lock(m_mutex);
  m_audioBuffer.insert(m_audioBuffer.end(), samples->begin(), samples->end());
  // Runs after the insert and still under the lock, so an override sees m_audioBuffer with these
  // samples already at its end.
  audioQueuedLocked(*samples);
  return {};
}

void StreamingRecognizerBase::audioQueuedLocked(const std::vector<float>&) {}

Result<void> StreamingRecognizerBase::processBufferedAudio() {
  std::lock_guard lock(m_mutex);
  return decodePendingLocked();
}

Result<std::string> StreamingRecognizerBase::finish() {
  std::lock_guard lock(m_mutex);
  return finishLocked();
}

Result<void> StreamingRecognizerBase::reset() {
  std::lock_guard lock(m_mutex);
  return resetLocked();
}

void StreamingRecognizerBase::cleanup() {
  std::lock_guard lock(m_mutex);
  (void)resetLocked();
  // Models go last, so the reset hook can still use them.
  releaseModelsLocked();
  m_logger.info(m_typeName + " resources cleaned up");
}

void StreamingRecognizerBase::setPartialTranscriptCallback(TranscriptCallback callback) {
  std::lock_guard lock(m_mutex);
  m_partialCallback = std::move(callback);
}

std::string StreamingRecognizerBase::getPartialTranscript() const {
  std::lock_guard lock(m_mutex);
  return transcriptLocked();
}

Result<void> StreamingRecognizerBase::loadModels(const fs::path& folder) {
  std::lock_guard lock(m_mutex);
  return loadFolderLocked(folder);
}

fs::path StreamingRecognizerBase::hubBaseLocked(const std::optional<fs::path>& to,
                                                std::optional<ModelConfiguration> configuration) {
  // The given configuration replaces the stored one and so also applies to later loads; without
  // one, the stored configuration stays.
  if (configuration) m_mlConfiguration = std::move(*configuration);
  return to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
}

Result<void> StreamingRecognizerBase::loadFromHubLocked(models::Repo repo, const fs::path& base,
                                                        const models::ModelNames::NameSet& required,
                                                        const std::optional<std::string>& variant,
                                                        const models::ProgressHandler& progress,
                                                        const fs::path& folder) {
  // The caller's lock is held through download and load, so other locking calls wait until both
  // end. The lambda can run more than once, so loadFolderLocked must cope with being repeated
  // after a failed attempt.
  auto loaded = models::ModelHub::loadWithRecovery<bool>(
      repo, base, required, variant, models::DownloadConfig::defaults(), progress, [&]() -> Result<bool> {
        if (auto r = loadFolderLocked(folder); !r) return fail(r.error());
        return true;
      });
  if (!loaded) return fail(loaded.error());
  return {};
}

Result<void> StreamingRecognizerBase::loadModelLocked(std::shared_ptr<const Model>& slot, const fs::path& bundle,
                                                      const ModelConfiguration& configuration) {
  auto model = m_loader(bundle, configuration);
  if (!model) return fail(model.error());
  slot = *model;
  return {};
}

// The callback runs on the calling thread with m_mutex held, so calling getPartialTranscript or
// reset from it would lock the mutex twice. The transcript is built only when a callback is set.
void StreamingRecognizerBase::notifyPartialLocked() const {
  if (m_partialCallback) m_partialCallback(transcriptLocked());
}

}  // namespace sonvexa::streaming
