/*
 * Turns the editor's fields and the dictation history into a short list of likely misspellings. A
 * refresh collects the spellings already listed, rebuilds the history index if the signature
 * differs, and runs the candidate search over it. Adding a suggestion and the history's load
 * notice both end in that same refresh.
 */
#include "dictionary/history_spelling_suggestions.h"

#include <set>

#include "dictionary/internal/unicode_text.h"
#include "storage/history_store.h"

namespace dorvu {

namespace ut = dictionary::text;

HistorySpellingSuggestions::HistorySpellingSuggestions(Deps deps) : m_deps(std::move(deps)) {}

HistorySpellingSuggestions::HistoryView HistorySpellingSuggestions::viewOf(const HistoryStore& store) {
  // The view keeps a reference, so the store must outlive it.
  return [&store]() -> const std::vector<HistoryEntry>& { return store.entries(); };
}

std::string HistorySpellingSuggestions::historySignature(const std::vector<HistoryEntry>& entries) {
  if (entries.empty()) return "0||";
  // Two entries "a" and "b" give "2|a|b"; adding or removing one changes at least the count.
  return std::to_string(entries.size()) + "|" + entries.front().id + "|" + entries.back().id;
}

void HistorySpellingSuggestions::refresh(const SpellingEditorFields& fields) {
  const std::string target = ut::trimBlanks(fields.replacement);
  if (fields.purpose == DictionaryEntry::Purpose::Shortcut ||
      ut::characterCount(target) < kMinimumReplacementCharacters) {
    m_suggestions.clear();
    return;
  }
  std::set<std::string> known;
  for (const auto& alias : fields.aliases) known.insert(ut::lower(ut::trimBlanks(alias)));
  known.insert(ut::lower(ut::trimBlanks(fields.term)));
  // A blank alias or term trims to an empty string, which is no spelling to leave out.
  known.erase(std::string());

  const std::vector<std::string> languages = m_deps.languages ? m_deps.languages() : std::vector<std::string>{};
  // Static so that `history` can refer to it; with const lvalues in both branches below, the
  // history is not copied.
  static const std::vector<HistoryEntry> kNoHistory;
  const std::vector<HistoryEntry>& history = m_deps.history ? m_deps.history() : kNoHistory;
  const std::string signature = historySignature(history);
  if (!m_index || m_indexSignature != signature) {
    std::vector<std::string> texts;
    texts.reserve(history.size());
    for (const auto& entry : history) texts.push_back(entry.rawText);
    m_index = text::SpellingCandidates::Index::build(std::move(texts));
    m_indexSignature = signature;
    ++m_indexBuilds;
  }
  m_suggestions =
      text::SpellingCandidates::candidates(target, *m_index, known, kLimit, languages, m_deps.isEverydayWord);
}

void HistorySpellingSuggestions::add(const Candidate& candidate, SpellingEditorFields& fields) {
  // `candidate` may refer into `suggestions()`, whose list the refresh replaces, so its form is
  // copied first and not read afterwards.
  fields.aliases.push_back(candidate.form);
  refresh(fields);
}

ObserverToken HistorySpellingSuggestions::refreshWhenHistoryLoads(NotificationCenter& center,
                                                                  std::function<SpellingEditorFields()> fields) {
  // The observer holds `this`, so it must be gone before this object is.
  const auto token = center.addObserver(HistoryStore::kDidFinishLoading,
                                        [this, fields = std::move(fields)](const Notification&) { refresh(fields()); });
  return ObserverToken(center, token);
}

}  // namespace dorvu
