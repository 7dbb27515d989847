/*
 * Maps each provider to one shared engine and resolves model ids, with a single mutex over the
 * engine map and the folder setting. Lookups copy what they need under the lock, then question the
 * engine or the disk after releasing it, so slow work there doesn't hold up other callers.
 */
#include "engines/engine_registry.h"

#include "engines/hand_placed_models.h"

namespace dorvu::engines {

void TranscriptionEngineRegistry::registerEngine(WhisperModel::Provider provider,
                                                 std::shared_ptr<TranscriptionEngine> engine) {
  std::lock_guard lock(m_mutex);
  // Registering a provider again replaces its engine; callers still holding the old pointer keep
  // that engine alive.
  m_engines[provider] = std::move(engine);
}

std::shared_ptr<TranscriptionEngine> TranscriptionEngineRegistry::engine(const WhisperModel& model) const {
  std::shared_ptr<TranscriptionEngine> found;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_engines.find(model.provider());
    if (it == m_engines.end()) return nullptr;
    found = it->second;
  }
  return found && found->accepts(model) ? found : nullptr;
}

std::shared_ptr<TimedTranscriptionEngine> TranscriptionEngineRegistry::timedEngine(const WhisperModel& model) const {
  // Casting a null pointer gives null, so an absent or refusing engine needs no check of its own.
  return std::dynamic_pointer_cast<TimedTranscriptionEngine>(engine(model));
}

void TranscriptionEngineRegistry::findHandPlacedIn(ModelLocations locations) {
  std::lock_guard lock(m_mutex);
  m_handPlaced = std::move(locations);
}

Result<WhisperModel> TranscriptionEngineRegistry::model(std::string_view modelID) const {
  std::optional<ModelLocations> locations;
  {
    std::lock_guard lock(m_mutex);
    locations = m_handPlaced;
  }
  // The file is looked at on every call: it may have been replaced since the last dictation.
  return speechModel(modelID, locations);
}

}  // namespace dorvu::engines
