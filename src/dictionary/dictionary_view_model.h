#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "dictionary/dictionary_suggestions.h"

namespace dorvu {

class DictionaryStore;

// The state of the dictionary page that the interface binds to: which tab is shown, whether the
// entry editor is open and on what, and the block of words the user says often. Main thread.
class DictionaryViewModel {
 public:
  using Clock = std::function<DictionaryEntry::Time()>;

  // Each tab stands for one purpose of an entry.
  enum class Tab { Spelling, Shortcuts };

  // The editor is open for a new entry.
  struct Adding {
    std::string initialTerm;
    DictionaryEntry::Purpose purpose = DictionaryEntry::Purpose::Spelling;
    bool operator==(const Adding&) const = default;
  };
  // The editor is open on a stored entry.
  struct Editing {
    DictionaryEntry entry;
    bool operator==(const Editing&) const = default;
  };
  struct Closed {
    bool operator==(const Closed&) const = default;
  };
  // Equal when the case and its payload are equal.
  using EditingState = std::variant<Closed, Adding, Editing>;

  static constexpr std::array<Tab, 2> kAllTabs = {Tab::Spelling, Tab::Shortcuts};
  static std::string tabTitle(Tab tab);
  static DictionaryEntry::Purpose purpose(Tab tab);

  // The animation of showing or hiding the suggestion rows.
  static constexpr double kSuggestionToggleSeconds = 0.18;

  explicit DictionaryViewModel(Clock clock = {});

  Tab tab = Tab::Spelling;
  EditingState editingState = Closed{};

  const std::vector<std::string>& suggestions() const { return m_suggestions.forms; }
  // The record total of a suggested form; 0 for a form not on show.
  int64_t suggestionCount(const std::string& form) const;
  const std::map<std::string, int64_t>& suggestionCounts() const { return m_suggestions.counts; }
  bool showSuggestions() const { return m_showSuggestions; }
  // The block is shown on the spelling tab while there is something to suggest.
  bool showsSuggestionsBlock() const { return tab == Tab::Spelling && !m_suggestions.forms.empty(); }

  // Recomputes the suggested words from the ledger (see findDictionarySuggestions). The page
  // calls it when shown, after every change of the store's entries and when the ledger loaded.
  void refreshSuggestions(SuggestionLedger& ledger, const SuggestionContext& context, platform::SpellChecker& checker);
  // Appends `form` as a new enabled spelling entry, saves the store, and has the ledger reject
  // the word so it is not offered again.
  void addSuggestion(const std::string& form, DictionaryStore& store, SuggestionLedger& ledger);
  // Shows or hides the rows; gives the animation length, none under reduced motion.
  std::optional<double> toggleSuggestions(bool reducedMotion);

 private:
  Clock m_clock;
  DictionarySuggestionList m_suggestions;
  bool m_showSuggestions = true;
};

// The note on the spelling tab that says what the selected speech model does with the words.
struct DictionaryHearingNote {
  // The speech-model families the note tells apart: the whisper models take the dictionary's
  // words as a recognition hint, the on-device models listen for them.
  enum class ModelFamily { Kb, Nb, Revovuvavo, Ultra };

  std::string text;

  // None off the spelling tab and without a model.
  static std::optional<std::string> textFor(std::optional<ModelFamily> model, DictionaryViewModel::Tab tab);
};

}  // namespace dorvu
