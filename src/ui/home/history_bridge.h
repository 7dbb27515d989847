#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "platform/alive_token.h"
#include "platform/notification_center.h"
#include "storage/history_entry.h"

namespace dorvu {
class DictionaryStore;
class Executor;
}  // namespace dorvu

// The main window's mirror of the dictation history and of the two dictionary word lists the
// history rows mark. The history store keeps its list in a plain field nobody can watch; the
// bridge copies it when told to reload, and pages redraw from the copy.
namespace dorvu::ui {

// What the pages need of the history store: its list, newest first, and the two changes the
// History page makes. The application hands its HistoryStore in through this.
class HistorySource {
 public:
  virtual ~HistorySource() = default;
  virtual const std::vector<HistoryEntry>& entries() const = 0;
  // Removes every entry with the id and saves in the background.
  virtual void removeEntries(const std::string& id) = 0;
  // Puts a removed entry back in its place (the undo of a deletion).
  virtual void restore(const HistoryEntry& entry) = 0;
  virtual void clearAll() = 0;
  // The application data folder the history lives in.
  virtual std::filesystem::path supportFolder() const = 0;
  // Why the list is not all on disk yet ("The disk is full"), nothing when it is.
  virtual std::optional<std::string> unsavedCause() const { return std::nullopt; }
};

// The dictionary's words to mark in one dictation: only what the dictionary brought into that
// dictation. An entry made after it brought nothing; a replacement counts only when its spoken
// form is in the text as recognised and its output in the text as delivered.
struct DictionaryMarks {
  std::vector<std::string> vocabulary;
  std::vector<std::string> replacements;
  bool operator==(const DictionaryMarks&) const = default;
};
DictionaryMarks dictionaryMarks(const std::vector<DictionaryEntry>& entries, const HistoryEntry& dictation);

class HistoryBridge {
 public:
  struct Deps {
    HistorySource& store;
    DictionaryStore& dictionary;
    NotificationCenter& notifications;
    // The main thread's queue: a dictionary change is read one turn after it was announced,
    // since the store tells before it changes.
    Executor& main;
    std::function<bool()> reducedMotion;
  };

  // Reloads at once, then follows the history's loaded and changed notifications (from any
  // sender) and every change of the dictionary.
  explicit HistoryBridge(Deps deps);
  ~HistoryBridge();
  HistoryBridge(const HistoryBridge&) = delete;
  HistoryBridge& operator=(const HistoryBridge&) = delete;

  const std::vector<HistoryEntry>& entries() const { return m_entries; }
  // Terms of the enabled entries without a replacement, as stored, in dictionary order.
  const std::vector<std::string>& vocabularyTerms() const { return m_vocabularyTerms; }
  // Replacement texts of the enabled entries that have one (an empty one counts), in order.
  const std::vector<std::string>& replacementOutputs() const { return m_replacementOutputs; }
  // What to mark in one dictation's row, from the enabled entries.
  DictionaryMarks marks(const HistoryEntry& dictation) const { return dictionaryMarks(m_enabled, dictation); }
  HistorySource& store() { return m_deps.store; }
  const HistorySource& store() const { return m_deps.store; }

  // Publishes the store's entries, then refreshes the word lists.
  void reload();
  void refreshDictionaryLists();

  // Whether the last change of the entries is to be animated (never under reduced motion).
  bool animatesEntries() const { return m_animated; }
  // How many times the entries were published; views skip rebuilding when it has not moved.
  uint64_t entriesRevision() const { return m_entriesRevision; }

  // Told after every publish of the entries or the word lists.
  NotificationCenter::Token observe(std::function<void()> observer);
  void removeObserver(NotificationCenter::Token token);

 private:
  void published();

  Deps m_deps;
  std::vector<HistoryEntry> m_entries;
  std::vector<std::string> m_vocabularyTerms;
  std::vector<std::string> m_replacementOutputs;
  std::vector<DictionaryEntry> m_enabled;
  bool m_animated = false;
  uint64_t m_entriesRevision = 0;
  NotificationCenter m_observers;
  std::vector<ObserverToken> m_subscriptions;
  NotificationCenter::Token m_dictionaryToken = 0;
  AliveToken m_alive;
};

}  // namespace dorvu::ui
