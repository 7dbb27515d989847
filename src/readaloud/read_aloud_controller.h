#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "platform/http/http_client.h"
#include "platform/log_sink.h"
#include "platform/serial_queue.h"
#include "readaloud/read_aloud_plan.h"
#include "storage/keychain_helper.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::readaloud {

class LocalVoice;
class ReadAloudOutput;
class ReadAloudPlayer;

// Runs one reading of a text at a time: the text is cut into language-tagged chunks in spoken
// form, read by the cloud voice (when chosen, allowed by Local Mode and a key is stored) or by a
// voice on this computer, with pause, resume and stop that act at once, a level for the pill, a
// stop of a reading left paused too long, a cost question for long cloud readings, and exactly
// one outcome per reading. Lives on the main thread; key reads, the sound's start, cloud
// requests and local synthesis run on workers and come back to the main thread, where every
// result is dropped unless its reading is still the current one.
class ReadAloudController {
 public:
  enum class Phase { reading, paused, ended };
  struct Outcome {
    enum class Kind { failed, finished, stopped };
    Kind kind = Kind::finished;
    std::string message;  // failed only: what the user is shown
    // failed only: the language of a text that no voice on this computer could read (none is
    // installed for it), so that the user can be offered one.
    std::optional<std::string> voiceMissingFor;
    static Outcome failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static Outcome finished() { return {Kind::finished, {}}; }
    static Outcome stopped() { return {Kind::stopped, {}}; }
    bool operator==(const Outcome& o) const { return kind == o.kind && (kind != Kind::failed || message == o.message); }
    // "finished", "stopped", "failed(<message>)": the log's words.
    std::string description() const;
  };

  struct Services {
    Executor* main = nullptr;
    // Runs `work` on the main thread after `seconds`.
    std::function<void(double seconds, std::function<void()> work)> after;
    Executor* worker = nullptr;     // key reads, the sound's start, cloud requests
    Executor* synthesis = nullptr;  // the voices on this computer
    UserDefaults* defaults = nullptr;
    const ReadAloudPlan* plan = nullptr;
    // Blocking; the cloud voice key, as ElevenLabs::readKey gives it.
    std::function<KeychainHelper::APIKeyLookup()> readKey;
    // Blocking; one HTTP exchange (http::perform in the program).
    std::function<Result<http::Response>(const http::Request&)> send;
    // A fresh player at a rate, playing to the chosen output.
    std::function<std::shared_ptr<ReadAloudPlayer>(int sampleRateHz)> makePlayer;
    // The voice on this computer for a language; the system voice when nothing better speaks it.
    std::function<LocalVoice*(const std::string& language)> localVoice;
    // The system voice, which reads on when an engine fails on a piece.
    LocalVoice* systemVoice = nullptr;
    LogSink log;
    // A voice on this computer speaks the first sentence in a piece of at most this many
    // characters first (cut at a clause or a word), so that its first sound comes soon.
    size_t firstPieceCharacters = 48;
    bool developerHooks = false;  // the "debug*" settings act only with this
    std::string baseURL;          // the cloud voice service's origin
  };

  explicit ReadAloudController(Services services);
  ~ReadAloudController();
  ReadAloudController(const ReadAloudController&) = delete;
  ReadAloudController& operator=(const ReadAloudController&) = delete;

  // Starts reading `text` (stopping a reading under way first). `language` is a code or locale;
  // `confirmCost` answers whether to go on with a cloud reading of the given US dollars;
  // `onStart` hears whether the cloud voice reads; `done` gets the one outcome, also "Nothing to
  // read" (without any phase) for a text with nothing to read.
  void read(const std::string& text, const std::string& language, bool localMode,
            std::function<bool(double dollars)> confirmCost, std::function<void(bool cloudVoice)> onStart,
            std::function<void(const Outcome&)> done);
  void togglePause();
  // Ends the running reading with `outcome`; nothing without one.
  void stop(const Outcome& outcome);

  bool isReading() const { return m_isReading; }
  bool isPaused() const { return m_isPaused; }

  std::function<void(Phase)> onPhase;
  std::function<void(float level)> onLevel;
  double pausedTimeoutSeconds = 600;

  // The settings the reading reads.
  static bool usesElevenLabs(const UserDefaults& defaults);
  static std::string defaultVoiceID(const UserDefaults& defaults);
  // The voice for a language: a non-empty entry of the per-language voices, else the default.
  // A stored map holding anything but texts counts as empty.
  static std::string voiceID(const UserDefaults& defaults, const std::string& language);
  static std::string model(const UserDefaults& defaults);
  // US dollars a cloud reading of these chunks costs, or none at 5000 characters or fewer.
  static std::optional<double> costOf(const std::vector<ReadAloudChunk>& chunks, const std::string& model);

 private:
  struct Reading;
  void startLocal(uint64_t id);
  void startCloud(uint64_t id, std::string key);
  void openPlayer(uint64_t id, std::function<void()> then);
  void feed(uint64_t id);
  void feedLocal(uint64_t id);
  void feedCloud(uint64_t id);
  void cloudReplied(uint64_t id, size_t index, Result<http::Response> reply);
  void use(std::shared_ptr<ReadAloudOutput> output);
  void reportPhase();
  bool current(uint64_t id) const { return m_isReading && id == m_readingID; }
  std::optional<std::string> debugSetting(std::string_view key) const;
  void log(LogLevel level, const std::string& line) const;

  Services m_s;
  AliveToken m_alive;
  bool m_isReading = false;
  bool m_isPaused = false;
  uint64_t m_readingID = 0;
  uint64_t m_pauseTimer = 0;  // the armed timer's number; 0: none
  uint64_t m_timers = 0;
  std::function<void(const Outcome&)> m_onEnd;
  std::shared_ptr<ReadAloudOutput> m_output;
  std::shared_ptr<ReadAloudPlayer> m_player;
  std::unique_ptr<Reading> m_reading;
};

}  // namespace dorvu::readaloud
