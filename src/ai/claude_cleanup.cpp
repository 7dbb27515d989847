#include "ai/claude_cleanup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "ai/cloud_consent.h"
#include "ai/internal/ids.h"
#include "ai/internal/unicode_text.h"
#include "ai/setting_keys.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/keychain_helper.h"

namespace dorvu::ai {
namespace {

using json = nlohmann::json;
using Level = DorvuLogger::Level;

// The build's address of the cloud function.
constexpr const char* kBuildEndpoint = "https://cloud.dorvu.app/dorvu-cleanup";

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> splitUrl(const std::string& url) {
  const auto sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  UrlParts p;
  p.scheme = url.substr(0, sep);
  std::string rest = url.substr(sep + 3);
  const auto slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  if (authority.find('@') != std::string::npos) return std::nullopt;  // no credentials in URLs
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    p.host = authority.substr(0, close + 1);
  } else {
    p.host = authority.substr(0, authority.find(':'));
  }
  if (p.host.empty()) return std::nullopt;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::string> endpointRefusal(const std::string& url) {
  auto parts = splitUrl(url);
  if (!parts)
    return i18nc("Why a server address was refused",
                 "the address is not a valid web address without user name or password");
  if (parts->scheme == "https") return std::nullopt;
  if (parts->scheme != "http")
    return i18nc("Why a server address was refused", "only https addresses are allowed, not %1", parts->scheme);
  // Plain HTTP would put the user's key on the wire; only this machine is trusted with it.
  if (parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]") return std::nullopt;
  return i18nc("Why a server address was refused", "plain http is allowed only to this computer, not to %1",
               parts->host);
}

bool isAllowedEndpoint(const std::string& url) { return !endpointRefusal(url); }

CleanupError refusedEndpoint(const std::string& url, const LogSink& log, const std::string& what) {
  const std::string reason = endpointRefusal(url).value_or("");
  log(Level::Error, what + " not sent: " + reason);
  return CleanupError::refused(reason);
}

std::string ClaudeCleanup::configuredEndpoint(const UserDefaults& defaults) {
  if (const char* env = std::getenv("DORVU_CLOUD_ENDPOINT"); env && *env) return env;
  std::string setting = defaults.get(settings::kCloudEndpoint);
  return setting.empty() ? kBuildEndpoint : setting;
}

ClaudeCleanup::ClaudeCleanup(std::string proxyEndpoint, Services services)
    : m_endpoint(std::move(proxyEndpoint)), m_services(std::move(services)) {
  m_prompts[CleanupMode::Cleanup] = cleanupSystemPrompt();
}

ClaudeCleanup::~ClaudeCleanup() = default;

int ClaudeCleanup::maxTokensEstimate(int characters, int floor) {
  const double est = std::max(characters, 0) / 3.5 * 1.5;
  int budget = static_cast<int>(std::trunc(est));
  budget = std::max(budget, floor);
  return std::min(budget, 4096);
}

double ClaudeCleanup::cleanTimeout(std::size_t characters, CleanupMode mode) {
  const bool translate = mode == CleanupMode::TranslateToEn || mode == CleanupMode::TranslateToSv;
  const int budget = maxTokensEstimate(static_cast<int>(characters), translate ? 3072 : 2048);
  return (translate ? 45.0 : 30.0) + std::max(0, budget - 1024) / 50.0;
}

double ClaudeCleanup::customTimeout(std::size_t characters) {
  const int budget = maxTokensEstimate(static_cast<int>(characters), 2048);
  return 30.0 + std::max(0, budget - 1024) / 50.0;
}

bool ClaudeCleanup::customModeFits(const CustomModeText& mode) {
  if (text::characterCount(text::trim(mode.instruction)) > 3000) return false;
  std::size_t examples = 0;
  for (const auto& e : mode.examples) examples += text::characterCount(e.said) + text::characterCount(e.written);
  return examples <= 4000;
}

std::string ClaudeCleanup::machineID(UserDefaults& defaults) {
  // Two first requests at once must not store two identifiers.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string id = defaults.get(settings::kDorvuMachineID);
  if (!id.empty()) return id;
  id = internal::randomUUID(true);
  defaults.put(settings::kDorvuMachineID, id);
  return id;
}

bool localModeAllows(const ClaudeCleanup::Services& services, const std::string& taskName, const std::string& logName) {
  if (!services.defaults.get(settings::kLocalModeEnabled)) return true;
  if (services.consent.isAllowed(taskName, services.now())) return true;
  services.log(Level::Info, "Local Mode blocked " + logName);
  return false;
}

bool ClaudeCleanup::gateAllows(const std::string& taskName, const std::string& logName) {
  return localModeAllows(m_services, taskName, logName);
}

namespace {
std::pair<std::string, std::string> taskNameOf(const json& body) {
  auto it = body.find("task");
  if (it != body.end() && it->is_string()) return {it->get<std::string>(), it->get<std::string>()};
  return {std::string(), "text"};
}

}  // namespace

void ClaudeCleanup::send(json body, double timeoutSeconds, Completion completion) {
  const auto [name, logName] = taskNameOf(body);
  if (!gateAllows(name, logName)) {
    completion(CleanupError::of(CleanupErrorKind::LocalMode));
    return;
  }
  post(std::move(body), timeoutSeconds, std::move(completion));
}

void ClaudeCleanup::post(json body, double timeoutSeconds, Completion completion) {
  m_workers.run([this, body = std::move(body), timeoutSeconds, completion = std::move(completion)] {
    completion(exchange(body, timeoutSeconds));
  });
}

CleanupOutcome ClaudeCleanup::exchange(const json& body, double timeoutSeconds) {
  const KeychainHelper::APIKeyLookup key = m_services.keychain.lookupAnthropicAPIKey();
  if (key.kind == KeychainHelper::APIKeyLookup::Kind::Unreadable)
    return CleanupError::of(CleanupErrorKind::KeychainUnreadable);
  const std::string url = m_endpoint + "/v2";
  if (!isAllowedEndpoint(url)) return refusedEndpoint(url, m_services.log, "Cleanup request");
  http::Request request;
  request.method = "POST";
  request.url = url;
  try {
    request.body = body.dump();
  } catch (const json::exception&) {
    return CleanupError::of(CleanupErrorKind::SerializationFailed);
  }
  request.timeoutSeconds = timeoutSeconds;
  request.headers.emplace_back("Content-Type", "application/json");
  const bool ownKey = key.kind == KeychainHelper::APIKeyLookup::Kind::Found;
  if (ownKey) {
    request.headers.emplace_back("X-Dorvu-Own-Key", key.key);
  } else {
    request.headers.emplace_back("X-Dorvu-Machine-ID", machineID(m_services.defaults));
  }
  // The allowance may have ended while the request waited for a worker.
  const auto [name, logName] = taskNameOf(body);
  if (!gateAllows(name, logName)) return CleanupError::of(CleanupErrorKind::LocalMode);

  Result<http::Response> response = http::perform(request);
  if (!response) {
    const Error& e = response.error();
    m_services.log(Level::Error, "Cleanup network error: " + e.message);
    return CleanupError::network(static_cast<http::TransportError>(e.code), e.message);
  }
  return handleReply(response->status, response->body, ownKey);
}

namespace {

std::optional<CleanupErrorKind> statusError(long status, const std::string& body, bool ownKey) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 400) {
    json reply = parseUntrustedJson(body);
    if (reply.is_object()) {
      auto it = reply.find("error");
      if (it != reply.end() && it->is_object()) {
        auto m = it->find("message");
        if (m != it->end() && m->is_string() &&
            text::toLower(m->get<std::string>()).find("usage limit") != std::string::npos)
          return CleanupErrorKind::ServerUnavailable;
      }
      if (it != reply.end() && it->is_string() && it->get<std::string>() == "task_unknown")
        return CleanupErrorKind::TaskUnknown;
    }
    return CleanupErrorKind::InvalidResponse;
  }
  if (status == 401) return ownKey ? CleanupErrorKind::ApiKeyRejected : CleanupErrorKind::InvalidResponse;
  if (status == 429) return CleanupErrorKind::RateLimited;
  if (status >= 500 && status <= 599) return CleanupErrorKind::ServerUnavailable;
  return CleanupErrorKind::InvalidResponse;
}

// The server's own word on what went wrong: its error key, or the type and the start of the
// message of an error object.
std::string serverErrorDetail(const std::string& body) {
  const json reply = parseUntrustedJson(body);
  if (!reply.is_object()) return {};
  const auto it = reply.find("error");
  if (it == reply.end()) return {};
  if (it->is_string()) return " (" + it->get<std::string>() + ")";
  if (!it->is_object()) return {};
  const auto type = it->find("type");
  const auto message = it->find("message");
  const std::string typeText = type != it->end() && type->is_string() ? type->get<std::string>() : "?";
  const std::string messageText =
      message != it->end() && message->is_string() ? text::prefixCharacters(message->get<std::string>(), 160) : "";
  return " (" + typeText + ": " + messageText + ")";
}

}  // namespace

