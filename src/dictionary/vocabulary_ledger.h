#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dictionary/setting_keys.h"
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
class VocabularySpelling;

// One word of the ledger: every written form as dictated, with its count.
struct VocabularyCandidate {
  using Time = std::chrono::system_clock::time_point;

  std::map<std::string, int64_t> forms;
  Time lastSeen{};
  bool rejected = false;            // never offered again
  std::optional<bool> unknownWord;  // the spell checker's verdict; none until asked

  bool operator==(const VocabularyCandidate&) const = default;

  // The sum of the counts; saturates rather than overflowing on counts read from a file.
  int64_t totalCount() const;
  // The most counted form; on a tie an upper-case first letter wins, then text order.
  std::string displayForm() const;
};

using VocabularyLedger = std::map<std::string, VocabularyCandidate>;

// The unfamiliar words the user dictates, counted per lower-cased word, so that frequent ones
// can be offered for the personal dictionary. Kept sealed in "vocabulary-candidates.json".
//
// Every public method belongs to the main executor. File work runs on the ledger's own queue
// "app.dorvu.vocabulary.io", each write with a copy of the whole ledger. Nothing fails towards
// callers: file errors are logged and the ledger in memory stays the truth for the run.
class VocabularyCandidates {
 public:
  using Clock = std::function<VocabularyCandidate::Time()>;

  static constexpr const char* kFileName = "vocabulary-candidates.json";
  static constexpr const char* kDidFinishLoading = "DorvuVocabularyCandidatesDidFinishLoading";
  static constexpr const char* kSeededKey = settings::kVocabularyCandidatesSeeded.name.data();
  // Suggestions below this count are not offered; the spell checker is asked only from here.
  static constexpr int64_t kSuggestionMinimum = 5;
  // The pruning cap on records that are not rejected.
  static constexpr size_t kMaxCandidates = 5000;

  struct Deps {
    Executor& main;
    KeychainHelper& keychain;
    UserDefaults& defaults;
    DorvuLogger& log;
    NotificationCenter& notifications;
    std::filesystem::path folder;  // the application data folder
    Clock clock;                   // the system clock when empty
    UnsavedChanges& unsaved = UnsavedChanges::shared();
  };

  // Starts empty; nothing is read until load().
  explicit VocabularyCandidates(Deps deps);
  ~VocabularyCandidates();  // finishes the file work already queued
  VocabularyCandidates(const VocabularyCandidates&) = delete;
  VocabularyCandidates& operator=(const VocabularyCandidates&) = delete;

  const VocabularyLedger& candidates() const { return m_candidates; }
  bool loaded() const { return m_loaded; }
  bool mutatedBeforeLoad() const { return m_mutatedBeforeLoad; }
  // Keys whose unfamiliar verdict was confirmed in this run; memory only.
  std::set<std::string>& askedThisLaunch() { return m_askedThisLaunch; }

  // Counts each extracted word whose lower-cased form is not among `knownTerms`.
  void record(std::string_view text, const std::unordered_set<std::string>& knownTerms, bool persist);
  // Never offers the word again; creates a record with count 0 for a word never dictated.
  void reject(std::string_view word);
  // Does nothing when the word has no record.
  void setUnknownWord(bool unknown, std::string_view word);
  // Not rejected, at least `minCount`; most counted first, then by key.
  std::vector<std::pair<std::string, VocabularyCandidate>> suggestions(int64_t minCount) const;
  // Once per user ("vocabularyCandidatesSeeded"); an empty history leaves it for the next run.
  void seedFromHistory(const std::vector<HistoryEntry>& entries, const std::unordered_set<std::string>& knownTerms);
  // Forgets stale and spelling-known records; caps the rest.
  void prune(VocabularyCandidate::Time now);
  // Asks the spell checker about every frequent record without a verdict. Returns the number
  // of records past the threshold and how many of them are unfamiliar; (0, 0) when the checker
  // does not answer.
  std::pair<int, int> classifyUnfamiliar(std::string_view language, VocabularySpelling& spelling);
  // The verdict the prompt step and the dictionary page go by for a suggested word: a stored
  // "known" is final and a stored "unfamiliar" is confirmed once per run; otherwise the checker
  // is asked and a new verdict stored. None when there is no record or the checker does not
  // answer (the word is left out for now).
  std::optional<bool> confirmedVerdict(const std::string& key, std::string_view language, VocabularySpelling& spelling);

  // Words of a dictated text, in order, duplicates kept, case unchanged.
  static std::vector<std::string> candidateWords(std::string_view text);

  // Reads the file on the queue, then applies it on the main executor and posts
  // kDidFinishLoading. Changes made before then win over stored records of the same word.
  void load();
  // Hands a copy of the ledger to the queue for writing; nothing before the load is applied.
  void persist();
  // Once the store key has come: a file that waited for it is read and joins the ledger
  // (kDidFinishLoading is posted again), and the ledger is written.
  void keyArrived();
  // Waits until file work queued so far has run (tests, quitting).
  void waitForIO();

  std::filesystem::path fileURL() const { return m_deps.folder / kFileName; }

  // File work, on the queue; public for tests.
  // The stored ledger plus every set-aside copy that opens again; an unreadable file is set aside.
  VocabularyLedger readLedger();
  // Seals and replaces the file; false (and logged) when there is no key or the write fails.
  bool writeLedger(const VocabularyLedger& ledger);
  // Nothing when there is no key, the bytes do not open, or the envelope has the wrong shape.
  // Given `unreadableRecords`, records that do not read are counted there and the others kept.
  std::optional<VocabularyLedger> openLedger(std::span<const uint8_t> bytes, size_t* unreadableRecords = nullptr);

  // The envelope as stored inside the sealed box. It reads whole or not at all, unless
  // `unreadableRecords` is given: then a record that does not read is left out and counted.
  static std::string encodeEnvelope(const VocabularyLedger& ledger);
  static std::optional<VocabularyLedger> decodeEnvelope(std::string_view json, size_t* unreadableRecords = nullptr);

 private:
  void changed();
  void applyLoad(VocabularyLedger stored);
  VocabularyCandidate::Time now() const;

  Deps m_deps;
  VocabularyLedger m_candidates;
  bool m_loaded = false;
  bool m_mutatedBeforeLoad = false;
  // io queue only: the file is sealed with a key the keyring has not given yet; it is read, not
  // written over, once the key comes.
  bool m_waitsForKey = false;
  bool m_unreadInPlace = false;  // io queue only: a ledger file that could not be read or moved
  std::set<std::string> m_askedThisLaunch;
  AliveToken m_alive;
  UnsavedChanges::Entry m_unsaved;
  std::unique_ptr<SerialQueue> m_io;  // last: stopped first, while the rest still exists
};

}  // namespace dorvu
