/*
 * Builds the hub addresses that models and datasets are fetched from. The address builders start
 * from baseURL(), and the model ones also pass the repository id through resolvedRepoPath(). All
 * but resolveDatasetBase() then end in checked(), which turns a malformed result into an
 * InvalidURL failure. The base address and both override maps live in one process-wide State that
 * the setters replace and later calls read afresh, while proxy settings come straight from the
 * environment each time.
 */
#include "speech/models/model_registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "speech/models/internal/log.h"
#include "speech/models/internal/registry_state.h"

namespace sonvexa::models::ModelRegistry {
namespace {

struct State {
  // Unset lets baseURL() go on to the environment; an empty string still counts as set.
  std::optional<std::string> customBaseURL;
  std::map<std::string, std::string> repoOverrides;
  std::map<std::string, std::string> revisionOverrides;
};

// Created on first use and handed out by reference, so setters and readers work on the same
// object.
State& state() {
  static State s;
  return s;
}

Result<std::string> checked(std::string text) {
  if (!isValidURL(text)) return fail(HubError::invalidURL(std::move(text)));
  return text;
}

// The keys that match `id`, longest first; a key matches the id itself or a prefix ending at "/".
std::optional<std::pair<std::string, std::string>> bestMatch(const std::map<std::string, std::string>& overrides,
                                                             const std::string& id) {
  std::vector<const std::pair<const std::string, std::string>*> entries;
  for (const auto& kv : overrides) entries.push_back(&kv);
  // Longest keys go first so the most specific override wins: with keys "org" and "org/a", the id
  // "org/a/b" takes "org/a". The "/" added below stops "org/a" from matching "org/ab". Two
  // different keys of equal length cannot both match one id, so their order is irrelevant.
  std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
  for (auto* kv : entries) {
    const std::string& key = kv->first;
    if (id == key || id.rfind(key + "/", 0) == 0) return std::make_pair(key, kv->second);
  }
  return std::nullopt;
}

std::optional<ProxyEntry> proxyFrom(const char* text, const char* label) {
  std::optional<ProxyEntry> entry;
  CURLU* url = curl_url();
  char* host = nullptr;
  char* port = nullptr;
  if (url && curl_url_set(url, CURLUPART_URL, text, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
      curl_url_get(url, CURLUPART_PORT, &port, 0) == CURLUE_OK && port) {
    entry = ProxyEntry{host, std::atoi(port)};
  }
  // ProxyEntry holds its own copy of the host by now. All three calls accept null, so this also
  // covers a parse that stopped early.
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(url);
  if (!entry) {
    internal::registryLogger().warning(std::string("Invalid ") + label + " proxy URL: " + text);
    return std::nullopt;
  }
  internal::registryLogger().info(std::string("Configured ") + label + " proxy: " + entry->host + ":" +
                                  std::to_string(entry->port));
  return entry;
}

}  // namespace

std::string baseURL() {
  if (state().customBaseURL) return *state().customBaseURL;
  if (const char* v = std::getenv("REGISTRY_URL")) return v;
  if (const char* v = std::getenv("MODEL_REGISTRY_URL")) return v;
  return kDefaultBaseURL;
}

void setBaseURL(std::string url) { state().customBaseURL = std::move(url); }

std::map<std::string, std::string> repoOverrides() { return state().repoOverrides; }
void setRepoOverrides(std::map<std::string, std::string> o) { state().repoOverrides = std::move(o); }
std::map<std::string, std::string> revisionOverrides() { return state().revisionOverrides; }
void setRevisionOverrides(std::map<std::string, std::string> o) { state().revisionOverrides = std::move(o); }

// The revision goes in as given; revision overrides take effect only through resolvedRevision().
// The path is not escaped here either, so one with a space fails.
Result<std::string> resolveModel(const std::string& repo, const std::string& path, const std::string& revision) {
  return checked(baseURL() + "/" + resolvedRepoPath(repo) + "/resolve/" + revision + "/" + path);
}

Result<std::string> apiModels(const std::string& repo, const std::string& path) {
  return checked(baseURL() + "/api/models/" + resolvedRepoPath(repo) + "/" + path);
}

Result<std::string> apiDatasets(const std::string& dataset, const std::string& path) {
  return checked(baseURL() + "/api/datasets/" + dataset + "/" + path);
}

Result<std::string> resolveDataset(const std::string& dataset, const std::string& path) {
  return checked(baseURL() + "/datasets/" + dataset + "/resolve/main/" + path);
}

// Repository overrides do not touch dataset ids, and this address is returned without the validity
// check.
std::string resolveDatasetBase(const std::string& dataset) {
  return baseURL() + "/datasets/" + dataset + "/resolve/main";
}

std::string resolvedRepoPath(const std::string& repo) {
  auto m = bestMatch(state().repoOverrides, repo);
  if (!m) return repo;
  // Swaps the matched key and keeps the rest: "org" mapped to "mirror/x" turns "org/model" into
  // "mirror/x/model". For an exact match the remainder is empty. The result is not matched again,
  // so overrides do not chain.
  return m->second + repo.substr(m->first.size());
}

std::string resolvedRevision(const std::string& repo, const std::string& defaultRevision) {
  auto m = bestMatch(state().revisionOverrides, repo);
  return m ? m->second : defaultRevision;
}

std::optional<ProxySettings> proxyConfiguration() {
  ProxySettings settings;
  if (const char* v = std::getenv("https_proxy")) settings.https = proxyFrom(v, "HTTPS");
  if (const char* v = std::getenv("http_proxy")) settings.http = proxyFrom(v, "HTTP");
  if (!settings.https && !settings.http) return std::nullopt;
  return settings;
}

bool isValidURL(const std::string& text) {
  static constexpr std::string_view kForbidden = "\"<>\\^`{|}";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7f || kForbidden.find(static_cast<char>(c)) != std::string_view::npos) return false;
    if (c == '%') {
      // The length test must come first, as it keeps the two lookups inside the text: "%4" at the
      // end is rejected without reading further.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        return false;
    }
  }
  return true;
}

std::string percentEncodePath(const std::string& path) {
  static constexpr std::string_view kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works on unsigned bytes so the shifts below index kHex within 0 to 15: byte 0xC3 becomes
  // "%C3". "%" is itself escaped, so encoding twice turns "%20" into "%2520".
  for (unsigned char c : path) {
    if (kAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace sonvexa::models::ModelRegistry

namespace sonvexa::models::internal {
void resetRegistryForTesting() { ModelRegistry::state() = {}; }
}  // namespace sonvexa::models::internal
