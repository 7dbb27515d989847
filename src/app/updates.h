#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

// Whether a newer version waits, its one-line teaser and when the last check finished. Lives on
// the main thread; the interface observes it through `onChange`.
class UpdateAvailability {
 public:
  // With the developer hooks allowed, "debugUpdateAvailableVersion" / "debugUpdateAvailableTeaser"
  // pretend an update for this run; check results then leave the two pending fields alone.
  UpdateAvailability(const UserDefaults& defaults, bool developerHooks);

  const std::optional<std::string>& pendingVersion() const { return m_pendingVersion; }
  const std::optional<std::string>& pendingTeaser() const { return m_pendingTeaser; }
  const std::optional<std::chrono::system_clock::time_point>& lastCheck() const { return m_lastCheck; }

  void noteCheck(const std::string& version, const std::optional<std::string>& teaser);
  void noteNoUpdate();
  std::function<void()> onChange;

  // Updates are configured when there is a real public key and a feed address.
  static bool isConfigured(const std::optional<std::string>& publicKey, const std::optional<std::string>& feedURL);
  static bool isConfigured(const UserDefaults& defaults);

  // The teaser of a found item: the first paragraph of its notes, else its title when that says
  // more than the version; at most 140 characters.
  static std::optional<std::string> teaser(const std::optional<std::string>& title,
                                           const std::optional<std::string>& description, const std::string& version);
  static std::string plainText(const std::string& html);
  static std::string decodeHTMLEntities(const std::string& text);
  static std::string truncateTeaser(const std::string& text);

 private:
  void changed() {
    if (onChange) onChange();
  }
  std::optional<std::string> m_pendingVersion, m_pendingTeaser;
  std::optional<std::chrono::system_clock::time_point> m_lastCheck;
  bool m_debugOverride = false;
};

// The home page's update line shows for a configured build, a pending version, and a version
// the user has not hidden ("updateBannerDismissedVersion").
bool shouldShowUpdateLine(const UserDefaults& defaults, const std::optional<std::string>& pendingVersion);

enum class UpdateError { Unreachable, BadSignature, Malformed };

// One item of the update feed: a JSON document signed with Ed25519 over its exact bytes.
struct UpdateItem {
  std::string version;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::string downloadURL;
};

// Checks the signature before reading anything of the feed. `publicKey` and `signature` are
// Base64 (32 and 64 bytes).
Result<UpdateItem> verifiedFeedItem(const std::string& feed, const std::string& signature,
                                    const std::string& publicKey);

// True when `candidate` ("1.10.2") is a later dotted version than `current`.
bool isNewerVersion(const std::string& candidate, const std::string& current);

// Fetches "<feed>" and "<feed>.sig"; answers the item when it is newer than `currentVersion`,
// nothing when there is no newer one. Blocking: run it off the main thread.
Result<std::optional<UpdateItem>> checkForUpdate(const std::string& feedURL, const std::string& publicKey,
                                                 const std::string& currentVersion, double timeoutSeconds = 30);

}  // namespace dorvu::app
