#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "speech/asr/asr_models.h"
#include "speech/foundation/app_logger.h"
#include "speech/streaming/sliding_window_asr_manager.h"
#include "speech/streaming/streaming_model_variant.h"

namespace sonvexa::streaming {

// The live recognisers of one recording, one per audio source: sliding-window streams over one
// shared load of the batch models, and streaming engines of the catalogue, which load their own.
// A source may have a stream, an engine, both or neither. Calls are serialised.
class SlidingWindowAsrSession {
 public:
  // Brings the shared batch models (downloaded when needed).
  using ModelsLoader = std::function<Result<asr::AsrModels>()>;
  using EngineFactory = std::function<Result<std::unique_ptr<StreamingAsrManager>>(StreamingModelVariant variant)>;

  // The v3 int8 batch models through `repository` into the default folder, and the catalogue's
  // recognisers.
  explicit SlidingWindowAsrSession(asr::ModelRepository& repository);
  SlidingWindowAsrSession(ModelsLoader loader, EngineFactory factory);

  // Loads the shared models once; a later call does nothing while they are loaded.
  Result<void> loadModels();
  // The source's stream, loaded and streaming. An existing stream is returned as it is (the
  // configuration is then ignored); a stream that fails to start is not kept.
  Result<std::shared_ptr<SlidingWindowAsrManager>> createStream(AudioSource source,
                                                                const SlidingWindowAsrConfig& config);
  std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
  // Forgets the stream; whoever holds it may go on using it.
  void removeStream(AudioSource source);
  std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;
  // The source's engine with its models loaded; an existing engine is returned as it is.
  Result<std::shared_ptr<StreamingAsrManager>> createEngine(StreamingModelVariant variant, AudioSource source);
  std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
  void removeEngine(AudioSource source);
  // Cancels every stream, resets every engine (ignoring failures), forgets both and the models.
  void cleanup();

 private:
  Result<void> loadModelsLocked();
  // A source's entry of one of the two tables, and its removal (logged as a `kind` removed).
  template <class T>
  std::shared_ptr<T> entryFor(const std::map<AudioSource, std::shared_ptr<T>>& table, AudioSource source) const;
  template <class T>
  void removeEntry(std::map<AudioSource, std::shared_ptr<T>>& table, AudioSource source, const char* kind);

  AppLogger m_logger{"SlidingWindowSession"};
  ModelsLoader m_loader;
  EngineFactory m_factory;
  mutable std::mutex m_mutex;
  std::optional<asr::AsrModels> m_loadedModels;
  std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> m_streams;
  std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> m_engines;
};

}  // namespace sonvexa::streaming
