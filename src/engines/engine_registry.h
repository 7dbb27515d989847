#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "engines/model_locations.h"
#include "engines/transcription_engine.h"

namespace dorvu::engines {

// Holds one engine per provider and picks the engine of a model. Thread-safe; the engines are
// shared with whoever registered them.
class TranscriptionEngineRegistry {
 public:
  void registerEngine(WhisperModel::Provider provider, std::shared_ptr<TranscriptionEngine> engine);

  // The engine of the model's provider when it accepts the model; null otherwise.
  std::shared_ptr<TranscriptionEngine> engine(const WhisperModel& model) const;
  // The same engine when it also gives word times; null otherwise.
  std::shared_ptr<TimedTranscriptionEngine> timedEngine(const WhisperModel& model) const;

  // The folders whose whisper.cpp files put there by hand ("ggml-<id>.bin") count as models of
  // their ids; until this is called only the catalogue's ids do.
  void findHandPlacedIn(ModelLocations locations);
  // The model an id names, as `speechModel` finds it in those folders.
  Result<WhisperModel> model(std::string_view modelID) const;

 private:
  mutable std::mutex m_mutex;
  std::map<WhisperModel::Provider, std::shared_ptr<TranscriptionEngine>> m_engines;
  std::optional<ModelLocations> m_handPlaced;
};

}  // namespace dorvu::engines
