/*
 * Walks a repository's file tree over HTTP and returns the files an include rule accepts, with
 * their size and hash where given. listFolder follows page links within a folder and calls itself
 * for subfolders, passing one ListingBudget along so that page and byte limits hold for the whole
 * walk. Each page comes through listTree, which streams it into a PageSink that can break off a
 * transfer that is too long or has stalled. nextPageURL finds the following page, and
 * shouldListEntry decides which paths matter for a given subfolder and set of names.
 */
#include <set>

#include <nlohmann/json.hpp>

#include "speech/models/internal/log.h"
#include "speech/models/internal/paths.h"
#include "speech/models/internal/stall_watchdog.h"
#include "speech/models/internal/text.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_registry.h"

namespace sonvexa::models::ModelHub {
namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

// Cuts a URL down to its path for messages: a host followed by "/a/b?x=1" gives "/a/b", and a host
// alone gives an empty string. Without a query, find_first_of returns npos and substr simply runs
// to the end.
std::string urlPath(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (start == std::string::npos) return "";
  return url.substr(start, url.find_first_of("?#", start) - start);
}

// Returns -1 for unknown, which the download checks read as no size to compare. A whole float such
// as 12.0 is accepted as 12, while 12.5 is not.
int64_t sizeOf(const nlohmann::json& entry) {
  auto it = entry.find("size");
  if (it == entry.end()) return -1;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
  }
  return -1;
}

// Lower-cases the hash because sha256OfFile writes lower case. Anything but 64 hex digits is
// treated as no hash at all, so the file is then checked by size only.
std::optional<std::string> sha256Of(const nlohmann::json& entry) {
  auto lfs = entry.find("lfs");
  if (lfs == entry.end() || !lfs->is_object()) return std::nullopt;
  auto oid = lfs->find("oid");
  if (oid == lfs->end() || !oid->is_string()) return std::nullopt;
  std::string hex = internal::lowerAscii(oid->get<std::string>());
  if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return hex;
}

// What is left of a listing's limits across its folders and pages.
struct ListingBudget {
  // Held by reference, so the limits must outlive the walk.
  const ListingLimits& limits;
  int pages = 0;
  int64_t bytes = 0;
};

// Keeps the error kind of invalidResponse and replaces only the message.
HubError listingTooLarge(const std::string& what) {
  HubError e = HubError::invalidResponse();
  e.message = what;
  return e;
}

// Gathers one page in memory, refusing a body past its bound and one that stops growing.
class PageSink final : public StreamSink {
 public:
  // The watchdog starts counting here, so waiting for the first byte is timed too.
  PageSink(int64_t maxBytes, const ListingLimits& limits)
      : m_maxBytes(maxBytes),
        m_watchdog(limits.minStallBytes, limits.stallWindow, internal::StallWatchdog::Clock::now()),
        m_window(limits.stallWindow) {}

  // Starts the body afresh for each response head, and refuses on the declared length before any
  // of the body is stored.
  bool onResponse(const HttpResponse& head) override {
    m_body.clear();
    if (head.expectedContentLength > m_maxBytes) return tooLarge();
    return true;
  }
  // Checks before appending, so the buffer never grows past the limit even when the declared
  // length was wrong or absent.
  bool onData(const char* bytes, size_t count) override {
    if (static_cast<int64_t>(m_body.size() + count) > m_maxBytes) return tooLarge();
    m_body.append(bytes, count);
    return true;
  }
  bool onTick() override {
    if (m_watchdog.stalled(static_cast<int64_t>(m_body.size()), internal::StallWatchdog::Clock::now()))
      m_stalled = true;
    return !m_stalled;
  }

  // The sink's own flags are looked at first, since a transfer it broke off itself should be
  // reported as stalled or too large and not as a general transfer error.
  Result<HttpBody> finish(Result<HttpResponse> transfer, const std::string& url) {
    if (m_stalled) return fail(HubError::stalled("listing " + url, m_window));
    if (m_tooLarge)
      return fail(listingTooLarge("listing page " + url + " is longer than " + std::to_string(m_maxBytes) + " bytes"));
    if (!transfer) return fail(transfer.error());
    return HttpBody{std::move(*transfer), std::move(m_body)};
  }

 private:
  bool tooLarge() {
    m_tooLarge = true;
    return false;
  }

  int64_t m_maxBytes;
  internal::StallWatchdog m_watchdog;
  double m_window;
  std::string m_body;
  bool m_stalled = false;
  bool m_tooLarge = false;
};

