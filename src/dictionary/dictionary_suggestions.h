#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace dorvu {

namespace platform {
class SpellChecker;
}

// One record of the vocabulary ledger as the dictionary page reads it.
struct SuggestedWord {
  std::string key;                       // the lower-cased word
  std::map<std::string, int64_t> forms;  // each written form and how often it was dictated
  std::optional<bool> unknownWord;       // the stored spell-check verdict; true = not recognised

  int64_t totalCount() const;
  bool operator==(const SuggestedWord&) const = default;
};

// What the dictionary page needs of the vocabulary ledger. The ledger owns the records and their
// persistence; this is the page's window on it.
class SuggestionLedger {
 public:
  virtual ~SuggestionLedger() = default;
  // Records not rejected with a total count of at least `minimumCount`, by total count
  // (highest first), then by key.
  virtual std::vector<SuggestedWord> candidates(int64_t minimumCount) const = 0;
  // The keys whose verdict was confirmed in this run of the application.
  virtual bool askedThisLaunch(const std::string& key) const = 0;
  virtual void addAskedThisLaunch(const std::string& key) = 0;
  // Stores and saves the verdict of the word's record; nothing when there is no record.
  virtual void setUnknownWord(bool unknown, const std::string& word) = 0;
  // The word is never offered again; creates its record when there is none.
  virtual void markRejected(const std::string& word) = 0;
};

// What the page hands the walk besides the ledger.
struct SuggestionContext {
  // The dictionary's known terms for the dictation language, lower-cased, built-in terms included.
  std::unordered_set<std::string> knownTerms;
  // The spell-check languages for the dictation language, in order.
  std::vector<std::string> languages;
  // A common word per two-letter language prefix, to test that the checker has the language.
  std::map<std::string, std::string> probeWords;
};

struct DictionarySuggestionList {
  std::vector<std::string> forms;         // in display order, at most kMaxSuggestions
  std::map<std::string, int64_t> counts;  // each form's record total
  bool operator==(const DictionarySuggestionList&) const = default;
};

inline constexpr int64_t kSuggestionMinimumCount = 5;
inline constexpr size_t kMaxSuggestions = 8;

// The form a record is shown as: the most dictated; on a tie one starting with a capital letter;
// then the first in code-point order.
std::string preferredForm(const std::map<std::string, int64_t>& forms);

// Walks the ledger's frequent records and keeps those the dictionary does not know and the
// spelling checker does not recognise, spell-checking a record only when it has no verdict yet or
// is marked unrecognised and was not confirmed in this run. Fresh verdicts are stored in the
// ledger. When the checker lacks one of the languages (its probe word is reported misspelled), a
// record that needs a fresh check is passed over and nothing is stored for it.
DictionarySuggestionList findDictionarySuggestions(SuggestionLedger& ledger, const SuggestionContext& context,
                                                   platform::SpellChecker& checker);

}  // namespace dorvu
