#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "engines/live_transcriber.h"
#include "platform/log_sink.h"
#include "platform/result.h"

namespace dorvu {
class UserDefaults;
namespace engines {
class TranscriptionEngineRegistry;
}
}  // namespace dorvu

// Developer hooks that replay a recorded 16 kHz WAV file through the dictation engines without a
// microphone, so that the live words, the reuse of the final live pass and the full transcription
// can be measured on a fixed input. Results go to the log only.
namespace dorvu::dictation {

class Scheduler;

struct DebugReplayServices {
  Scheduler& main;
  UserDefaults& defaults;
  LogSink log;
  engines::TranscriptionEngineRegistry& engines;
  std::function<bool(const std::string& modelID)> isInstalled;
  std::function<std::vector<DictionaryEntry>(const std::string& language)> dictionary;
  std::filesystem::path temporaryFolder;
};

// Transcribes a copy of the file as a dictation would, once the chosen model is installed
// (waiting up to 180 s, trying every 2 s).
void debugTranscribeFile(std::shared_ptr<DebugReplayServices> services, const std::filesystem::path& path,
                         int waited = 0);

// The result line of the file replay: the text's line breaks written as " ⏎ ".
std::string debugTranscribeResultLine(long long milliseconds, const Result<std::string>& result);

// What the live replay reports when its full pass is done.
struct LiveReplayOutcome {
  Result<std::string> fullPass;
  std::filesystem::path temporaryFile;
  std::optional<std::string> reusedText;
  std::optional<engines::FinalPass> finalPass;
  double fullPassMilliseconds = 0;
  double waitedSeconds = 0;
};
// Deletes the temporary file and gives the result line of the live replay.
std::string logLiveReplayLine(const LiveReplayOutcome& outcome);

// The live replay's parts the application provides: its live decoder (nothing while the model is
// not loaded or live words are off), a warm-up of the model, and the pill.
struct LiveReplayHost {
  std::function<std::optional<engines::LiveDecoder>()> liveDecoder;
  std::function<void()> warmUp;
  std::function<void(bool recording)> pillRecording;  // false: processing
  std::function<void()> pillIdle;
  std::function<void(float level)> pillLevel;
  std::function<void(const engines::LiveText&)> showLiveText;
  // Where the transcriber's texts and timers run; nothing: the services' scheduler.
  engines::LiveScheduling scheduling;
};

// Plays the file into the live words in real time (320 samples every 20 ms), then takes the final
// live pass, transcribes the file in full and logs whether the pass could have been reused.
void replayLiveFile(std::shared_ptr<DebugReplayServices> services, std::shared_ptr<LiveReplayHost> host,
                    const std::filesystem::path& path, int waited = 0);

}  // namespace dorvu::dictation
