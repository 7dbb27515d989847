#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/transcript.h"

namespace dorvu {

// The case- and diacritic-folded text of a list of transcripts, made once so that each query of
// a search page scans prepared text instead of folding every transcript again. Build it from
// the list the search is given and again when that list changes (the store's revision); an
// entry that no longer fits its transcript is ignored and the transcript is folded afresh.
class TranscriptSearchIndex {
 public:
  TranscriptSearchIndex() = default;
  explicit TranscriptSearchIndex(const std::vector<Transcript>& transcripts);

  struct Entry {
    std::string folded;                                     // every searched part, joined by line feeds
    std::vector<std::pair<uint32_t, uint32_t>> paragraphs;  // each paragraph's span in `folded`
    uint64_t fingerprint = 0;
  };
  // Nothing when the transcript is unknown or changed since the index was made.
  const Entry* find(const Transcript& t) const;
  static Entry makeEntry(const Transcript& t);
  // Prepares the entry of one transcript again, or forgets it.
  void update(const Transcript& t) { m_entries[t.id] = makeEntry(t); }
  void erase(const Uuid& id) { m_entries.erase(id); }
  size_t size() const { return m_entries.size(); }

 private:
  std::unordered_map<Uuid, Entry> m_entries;
};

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
  // The same results, reading the folded text from `index` where it fits. Only the transcripts
  // `include` accepts (all without it) are looked at; the others take no place among the 100.
  using Include = std::function<bool(const Transcript&)>;
  static std::vector<Result> search(const std::vector<Transcript>& transcripts, std::string_view query,
                                    const TranscriptSearchIndex& index, const std::function<bool()>& isCancelled = {},
                                    const Include& include = {});
  static Snippet makeSnippet(std::string_view text, const std::vector<std::string>& terms, Place place, std::string id,
                             std::optional<double> time, std::optional<TranscriptSpeaker> speaker);
};

}  // namespace dorvu
