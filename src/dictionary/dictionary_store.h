#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "dictionary/setting_keys.h"
#include "platform/alive_token.h"
#include "platform/notification_center.h"
#include "platform/result.h"
#include "platform/serial_queue.h"

namespace dorvu {

class DorvuLogger;
class UserDefaults;

enum class DictionaryImportError { UnsupportedVersion, InvalidFormat, Unreadable, TooLarge };

struct DictionaryImportCounts {
  int added = 0;
  int skipped = 0;
  int total = 0;
  // A word list cut short by a quote never closed: the row it opens in, and how many rows from
  // there to the end were left out (counted in `total`, not in `skipped`).
  std::optional<size_t> cutRow;
  int rowsCut = 0;
  bool operator==(const DictionaryImportCounts&) const = default;
};

// The personal dictionary: one list in the user settings ("personalDictionaryV2"), in the order
// entries were added. Lives on the main thread; every change is saved before it returns.
// A damaged record keeps its readable entries and its raw bytes under a set-aside key.
class DictionaryStore {
 public:
  using Clock = std::function<DictionaryEntry::Time()>;

  static constexpr const char* kRecordKey = settings::kPersonalDictionaryV2.name.data();
  // The stored record, before base64: its encoded form (4/3 as large) leaves a quarter of the
  // settings file's limit to everything else. An import that would pass it is refused.
  static constexpr size_t kMaxStoredBytes = size_t(9) << 20;

  struct Deps {
    UserDefaults& defaults;
    DorvuLogger& log;
    // Tells the vocabulary ledger not to offer a deleted entry's word again.
    std::function<void(const std::string& term)> markRejected;
    Clock clock;  // the current time; the system clock when empty
  };

  // Loads the record and moves an older word list over.
  explicit DictionaryStore(Deps deps);
  ~DictionaryStore();
  DictionaryStore(const DictionaryStore&) = delete;
  DictionaryStore& operator=(const DictionaryStore&) = delete;

  const std::vector<DictionaryEntry>& entries() const { return m_entries; }
  // Replaces the list; the caller saves.
  void setEntries(std::vector<DictionaryEntry> entries);
  // Appends and saves.
  void add(DictionaryEntry entry);
  void save();
  void update(const DictionaryEntry& entry);
  void remove(const Uuid& id);
  void toggle(const Uuid& id);
  void recordUse(const std::set<Uuid>& ids);

  // Enabled entries without replacement for `language` (or none): words dictation keeps.
  std::vector<DictionaryEntry> activeEntries(const std::string& language) const;
  // Every word already known, lower-cased, with the built-in terms of the language.
  std::unordered_set<std::string> knownTerms(const std::string& language) const;
  std::optional<DictionaryEntry> coveringEntry(const DictionaryEntry& entry) const;
  static std::optional<DictionaryEntry> coveringEntry(const DictionaryEntry& entry,
                                                      const std::vector<DictionaryEntry>& list);
  static int ownEntryCount(DictionaryEntry::Purpose purpose, const std::vector<DictionaryEntry>& list);

  // Offers a program-provided entry once per installation.
  void seed(const DictionaryEntry& seed);
  static std::optional<DictionaryEntry> seedCandidate(const DictionaryEntry& seed,
                                                      const std::vector<DictionaryEntry>& entries);

  // The export file: {"dorvuDictionaryVersion": 1, "entries": [...], "exportedAt": ...}.
  std::optional<std::vector<uint8_t>> exportData() const;
  // Reads a file of any supported kind and merges it. Nothing changes on failure.
  Result<DictionaryImportCounts> importFile(const std::vector<uint8_t>& bytes);
  // The same, with the reading and merging on `worker` so that a large file never holds up the
  // thread the store lives on (`main`). `progress` (0 to 1) and `completion` run on `main`; the
  // list is replaced there. Nothing runs once the store is gone.
  struct Incoming;  // what a file gave, before it meets the list
  using ImportProgress = std::function<void(double fraction)>;
  using ImportCompletion = std::function<void(Result<DictionaryImportCounts>)>;
  void importFileAsync(std::vector<uint8_t> bytes, Executor& worker, Executor& main, ImportProgress progress,
                       ImportCompletion completion);
  static std::vector<DictionaryEntry> merged(const std::vector<DictionaryEntry>& incoming,
                                             const std::vector<DictionaryEntry>& existing, bool skipKnownSpokenForms,
                                             int& added, int& skipped);

  // Told before every change of the list.
  NotificationCenter::Token observe(std::function<void()> observer);
  void removeObserver(NotificationCenter::Token token);

  // Strict first, then entry by entry; `clean` says which worked.
  static std::vector<DictionaryEntry> decodeStored(const std::vector<uint8_t>& data, bool& clean);
  static std::vector<uint8_t> encodeStored(const std::vector<DictionaryEntry>& entries);

 private:
  void load();
  void migrateLegacyList();
  struct Prepared {
    std::vector<DictionaryEntry> list;
    DictionaryImportCounts counts;
  };
  static Result<Prepared> prepare(const Incoming& in, const std::vector<DictionaryEntry>& existing);
  Result<DictionaryImportCounts> apply(Result<Prepared> prepared);
  void willChange();
  DictionaryEntry::Time now() const;

  Deps m_deps;
  std::vector<DictionaryEntry> m_entries;
  uint64_t m_revision = 0;  // moves on every change of the list
  AliveToken m_alive;
  NotificationCenter m_observers;
};

// The program's own product-name entry, offered to every dictionary once.
const DictionaryEntry& brandNameEntry();
inline constexpr const char* kBrandNameSeedID = "brand-name-v1";

// Built-in IT and developer terms, enforced in their written form for Swedish and Norwegian
// dictation. Empty when switched off ("bundledITDictionaryEnabled") or for other languages.
bool bundledITDictionaryEnabled(const UserDefaults& defaults);
std::vector<DictionaryEntry> bundledITTerms(const std::string& language, const UserDefaults& defaults);
const std::vector<std::string>& bundledITTermTable();

}  // namespace dorvu
