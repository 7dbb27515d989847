/*
 * Keeps at most one sliding-window stream and one engine per audio source and hands them out as
 * shared pointers. A creating call looks in its table first, then builds and loads the recogniser,
 * and stores it only once it is ready, so a failed attempt leaves the table as it was. Streams
 * draw on one set of models fetched on first need. One mutex guards both tables and the models and
 * stays held through loading, so a slow download blocks the other calls.
 */
#include "speech/streaming/sliding_window_session.h"

namespace sonvexa::streaming {

// `repository` is captured by reference and used only when the loader runs, so it must outlive the
// session.
SlidingWindowAsrSession::SlidingWindowAsrSession(asr::ModelRepository& repository)
    : SlidingWindowAsrSession(
          [&repository]() {
            return asr::AsrModels::downloadAndLoad(std::nullopt, std::nullopt, asr::AsrModelVersion::V3,
                                                   asr::EncoderPrecision::Int8, std::nullopt, repository);
          },
          [](StreamingModelVariant variant) { return createManager(variant); }) {}

SlidingWindowAsrSession::SlidingWindowAsrSession(ModelsLoader loader, EngineFactory factory)
    : m_loader(std::move(loader)), m_factory(std::move(factory)) {
  m_logger.info("Created new SlidingWindowAsrSession");
}

Result<void> SlidingWindowAsrSession::loadModels() {
  std::lock_guard lock(m_mutex);
  return loadModelsLocked();
}

// The caller must hold m_mutex. createStream calls this instead of loadModels, which would lock
// the non-recursive mutex a second time. A failed load leaves m_loadedModels empty, so the next
// call tries again.
Result<void> SlidingWindowAsrSession::loadModelsLocked() {
  if (m_loadedModels) {
    m_logger.info("Models already loaded, skipping initialization");
    return {};
  }
  m_logger.info("Loading ASR models for session...");
  auto models = m_loader();
  if (!models) return fail(models.error());
  m_loadedModels = std::move(*models);
  m_logger.info("ASR models loaded successfully");
  return {};
}

Result<std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::createStream(
    AudioSource source, const SlidingWindowAsrConfig& config) {
  std::lock_guard lock(m_mutex);
  const std::string name(sourceName(source));
  if (auto it = m_streams.find(source); it != m_streams.end()) {
    m_logger.warning("Stream already exists for source: " + name + ". Returning existing stream.");
    return it->second;
  }
  if (!m_loadedModels) {
    if (auto r = loadModelsLocked(); !r) return fail(r.error());
  }
  if (!m_loadedModels) return fail(slidingWindowError(SlidingWindowAsrError::ModelsNotLoaded));
  m_logger.info("Creating new stream for source: " + name);
  auto manager = std::make_shared<SlidingWindowAsrManager>(config);
  manager->loadModels(*m_loadedModels);
  // If starting fails, the new manager is dropped but the models stay loaded for the next attempt.
  if (auto r = manager->startStreaming(source); !r) return fail(r.error());
  m_streams[source] = manager;
  return manager;
}

// The table is passed by reference and read only once the lock is held, so callers must not lock
// first. The result is null when the source has no entry.
template <class T>
std::shared_ptr<T> SlidingWindowAsrSession::entryFor(const std::map<AudioSource, std::shared_ptr<T>>& table,
                                                     AudioSource source) const {
  std::lock_guard lock(m_mutex);
  auto it = table.find(source);
  return it == table.end() ? nullptr : it->second;
}

template <class T>
void SlidingWindowAsrSession::removeEntry(std::map<AudioSource, std::shared_ptr<T>>& table, AudioSource source,
                                          const char* kind) {
  std::lock_guard lock(m_mutex);
  if (table.erase(source) > 0)
    m_logger.info(std::string("Removed ") + kind + " for source: " + std::string(sourceName(source)));
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
  return entryFor(m_streams, source);
}

void SlidingWindowAsrSession::removeStream(AudioSource source) { removeEntry(m_streams, source, "stream"); }

// The map is a copy, so later additions and removals do not show in it, but its pointers still
// lead to the session's own streams.
std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
  std::lock_guard lock(m_mutex);
  return m_streams;
}

Result<std::shared_ptr<StreamingAsrManager>> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                                   AudioSource source) {
  std::lock_guard lock(m_mutex);
  const std::string name(sourceName(source));
  // The existing engine wins even when `variant` asks for a different one; removeEngine has to
  // come first to switch.
  if (auto it = m_engines.find(source); it != m_engines.end()) {
    m_logger.warning("Engine already exists for source: " + name + ". Returning existing engine.");
    return it->second;
  }
  m_logger.info("Creating " + displayName(variant) + " engine for source: " + name);
  auto engine = m_factory(variant);
  if (!engine) return fail(engine.error());
  std::shared_ptr<StreamingAsrManager> shared = std::move(*engine);
  if (auto r = shared->loadModels(); !r) return fail(r.error());
  m_engines[source] = shared;
  return shared;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
  return entryFor(m_engines, source);
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) { removeEntry(m_engines, source, "engine"); }

void SlidingWindowAsrSession::cleanup() {
  std::lock_guard lock(m_mutex);
  m_logger.info("Cleaning up SlidingWindowAsrSession...");
  // Cancelling comes before clearing because other holders may keep a stream alive after the table
  // lets go of it.
  for (auto& [source, stream] : m_streams) {
    stream->cancel();
    m_logger.info("Cancelled stream for source: " + std::string(sourceName(source)));
  }
  for (auto& [source, engine] : m_engines) {
    (void)engine->reset();
    m_logger.info("Reset engine for source: " + std::string(sourceName(source)));
  }
  m_streams.clear();
  m_engines.clear();
  // With the models gone, the next createStream runs the loader again.
  m_loadedModels.reset();
  m_logger.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace sonvexa::streaming
