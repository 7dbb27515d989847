/*
 * Loads the model set of one output capacity on first use and synthesises from copies of it. Every
 * synthesis passes through initialize, which returns at once when the set is there, then copies
 * the set under the mutex and works without the lock. The load itself runs under the mutex, so
 * isLoaded also waits while one is in progress.
 */
#include "speech/tts/chatterbox/chatterbox_nano_manager.h"

#include "speech/foundation/app_logger.h"
#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/chatterbox/chatterbox_manager.h"

namespace sonvexa::tts {

namespace {

const AppLogger& logger() {
  static const AppLogger log("ChatterboxNanoManager");
  return log;
}

}  // namespace

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                             std::optional<std::filesystem::path> directory,
                                             ChatterboxNanoModels::ModelLoader loader)
    : m_capacity(outputCapacity), m_directory(std::move(directory)), m_loader(std::move(loader)) {}

bool ChatterboxNanoManager::isLoaded() const {
  std::lock_guard lock(m_mutex);
  return m_models.has_value();
}

Result<void> ChatterboxNanoManager::initialize(const models::ProgressHandler& progress) {
  // The mutex is not recursive: a progress handler or loader running on this thread must not call
  // back into initialize, isLoaded or synthesize.
  std::lock_guard lock(m_mutex);
  if (m_models) return {};
  auto loaded = ChatterboxNanoModels::load(m_directory, m_capacity, progress, m_loader);
  // The stored set stays empty after a failure, so the next call tries the load again.
  if (!loaded) return fail(loaded.error());
  m_models = std::move(*loaded);
  logger().info("Chatterbox Nano models ready (" + models::rawValue(m_capacity) + " capacity)");
  return {};
}

Result<ChatterboxNanoManager::Audio> ChatterboxNanoManager::synthesize(const std::string& text, float temperature,
                                                                       int topK, float topP, float repetitionPenalty,
                                                                       uint64_t seed) {
  if (auto ready = initialize(); !ready) return fail(ready.error());
  std::optional<ChatterboxNanoModels> models;
  {
    std::lock_guard lock(m_mutex);
    // The copy shares the stage models with the stored set instead of duplicating them.
    models = m_models;
  }
  if (!models) return chatterboxFailure(ChatterboxError::ProcessingFailed, "models unavailable");
  // Outside the lock: the model set is only read, so syntheses may overlap.
  auto result =
      ChatterboxNanoSynthesizer(std::move(*models)).synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
  if (!result) return fail(result.error());
  // Logged while the result still holds its samples, since the line works out the duration from
  // their count.
  logger().info(ChatterboxManager::summaryLine(*result));  // the multilingual engine's line
  return Audio{std::move(result->samples), ChatterboxNanoConstants::sampleRate};
}

}  // namespace sonvexa::tts
