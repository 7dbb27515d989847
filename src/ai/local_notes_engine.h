#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "ai/ai_log.h"
#include "ai/local_llm_server.h"
#include "platform/local_hardware.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::ai {

class LocalNotesPrompt;

// The installed notes model, as the model catalogue describes it.
struct LocalModel {
  std::string id;
  int contextMax = 0;
  std::string fileName;  // the last path component of its download address
  double sizeGB = 0;
};

// The shared scan of this machine; named here too for callers that spell it ai::LocalHardware.
using dorvu::LocalHardware;

enum class LocalNotesFailure {
  NoModel,
  NoServer,
  TooLong,
  CouldNotStart,
  NoLongerFits,
  Language,
  Stopped,
  Failed,
  ServerFailed,  // the server program itself would not start (the model is not at fault)
};

std::string rawValue(LocalNotesFailure f);
std::optional<LocalNotesFailure> localNotesFailureFromRaw(const std::string& raw);
std::string message(LocalNotesFailure f);

// Writes text with the installed notes model through the local language-model server, after
// checking that the model can take the request on this machine.
class LocalNotesEngine {
 public:
  using Outcome = std::variant<std::string, LocalNotesFailure>;

  struct Services {
    std::function<std::optional<LocalModel>()> installedModel;
    LocalLLMServer& server;
    LocalNotesPrompt& prompt;
    std::function<LocalHardware()> hardware = [] { return LocalHardware::current(); };
    std::filesystem::path modelsFolder;  // where model files lie
    LogSink log = applicationLog();
  };

  // "LocalModels" in the data folder.
  static std::filesystem::path defaultModelsFolder();

  explicit LocalNotesEngine(Services services);

  // Any system-and-user prompt (titles, answers, follow-up mails). Blocking; call it off the
  // interface thread. `cancel` ends the work: before the start with Stopped, during the start
  // with CouldNotStart, during the chat with Stopped.
  Outcome generate(const std::string& system, const std::string& user, int maxTokens,
                   const std::optional<nlohmann::json>& format, double timeoutSeconds,
                   const CancelFlag* cancel = nullptr);
  // Whether the server program the model runs on is on this computer.
  bool serverFound() const;
  // Full meeting notes from the cloud's full-notes task body.
  Outcome meetingNotes(const nlohmann::json& notesBody, const CancelFlag* cancel = nullptr);

  static std::optional<int> contextSize(const LocalModel& model, const LocalHardware& hardware);
  static std::size_t estimateTokens(const std::string& system, const std::string& user, int maxTokens);
  static std::string dropRepeatedPoints(const std::string& notes);
  // Whether meeting notes are written on this machine: "notesOnMac", true unless a Bool false.
  static bool notesOnThisComputerEnabled(const UserDefaults& defaults, bool modelInstalled);

 private:
  Outcome run(const std::string& system, const std::string& user, int maxTokens,
              const std::optional<nlohmann::json>& format, double timeoutSeconds, const CancelFlag* cancel,
              const LocalModel& model, int context, bool notes);

  Services m_services;
};

}  // namespace dorvu::ai
