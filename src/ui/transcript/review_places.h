#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "storage/transcript.h"
#include "ui/transcript/transcript_document.h"

// Where recognition was unsure, as the transcript text marks it and the transcript pane steps
// through it: runs of unsure words and uncertain passages (phrase runs whose mean confidence is
// low), with the small edits that settle them. Pure functions on values.
namespace dorvu::ui {

// A half-open range of word positions in a paragraph's word list.
struct WordSpan {
  size_t lower = 0;
  size_t upper = 0;
  bool contains(size_t i) const { return i >= lower && i < upper; }
  bool operator==(const WordSpan&) const = default;
};

struct ReviewPlace {
  enum class Kind { Words, Passage };
  double time = 0;
  Kind kind = Kind::Words;
  Uuid paragraph;
  WordSpan range;  // with Words
  bool operator==(const ReviewPlace&) const = default;

  // Passages of undecided paragraphs and runs of unsure words, by time (stable).
  static std::vector<ReviewPlace> places(const Transcript& t);
  // "1 place to review", "<n> places to review"; nothing for 0.
  static std::optional<std::string> countText(size_t count);
  static std::string label(const ReviewPlace& place, const Transcript& t);
  // The next index to show: the first (forward) or last (backward) without a valid current
  // one, else one on, wrapping at both ends; nothing without places.
  static std::optional<size_t> step(size_t count, std::optional<size_t> current, bool forward);

  // A run of words is uncertain when every word has a confidence and their mean is below 0.67.
  static bool isUncertainRun(const std::vector<TimedWord>& words);
  // Exact timing only: some phrase run of the paragraph's words is uncertain.
  static bool hasUncertainPassage(const Transcript::Paragraph& p, TimingQuality timing);
  // Positions of words that spell a vocabulary phrase (letters and digits, any case).
  static std::set<size_t> vocabularyMatches(const std::vector<TimedWord>& words,
                                            const std::vector<std::string>& vocabulary);
  // Runs of unsure words: confidence below 0.75 (exact) or 0.55 (approximate), outside uncertain
  // passages and vocabulary phrases; consecutive ones merged.
  static std::vector<WordSpan> uncertainRanges(const Transcript::Paragraph& p, TimingQuality timing,
                                               const std::vector<std::string>& vocabulary);
};

// The phrase runs of a paragraph's words, as subtitles cut them: a pause of 0.6 s starts a new
// run; runs are kept to 7 s and two lines of 42 characters, and closed after a sentence once 28
// characters long.
std::vector<std::vector<TimedWord>> phraseRuns(const std::vector<TimedWord>& words);

// The ranges (UTF-16) of the runs of characters other than tab, line feed, space, no-break space
// and line separator.
std::vector<TextRange> wordRanges(std::u16string_view text);

// Edits of the review, on a transcript value the caller stores.
// The paragraph's subtitle choice; nothing without the paragraph.
void setSubtitleChoice(Transcript& t, const Uuid& paragraph, std::optional<SubtitleChoice> choice);
// The words of the range lose their confidence: they are right as written.
void markWordsRight(Transcript& t, const Uuid& paragraph, WordSpan range);
// The range's words become the words of `text` (times spread by length over the old stretch);
// an empty text removes them. A paragraph left without words is not changed.
void replaceWords(Transcript& t, const Uuid& paragraph, WordSpan range, const std::string& text);

}  // namespace dorvu::ui