CleanupOutcome ClaudeCleanup::handleReply(long status, const std::string& body, bool ownKey) {
  if (auto kind = statusError(status, body, ownKey)) {
    const CleanupError error = CleanupError::of(*kind);
    m_services.log(*kind == CleanupErrorKind::ServerUnavailable ? Level::Error : Level::Warn,
                   "Cleanup HTTP " + std::to_string(status) + " — " + error.pillText() + serverErrorDetail(body));
    return error;
  }
  json reply = parseUntrustedJson(body);
  if (!reply.is_object()) return CleanupError::of(CleanupErrorKind::InvalidResponse);
  auto content = reply.find("content");
  if (content == reply.end() || !content->is_array() || content->empty() || !(*content)[0].is_object())
    return CleanupError::of(CleanupErrorKind::InvalidResponse);
  auto t = (*content)[0].find("text");
  if (t == (*content)[0].end() || !t->is_string()) return CleanupError::of(CleanupErrorKind::InvalidResponse);
  const std::string answer = t->get<std::string>();
  if (auto stop = reply.find("stop_reason");
      stop != reply.end() && stop->is_string() && stop->get<std::string>() == "max_tokens") {
    m_services.log(Level::Warn, "Cleanup answer cut off at max_tokens (" +
                                    std::to_string(text::characterCount(answer)) +
                                    " chars), using the dictation as it was");
    return CleanupError::of(CleanupErrorKind::AnswerCutOff);
  }
  return text::trim(removeInvisibleCharacters(answer));
}

