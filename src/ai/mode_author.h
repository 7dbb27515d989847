#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/claude_cleanup.h"
#include "platform/worker_threads.h"

namespace dorvu::ai {

enum class ModePreset { ChatReplies, CustomerEmail, JiraBug, MeetingNotes, LinkedInPost, CommitMessage };
// The "presetId" the cloud function knows a preset by.
std::string presetWireID(ModePreset preset);

struct AuthoredMode {
  enum class Quality { Ok, Reduced, AsWritten };
  std::string name;
  std::string symbol = "text.bubble";
  std::string instruction;
  std::vector<CustomModeText::Example> examples;
  std::optional<int> authorPromptVersion;
  Quality quality = Quality::Ok;
};

struct AuthorResult {
  AuthoredMode mode;
  std::optional<std::string> preview;
  std::optional<std::string> presetDescription;
};

using AuthorOutcome = std::variant<AuthorResult, CleanupError>;

// Writes a custom mode from the user's description or a preset, and previews a mode on a sample,
// through the cloud function's "/author" path. These requests carry the machine identifier,
// never the user's own key. When the cloud cannot phrase a mode, the description itself becomes
// the mode, so the user is never left without one.
class ModeAuthor {
 public:
  using Completion = std::function<void(AuthorOutcome)>;
  using PreviewCompletion = std::function<void(CleanupOutcome)>;

  explicit ModeAuthor(ClaudeCleanup& client) : m_client(client) {}
  ~ModeAuthor() = default;

  void author(const std::string& description, const std::optional<std::string>& language,
              const std::optional<std::string>& sample, const std::optional<std::string>& presetID,
              Completion completion);
  // `description` is the preset's own description in the language (the presets' texts).
  void preset(ModePreset preset, const std::string& description, const std::optional<std::string>& language,
              Completion completion);
  // `onFallback` receives a sample rewritten by running the mode itself when the cloud could not
  // preview it; the completion follows.
  void preview(const CustomModeText& mode, const std::string& sample, const std::optional<std::string>& language,
               const std::vector<std::string>& vocabulary, std::function<void(const std::string&)> onFallback,
               PreviewCompletion completion);

  static bool languageTagAllowed(const std::string& language);
  static std::optional<AuthoredMode> parseMode(const nlohmann::json& reply);
  static AuthoredMode asWritten(const std::string& trimmedDescription);
  // The outcome of a finished "/author" exchange: the mode, or the error (AuthorFailed included).
  static std::variant<AuthorResult, CleanupError> authorOutcome(long status, const std::string& body);

 private:
  struct Exchange {
    std::optional<long> status;  // nothing on a transport failure
    std::string body;
    CleanupError transportError;
  };
  Exchange post(const nlohmann::json& body, double timeoutSeconds);
  void authorRequest(const std::string& trimmed, const std::optional<std::string>& language,
                     const std::optional<std::string>& sample, const std::optional<std::string>& presetID,
                     Completion completion);

  ClaudeCleanup& m_client;
  WorkerThreads m_workers;
};

}  // namespace dorvu::ai
