#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/transcript.h"

// Subtitle cues from the timed words of a transcript: runs of speech of at most two lines of 42
// characters, shown long enough to be read at 17 characters per second, never overlapping.
// Pure functions over values; they may run on any thread.
namespace dorvu::subtitles {

struct SubtitleBuilder {
  // One subtitle. Times are seconds from the start of the film.
  struct Cue {
    double start = 0;
    double end = 0;
    std::vector<std::string> lines;            // as shown
    std::optional<TranscriptSpeaker> speaker;  // the track the words came from
    std::optional<std::string> who;            // the caller's label for the speaker
    bool operator==(const Cue&) const = default;
  };

  // Where a word of a cue lies: the paragraph's position in the list given to the builder, and
  // the word's position in that paragraph's timed words (or in the words spread over its text).
  struct WordRef {
    size_t paragraph = 0;
    size_t word = 0;
    bool operator==(const WordRef&) const = default;
  };

  // The words of one cue before timing; `refs` has one entry per word.
  struct Group {
    std::vector<TimedWord> words;
    std::vector<WordRef> refs;
    std::optional<TranscriptSpeaker> speaker;
    std::optional<std::string> who;
  };

  struct CueWords {
    Cue cue;
    std::vector<WordRef> words;
  };

  // The caller's test on a paragraph and one phrase run of its words: true leaves the run out.
  using LeaveOut = std::function<bool(const Transcript::Paragraph&, const std::vector<TimedWord>&)>;
  // A label for the speaker of a paragraph; nothing for none.
  using Names = std::function<std::optional<std::string>(const Transcript::Paragraph&)>;

  static constexpr size_t kLineLength = 42;
  static constexpr double kPause = 0.6;
  static constexpr double kLongestRun = 7;
  static constexpr size_t kSentenceRun = 28;
  static constexpr size_t kClauseCut = 20;
  static constexpr double kCutPause = 0.25;
  static constexpr double kReadingSpeed = 17;
  static constexpr double kShortestReading = 1.2;
  static constexpr double kLeadIn = 0.08;
  static constexpr double kBoundary = 0.16;
  static constexpr double kLinger = 0.4;
  static constexpr double kOverrun = 0.5;
  static constexpr double kShortestCue = 0.2;
  static constexpr double kAbsoluteShortest = 0.04;

  // The cue list of a transcript in time order: its uncertain runs left out (unless kept).
  static std::vector<Cue> cues(const Transcript& transcript, const Names& names = {});
  static std::vector<CueWords> groups(const std::vector<Transcript::Paragraph>& paragraphs, const LeaveOut& leaveOut,
                                      const Names& names = {});
  // One or two display lines for a text.
  static std::vector<std::string> lines(std::string_view text);
  // The phrase runs of one paragraph's words, in order, never empty, every word once.
  static std::vector<std::vector<TimedWord>> phrases(const std::vector<TimedWord>& words);
  static bool fitsTwoLines(const std::vector<std::string>& texts);

  // Inner steps, public for their tests.
  static size_t splitPoint(const std::vector<TimedWord>& run, const TimedWord& next);
  static bool canJoin(const std::vector<TimedWord>& first, const std::vector<TimedWord>& second);
  static std::vector<Group> mergeShort(std::vector<Group> groups);
  static double firstWordStart(const std::vector<TimedWord>& words, std::optional<double> previousEnd);
  static size_t joinedLength(const std::vector<std::string>& texts);
  static std::vector<Cue> timed(const std::vector<Group>& groups);

  // The word tests the runs and the line breaker use.
  static bool endsSentence(std::string_view word);
  static bool isWeakWord(std::string_view word);
  static bool isConjunction(std::string_view word);
};

// A half-open range of word positions in a paragraph.
struct WordRange {
  size_t lower = 0;
  size_t upper = 0;
  bool empty() const { return upper <= lower; }
  size_t size() const { return empty() ? 0 : upper - lower; }
  bool operator==(const WordRange&) const = default;
};

// Edits of a transcript value in place, each finding the paragraph by its id; the caller
// stores the changed transcript. None reports a failure: what cannot be done changes nothing.
struct TranscriptEdits {
  // New words for the range, timed over its span without confidence; an empty text removes the
  // range unless that would empty the paragraph. Sets `edited` when something changed.
  static void replaceWords(Transcript& t, const Uuid& paragraph, WordRange range, std::string_view text);
  // The words of the range lose their confidence, so they count as checked.
  static void acceptWords(Transcript& t, const Uuid& paragraph, WordRange range);
  static void setSubtitleChoice(Transcript& t, std::optional<SubtitleChoice> choice, const Uuid& paragraph);
};

}  // namespace dorvu::subtitles
