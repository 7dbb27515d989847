#pragma once

#include <functional>
#include <string>

#include "ai/claude_cleanup.h"
#include "platform/worker_threads.h"

namespace dorvu {
class Executor;
}

namespace dorvu::ai {

enum class AnthropicKeyErrorKind {
  Network,
  Unknown,
  Invalid,
  NoCredits,
  RateLimited,
  LocalMode,
  // The address is one the key must not go to (`transportDescription` says why); nothing sent.
  EndpointRefused,
};

struct AnthropicKeyError {
  AnthropicKeyErrorKind kind = AnthropicKeyErrorKind::Unknown;
  int status = -1;                   // with Unknown
  std::string transportDescription;  // with Network; the reason with EndpointRefused
  std::string text() const;
  bool operator==(const AnthropicKeyError& o) const { return kind == o.kind && status == o.status; }
};

// Proves a user's own AI-vendor key against the vendor's Messages interface with the smallest
// request, before it is stored. The key goes only to the vendor's address and is never logged.
class AnthropicKeyCheck {
 public:
  static constexpr const char* kKeyPrefix = "sk-ant-";
  static constexpr const char* kConsole = "https://console.anthropic.com";

  // The vendor's API address: DORVU_ANTHROPIC_ENDPOINT, else the setting "anthropicEndpoint",
  // else "https://api.anthropic.com".
  static std::string configuredBaseURL(const UserDefaults& defaults);

  // `main` is where completions run (the interface thread).
  AnthropicKeyCheck(std::string baseURL, ClaudeCleanup::Services services, Executor& main);
  ~AnthropicKeyCheck();

  // Success is std::nullopt. Completes on `main`, except for an invalid address, which
  // completes at once on the caller's thread with Unknown -1.
  using Completion = std::function<void(std::optional<AnthropicKeyError>)>;
  void validate(const std::string& key, Completion completion);

  // How a finished exchange is judged (status -1: no HTTP status).
  static std::optional<AnthropicKeyError> classify(long status);

 private:
  std::string m_baseURL;
  ClaudeCleanup::Services m_services;
  Executor& m_main;
  WorkerThreads m_workers;
};

}  // namespace dorvu::ai
