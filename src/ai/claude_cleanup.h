#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_log.h"
#include "ai/cleanup_error.h"
#include "ai/cleanup_mode.h"
#include "platform/worker_threads.h"

namespace dorvu {
class KeychainHelper;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::ai {

class CloudConsent;

// The one client through which every AI text task reaches the product's cloud function.
// It owns the request envelope, the Local Mode gate, the mapping of replies to CleanupError and
// the cleaning of answers. Every request reads the settings, the allowance and the keyring
// afresh; the user's own key is sent only to the configured cloud function, never logged.
class ClaudeCleanup {
 public:
  struct PriorTurn {
    std::string userText;
    std::string assistantText;
  };

  struct Services {
    UserDefaults& defaults;
    KeychainHelper& keychain;
    CloudConsent& consent;
    LogSink log = applicationLog();
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  };

  using Completion = std::function<void(CleanupOutcome)>;

  // The cloud function's address: DORVU_CLOUD_ENDPOINT, else the setting "cloudEndpoint",
  // else the build's address. It ends in "/dorvu-cleanup".
  static std::string configuredEndpoint(const UserDefaults& defaults);

  ClaudeCleanup(std::string proxyEndpoint, Services services);
  // Waits for the requests still in flight; each ends by its own time-out at the latest.
  ~ClaudeCleanup();
  ClaudeCleanup(const ClaudeCleanup&) = delete;
  ClaudeCleanup& operator=(const ClaudeCleanup&) = delete;

  const std::string& proxyEndpoint() const { return m_endpoint; }
  // Holds exactly one entry: Cleanup, with the clean-up system prompt.
  const std::map<CleanupMode, std::string>& systemPrompts() const { return m_prompts; }
  static const std::string& cleanupSystemPrompt();

  // Sends one task body (it must hold "task") to endpoint + "/v2". A Local Mode refusal
  // completes at once on the caller's thread; anything sent completes on a worker thread.
  void send(nlohmann::json body, double timeoutSeconds, Completion completion);

  // Dictation clean-up in a built-in mode. Raw completes at once with the text unchanged.
  void clean(const std::string& text, CleanupMode mode, const std::vector<std::string>& vocabulary,
             const std::vector<PriorTurn>& priorTurns, Completion completion);
  // Dictation clean-up with a custom mode; a mode too large completes at once with
  // InstructionTooLong and sends nothing.
  void cleanCustom(const std::string& text, const CustomModeText& mode, const std::vector<std::string>& vocabulary,
                   Completion completion);

  // Bodies of the two dictation tasks, also used by the request export.
  static std::optional<nlohmann::json> modeBody(const std::string& text, CleanupMode mode,
                                                const std::vector<std::string>& vocabulary,
                                                const std::vector<PriorTurn>& priorTurns);
  static nlohmann::json customBody(const std::string& text, const CustomModeText& mode,
                                   const std::vector<std::string>& vocabulary);

  static bool customModeFits(const CustomModeText& mode);
  static int maxTokensEstimate(int characters, int floor);
  static double cleanTimeout(std::size_t characters, CleanupMode mode);
  static double customTimeout(std::size_t characters);

  // Reply helpers, public for their tests.
  static std::string removeInvisibleCharacters(const std::string& s);
  static std::string removeAnswerWrapper(const std::string& s);

  // The machine identifier under "dorvuMachineID", made on first use.
  static std::string machineID(UserDefaults& defaults);

  // The Local Mode gate: true when a task with this name may go. Logs a refusal.
  bool gateAllows(const std::string& taskName, const std::string& logName);
  const Services& services() const { return m_services; }

 private:
  void post(nlohmann::json body, double timeoutSeconds, Completion completion);
  CleanupOutcome exchange(const nlohmann::json& body, double timeoutSeconds);
  CleanupOutcome handleReply(long status, const std::string& body, bool ownKeySent);

  std::string m_endpoint;
  Services m_services;
  std::map<CleanupMode, std::string> m_prompts;

  // Last, so that it waits for the requests in flight before anything else goes.
  WorkerThreads m_workers;
};

// The Local Mode gate shared by every cloud path: while "localModeEnabled" is on (also when an
// organisation enforces it) a task goes only with a live allowance for its name. A refusal logs
// "Local Mode blocked " + logName.
bool localModeAllows(const ClaudeCleanup::Services& services, const std::string& taskName, const std::string& logName);

// True when `url` is one the key and texts may go to: https, or http to this machine only.
bool isAllowedEndpoint(const std::string& url);
// Why `url` is not allowed, in words for the user and the log; nothing when it is.
std::optional<std::string> endpointRefusal(const std::string& url);
// Logs "<what> not sent: <reason>" and gives the error the user sees.
CleanupError refusedEndpoint(const std::string& url, const LogSink& log, const std::string& what);

}  // namespace dorvu::ai
