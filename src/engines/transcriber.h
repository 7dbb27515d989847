#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/model_locations.h"
#include "engines/setting_keys.h"
#include "engines/transcription_engine.h"
#include "engines/whisper_server.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::engines {

// The engine of the whisper models: a supervised whisper-server when that program was found,
// else whisper-cli once per file. Neither program ships with us; they are looked for in the
// folder from settings, beside our executable, in /usr/local/bin and on PATH.
class Transcriber final : public TranscriptionEngine,
                          public TimedTranscriptionEngine,
                          public std::enable_shared_from_this<Transcriber> {
 public:
  using Log = std::function<void(LogLevel, const std::string&)>;

  struct Options {
    std::optional<ModelLocations> locations;                           // default: the standard ones
    std::optional<std::vector<std::filesystem::path>> programFolders;  // default: standardProgramFolders
    int preferredPort = 17621;
    std::filesystem::path pidFile;  // the server's record of its children
    Log log;
    // The address printed in the missing-model text; default: the model's download address.
    std::function<std::optional<std::string>(const std::string& modelID)> downloadURL;
    std::optional<double> cliTimeLimitSeconds;  // replaces the limit from the recording's length
  };

  static std::shared_ptr<Transcriber> create(Options options);
  static std::shared_ptr<Transcriber> create();

  // The settings key of the folder searched first for the whisper programs.
  static constexpr const char* kProgramFolderKey = settings::kWhisperProgramFolder.name.data();
  static std::vector<std::filesystem::path> standardProgramFolders(const UserDefaults& defaults);
  // The first folder holding an executable file of that name; nothing when none does.
  static std::optional<std::filesystem::path> findProgram(const std::string& name,
                                                          const std::vector<std::filesystem::path>& folders);
  // The whisper-cli time limit for a recording of that many seconds (0 or not finite: unknown).
  static double cliTimeLimit(double durationSeconds);

  std::string engineName() const override { return "Local Whisper"; }
  bool accepts(const WhisperModel& model) const override { return !model.isParakeet(); }
  void transcribe(const std::filesystem::path& audio, const WhisperModel& model, const std::string& language,
                  const std::vector<DictionaryEntry>& dictionary, TranscriptionCompletion completion) override;
  // Word times need the server: ServerUnavailable without one, ModelNotFound without the file.
  Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>& samples, const WhisperModel& model,
                                                 const std::string& language,
                                                 const std::vector<DictionaryEntry>& dictionary) override;
  // Starts the server with the model in the background when both are on disk.
  void warmUp(const std::string& modelID);

  // The dictionary terms that fit the 800-character hint, and how many were left out.
  static std::pair<std::vector<std::string>, int> hintTerms(const std::vector<DictionaryEntry>& entries,
                                                            const std::string& language);
  std::string recognitionHint(const std::vector<DictionaryEntry>& entries, const std::string& language);
  int lastTruncatedCount() const { return m_lastTruncatedCount.load(); }

  void runWhisperCLI(const std::string& modelPath, const std::string& language, const std::filesystem::path& audio,
                     const std::string& hint, TranscriptionCompletion completion);

  const std::filesystem::path& whisperPath() const { return m_whisperPath; }
  bool serverEnabled() const { return m_serverEnabled; }
  WhisperServer& server() { return *m_server; }

 private:
  explicit Transcriber(Options options);
  void log(LogLevel level, const std::string& message) const { m_options.log(level, message); }

  Options m_options;
  ModelLocations m_locations;
  std::filesystem::path m_whisperPath;
  std::unique_ptr<WhisperServer> m_server;
  bool m_serverEnabled = false;
  std::atomic<int> m_lastTruncatedCount{0};
};

}  // namespace dorvu::engines
