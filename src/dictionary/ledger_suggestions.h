/*
 * Adapts VocabularyCandidates to the SuggestionLedger interface, so code written against that
 * interface can work on the ledger without knowing its type.
 */
#pragma once

#include "dictionary/dictionary_suggestions.h"
#include "dictionary/vocabulary_ledger.h"

namespace dorvu {

// The dictionary page's window on the application's vocabulary ledger.
class LedgerSuggestions final : public SuggestionLedger {
 public:
  explicit LedgerSuggestions(VocabularyCandidates& ledger) : m_ledger(ledger) {}

  std::vector<SuggestedWord> candidates(int64_t minimumCount) const override;
  bool askedThisLaunch(const std::string& key) const override;
  void addAskedThisLaunch(const std::string& key) override;
  void setUnknownWord(bool unknown, const std::string& word) override;
  void markRejected(const std::string& word) override;

 private:
  // Not owned: the ledger has to outlive this object.
  VocabularyCandidates& m_ledger;
};

}  // namespace dorvu
