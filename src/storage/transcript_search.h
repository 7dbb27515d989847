#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/transcript.h"

namespace dorvu {

// One transcript's searched text, folded for case and diacritics, with where each place a
// snippet can come from lies in it: what a search off the interface thread reads while the list
// it came from changes. The transcript itself is not kept. Never changed once made.
class TranscriptSearchText {
 public:
  explicit TranscriptSearchText(const Transcript& t);

  struct Span {
    uint32_t from = 0, to = 0;
  };
  const Uuid& id() const { return m_id; }
  // Every searched part, joined by line feeds.
  const std::string& text() const { return m_text; }
  Span title() const { return m_title; }
  const std::vector<Span>& notes() const { return m_notes; }
  // The lines of the latest meeting notes that give snippets (no headings), cleaned as a snippet
  // shows them, each with its number among all the notes' lines; spans in `linesText`.
  const std::vector<std::pair<uint32_t, Span>>& notesLines() const { return m_lines; }
  const std::string& linesText() const { return m_linesText; }
  // The short summary's headline, then its points.
  const std::vector<Span>& summary() const { return m_summary; }
  const std::vector<Span>& paragraphs() const { return m_paragraphs; }

 private:
  Uuid m_id;
  std::string m_text;
  Span m_title;
  std::vector<Span> m_notes;
  std::vector<std::pair<uint32_t, Span>> m_lines;
  std::string m_linesText;
  std::vector<Span> m_summary;
  std::vector<Span> m_paragraphs;
};

// Prepared transcripts, in the order results are wanted.
using TranscriptSearchLibrary = std::vector<std::shared_ptr<const TranscriptSearchText>>;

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
  // A place of a transcript by its position: the note, the line among the meeting notes' lines,
  // the summary's item (0 the headline) or the paragraph; 0 for the title.
  struct PlaceRef {
    Place::Kind kind = Place::Kind::Title;
    uint32_t index = 0;
    bool operator==(const PlaceRef&) const = default;
  };
  // A transcript that holds every term: where its best snippets lie, best first, and how many
  // more there are.
  struct Found {
    Uuid transcriptID;
    std::vector<PlaceRef> shown;  // at most three
    int64_t more = 0;
    bool operator==(const Found&) const = default;
  };
  // What the search finds in prepared texts, in their order, at most 100: any thread, reading
  // nothing but the library. `isCancelled` is asked before each transcript.
  static std::vector<Found> locate(const TranscriptSearchLibrary& library, std::string_view query,
                                   const std::function<bool()>& isCancelled = {});
  // The results of what was found, their snippets cut from `transcripts` (the list the library
  // was made from, as it stands); a transcript no longer in it is left out.
  static std::vector<Result> results(const std::vector<Found>& found, std::string_view query,
                                     const std::vector<Transcript>& transcripts);
  // Which transcripts a library holds.
  using Include = std::function<bool(const Transcript&)>;
  static Snippet makeSnippet(std::string_view text, const std::vector<std::string>& terms, Place place, std::string id,
                             std::optional<double> time, std::optional<TranscriptSpeaker> speaker);
};

}  // namespace dorvu
