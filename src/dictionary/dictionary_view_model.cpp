/*
 * Backs the dictionary page: it maps tabs to entry purposes, holds the latest suggestion result
 * and turns an accepted suggestion into a stored entry. Refreshing replaces the whole result,
 * forms and counts together; accepting one changes the store and the ledger but not the result
 * held here, so the word stays on show until the next refresh.
 */
#include "dictionary/dictionary_view_model.h"

#include "dictionary/dictionary_store.h"
#include "platform/interface_text.h"

namespace dorvu {

std::string DictionaryViewModel::tabTitle(Tab tab) {
  return tab == Tab::Spelling ? i18nc("Dictionary: tab", "Spelling") : i18nc("Dictionary: tab", "Shortcuts");
}

DictionaryEntry::Purpose DictionaryViewModel::purpose(Tab tab) {
  return tab == Tab::Spelling ? DictionaryEntry::Purpose::Spelling : DictionaryEntry::Purpose::Shortcut;
}

DictionaryViewModel::DictionaryViewModel(Clock clock) : m_clock(std::move(clock)) {
  // Tests the member because the parameter has been moved from; calling an empty std::function
  // would throw.
  if (!m_clock) m_clock = [] { return std::chrono::system_clock::now(); };
}

int64_t DictionaryViewModel::suggestionCount(const std::string& form) const {
  const auto it = m_suggestions.counts.find(form);
  return it == m_suggestions.counts.end() ? 0 : it->second;
}

void DictionaryViewModel::refreshSuggestions(SuggestionLedger& ledger, const SuggestionContext& context,
                                             platform::SpellChecker& checker) {
  m_suggestions = findDictionarySuggestions(ledger, context, checker);
}

void DictionaryViewModel::addSuggestion(const std::string& form, DictionaryStore& store, SuggestionLedger& ledger) {
  DictionaryEntry entry;
  entry.id = Uuid::random();
  entry.term = form;
  entry.createdAt = m_clock();
  entry.purpose = DictionaryEntry::Purpose::Spelling;
  // The entry is added and saved before the ledger rejects the word, so the word is in the
  // dictionary by the time it stops being offered.
  store.add(std::move(entry));
  ledger.markRejected(form);
}

std::optional<double> DictionaryViewModel::toggleSuggestions(bool reducedMotion) {
  // The rows flip in either case; reduced motion only drops the animation length.
  m_showSuggestions = !m_showSuggestions;
  if (reducedMotion) return std::nullopt;
  return kSuggestionToggleSeconds;
}

std::optional<std::string> DictionaryHearingNote::textFor(std::optional<ModelFamily> model,
                                                          DictionaryViewModel::Tab tab) {
  if (tab != DictionaryViewModel::Tab::Spelling || !model) return std::nullopt;
  switch (*model) {
    case ModelFamily::Kb:
    case ModelFamily::Nb:
      return i18nc("Dictionary: what the speech model does with the words",
                   "Dorvu listens for the words you teach it while you speak. Words where you fill in "
                   "\u201CShould be\u201D are fixed afterwards.");
    // These families leave the switch for the shared text below, which makes no mention of the
    // replacement field.
    case ModelFamily::Revovuvavo:
    case ModelFamily::Ultra: break;
  }
  return i18nc("Dictionary: what the speech model does with the words",
               "Dorvu listens for these words while you speak. Anything it still mishears is fixed afterwards.");
}

}  // namespace dorvu