// An error in any page or subfolder fails the whole listing, so a caller does not mistake a part
// for the full set. The budget is shared by reference with the nested calls.
Result<std::vector<RemoteFile>> listFolder(const std::string& repo, const std::string& revision,
                                           const std::string& path, const HttpClient& client,
                                           const IncludeRule& include, std::stop_token stop, ListingBudget& budget) {
  const std::string treePath = path.empty() ? "tree/" + revision : "tree/" + revision + "/" + path;
  auto first = ModelRegistry::apiModels(repo, treePath);
  if (!first) return fail(first.error());
  std::vector<RemoteFile> result;
  std::set<std::string> requested;
  std::string url = *first;
  for (;;) {
    // A server that repeats a page link would otherwise keep this loop going until the budget ran
    // out. What was gathered so far is returned as a success.
    if (!requested.insert(url).second) {
      internal::listerLogger().warning("Pagination cursor for " + (path.empty() ? std::string("repo root") : path) +
                                       " repeats " + url + "; stopping after " + std::to_string(requested.size()) +
                                       " page(s).");
      return result;
    }
    // Counted before the request: with maxPages 2, the third page fails without being fetched.
    if (++budget.pages > budget.limits.maxPages)
      return fail(listingTooLarge("the listing runs past " + std::to_string(budget.limits.maxPages) + " pages"));
    // The page may use only what earlier pages and folders have left of the byte limit.
    auto page = listTree(url, client, stop, budget.limits, budget.limits.maxBytes - budget.bytes);
    if (!page) return fail(page.error());
    budget.bytes += static_cast<int64_t>(page->body.size());
    const int status = page->response.status;
    const std::string what = path.empty() ? std::string("the file list of ") + repo : path;
    if (status == 401 || status == 403) return fail(HubError::unauthorized(what, status));
    if (status == 429 || status == 503) {
      return fail(HubError::rateLimited(
          status, "Rate limited while " + (path.empty() ? std::string("listing files") : "listing files in " + path) +
                      " (HTTP " + std::to_string(status) + ")"));
    }
    if (auto html = checkNotHTML(page->body, path); !html) return fail(html.error());
    nlohmann::json doc = nlohmann::json::parse(page->body, nullptr, false);
    // The parser was told not to throw, so malformed JSON shows up as a discarded value.
    if (doc.is_discarded()) return fail(HubError::jsonParse("page of " + url));
    if (!doc.is_array()) return fail(HubError::invalidResponse());
    // The whole page is checked before any entry is used, so a malformed page triggers no
    // subfolder requests.
    for (const auto& entry : doc) {
      if (!entry.is_object()) return fail(HubError::invalidResponse());
    }
    for (const auto& entry : doc) {
      auto p = entry.find("path");
      auto t = entry.find("type");
      if (p == entry.end() || !p->is_string() || t == entry.end() || !t->is_string()) continue;
      const std::string entryPath = p->get<std::string>();
      const std::string type = t->get<std::string>();
      if (type != "file" && type != "directory") continue;
      // Hub paths become local paths: refuse any that could land outside the cache folder.
      if (!internal::isSafeRelativePath(entryPath)) return fail(HubError::unsafePath(entryPath));
      if (type == "directory") {
        // A refused directory is not requested at all, which saves its pages from the budget.
        if (!include(entryPath, true)) continue;
        auto inner = listFolder(repo, revision, entryPath, client, include, stop, budget);
        if (!inner) return inner;
        result.insert(result.end(), inner->begin(), inner->end());
      } else if (include(entryPath, false)) {
        result.push_back(RemoteFile{entryPath, sizeOf(entry), sha256Of(entry)});
      }
    }
    auto next = nextPageURL(page->response);
    if (!next) return result;
    url = *next;
  }
}

}  // namespace

Result<std::vector<RemoteFile>> listRepositoryFiles(const std::string& repo, const std::string& revision,
                                                    const std::string& path, const HttpClient& client,
                                                    const IncludeRule& include, std::stop_token stop,
                                                    const ListingLimits& limits) {
  // One budget per call, so separate listings do not eat into each other's limits.
  ListingBudget budget{limits};
  return listFolder(repo, revision, path, client, include, stop, budget);
}

