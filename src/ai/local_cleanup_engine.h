#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ai/ai_log.h"
#include "platform/alive_token.h"
#include "platform/worker_threads.h"
#include "ai/local_notes_engine.h"

namespace dorvu {
class Executor;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::ai {

// Whether clean-up on this machine can run for a language. On Linux the on-device model is the
// installed notes model served by llama-server: without the server program clean-up is
// `DeviceNotEligible`, without an installed model `ModelNotReady`. `UnsupportedOS` is the state
// before availability was first read.
enum class LocalCleanupAvailability {
  Available,
  UnsupportedOS,
  DeviceNotEligible,
  LocalAiOff,
  ModelNotReady,
  LanguageUnsupported,
};
std::string rawValue(LocalCleanupAvailability a);
std::optional<LocalCleanupAvailability> localCleanupAvailabilityFromRaw(const std::string& raw);
// The status line of the settings and notes pages.
std::string statusText(LocalCleanupAvailability a, const std::string& languageName, int osMajorVersion);

// Why the fact guard of the text rules refused an answer: its case name ("droppedNumber",
// "empty", "forced", ...), the word or number concerned, and its phrase for the log.
struct FactGuardRejection {
  std::string kind;
  std::string payload;
  std::string description;
  bool operator==(const FactGuardRejection& o) const { return kind == o.kind && payload == o.payload; }
};
// The fact guard: the answer to use (trimmed, possibly adjusted) or the refusal. It is the text
// rules' check; the application passes it in.
using FactGuard = std::function<std::variant<std::string, FactGuardRejection>(
    const std::string& source, const std::string& output, const std::string& language)>;

struct LocalCleanupError {
  enum class Kind { Unavailable, FactCheck, TooLong, Declined, Busy, TimedOut, Failed };
  Kind kind = Kind::Failed;
  LocalCleanupAvailability availability = LocalCleanupAvailability::UnsupportedOS;  // Unavailable
  FactGuardRejection rejection;                                                     // FactCheck
  bool operator==(const LocalCleanupError& o) const;
  // The line under "Pasted as dictated".
  std::string reason(int osMajorVersion = 0) const;
  std::string logDescription() const;
};

using LocalCleanupOutcome = std::variant<std::string, LocalCleanupError>;

// Cleans up a dictation on this machine: in chunks, each within a token budget and a time
// limit, each answer checked by the fact guard; any failure of any chunk fails the whole
// clean-up and the caller pastes the dictated text.
class LocalCleanupEngine {
 public:
  static constexpr int kContextTokens = 4096;
  static constexpr int kReservedTokens = 64;
  static constexpr int kMinBudget = 65;

  struct Services {
    UserDefaults& defaults;
    LocalLLMServer& server;
    std::function<std::optional<LocalModel>()> installedModel;
    std::function<LocalHardware()> hardware = [] { return LocalHardware::current(); };
    std::filesystem::path modelsFolder;
    FactGuard factGuard;
    Executor& main;  // where completions and published changes happen
    LogSink log = applicationLog();
  };

  explicit LocalCleanupEngine(Services services);
  ~LocalCleanupEngine();

  // Reads what this machine offers and publishes it on the main executor when it changed.
  void refreshAvailability();
  LocalCleanupAvailability modelAvailability() const;
  std::set<std::string> supportedLanguages() const;
  // Called on the main executor after a published field changed, until removed (the pages that
  // show the state come and go).
  uint64_t onChange(std::function<void()> observer);
  void removeObserver(uint64_t token);

  LocalCleanupAvailability availability(const std::string& language) const;
  // Starts the server ahead of a dictation whose clean-up will run here.
  void prewarm(const std::string& language);
  void clean(const std::string& text, const std::string& language, const std::string& instructions,
             std::function<void(LocalCleanupOutcome)> completion);

  // The instructions for a language: Norwegian gets its bokmål sentence.
  static std::string instructionsFor(const std::string& language, const std::string& instructions);

  struct Budget {
    int promptTokens = 0;
    int maxAnswerTokens = 0;
    double timeLimitSeconds = 0;
  };
  // Nothing when the chunk does not fit.
  static std::optional<Budget> budgetFor(const std::string& prompt, const std::string& instructions);

 private:
  LocalCleanupOutcome run(const std::string& text, const std::string& language, const std::string& instructions,
                          bool rejectAll);
  std::optional<int> serverContext() const;

  Services m_services;
  mutable std::mutex m_mutex;
  LocalCleanupAvailability m_availability = LocalCleanupAvailability::UnsupportedOS;
  std::set<std::string> m_languages;
  std::vector<std::pair<uint64_t, std::function<void()>>> m_observers;
  uint64_t m_nextObserver = 0;
  // What the main queue is handed holds this weakly: an engine ended first is not called back.
  AliveToken m_alive;
  WorkerThreads m_workers;
};

}  // namespace dorvu::ai
