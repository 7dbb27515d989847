#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/timed_word.h"

namespace dorvu {

namespace platform {
class SpellChecker;
}

// Pure functions over timed words: timing recognised text, moving and tightening times,
// keeping times through text edits, cutting paragraphs, and cleaning what a recogniser
// invented. Callable from any thread.
struct TranscriptWords {
  struct TimePair {
    double start = 0;
    double end = 0;
  };

  // Maximal runs of non-white-space characters.
  static std::vector<std::string> splitWords(std::string_view text);
  // Shares start…end among the words by length (1 for words of 0 or 1 characters), no gaps.
  static std::vector<TimedWord> spreadByLength(const std::vector<std::string>& words, double start, double end);
  // One engine pair per word; on a count mismatch logs a warning and spreads by length.
  static std::vector<TimedWord> timedWords(std::string_view text, const std::vector<TimePair>& times,
                                           const std::vector<std::optional<float>>& confidences);
  static std::vector<TimedWord> shifted(std::vector<TimedWord> words, double offset);
  // Moves the starts of words after a pause later, never earlier and never past the next start.
  static std::vector<TimedWord> tightenedStarts(std::vector<TimedWord> words, double minGap, double maxShift,
                                                double minLength);
  // Timed words for `text`, keeping the times of words that did not change.
  static std::vector<TimedWord> realigned(const std::vector<TimedWord>& words, std::string_view text);
  // Runs a text rewrite (the dictionary's replacement passes) over the joined words and
  // realigns to its result; the input comes back untouched when nothing changed.
  static std::vector<TimedWord> applyingReplacements(const std::vector<TimedWord>& words,
                                                     const std::function<std::string(const std::string&)>& rewrite);
  // Groups of words, one per paragraph, cut at pauses, sentence ends and clause marks.
  static std::vector<std::vector<TimedWord>> paragraphGroups(const std::vector<TimedWord>& words, double pause,
                                                             double minimum, double maximum);
  static bool endsClause(std::string_view word);

  // Empty, punctuation only, a bracketed sound label, a repetition loop, or an invented
  // sign-off or subtitle credit.
  static bool looksSpurious(std::string_view text, bool keepSignOffs);
  static bool isRepetitive(std::string_view text);
  // Respells runs of words that sound like a vocabulary phrase, keeping times. A null
  // spell checker makes every language unknown to it.
  static std::vector<TimedWord> respelled(std::vector<TimedWord> words, const std::vector<std::string>& vocabulary,
                                          const std::optional<std::string>& language,
                                          platform::SpellChecker* spellChecker);
  static bool differencesAreKnownWords(const std::vector<std::string>& windowWords,
                                       const std::vector<std::string>& phraseWords,
                                       const std::optional<std::string>& language,
                                       platform::SpellChecker* spellChecker);
};

}  // namespace dorvu
