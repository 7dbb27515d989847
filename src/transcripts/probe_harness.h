#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictionary/dictionary_entry.h"
#include "engines/engine_registry.h"
#include "platform/uuid.h"
#include "storage/transcript.h"
#include "transcripts/transcription_queue.h"

namespace dorvu {
class Executor;
class TranscriptStore;
}  // namespace dorvu
namespace dorvu::meeting {
class VoiceProfiles;
}
namespace dorvu::platform {
class SpellChecker;
}

// What the meeting probes share: the records they leave in their folder, the engines and the
// transcription queue of a run, and the wait for a transcript's final status.
namespace dorvu::transcripts::probe {

using Clock = std::chrono::steady_clock;

// The status as the records write it: the case name, with its values in parentheses for
// transcribing and failed.
std::string statusText(const TranscriptStatus& s);
// The transcript's status, duration, paragraphs and voices added to `extra`, written
// pretty-printed with sorted keys; nothing without a transcript, and a failed write only leaves
// the file missing.
void writeRecord(const std::optional<Transcript>& t, const std::filesystem::path& file, nlohmann::json extra);

struct QueueOptions {
  // The stand-in engine and diariser in place of the speech models, for machines without them;
  // with `speakerModels` the offline diariser of that folder stands beside the stand-in engine.
  bool standIn = false;
  std::vector<DictionaryEntry> dictionary;
  std::function<bool()> dictationBusy;  // default: never
  std::shared_ptr<meeting::VoiceProfiles> voices;
  // Where the speaker models are; default: the models folder's "speakers".
  std::optional<std::filesystem::path> speakerModels;
};

// The system's dictionaries, which the program's dictionary pass asks as well; loaded on first use.
platform::SpellChecker& systemSpelling();

// The engines of a run and a queue over its store with them, resumed once the store has loaded.
// Made on the main executor.
struct Transcription {
  std::shared_ptr<engines::TranscriptionEngineRegistry> registry;
  std::function<bool(const std::string&)> isInstalled;
  std::unique_ptr<TranscriptionQueue> queue;
};
Transcription makeTranscription(Executor& main, TranscriptStore& store, const QueueOptions& options);

// Waits on `main` until a transcript is done, failed or stopped, then writes "final.json" and
// "done" and answers 0 for done, else 1. A transcript that is gone is fatal.
struct FinalWait {
  Executor& main;
  TranscriptStore& store;
  std::filesystem::path out;
  Clock::time_point since;  // the run's reference time
  // At the final status, before the record: voices named, say (the transcript may be saved).
  std::function<void(Transcript&)> atFinal;
  // Keys of "final.json" beyond the record's own, the times and the folder ("exported" and
  // "projects" are empty lists unless given).
  std::function<nlohmann::json(const Uuid&, const std::optional<Transcript>&)> extra;
  std::function<void(int status)> finished;
  std::function<void(const std::string& message)> fatal;
};
void awaitFinal(std::shared_ptr<FinalWait> wait, const Uuid& id);

// The names in a folder, sorted.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);
double secondsSince(Clock::time_point since);

}  // namespace dorvu::transcripts::probe