Result<HttpBody> listTree(const std::string& url, const HttpClient& client, std::stop_token stop,
                          const ListingLimits& limits, int64_t maxBytes) {
  if (offlineMode()) return fail(HubError::networkDisabled("listTree(" + urlPath(url) + ")"));
  HttpRequest request = hubRequest(url, 1800);
  request.maxBodyBytes = maxBytes;
  // Streamed, so that the stall watchdog sees the page arrive.
  PageSink sink(maxBytes, limits);
  // stream finishes before the body of finish runs, so the flags and the body are final by then.
  return sink.finish(client.stream(request, sink, stop), url);
}

// Reads the Link header entry by entry. For <A>; rel="prev", <B>; rel="next" the first entry has
// no "next", so the search moves past the comma and returns B.
std::optional<std::string> nextPageURL(const HttpResponse& response) {
  auto link = response.headers.get("Link");
  if (!link) return std::nullopt;
  std::string_view rest = *link;
  for (;;) {
    size_t open = rest.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    size_t close = rest.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string candidate(rest.substr(open + 1, close - open - 1));
    // Searched from after the closing bracket, so a comma inside the URL does not split the entry.
    size_t comma = rest.find(',', close + 1);
    // Only the parameters are lower-cased; the URL keeps its case.
    std::string params = internal::lowerAscii(
        rest.substr(close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1));
    size_t rel = params.find("rel=");
    if (rel != std::string::npos) {
      std::string value = params.substr(rel + 4);
      value = value.substr(0, value.find(';'));
      value = internal::trimmedText(value);
      while (!value.empty() && value.front() == '"') value.erase(value.begin());
      while (!value.empty() && value.back() == '"') value.pop_back();
      size_t start = 0;
      while (start <= value.size()) {
        size_t sp = value.find(' ', start);
        // A rel value may hold several words: "first next" gives "first", then "next" from
        // position 6.
        std::string token = value.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
        if (token == "next") {
          // An unusable next link gives the same answer as having none.
          if (!ModelRegistry::isValidURL(candidate)) return std::nullopt;
          return candidate;
        }
        if (sp == std::string::npos) break;
        start = sp + 1;
      }
    }
    if (comma == std::string_view::npos) return std::nullopt;
    rest = rest.substr(comma + 1);
  }
}

// Directories are accepted if something wanted may lie inside them, files if they are wanted
// themselves. Names are compared with the full path as plain prefixes, so "enc" also takes
// "encoder.bin".
bool shouldListEntry(const std::string& path, bool isDirectory, const std::optional<std::string>& subPath,
                     const std::vector<std::string>& names) {
  const bool bundleLike = endsWith(path, ".mlmodelc") || endsWith(path, ".mlpackage") ||
                          path.find(".mlmodelc/") != std::string::npos || path.find(".mlpackage/") != std::string::npos;
  auto anyName = [&](auto pred) {
    for (const auto& n : names) {
      if (pred(n)) return true;
    }
    return false;
  };
  const bool nameHit = anyName([&](const std::string& n) { return startsWith(path, n); });
  if (isDirectory) {
    if (!subPath) {
      if (names.empty()) return true;
      // The second test lets the walk pass through parents: for the name "a/m.mlmodelc", directory
      // "a" is entered.
      return anyName([&](const std::string& n) { return startsWith(path, n) || startsWith(n, path + "/"); });
    }
    if (bundleLike && !names.empty()) {
      // The added slash lets a name written as "m.mlmodelc/" match the directory "m.mlmodelc".
      return anyName([&](const std::string& n) { return startsWith(path + "/", n) || startsWith(n, path + "/"); });
    }
    return path == *subPath || startsWith(path, *subPath + "/") ||
           (!names.empty() &&
            anyName([&](const std::string& n) { return startsWith(path, n) || startsWith(n, path + "/"); }));
  }
  if (!subPath) {
    if (names.empty()) return true;
    if (anyName([&](const std::string& n) { return startsWith(path, n) || n == path + "/"; })) return true;
    // Small side files are taken whatever the names say. Those inside an unwanted bundle are not
    // reached, because the directory rule above does not enter it.
    return endsWith(path, ".json") || endsWith(path, ".txt");
  }
  // The slash keeps subfolder "fp16" from taking in "fp16x/a.json".
  if (!startsWith(path, *subPath + "/")) return false;
  // Inside a bundle only the names decide, so with the name "s/A.mlmodelc" the file
  // "s/B.mlmodelc/metadata.json" is left out although it ends in ".json".
  if (bundleLike) return names.empty() || nameHit;
  return names.empty() || nameHit || endsWith(path, ".json") || endsWith(path, ".model") || endsWith(path, ".bin");
}

}  // namespace sonvexa::models::ModelHub
