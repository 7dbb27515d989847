#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dictation/dictation_services.h"
#include "dictation/dictation_state.h"
#include "dictation/dictation_takes.h"
#include "dictation/field_watch.h"
#include "dictation/internal/flow_post.h"
#include "dictionary/dictionary_entry.h"
#include "engines/engine_registry.h"
#include "engines/speech_model.h"
#include "platform/log_sink.h"
#include "platform/result.h"
#include "platform/serial_queue.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::dictation {

// The transcription: the recording to text, by the engine or by the final live pass that already
// heard it, up to the recognised text handed on to the text steps. Runs on the scheduler's
// thread; the live pass is awaited and checked on a queue of its own.
class DictationTranscription {
 public:
  struct Services {
    UserDefaults& defaults;
    LogSink log;
    engines::TranscriptionEngineRegistry& engines;
    std::function<ModelReadiness()> readiness;
    // The entries the engine decodes with.
    std::function<std::vector<DictionaryEntry>(const std::string& language)> dictionary;
    Pill& pill;
    // Where the developer setting "debugKeepRecordings" copies every recording; empty: nowhere.
    std::filesystem::path debugRecordingsFolder;
    // Told how long the engine took for a recording; never for a reused live pass.
    std::function<void(const std::string& modelID, double audioSeconds, double seconds)> learnSpeed;
    // Where the final live pass is awaited and checked; nothing: a queue of the process.
    Executor* livePassQueue = nullptr;
    // The field probes: a live pass is never reused for a password field.
    FieldWatch& watch;
    internal::FlowPost post;
    std::function<void(AppState)> setState;
    // The text steps.
    std::function<void(const RecognisedText&)> recognised;
    // Told why a transcription failed: the notification's title and the engine's words.
    std::function<void(const std::string& title, const std::string& reason)> failed;
    // Whether the recording is a rewrite's spoken instruction rather than a dictation.
    std::function<bool()> commandMode;
    // Whether the recording is a test of a mode, whose words go back to the modes page.
    std::function<bool()> modeTest;
  };

  // How long the transcription waits for the final live pass before decoding the file itself.
  static constexpr double kLivePassWait = 1.0;

  explicit DictationTranscription(Services services);
  DictationTranscription(const DictationTranscription&) = delete;
  DictationTranscription& operator=(const DictationTranscription&) = delete;

  void transcribe(RecordedTake take);

 private:
  // What one dispatch decodes with, fixed when it starts.
  struct Dispatch {
    std::filesystem::path file;
    std::string modelID;
    std::string language;  // the setting's; the engine call applies a model's forced language
    std::vector<DictionaryEntry> dictionary;
    double startedAt = 0;
    std::optional<double> audioSeconds;
  };

  void log(LogLevel level, const std::string& line) const { internal::logTo(m_s.log, level, line); }
  void keepDebugCopy(const std::filesystem::path& file);
  void runEngine(const Dispatch& dispatch);
  void useLivePass(LiveFinal pending, const engines::WhisperModel& model, Dispatch dispatch);
  void livePassSecureAnswer(LiveFinal pending, engines::DecodeSignature expected, Dispatch dispatch);
  void awaitLivePass(LiveFinal pending, engines::DecodeSignature expected, Dispatch dispatch);
  // Runs on the live-pass queue, maybe after the transcription is gone: it reaches `self` only
  // through `post`.
  static void decideLivePassReuse(DictationTranscription* self, std::optional<engines::FinalPass> pass,
                                  const engines::DecodeSignature& live, const engines::DecodeSignature& expected,
                                  const Dispatch& dispatch, double waitStart, const internal::FlowPost& post);
  void handleTranscription(Result<std::string> result, bool reusedLivePass, double startedAt,
                           const std::string& modelID, std::optional<double> audioSeconds);

  Services m_s;
};

}  // namespace dorvu::dictation
