#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "engines/frozen_words.h"
#include "storage/timed_word.h"

namespace dorvu::platform {
class SpellChecker;
}

namespace dorvu::engines {

// The dictionary's spellings over timed words, their times kept: the enabled entries that correct
// spelling in `language` run through the replacement engine's passes (its corrections of aliases
// and misspellings, then its replacements) over the joined words, and the words are realigned to
// the result. The words come back untouched when nothing changed. A word that `spelling` (the
// system's checker) knows is spelled right is left as it stands; without a checker, or in a
// language it does not offer, every word may be a misspelling of an entry.
std::vector<TimedWord> applyingReplacements(const std::vector<TimedWord>& words,
                                            const std::vector<DictionaryEntry>& entries, const std::string& language,
                                            platform::SpellChecker* spelling);

// Shows the dictionary's spellings in the live words. Corrected words settle in groups at least
// two frozen words behind the moving edge, and a settled word never changes again, so the notch
// never rewrites what the user has already read. One per dictation, on the interface thread.
class LiveDictionaryText {
 public:
  using Lexicon = std::function<std::optional<bool>(const std::string& word, const std::string& language)>;
  // Applies the dictionary to words whose start and end are positions in the list; a corrected
  // word spans the positions it stems from.
  using Correct = std::function<std::vector<TimedWord>(const std::vector<TimedWord>& words,
                                                       const std::vector<DictionaryEntry>& entries,
                                                       const std::string& language, const Lexicon& lexicon)>;

  static constexpr int kContextWords = 4;
  static constexpr int kOpenAtEdge = 2;
  static constexpr int kSettleFrom = 3;
  static constexpr std::size_t kKeptSettled = 32;
  static constexpr int kRawBehind = 32;

  // Keeps the entries that correct spelling in this language. Without `correct` the dictionary's
  // replacement passes run over the joined words, realigned by common words.
  LiveDictionaryText(const std::vector<DictionaryEntry>& entries, std::string language, Lexicon lexicon,
                     Correct correct = {});

  LiveText apply(const LiveText& text);
  LiveText text(const std::vector<std::string>& tentative) const;

  static bool applies(const DictionaryEntry& entry, const std::string& language);
  static std::vector<TimedWord> applyDictionary(const std::vector<TimedWord>& words,
                                                const std::vector<DictionaryEntry>& entries,
                                                const std::string& language, const Lexicon& lexicon);

  const std::vector<DictionaryEntry>& entries() const { return m_entries; }
  int rawCount() const { return m_rawCount; }
  int committedRaw() const { return m_committedRaw; }
  const std::vector<std::string>& committed() const { return m_committed; }
  int dropped() const { return m_dropped; }

 private:
  std::vector<DictionaryEntry> m_entries;
  std::string m_language;
  Lexicon m_lexicon;
  Correct m_correct;
  std::map<int, std::string> m_raw;
  int m_rawCount = 0;
  int m_committedRaw = 0;
  std::vector<std::string> m_committed;
  int m_dropped = 0;
};

}  // namespace dorvu::engines
