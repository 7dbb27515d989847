#include "engines/engine_registry.h"

namespace dorvu::engines {

void TranscriptionEngineRegistry::registerEngine(WhisperModel::Provider provider,
                                                 std::shared_ptr<TranscriptionEngine> engine) {
  std::lock_guard lock(m_mutex);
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
  return std::dynamic_pointer_cast<TimedTranscriptionEngine>(engine(model));
}

Result<std::shared_ptr<TranscriptionEngine>> TranscriptionEngineRegistry::engine(std::string_view modelID) const {
  auto model = WhisperModel::find(modelID);
  if (!model) return fail(unknownModelError(std::string(modelID)));
  auto found = engine(*model);
  if (!found) return fail(noEngineError(model->id, model->provider()));
  return found;
}

}  // namespace dorvu::engines
