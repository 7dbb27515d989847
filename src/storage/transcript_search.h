#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/transcript.h"

namespace dorvu {

// Full-text search across transcripts. A term matches as a substring, ignoring letter case and
// diacritics, with no locale rules; a transcript matches when every term occurs in it.
struct TranscriptSearch {
  struct Range {
    size_t start = 0;  // byte offsets into the snippet text, end exclusive
    size_t end = 0;
    bool operator==(const Range&) const = default;
  };

  struct Place {
    enum class Kind { Paragraph, Note, Notes, Summary, Title };
    Kind kind = Kind::Title;
    std::optional<Uuid> id;  // with Paragraph and Note
    bool operator==(const Place&) const = default;
  };

  struct Snippet {
    std::string id;  // "title", "notes<n>", "summary<n>", or the note's or paragraph's UUID
    Place place;
    std::optional<double> time;
    std::optional<TranscriptSpeaker> speaker;
    std::string text;  // one line, "…" where cut
    std::vector<Range> hits;
    bool operator==(const Snippet&) const = default;
  };

  struct Result {
    Uuid transcriptID;
    std::string title;  // the transcript's short title
    Date date;
    bool isMeeting = false;
    std::vector<Snippet> snippets;  // at most three, best first
    int64_t more = 0;
    bool operator==(const Result&) const = default;
  };

  static constexpr size_t kMaxResults = 100;
  static constexpr size_t kSnippetsPerResult = 3;

  // The query split at white space; order, case, duplicates and punctuation kept.
  static std::vector<std::string> terms(std::string_view query);
  // Results in the order of `transcripts`, at most 100. `isCancelled` is asked before each
  // transcript; when it says yes, what was found so far is returned.
  static std::vector<Result> search(const std::vector<Transcript>& transcripts, std::string_view query,
                                    const std::function<bool()>& isCancelled = {});
  static Snippet makeSnippet(std::string_view text, const std::vector<std::string>& terms, Place place,
                             std::string id, std::optional<double> time,
                             std::optional<TranscriptSpeaker> speaker);
};

}  // namespace dorvu
