#pragma once

#include <map>
#include <optional>
#include <string>

#include "speech/models/hub_error.h"

namespace sonvexa::models {

// One proxy of the shared download session: host and explicit port.
struct ProxyEntry {
  std::string host;
  int port = 0;
  bool operator==(const ProxyEntry&) const = default;
};

struct ProxySettings {
  std::optional<ProxyEntry> https;
  std::optional<ProxyEntry> http;
  bool operator==(const ProxySettings&) const = default;
};

// Which model hub the package talks to and how addresses on it are spelled. The settings are
// process-wide and unlocked: set them before downloads start.
namespace ModelRegistry {

inline constexpr const char* kDefaultBaseURL = "https://huggingface.co";

// The custom base address, else $REGISTRY_URL, else $MODEL_REGISTRY_URL (read on every call,
// an empty value included), else the public hub.
std::string baseURL();
// Makes `url` the base address for the rest of the process.
void setBaseURL(std::string url);

std::map<std::string, std::string> repoOverrides();
void setRepoOverrides(std::map<std::string, std::string> overrides);
std::map<std::string, std::string> revisionOverrides();
void setRevisionOverrides(std::map<std::string, std::string> overrides);

// Address builders; each fails with InvalidURL when the assembled text is not an address.
Result<std::string> resolveModel(const std::string& repo, const std::string& path, const std::string& revision);
Result<std::string> apiModels(const std::string& repo, const std::string& path);
Result<std::string> apiDatasets(const std::string& dataset, const std::string& path);
Result<std::string> resolveDataset(const std::string& dataset, const std::string& path);
std::string resolveDatasetBase(const std::string& dataset);

// The repository id and revision after the overrides; the longest matching key wins and keys
// match whole path segments only.
std::string resolvedRepoPath(const std::string& repo);
std::string resolvedRevision(const std::string& repo, const std::string& defaultRevision);

// The proxies from $https_proxy and $http_proxy (lower case only), each needing a host and an
// explicit port; a bad value is logged and skipped. Nothing when neither gives an entry.
std::optional<ProxySettings> proxyConfiguration();

// Whether a text is acceptable as an address: no blanks, control characters or characters that
// must be escaped, and every "%" followed by two hex digits.
bool isValidURL(const std::string& text);
// Escapes every byte outside the characters allowed in an address path ("/" is kept).
std::string percentEncodePath(const std::string& path);

}  // namespace ModelRegistry
}  // namespace sonvexa::models
