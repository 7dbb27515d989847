#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "subtitles/subtitle_builder.h"
#include "subtitles/subtitle_translation.h"

// The stateless text rules of a subtitle translation: sentence ends, the cutting of a film's
// cues into parts, the names that travel with the requests, the text around a part, and the two
// checks of a translated line (names that went missing, words left in the film's language).
namespace dorvu::subtitles {

struct SubtitleTextRules {
  // A half-open range of cue positions.
  using Part = std::pair<size_t, size_t>;
  // A word in a language: true known, false unknown, nothing when the language is not offered.
  using Lexicon = std::function<std::optional<bool>(const std::string& word, const std::string& language)>;

  static constexpr size_t kPartCues = 60;
  static constexpr size_t kMaxNames = 30;
  static constexpr size_t kMaxNameLength = 80;
  static constexpr size_t kSurroundings = 1500;

  // A cue's display lines joined with single spaces, line breaks as spaces.
  static std::string cueText(const SubtitleBuilder::Cue& cue);
  // Ends with ".", "!", "?" or "…" once blanks and closing quotes and brackets are trimmed.
  static bool endsSentence(std::string_view text);
  // Parts of at most 60 cues, each ending after the last cue of its window that ends a sentence.
  static std::vector<Part> parts(const std::vector<SubtitleBuilder::Cue>& cues);
  // The vocabulary first, then capitalised word runs inside sentences (none for "de" and "lb").
  static std::vector<std::string> names(const std::vector<std::string>& vocabulary,
                                        const std::vector<std::string>& texts, const std::string& language);
  // Appended unless the list is full, the name too long or already held (in any case) by an entry.
  static void addName(const std::string& name, std::vector<std::string>& names);
  static std::vector<std::string> partNames(const std::vector<std::string>& texts,
                                            const std::vector<std::string>& names);
  // The text before the part (its last 1500 characters) and after it (its first 1500).
  static std::pair<std::string, std::string> surroundings(const Part& part,
                                                          const std::vector<SubtitleBuilder::Cue>& cues);
  // The names the source line holds that its translation lost; a vocabulary name must come back
  // exactly, a name found by its capitals may come back slightly changed.
  static std::vector<std::string> missingNames(const std::string& source, const std::string& translation,
                                               const std::vector<std::string>& names,
                                               const std::set<std::string>& vocabulary);
  static bool nearMatch(const std::string& nameWord, const std::string& translatedWord);
  // Words of the translation that stayed in the film's language.
  static std::vector<std::string> untranslatedWords(const std::string& source, const std::string& translation,
                                                    const std::vector<std::string>& names,
                                                    const SubtitleTranslation::Direction& direction,
                                                    const Lexicon& lexicon);

  // Each string trimmed, empty ones and repeats dropped, in order.
  static std::vector<std::string> trimmedUniqueStrings(const std::vector<std::string>& strings);
  // The pieces of a text between white space and line breaks.
  static std::vector<std::string> words(std::string_view text);
  // A word trimmed of punctuation at both ends.
  static std::string bare(std::string_view word);
};

}  // namespace dorvu::subtitles
