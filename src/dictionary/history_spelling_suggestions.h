#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "platform/notification_center.h"
#include "storage/history_entry.h"
#include "text/spelling_candidates.h"

namespace dorvu {

class HistoryStore;

// The entry editor's fields the history suggestions read and, on an add, change.
struct SpellingEditorFields {
  DictionaryEntry::Purpose purpose = DictionaryEntry::Purpose::Spelling;
  std::string term;
  std::vector<std::string> aliases;
  std::string replacement;
};

// The wrong forms Dorvu has written in the user's own dictations that look like the spelling
// being taught, offered in the entry editor as further spellings. Keeps an index of the history
// for as long as the editor is open and rebuilds it only when the history's signature changes.
// Main thread, where the history store applies its entries.
class HistorySpellingSuggestions {
 public:
  using Candidate = text::SpellingCandidates::Candidate;
  using HistoryView = std::function<const std::vector<HistoryEntry>&()>;

  static constexpr size_t kLimit = 8;
  static constexpr size_t kMinimumReplacementCharacters = 3;

  struct Deps {
    HistoryView history;                                  // the dictation history, in store order
    std::function<std::vector<std::string>()> languages;  // spell-check languages of the dictation language
    text::SpellingCandidates::EverydayWordTest isEverydayWord;
  };

  explicit HistorySpellingSuggestions(Deps deps);

  // The history view of the application's store.
  static HistoryView viewOf(const HistoryStore& store);
  // "<count>|<first id>|<last id>"; "0||" for an empty history. An entry changed in place in the
  // middle leaves it as it was.
  static std::string historySignature(const std::vector<HistoryEntry>& entries);

  const std::vector<Candidate>& suggestions() const { return m_suggestions; }

  // Recomputes the suggestions for the editor's fields: none for a shortcut or for a replacement
  // shorter than three characters (the kept index stays); else at most eight candidates for the
  // replacement, leaving out the term and the aliases in any capitalisation.
  void refresh(const SpellingEditorFields& fields);
  // Takes a suggestion as one more spelling: its form, unchanged, is appended to the aliases and
  // the suggestions are recomputed.
  void add(const Candidate& candidate, SpellingEditorFields& fields);
  // Recomputes with the editor's current fields whenever the history store posts that it loaded.
  ObserverToken refreshWhenHistoryLoads(NotificationCenter& center, std::function<SpellingEditorFields()> fields);

  const std::optional<std::string>& indexSignature() const { return m_indexSignature; }
  int indexBuildCount() const { return m_indexBuilds; }

 private:
  Deps m_deps;
  std::vector<Candidate> m_suggestions;
  std::optional<text::SpellingCandidates::Index> m_index;
  std::optional<std::string> m_indexSignature;
  int m_indexBuilds = 0;
};

}  // namespace dorvu
