#include "ai/anthropic_key_check.h"

#include <cstdlib>

#include "ai/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"

namespace dorvu::ai {

std::string AnthropicKeyError::text() const {
  switch (kind) {
    case AnthropicKeyErrorKind::Network: {
      std::string d = transportDescription;
      if (!d.empty() && d.back() == '.') d.pop_back();
      return i18nc("Error shown when checking your Anthropic key", "Couldn't reach Anthropic: %1. Key was not saved.",
                   d);
    }
    case AnthropicKeyErrorKind::Unknown:
      return i18nc("Error shown when checking your Anthropic key",
                   "Anthropic returned unexpected status %1. Key was not saved.", status);
    case AnthropicKeyErrorKind::Invalid:
      return i18nc("Error shown when checking your Anthropic key",
                   "Key is invalid. It should start with '%1'. Make sure you copied the whole thing.",
                   AnthropicKeyCheck::kKeyPrefix);
    case AnthropicKeyErrorKind::NoCredits:
      return i18nc("Error shown when checking your Anthropic key",
                   "Key is valid but the account has no credits. Add credits at %1.", AnthropicKeyCheck::kConsole);
    case AnthropicKeyErrorKind::RateLimited:
      return i18nc("Error shown when checking your Anthropic key",
                   "Anthropic rate-limited the validation request. Try again in a moment.");
    case AnthropicKeyErrorKind::LocalMode:
      return i18nc("Error shown when checking your Anthropic key",
                   "Turn off Local Mode to check the key. Nothing was sent.");
    case AnthropicKeyErrorKind::EndpointRefused:
      return i18nc("Error shown when checking your Anthropic key",
                   "The key was not sent: the address was refused (%1). Key was not saved.", transportDescription);
  }
  return {};
}

std::string AnthropicKeyCheck::configuredBaseURL(const UserDefaults& defaults) {
  if (const char* env = std::getenv("DORVU_ANTHROPIC_ENDPOINT"); env && *env) return env;
  std::string setting = defaults.get(settings::kAnthropicEndpoint);
  return setting.empty() ? "https://api.anthropic.com" : setting;
}

AnthropicKeyCheck::AnthropicKeyCheck(std::string baseURL, ClaudeCleanup::Services services, Executor& main)
    : m_baseURL(std::move(baseURL)), m_services(std::move(services)), m_main(main) {}

AnthropicKeyCheck::~AnthropicKeyCheck() = default;

std::optional<AnthropicKeyError> AnthropicKeyCheck::classify(long status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  // The vendor is failing, which says nothing against the key: it is stored rather than refused.
  if (status >= 500 && status <= 599) return std::nullopt;
  if (status == 401) return AnthropicKeyError{AnthropicKeyErrorKind::Invalid, -1, {}};
  if (status == 402 || status == 403) return AnthropicKeyError{AnthropicKeyErrorKind::NoCredits, -1, {}};
  if (status == 429) return AnthropicKeyError{AnthropicKeyErrorKind::RateLimited, -1, {}};
  return AnthropicKeyError{AnthropicKeyErrorKind::Unknown, static_cast<int>(status), {}};
}

void AnthropicKeyCheck::validate(const std::string& key, Completion completion) {
  const std::string url = m_baseURL + "/v1/messages";
  if (auto refusal = endpointRefusal(url)) {
    m_services.log(DorvuLogger::Level::Error, "Key check not sent: " + *refusal);
    completion(AnthropicKeyError{AnthropicKeyErrorKind::EndpointRefused, -1, *refusal});
    return;
  }
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.timeoutSeconds = 10;
  request.headers = {{"Content-Type", "application/json"}, {"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
  request.body = nlohmann::json{{"model", "claude-haiku-4-5-20251001"},
                                {"max_tokens", 1},
                                {"messages", {{{"role", "user"}, {"content", "hi"}}}}}
                     .dump();
  auto deliver = [this, completion](std::optional<AnthropicKeyError> result) {
    m_main.post([completion, result] { completion(result); });
  };
  if (!localModeAllows(m_services, "key check", "key check")) {
    deliver(AnthropicKeyError{AnthropicKeyErrorKind::LocalMode, -1, {}});
    return;
  }
  m_workers.run([request = std::move(request), deliver] {
    Result<http::Response> response = http::perform(request);
    if (!response) {
      deliver(AnthropicKeyError{AnthropicKeyErrorKind::Network, -1, response.error().message});
      return;
    }
    deliver(classify(response->status));
  });
}

}  // namespace dorvu::ai