std::string ClaudeCleanup::removeInvisibleCharacters(const std::string& s) {
  const std::u32string u = text::toUtf32(s);
  auto emoji = [](char32_t c) { return c > 0x7F && text::isEmoji(c); };
  std::u32string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const char32_t c = u[i];
    if (c == 0x200B || c == 0x200C || c == 0xFEFF) continue;
    if (c == 0x200D) {
      const bool before = i > 0 && emoji(u[i - 1]);
      const bool after = i + 1 < u.size() && emoji(u[i + 1]);
      if (!before && !after) continue;
    }
    out.push_back(c);
  }
  return text::fromUtf32(out);
}

std::string ClaudeCleanup::removeAnswerWrapper(const std::string& s) {
  for (const auto& [open, close] :
       {std::pair<std::string, std::string>{"<dictation>", "</dictation>"}, {"<output>", "</output>"}}) {
    if (s.size() >= open.size() + close.size() && s.rfind(open, 0) == 0 &&
        s.compare(s.size() - close.size(), close.size(), close) == 0)
      return text::trim(s.substr(open.size(), s.size() - open.size() - close.size()));
  }
  return s;
}

namespace {
json vocabularyJson(const std::vector<std::string>& vocabulary) {
  json v = json::array();
  for (const auto& term : vocabulary) v.push_back(term);
  return v;
}

std::size_t promptCharacters(const std::string& text, const std::vector<std::string>& vocabulary) {
  std::string joined;
  for (std::size_t i = 0; i < vocabulary.size(); ++i) {
    if (i) joined += ", ";
    joined += vocabulary[i];
  }
  return text::characterCount(text) + text::characterCount(joined) + 30;
}

ClaudeCleanup::Completion unwrapping(ClaudeCleanup::Completion completion) {
  return [completion = std::move(completion)](CleanupOutcome outcome) {
    if (auto* answer = std::get_if<std::string>(&outcome)) outcome = ClaudeCleanup::removeAnswerWrapper(*answer);
    completion(std::move(outcome));
  };
}
}  // namespace

std::optional<json> ClaudeCleanup::modeBody(const std::string& text, CleanupMode mode,
                                            const std::vector<std::string>& vocabulary,
                                            const std::vector<PriorTurn>& priorTurns) {
  auto wire = wireName(mode);
  if (!wire) return std::nullopt;
  json body = {{"task", "mode"}, {"mode", *wire}, {"text", text}, {"vocabulary", vocabularyJson(vocabulary)}};
  if (mode == CleanupMode::Cleanup && !priorTurns.empty()) {
    json turns = json::array();
    for (const auto& t : priorTurns) turns.push_back({{"user", t.userText}, {"assistant", t.assistantText}});
    body["recent_turns"] = std::move(turns);
  }
  return body;
}

json ClaudeCleanup::customBody(const std::string& text, const CustomModeText& mode,
                               const std::vector<std::string>& vocabulary) {
  json examples = json::array();
  for (const auto& e : mode.examples) examples.push_back({{"said", e.said}, {"written", e.written}});
  return {{"task", "custom"},
          {"mode", {{"instruction", mode.instruction}, {"examples", std::move(examples)}}},
          {"text", text},
          {"vocabulary", vocabularyJson(vocabulary)}};
}

void ClaudeCleanup::clean(const std::string& text, CleanupMode mode, const std::vector<std::string>& vocabulary,
                          const std::vector<PriorTurn>& priorTurns, Completion completion) {
  auto body = modeBody(text, mode, vocabulary, priorTurns);
  if (!body) {
    completion(text);
    return;
  }
  send(std::move(*body), cleanTimeout(promptCharacters(text, vocabulary), mode), unwrapping(std::move(completion)));
}

void ClaudeCleanup::cleanCustom(const std::string& text, const CustomModeText& mode,
                                const std::vector<std::string>& vocabulary, Completion completion) {
  if (!customModeFits(mode)) {
    completion(CleanupError::of(CleanupErrorKind::InstructionTooLong));
    return;
  }
  send(customBody(text, mode, vocabulary), customTimeout(promptCharacters(text, vocabulary)),
       unwrapping(std::move(completion)));
}

}  // namespace dorvu::ai
