#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "platform/unsaved_changes.h"
#include "storage/history_entry.h"

namespace dorvu {

class DorvuLogger;
class Executor;
class KeychainHelper;
class NotificationCenter;
class SerialQueue;
class UserDefaults;

// The dictation history: at most 100 entries outside the running dictation session (and at
// most 2000 of that session), newest
// first, kept sealed in "history.json". The list lives on the main executor; file work runs on
// the store's own queue. The file is read once at start; set-aside copies that open again are
// merged back. Posts "DorvuHistoryDidFinishLoading" once the load is applied, and
// "DorvuHistoryDidChange" after each append, removal and clear, so that windows showing the
// list follow every writer without each writer knowing them.
class HistoryStore {
 public:
  static constexpr const char* kDidFinishLoading = "DorvuHistoryDidFinishLoading";
  static constexpr const char* kDidChange = "DorvuHistoryDidChange";
  static constexpr size_t kLimit = 100;
  // Entries of the running session do not count against kLimit, but a session is bounded too:
  // past this many of its entries its oldest go, so that a burst of appends cannot grow the
  // list without end. Hours of dictation fit.
  static constexpr size_t kSessionLimit = 2000;

  struct Deps {
    Executor& main;
    KeychainHelper& keychain;
    UserDefaults& defaults;
    DorvuLogger& log;
    NotificationCenter& notifications;
    std::filesystem::path folder;  // the application data folder
    size_t sessionLimit = kSessionLimit;
    UnsavedChanges& unsaved = UnsavedChanges::shared();
  };

  // Starts the background load at once.
  explicit HistoryStore(Deps deps);
  ~HistoryStore();  // waits for file work already queued
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Main executor only from here on.
  const std::vector<HistoryEntry>& entries() const { return m_entries; }
  const std::optional<std::string>& activeSessionID() const { return m_activeSessionID; }
  void setActiveSessionID(std::optional<std::string> id) { m_activeSessionID = std::move(id); }
  bool loadApplied() const { return m_loadApplied; }

  void append(HistoryEntry entry);
  void removeEntries(const std::string& id);
  // Puts a removed entry back where its time places it (the list is newest first); nothing when
  // an entry with its id is there.
  void restore(HistoryEntry entry);
  void clear();
  // Oldest first.
  std::vector<HistoryEntry> entries(const std::string& sessionID) const;

  std::filesystem::path fileURL() const { return m_deps.folder / "history.json"; }
  // Writes what is not saved yet, then waits until file work queued so far has run (tests,
  // quitting tools).
  void waitForIO();
  // Writes the list again on the next turn: after the store key arrived, a change that found no
  // key is on disk only once this ran.
  void saveAgain() { save(); }
  // How many times the list was written to its file.
  uint64_t savesWritten() const { return m_savesWritten->load(); }
  // True while the last write found no store key: the list in memory is not on disk, and is
  // written by saveAgain once the key comes.
  bool waitingForKey() const { return m_waitingForKey->load(); }
  // Why the list in memory is not all on disk (the key, or what the disk said), nothing when it
  // is. A change of it is posted as kDidChange.
  std::optional<std::string> unsavedCause() const;

  // Keeps the first `sessionLimit` entries of `session` and the first `limit` others, in order.
  static std::vector<HistoryEntry> capped(const std::vector<HistoryEntry>& list, size_t limit,
                                          const std::optional<std::string>& session,
                                          size_t sessionLimit = kSessionLimit);
  static void recordLifetimeStats(const HistoryEntry& entry, UserDefaults& defaults);
  static void resetImplausibleLifetimeStats(UserDefaults& defaults, DorvuLogger& log);

  // File work, on the store's queue; public for the benchmarks and tests.
  std::vector<HistoryEntry> readFile();
  // A file that waited for the key is read first, and its entries join those written (and, on
  // the main executor, the list): `session` is the running session, for the cap.
  bool writeFile(const std::vector<HistoryEntry>& entries, const std::optional<std::string>& session = std::nullopt);
  // True while the file on disk could not be read for want of the key: it is read, not
  // written over, once the key comes.
  bool fileWaitsForKey() const { return m_fileWaitsForKey->load(); }

  static std::string encodeEnvelope(const std::vector<HistoryEntry>& entries);

 private:
  void load();
  void applyLoad(std::vector<HistoryEntry> loaded);
  // Entries of the file read once the key came, joined to the list by id.
  void mergeRead(std::vector<HistoryEntry> read);
  // Marks the list for saving; one write on the main executor's next turn takes every change
  // made until then, so a burst of appends queues one copy of the list, not one per append.
  void save();
  void flush();
  void cap();

  Deps m_deps;
  std::vector<HistoryEntry> m_entries;
  bool m_loadApplied = false;
  bool m_mutatedBeforeLoad = false;
  bool m_clearedBeforeLoad = false;
  std::optional<std::string> m_activeSessionID;
  bool m_sessionCapLogged = false;
  bool m_savePending = false;
  bool m_flushPosted = false;
  std::shared_ptr<std::atomic<uint64_t>> m_savesWritten = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> m_waitingForKey = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> m_fileWaitsForKey = std::make_shared<std::atomic<bool>>(false);
  AliveToken m_alive;
  UnsavedChanges::Entry m_unsaved;
  std::unique_ptr<SerialQueue> m_io;  // last: stopped first, while the rest still exists
};

}  // namespace dorvu
