#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorvu::eds {

enum class EdsError {
  NotRunning,  // no calendar service on the bus
  NoAnswer,    // the call failed or timed out
  BadReply,    // the answer does not have the shape of the service's interface
};

// One entry of the service's source registry: an account or one of its calendars, address
// books, task lists. `data` is the source's key file as the service keeps it.
struct EdsSource {
  std::string uid;
  std::string displayName;
  std::string parent;       // the account's uid; empty for an account itself
  std::string backendName;  // of the [Calendar] or [Task List] section, e.g. "local", "caldav"
  bool enabled = true;
  bool isCalendar = false;  // the source has a [Calendar] section
  bool isTaskList = false;  // the source has a [Task List] section
  bool writable = false;    // its settings may be changed (a user's own source)
  bool removable = false;
  // An account that makes new calendars on its server (CalDAV, Google): they then sync.
  bool remoteCreatable = false;
  std::string objectPath;  // of the source in the registry
};

// The bus names of the running service, whose numbers change between releases.
struct EdsNames {
  std::string sources;   // e.g. "org.gnome.evolution.dataserver.Sources5"
  std::string calendar;  // e.g. "org.gnome.evolution.dataserver.Calendar8"
};

// One opened calendar or task list, served by the service's backend under its own bus name.
class EdsCalendar {
 public:
  ~EdsCalendar();
  EdsCalendar(const EdsCalendar&) = delete;
  EdsCalendar& operator=(const EdsCalendar&) = delete;

  const std::string& busName() const { return m_busName; }
  const std::string& objectPath() const { return m_path; }

  // The iCalendar components (each one VEVENT text, repeating events as their series) that
  // occur in [from, to], seconds since 1970.
  Result<std::vector<std::string>> objectsInRange(double from, double to);
  // The VTIMEZONE text the calendar keeps for a TZID.
  Result<std::string> timezone(const std::string& tzid);
  // New components; the uids the calendar gave them.
  Result<std::vector<std::string>> create(const std::vector<std::string>& components);
  // Replaces the components with the same UID, this occurrence only.
  Result<void> modify(const std::vector<std::string>& components);
  Result<void> remove(const std::string& uid);

 private:
  friend class EdsClient;
  EdsCalendar(void* connection, std::string busName, std::string path, std::string iface, int timeoutMs);
  Result<std::vector<std::string>> stringList(const char* method, void* parameters);
  bool takesFlags(const char* method);

  void* m_connection;  // GDBusConnection, referenced
  std::string m_busName, m_path, m_interface;
  int m_timeoutMs;
  std::optional<bool> m_withFlags;  // whether changes take the newer trailing flags argument
};

// A client of the service's source registry and calendar factory. Calls are synchronous and
// bounded by the time-out; use it off the interface thread.
class EdsClient {
 public:
  static constexpr size_t kMaxSources = 2000;
  static constexpr size_t kMaxObjects = 100000;
  static constexpr size_t kMaxObjectBytes = 1024 * 1024;
  static constexpr size_t kMaxReplyBytes = 32 * 1024 * 1024;

  // Connects to `busAddress` (empty: the session bus of this login) and finds the service's
  // names. NotRunning when the bus has neither name, owned or startable.
  static Result<std::unique_ptr<EdsClient>> connect(const std::string& busAddress = {}, int timeoutMs = 5000);
  ~EdsClient();
  EdsClient(const EdsClient&) = delete;
  EdsClient& operator=(const EdsClient&) = delete;

  const EdsNames& names() const { return m_names; }

  // Every source of the registry, sorted by display name, then uid.
  Result<std::vector<EdsSource>> sources();
  Result<std::unique_ptr<EdsCalendar>> openCalendar(const std::string& sourceUid);
  // A task list (VTODO components), reached through the same calendar interface.
  Result<std::unique_ptr<EdsCalendar>> openTaskList(const std::string& sourceUid);
  // Adds a source to the registry; `keyFile` is its key file, as calendarKeyFile makes it.
  Result<void> createSource(const std::string& uid, const std::string& keyFile);
  // Has a remote-creatable account make the source on its server; it then appears in the registry.
  Result<void> createRemoteSource(const EdsSource& account, const std::string& uid, const std::string& keyFile);

  // The key file of a new calendar source under `parent`.
  static std::string calendarKeyFile(const std::string& displayName, const std::string& parent,
                                     const std::string& backend, const std::string& color);
  // The highest-numbered name of the form `prefix` + digits among `names`.
  static std::optional<std::string> highestVersioned(const std::vector<std::string>& names, const std::string& prefix);

 private:
  EdsClient(void* connection, EdsNames names, int timeoutMs);
  Result<std::unique_ptr<EdsCalendar>> open(const char* method, const std::string& sourceUid);
  void* m_connection;
  EdsNames m_names;
  int m_timeoutMs;
};

// The query for components occurring in [from, to]: the service's S-expression.
std::string timeRangeQuery(double from, double to);

}  // namespace dorvu::eds
