/*
 * Passes each call on to the vocabulary ledger and keeps nothing itself; only candidates reshapes
 * what it gets, turning ledger records into SuggestedWord values.
 */
#include "dictionary/ledger_suggestions.h"

namespace dorvu {

std::vector<SuggestedWord> LedgerSuggestions::candidates(int64_t minimumCount) const {
  std::vector<SuggestedWord> out;
  // The ledger applies minimumCount; nothing is filtered or reordered here.
  for (auto& [key, record] : m_ledger.suggestions(minimumCount)) {
    out.push_back(SuggestedWord{key, record.forms, record.unknownWord});
  }
  return out;
}

bool LedgerSuggestions::askedThisLaunch(const std::string& key) const {
  return m_ledger.askedThisLaunch().count(key) > 0;
}

void LedgerSuggestions::addAskedThisLaunch(const std::string& key) { m_ledger.askedThisLaunch().insert(key); }

void LedgerSuggestions::setUnknownWord(bool unknown, const std::string& word) {
  m_ledger.setUnknownWord(unknown, word);
}

void LedgerSuggestions::markRejected(const std::string& word) { m_ledger.reject(word); }

}  // namespace dorvu
