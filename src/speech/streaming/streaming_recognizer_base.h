#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"
#include "speech/streaming/streaming_asr_manager.h"

namespace sonvexa::streaming {

// Loads one compiled model folder; the CPU runtime by default, in-process models in tests.
using StreamingModelLoader = std::function<Result<std::shared_ptr<const Model>>(
    const std::filesystem::path& bundle, const ModelConfiguration& configuration)>;
StreamingModelLoader compiledModelLoader();

// What a recogniser made without a configuration runs with: the CPU and an accelerator (the CPU alone here), with
// low-precision accumulation allowed.
ModelConfiguration defaultStreamingConfiguration();

// The part every streaming recogniser has in common: one lock that serialises all calls, the
// queue of converted 16 kHz samples not yet decoded, the partial-transcript callback and the
// model loader. The contract's calls take the lock and hand over to the model's own steps (the
// *Locked hooks), so no recogniser can forget the lock or take it twice.
class StreamingRecognizerBase : public StreamingAsrManager {
 public:
  Result<void> appendAudio(const PcmBuffer& buffer) override;
  Result<void> processBufferedAudio() override;
  Result<std::string> finish() override;
  Result<void> reset() override;
  // Resets (a failure is ignored), then releases the models.
  void cleanup() override;
  void setPartialTranscriptCallback(TranscriptCallback callback) override;
  std::string getPartialTranscript() const override;

  // Loads the models of one folder.
  Result<void> loadModels(const std::filesystem::path& folder);
  const ModelConfiguration& mlConfiguration() const { return m_mlConfiguration; }

 protected:
  // `typeName` names the recogniser in the clean-up line of the log.
  StreamingRecognizerBase(std::string logCategory, std::string_view typeName, ModelConfiguration configuration,
                          StreamingModelLoader loader);

  virtual Result<void> loadFolderLocked(const std::filesystem::path& folder) = 0;
  // Decodes the queued audio as far as whole chunks (or windows) allow.
  virtual Result<void> decodePendingLocked() = 0;
  virtual Result<std::string> finishLocked() = 0;
  // Forgets audio, tokens and stream state; the models stay.
  virtual Result<void> resetLocked() = 0;
  virtual void releaseModelsLocked() = 0;
  virtual std::string transcriptLocked() const = 0;
  // Sees every run of samples appendAudio queued, for recognisers that keep audio elsewhere too.
  virtual void audioQueuedLocked(const std::vector<float>& samples);

  // The hub's load-with-recovery for one repository: files missing below `base` are fetched,
  // `folder` is loaded, and fetched again and reloaded when that load fails.
  Result<void> loadFromHubLocked(models::Repo repo, const std::filesystem::path& base,
                                 const models::ModelNames::NameSet& required, const std::optional<std::string>& variant,
                                 const models::ProgressHandler& progress, const std::filesystem::path& folder);
  // Takes a configuration given to a download-and-load call; the base folder it loads below.
  std::filesystem::path hubBaseLocked(const std::optional<std::filesystem::path>& to,
                                      std::optional<ModelConfiguration> configuration);
  void notifyPartialLocked() const;
  // Loads one model file into `slot`; a failure leaves the slot as it was.
  Result<void> loadModelLocked(std::shared_ptr<const Model>& slot, const std::filesystem::path& bundle,
                               const ModelConfiguration& configuration);
  // A copy of one field, read under the lock.
  template <class T>
  T lockedCopy(const T& field) const {
    std::lock_guard lock(m_mutex);
    return field;
  }

  AppLogger m_logger;
  ModelConfiguration m_mlConfiguration;
  StreamingModelLoader m_loader;
  AudioConverter m_audioConverter;

  mutable std::mutex m_mutex;
  std::vector<float> m_audioBuffer;
  TranscriptCallback m_partialCallback;

 private:
  std::string m_typeName;
};

}  // namespace sonvexa::streaming
