#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "storage/transcript.h"
#include "subtitles/subtitle_builder.h"

// The places of a film that deserve a second look before its subtitles go out, and the rules
// that find them. Pure functions of their arguments; nothing is stored.
namespace dorvu::subtitles {

struct ReviewPlace;

struct SubtitleReadability {
  enum class Issue { Fast, LongLine };

  static constexpr double kReadingLimit = 17.01;  // characters per second, fast when above
  static constexpr size_t kLineLimit = 42;
  static constexpr double kLengthenSpeed = 17.0;
  static constexpr double kShortestDisplay = 1.2;
  static constexpr double kGap = 0.08;
  static constexpr double kWorthwhileGain = 0.1;

  // Characters of the whole subtitle (lines joined by a space, line feeds as spaces, markup
  // removed) and of one line (markup removed).
  static size_t subtitleCharacters(const SubtitleBuilder::Cue& cue);
  static size_t lineCharacters(std::string_view line);
  // The text without its markup: tags in angle brackets and blocks in curly braces.
  static std::string withoutMarkup(std::string_view text);

  // A later end for a cue that reads too fast, or nothing when it would gain too little.
  static std::optional<double> lengthenedEnd(const std::vector<SubtitleBuilder::Cue>& cues, size_t index,
                                             std::optional<double> filmEnd);
  // The readability places of one language's cues, in cue order: at most one per cue, fast
  // before long line; accepted and flagged lines get none.
  static std::vector<ReviewPlace> places(const std::vector<SubtitleBuilder::Cue>& cues, const std::string& language,
                                         const std::set<size_t>& accepted, const std::set<size_t>& flagged);
};

struct ReviewPlace {
  struct Words {
    Uuid paragraph;
    WordRange range;
    bool operator==(const Words&) const = default;
  };
  struct Passage {
    Uuid paragraph;
    bool operator==(const Passage&) const = default;
  };
  struct Translation {
    std::string language;
    size_t line = 0;
    bool operator==(const Translation&) const = default;
  };
  struct Readability {
    std::string language;
    size_t line = 0;
    SubtitleReadability::Issue issue = SubtitleReadability::Issue::Fast;
    bool operator==(const Readability&) const = default;
  };
  using Kind = std::variant<Words, Passage, Translation, Readability>;

  double time = 0;  // where the place begins, seconds from the start of the recording
  Kind kind;

  bool operator==(const ReviewPlace& other) const { return time == other.time && kind == other.kind; }

  static constexpr float kUncertainMean = 0.67f;
  static constexpr float kUnsureExact = 0.75f;
  static constexpr float kUnsureApproximate = 0.55f;

  // Every word carries a confidence and their mean is below 0.67; an empty run is not uncertain.
  static bool isUncertainRun(const std::vector<TimedWord>& words);
  // The cue builder's test: never for a kept paragraph or spread word times.
  static bool isUncertain(const Transcript::Paragraph& paragraph, const std::vector<TimedWord>& words,
                          const Transcript& transcript);
  static bool hasUncertainPassage(const Transcript::Paragraph& paragraph, TimingQuality timing);
  // Positions of the words that a vocabulary phrase covers, case and punctuation aside.
  static std::set<size_t> vocabularyMatches(const std::vector<TimedWord>& words,
                                            const std::vector<std::string>& vocabulary);
  static std::vector<WordRange> unsureRanges(const Transcript::Paragraph& paragraph, TimingQuality timing,
                                             const std::vector<std::string>& vocabulary);

  // The transcript's word and passage places, the flagged translation lines (of `cues`, or of
  // the transcript's own cues when none are given) and the extra places, sorted by time (stable).
  static std::vector<ReviewPlace> places(const Transcript& transcript,
                                         const std::map<std::string, std::vector<size_t>>& flagged,
                                         const std::optional<std::vector<SubtitleBuilder::Cue>>& cues,
                                         const std::vector<ReviewPlace>& extra);

  static std::string label(const ReviewPlace& place, const Transcript& transcript);
  static std::optional<std::string> countText(size_t count);
  static std::optional<size_t> nextIndex(std::optional<size_t> current, size_t count, bool forward);
  static size_t leftOutPassageCount(const Transcript& transcript);
  struct Banner {
    std::string title;
    std::string explanation;
  };
  static std::optional<Banner> leftOutBanner(size_t count);
  // (location, length) in UTF-16 code units of the runs of non-blank characters.
  static std::vector<std::pair<size_t, size_t>> textWordRanges(std::u16string_view text);
};

}  // namespace dorvu::subtitles
