#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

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
  // By id: UnknownModel for an id outside the catalogue, NoEngine when nothing serves it.
  Result<std::shared_ptr<TranscriptionEngine>> engine(std::string_view modelID) const;

 private:
  mutable std::mutex m_mutex;
  std::map<WhisperModel::Provider, std::shared_ptr<TranscriptionEngine>> m_engines;
};

}  // namespace dorvu::engines
