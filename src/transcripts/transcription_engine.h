#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "platform/result.h"
#include "storage/timed_word.h"

namespace dorvu::transcripts {

// The speech models the queue can be asked for, by family: the family alone decides which
// engine runs a model and how long its pieces are.
enum class ModelFamily { Kb, Nb, Revovuvavo, Ultra };
enum class EngineProvider { WhisperLocal, CoreML };

struct SpeechModel {
  std::string id;
  ModelFamily family = ModelFamily::Revovuvavo;
  std::optional<std::string> forcedLanguage;
  std::vector<std::string> languages;  // the languages the model covers, lower case

  EngineProvider provider() const;
  bool covers(std::string_view language) const;  // case-insensitive
};

// The catalogue in its order.
const std::vector<SpeechModel>& speechModelCatalogue();
std::optional<SpeechModel> findSpeechModel(std::string_view id);

// An engine that gives timed words for 16 kHz mono samples held in memory. Engines live as long
// as the registry that holds them and may be called from any thread.
class TimedTranscriptionEngine {
 public:
  virtual ~TimedTranscriptionEngine() = default;
  virtual std::string engineName() const = 0;
  virtual bool accepts(const SpeechModel& model) const = 0;
  virtual Result<TimedTranscript> transcribeTimed(const std::vector<float>& samples,
                                                  const SpeechModel& model,
                                                  const std::string& language,
                                                  const std::vector<DictionaryEntry>& dictionary) = 0;
};

enum class RegistryError { NoEngine, UnknownModel };

// Maps a model to the engine of its provider, when that engine takes the model. Filled once
// before any lookup; lookups then take no lock.
class TranscriptionEngineRegistry {
 public:
  void set(EngineProvider provider, std::shared_ptr<TimedTranscriptionEngine> engine);
  std::shared_ptr<TimedTranscriptionEngine> timedEngine(const SpeechModel& model) const;

 private:
  std::map<EngineProvider, std::shared_ptr<TimedTranscriptionEngine>> m_engines;
};

std::string_view providerName(EngineProvider p);

}  // namespace dorvu::transcripts
