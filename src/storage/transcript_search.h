#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/transcript.h"

namespace dorvu {

// One transcript's searched parts, copied out of it (the words' times left behind), and their
// case- and diacritic-folded text, made once by the first search that reads it, on whichever
// thread that search runs: a search off the interface thread reads these while the list they
// came from changes. Never changed once made.
class TranscriptSearchText {
 public:
  explicit TranscriptSearchText(const Transcript& t);
  TranscriptSearchText(const TranscriptSearchText&) = delete;
  TranscriptSearchText& operator=(const TranscriptSearchText&) = delete;

  // The parts a search reads; the rest of the record is left as a new one has it.
  const Transcript& parts() const { return m_parts; }
  struct Folded {
    std::string text;                                       // every searched part, joined by line feeds
    std::vector<std::pair<uint32_t, uint32_t>> paragraphs;  // each paragraph's span in `text`
  };
  // Any thread; the first call folds.
  const Folded& folded() const;

 private:
  Transcript m_parts;
  mutable std::once_flag m_once;
  mutable Folded m_folded;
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
  // The same results over prepared texts, which are folded where a search meets them first. Any
  // thread: it reads nothing but the library.
  static std::vector<Result> search(const TranscriptSearchLibrary& library, std::string_view query,
                                    const std::function<bool()>& isCancelled = {});
  // Which transcripts a library holds.
  using Include = std::function<bool(const Transcript&)>;
  static Snippet makeSnippet(std::string_view text, const std::vector<std::string>& terms, Place place, std::string id,
                             std::optional<double> time, std::optional<TranscriptSpeaker> speaker);
};

}  // namespace dorvu
