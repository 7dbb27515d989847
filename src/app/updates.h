#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "platform/notification_center.h"
#include "platform/result.h"

namespace dorvu {
class Executor;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::app {

// Whether a newer version waits, its one-line teaser and when the last check finished. Lives on
// the main thread; the interface observes it (the status panel, the Updates page).
class UpdateAvailability {
 public:
  // With the developer hooks allowed, "debugUpdateAvailableVersion" / "debugUpdateAvailableTeaser"
  // pretend an update for this run; check results then leave the two pending fields alone.
  UpdateAvailability(const UserDefaults& defaults, bool developerHooks);

  const std::optional<std::string>& pendingVersion() const { return m_pendingVersion; }
  const std::optional<std::string>& pendingTeaser() const { return m_pendingTeaser; }
  // Where the signed feed says the pending version is downloaded; none for a pretended one.
  const std::optional<std::string>& pendingDownload() const { return m_pendingDownload; }
  const std::optional<std::chrono::system_clock::time_point>& lastCheck() const { return m_lastCheck; }

  // A check found this version, or nothing newer; either way it finished at `at`.
  void noteCheck(const std::string& version, const std::optional<std::string>& teaser,
                 std::chrono::system_clock::time_point at = std::chrono::system_clock::now(),
                 const std::optional<std::string>& download = std::nullopt);
  void noteNoUpdate(std::chrono::system_clock::time_point at = std::chrono::system_clock::now());
  // A check begins: the next hourly one counts from here, also when this one fails.
  void noteCheckStarted(std::chrono::system_clock::time_point at) { m_lastCheck = at; }
  // `changed` runs after each note of a check, until it is removed by its token.
  uint64_t observe(std::function<void()> changed);
  void removeObserver(uint64_t token);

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
    // A copy: an observer may remove itself while it runs.
    const auto observers = m_observers;
    for (const auto& [token, observer] : observers) observer();
  }
  std::vector<std::pair<uint64_t, std::function<void()>>> m_observers;
  uint64_t m_nextToken = 1;
  std::optional<std::string> m_pendingVersion, m_pendingTeaser, m_pendingDownload;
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

class Scheduler;

// The updater of this build over its signed feed: the silent checks of the launch and of an
// opened main window (at most one an hour), the check the user asks for, and, while the
// automatic checks are on, one a day. Every answer reaches `UpdateAvailability`, which the home
// line, the sidebar and the status panel show. The automatic checks follow their setting as soon
// as it changes. Main thread only; the feed is read on `work`.
class Updater {
 public:
  using Answer = Result<std::optional<UpdateItem>>;
  using Clock = std::chrono::system_clock;
  struct Services {
    Scheduler& main;
    Executor& work;
    UserDefaults& defaults;
    UpdateAvailability& availability;
    LogSink log;
    std::string currentVersion;
    // Blocking, on `work`; default: checkForUpdate against the current version.
    std::function<Answer(const std::string& feedURL, const std::string& publicKey)> check;
    std::function<Clock::time_point()> now;  // default: the system clock
  };
  static constexpr std::chrono::seconds kInformationInterval{3600};
  static constexpr std::chrono::seconds kAutomaticInterval{86400};

  explicit Updater(Services services);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  bool configured() const;
  // At launch, when configured: from now on the automatic checks run while they are on.
  void start();
  // The switch is "automaticUpdateChecks"; a change of it, made anywhere, is followed at once.
  bool automaticallyChecks() const;
  // The silent check, when none began in the last hour.
  void checkIfDue();
  // The user's check; `done` gets the answer on the main thread once it is noted.
  void userCheck(std::function<void(Answer)> done);

 private:
  void run(std::function<void(Answer)> done);
  void note(const Answer& answer);
  // The seconds until the next automatic check (0: it runs now); none while they are off.
  std::optional<double> scheduleAutomatic();
  void info(const std::string& line) const {
    if (m_s.log) m_s.log(LogLevel::Info, line);
  }

  Services m_s;
  bool m_started = false;
  bool m_automatic = true;
  bool m_silentInFlight = false;
  uint64_t m_schedule = 0;  // only the newest scheduled automatic check runs
  std::optional<Clock::time_point> m_lastAttempt;
  NotificationCenter::Token m_watch = 0;
  AliveToken m_alive;
};

}  // namespace dorvu::app
