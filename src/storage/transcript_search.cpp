/*
 * Finds the transcripts that hold every query term and cuts short, marked snippets from the places
 * that match best. `search` does it in one pass over the transcripts, folding text as it reads.
 * The other path is split: `locate` scans texts folded beforehand by `TranscriptSearchText` and
 * yields only positions, which `results` later turns into snippets from the transcript list. Both
 * paths rank places with `ranked` and cut them through `makeSnippet`, so part order and line
 * numbering must agree between the prepared text, the two `placesOf` versions and `snippetAt`.
 */
#include "storage/transcript_search.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/unicode_text.h"
#include "storage/regular_expression.h"

namespace dorvu {

namespace {

// Both limits count grapheme clusters, not bytes, and are measured from the edges of the match, so
// the match itself adds to the snippet's length.
constexpr size_t kCharsBefore = 48;
constexpr size_t kCharsAfter = 96;

// memmem over folded text. An empty term never occurs: it would otherwise match every text.
size_t findFolded(std::string_view haystack, std::string_view needle, size_t from = 0) {
  // A `from` equal to the size is allowed and finds nothing, which lets a caller resume right
  // after a match that ended the text.
  if (needle.empty() || from > haystack.size()) return std::string_view::npos;
  const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - haystack.data()) : std::string_view::npos;
}

// The byte just after the source character that produced folded byte `end - 1`.
size_t sourceEnd(const unicode::Folded& f, size_t end) {
  // Keeps `end - 1` below from wrapping round.
  if (end == 0) return f.origin[0];
  // One source character can give several folded bytes that share an origin. If folded bytes 5 and
  // 6 both come from source byte 4 and a match ends at 6, `k` moves on to 7, so the range takes in
  // the whole character. At the end of the text this reads `origin[text.size()]`, so `origin`
  // needs one entry more than the text has bytes.
  size_t k = end;
  while (k < f.text.size() && f.origin[k] == f.origin[end - 1]) ++k;
  return f.origin[k];
}

// Puts text on one line by joining its non-empty lines with single spaces: "a\n\nb" gives "a b".
// Spaces already beside a break are kept.
std::string flattened(std::string_view text) {
  std::string out;
  size_t i = 0, pieceStart = 0;
  auto flush = [&](size_t pieceEnd) {
    if (pieceEnd > pieceStart) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(pieceStart, pieceEnd - pieceStart));
    }
  };
  while (i < text.size()) {
    // `decode` moves `i` past the character, so `at` keeps where the break starts: the piece ends
    // at `at` and the next begins at `i`, whatever the break's length in bytes.
    const size_t at = i;
    if (unicode::isLineBreak(unicode::decode(text, i))) {
      flush(at);
      pieceStart = i;
    }
  }
  flush(text.size());
  return out;
}

struct FoldedTerms {
  std::vector<std::string> folded;
};

// Keeps order and repeats, one entry per query term, since the counts used for ranking include
// repeats.
FoldedTerms foldTerms(const std::vector<std::string>& terms) {
  FoldedTerms t;
  for (const auto& term : terms) t.folded.push_back(unicode::fold(term));
  return t;
}

// Counts terms, not occurrences: a term found five times adds 1, while the query "a a b" scores 2
// on a text that holds only "a".
size_t countIn(std::string_view folded, const FoldedTerms& terms) {
  size_t n = 0;
  for (const auto& t : terms.folded)
    if (findFolded(folded, t) != std::string_view::npos) ++n;
  return n;
}

// Number of terms (repeats counted) that occur in `text`.
size_t termCount(std::string_view text, const FoldedTerms& terms, std::string& buffer) {
  // `foldInto` appends, so the buffer must be emptied first. Sharing one buffer across calls saves
  // an allocation for each text.
  buffer.clear();
  unicode::foldInto(text, buffer);
  return countIn(buffer, terms);
}

// A place that gives a snippet, with the number of the query's terms (repeats counted) in it.
struct Ref {
  size_t count = 0;
  TranscriptSearch::PlaceRef place;
};

// Drops the leading run of dashes, asterisks and spaces, then time marks with the white space
// after them: "- [12:05] Call Bo" becomes "Call Bo". A line of markers alone becomes empty and so
// holds no term.
std::string stripNotesLine(const std::string& line) {
  static const auto timeLink = RegularExpression::compile(R"(\[\d{1,2}:\d{2}(?::\d{2})?\]\s*)");
  const size_t lead = line.find_first_not_of("-* ");
  const std::string rest = lead == std::string::npos ? std::string() : line.substr(lead);
  return timeLink->replacingMatches(rest, "");
}

// Empty lines are skipped and not numbered: in "a\n\nb" the line "b" is number 1. These numbers
// are stored as place indexes, so each user must split the notes here. No returned line is empty,
// which is why callers may read `lines[i][0]` unchecked.
std::vector<std::string> notesLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at) lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// Each part that the search text joins with line feeds, in order. Terms hold no white space,
// so no occurrence can straddle a join, and each part can be folded and scanned on its own.
template <class F>
void forEachPart(const Transcript& t, F&& visit) {
  // The `TranscriptSearchText` constructor tells parts apart by their position in this order, so a
  // change here needs the same change there. Only the last of `summaries` is searched.
  visit(std::string_view(t.title));
  for (const auto& p : t.paragraphs) visit(std::string_view(p.text));
  for (const auto& n : t.notes) visit(std::string_view(n.text));
  if (!t.summaries.empty()) visit(std::string_view(t.summaries.back().text));
  if (t.localSummary) {
    visit(std::string_view(t.localSummary->headline));
    for (const auto& p : t.localSummary->points) visit(std::string_view(p));
  }
  for (const auto& a : t.attendees) visit(std::string_view(a));
}

// Expects the joined text of all parts, so the terms may lie in different ones. No terms at all
// gives true, hence the early return for an empty query in `locate`. A term that folds to nothing
// is never found and makes this false.
bool allTermsIn(std::string_view folded, const FoldedTerms& terms) {
  for (const auto& term : terms.folded)
    if (findFolded(folded, term) == std::string_view::npos) return false;
  return true;
}

// Whether every term occurs somewhere in the transcript's search text; the scan stops once
// every term was seen.
bool qualifies(const Transcript& t, const FoldedTerms& terms, std::string& buffer) {
  // One flag per entry rather than per distinct term, so a repeated term is ticked off twice and
  // `remaining` still reaches 0.
  std::vector<char> seen(terms.folded.size(), 0);
  size_t remaining = terms.folded.size();
  forEachPart(t, [&](std::string_view text) {
    // `forEachPart` cannot be stopped, so once all terms were seen the remaining visits return
    // here before any folding.
    if (remaining == 0 || text.empty()) return;
    buffer.clear();
    unicode::foldInto(text, buffer);
    for (size_t k = 0; k < terms.folded.size(); ++k) {
      if (seen[k] || findFolded(buffer, terms.folded[k]) == std::string_view::npos) continue;
      seen[k] = 1;
      --remaining;
    }
  });
  return remaining == 0;
}

using Kind = TranscriptSearch::Place::Kind;

// The places that hold a term, in the order snippets are collected: the title, the user's notes,
// the meeting notes' lines (no headings), the short summary, the paragraphs. Each place is folded
// as it is read.
std::vector<Ref> placesOf(const Transcript& t, const FoldedTerms& terms, std::string& buffer) {
  std::vector<Ref> out;
  auto consider = [&](std::string_view text, Kind kind, size_t index) {
    // Places without a term are left out here. A transcript can therefore qualify through an
    // attendee or a notes heading alone and end up with no snippets.
    if (const size_t n = termCount(text, terms, buffer)) out.push_back({n, {kind, static_cast<uint32_t>(index)}});
  };
  consider(t.title, Kind::Title, 0);
  for (size_t i = 0; i < t.notes.size(); ++i) consider(t.notes[i].text, Kind::Note, i);
  if (!t.summaries.empty()) {
    const auto lines = notesLines(t.summaries.back().text);
    // `i` counts heading lines too, although they give no place, because `snippetAt` looks the
    // line up in the full list.
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i][0] != '#') consider(stripNotesLine(lines[i]), Kind::Notes, i);
  }
  if (t.localSummary) {
    consider(t.localSummary->headline, Kind::Summary, 0);
    // Index 0 is the headline, so point `i` is stored as `i + 1`.
    for (size_t i = 0; i < t.localSummary->points.size(); ++i)
      consider(t.localSummary->points[i], Kind::Summary, i + 1);
  }
  for (size_t i = 0; i < t.paragraphs.size(); ++i) consider(t.paragraphs[i].text, Kind::Paragraph, i);
  return out;
}

// The same places in prepared text, folded already.
std::vector<Ref> placesOf(const TranscriptSearchText& text, const FoldedTerms& terms) {
  std::vector<Ref> out;
  // Takes the text along with the span, since the notes' lines lie in `linesText` and all other
  // places in `text`. The order of the calls must match the other `placesOf`, as it decides
  // between equal counts.
  auto consider = [&](const std::string& in, TranscriptSearchText::Span span, Kind kind, size_t index) {
    if (const size_t n = countIn(std::string_view(in.data() + span.from, span.to - span.from), terms))
      out.push_back({n, {kind, static_cast<uint32_t>(index)}});
  };
  consider(text.text(), text.title(), Kind::Title, 0);
  for (size_t i = 0; i < text.notes().size(); ++i) consider(text.text(), text.notes()[i], Kind::Note, i);
  for (const auto& [line, span] : text.notesLines()) consider(text.linesText(), span, Kind::Notes, line);
  for (size_t i = 0; i < text.summary().size(); ++i) consider(text.text(), text.summary()[i], Kind::Summary, i);
  for (size_t i = 0; i < text.paragraphs().size(); ++i) consider(text.text(), text.paragraphs()[i], Kind::Paragraph, i);
  return out;
}

// The higher count first; equal counts in the order collected.
TranscriptSearch::Found ranked(const Uuid& id, std::vector<Ref> refs) {
  // The sort has to be stable to keep the collecting order among equals. Counts 1, 2, 1, 2 show
  // the second, fourth and first place, with `more` at 1.
  std::stable_sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) { return a.count > b.count; });
  TranscriptSearch::Found f;
  f.transcriptID = id;
  for (size_t i = 0; i < refs.size() && i < TranscriptSearch::kSnippetsPerResult; ++i) f.shown.push_back(refs[i].place);
  f.more = refs.size() > TranscriptSearch::kSnippetsPerResult
               ? static_cast<int64_t>(refs.size() - TranscriptSearch::kSnippetsPerResult)
               : 0;
  return f;
}

// The snippet of one place of the transcript; nothing for a place it no longer has.
std::optional<TranscriptSearch::Snippet> snippetAt(const Transcript& t, TranscriptSearch::PlaceRef at,
                                                   const std::vector<std::string>& terms) {
  // The transcript may have changed since the place was found, so each index is checked against
  // its present contents.
  const size_t i = at.index;
  switch (at.kind) {
    case Kind::Title:
      return TranscriptSearch::makeSnippet(t.title, terms, {Kind::Title, std::nullopt}, "title", std::nullopt,
                                           std::nullopt);
    case Kind::Note: {
      if (i >= t.notes.size()) return std::nullopt;
      const auto& n = t.notes[i];
      return TranscriptSearch::makeSnippet(n.text, terms, {Kind::Note, n.id}, n.id.str(), n.time, std::nullopt);
    }
    case Kind::Notes: {
      if (t.summaries.empty()) return std::nullopt;
      const auto lines = notesLines(t.summaries.back().text);
      if (i >= lines.size()) return std::nullopt;
      return TranscriptSearch::makeSnippet(stripNotesLine(lines[i]), terms, {Kind::Notes, std::nullopt},
                                           "notes" + std::to_string(i), std::nullopt, std::nullopt);
    }
    case Kind::Summary: {
      // With two points the valid indexes are 0 to 2, so an index equal to `points.size()` is
      // still the last point.
      if (!t.localSummary || i > t.localSummary->points.size()) return std::nullopt;
      const std::string& text = i == 0 ? t.localSummary->headline : t.localSummary->points[i - 1];
      return TranscriptSearch::makeSnippet(text, terms, {Kind::Summary, std::nullopt}, "summary" + std::to_string(i),
                                           std::nullopt, std::nullopt);
    }
    case Kind::Paragraph: {
      if (i >= t.paragraphs.size()) return std::nullopt;
      const auto& p = t.paragraphs[i];
      return TranscriptSearch::makeSnippet(p.text, terms, {Kind::Paragraph, p.id}, p.id.str(), p.start, p.speaker);
    }
  }
  return std::nullopt;
}

TranscriptSearch::Result resultOf(const Transcript& t, const TranscriptSearch::Found& f,
                                  const std::vector<std::string>& terms) {
  TranscriptSearch::Result r;
  r.transcriptID = t.id;
  r.title = t.shortTitle();
  r.date = t.createdAt;
  r.isMeeting = t.source.isMeeting();
  // Snippets are cut only for the three shown.
  for (const auto& at : f.shown)
    if (auto snippet = snippetAt(t, at, terms)) r.snippets.push_back(std::move(*snippet));
  // Taken over as counted when the places were found; a shown place that has since vanished does
  // not change it.
  r.more = f.more;
  return r;
}

}  // namespace

std::vector<std::string> TranscriptSearch::terms(std::string_view query) { return unicode::splitWhitespace(query); }

TranscriptSearchText::TranscriptSearchText(const Transcript& t) : m_id(t.id) {
  size_t part = 0;
  const size_t paragraphs = t.paragraphs.size(), notes = t.notes.size();
  // Number of the headline's part. With two paragraphs, one note and meeting notes, the title is
  // 0, the paragraphs 1 and 2, the note 3, the meeting notes 4 and the headline 5. The meeting
  // notes and the attendees get no span but stay searchable in `m_text`.
  const size_t summaryPart = 1 + paragraphs + notes + (t.summaries.empty() ? 0 : 1);
  forEachPart(t, [&](std::string_view text) {
    // Added before `span.from` is taken, so no span includes the separator. The test is on `part`,
    // not on emptiness, so an empty title is still followed by a line feed.
    if (part > 0) m_text += '\n';
    const Span span{static_cast<uint32_t>(m_text.size()), 0};
    unicode::foldInto(text, m_text);
    const Span whole{span.from, static_cast<uint32_t>(m_text.size())};
    // The parts in forEachPart's order: the title, the paragraphs, the notes, the meeting notes,
    // the summary's headline and points, the attendees.
    if (part == 0) m_title = whole;
    else if (part <= paragraphs) m_paragraphs.push_back(whole);
    else if (part <= paragraphs + notes) m_notes.push_back(whole);
    else if (t.localSummary && part >= summaryPart && part <= summaryPart + t.localSummary->points.size())
      m_summary.push_back(whole);
    ++part;
  });
  if (!t.summaries.empty()) {
    // Qualified because the member `notesLines` hides the free function of that name.
    const auto lines = dorvu::notesLines(t.summaries.back().text);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i][0] == '#') continue;
      if (!m_linesText.empty()) m_linesText += '\n';
      const auto from = static_cast<uint32_t>(m_linesText.size());
      unicode::foldInto(stripNotesLine(lines[i]), m_linesText);
      // Stores the number among all the notes' lines, headings included, not the position in
      // `m_lines`.
      m_lines.emplace_back(static_cast<uint32_t>(i), Span{from, static_cast<uint32_t>(m_linesText.size())});
    }
  }
}

std::vector<TranscriptSearch::Result> TranscriptSearch::search(const std::vector<Transcript>& transcripts,
                                                               std::string_view query,
                                                               const std::function<bool()>& isCancelled) {
  std::vector<Result> results;
  const auto queryTerms = terms(query);
  if (queryTerms.empty()) return results;
  const FoldedTerms folded = foldTerms(queryTerms);
  std::string buffer;
  for (const auto& t : transcripts) {
    if (isCancelled && isCancelled()) break;
    // Tests the whole transcript first, so places are collected only for those that match.
    if (!qualifies(t, folded, buffer)) continue;
    results.push_back(resultOf(t, ranked(t.id, placesOf(t, folded, buffer)), queryTerms));
    if (results.size() >= kMaxResults) break;
  }
  return results;
}

std::vector<TranscriptSearch::Found> TranscriptSearch::locate(const TranscriptSearchLibrary& library,
                                                              std::string_view query,
                                                              const std::function<bool()>& isCancelled) {
  std::vector<Found> found;
  const auto queryTerms = terms(query);
  if (queryTerms.empty()) return found;
  const FoldedTerms folded = foldTerms(queryTerms);
  for (const auto& text : library) {
    if (isCancelled && isCancelled()) break;
    // Null entries in the library are skipped.
    if (!text || !allTermsIn(text->text(), folded)) continue;
    found.push_back(ranked(text->id(), placesOf(*text, folded)));
    if (found.size() >= kMaxResults) break;
  }
  return found;
}

// Needs the same query that was given to `locate`, as the terms are split again to cut and mark
// the snippets. The order follows `found`, not `transcripts`.
std::vector<TranscriptSearch::Result> TranscriptSearch::results(const std::vector<Found>& found, std::string_view query,
                                                                const std::vector<Transcript>& transcripts) {
  std::vector<Result> out;
  if (found.empty()) return out;
  std::unordered_map<Uuid, const Transcript*> byId;
  byId.reserve(transcripts.size());
  // The map points into `transcripts` and lives only for this call. If an id occurs twice, the
  // first transcript is used.
  for (const auto& t : transcripts) byId.emplace(t.id, &t);
  const auto queryTerms = terms(query);
  for (const auto& f : found)
    if (auto it = byId.find(f.transcriptID); it != byId.end()) out.push_back(resultOf(*it->second, f, queryTerms));
  return out;
}

TranscriptSearch::Snippet TranscriptSearch::makeSnippet(std::string_view text, const std::vector<std::string>& terms,
                                                        Place place, std::string id, std::optional<double> time,
                                                        std::optional<TranscriptSpeaker> speaker) {
  Snippet s{std::move(id), place, time, speaker, {}, {}};
  const std::string flat = flattened(text);
  const auto folded = unicode::foldWithOrigins(flat);
  std::vector<std::string> foldedTerms;
  for (const auto& term : terms) foldedTerms.push_back(unicode::fold(term));

  // Source range of the match the snippet is built around: the one that starts earliest among the
  // terms' first occurrences. On a tie the term that comes first in the query stays.
  std::optional<std::pair<size_t, size_t>> anchor;
  for (const auto& term : foldedTerms) {
    const size_t at = findFolded(folded.text, term);
    if (at == std::string_view::npos) continue;
    const size_t start = folded.origin[at];
    if (!anchor || start < anchor->first) anchor = {start, sourceEnd(folded, at + term.size())};
  }
  if (!anchor) {
    // Without a match the whole flattened text is returned, uncut and with no hits.
    s.text = flat;
  } else {
    const auto bounds = unicode::graphemeBoundaries(flat);
    // The boundaries include both 0 and the end of the text, so there is one cluster fewer than
    // boundaries.
    const size_t count = bounds.size() - 1;
    // Widens the match to whole clusters. With boundaries 0, 1, 4, 5 and a match on bytes 1 to 3,
    // the start maps to cluster 1 and the end to boundary 2, which is byte 4, so no cluster is
    // split.
    const size_t anchorStart =
        static_cast<size_t>(std::upper_bound(bounds.begin(), bounds.end(), anchor->first) - bounds.begin()) - 1;
    const size_t anchorEnd =
        static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), anchor->second) - bounds.begin());
    auto isSpace = [&](size_t g) { return bounds[g + 1] - bounds[g] == 1 && flat[bounds[g]] == ' '; };
    size_t from = anchorStart > kCharsBefore ? anchorStart - kCharsBefore : 0;
    size_t to = std::min(count, anchorEnd + kCharsAfter);
    // Moves a cut start forward past the first space before the match, so the snippet opens on a
    // whole word: for a match at cluster 60, `from` is 12, and a space at 15 makes it 16. With no
    // space there, the cut stays inside the word.
    if (from > 0) {
      for (size_t g = from; g < anchorStart; ++g) {
        if (isSpace(g)) {
          from = g + 1;
          break;
        }
      }
    }
    if (to < count) {
      // Searches backwards from the cut and stops at the match's end, so the match is never
      // shortened. The space found is itself left out.
      for (size_t g = to; g-- > anchorEnd;) {
        if (isSpace(g)) {
          to = g;
          break;
        }
      }
    }
    if (from > 0) s.text = "…";
    s.text.append(flat, bounds[from], bounds[to] - bounds[from]);
    if (to < count) s.text += "…";
  }

  // Hits are offsets into the finished snippet, so they are searched anew here: cutting moves the
  // bytes, and a leading "…" adds three of its own.
  const auto snippetFolded = unicode::foldWithOrigins(s.text);
  for (const auto& term : foldedTerms) {
    // Continues after each match, so a term's own hits do not overlap. An empty term would never
    // advance, but `findFolded` reports none for it.
    for (size_t at = findFolded(snippetFolded.text, term); at != std::string_view::npos;
         at = findFolded(snippetFolded.text, term, at + term.size())) {
      const Range r{snippetFolded.origin[at], sourceEnd(snippetFolded, at + term.size())};
      if (r.end <= r.start) continue;
      // Earlier query terms win: "plan planning" on the word "planning" marks only "plan". Ranges
      // that merely touch are both kept, as the end is exclusive.
      const bool overlaps =
          std::any_of(s.hits.begin(), s.hits.end(), [&](const Range& h) { return r.start < h.end && h.start < r.end; });
      if (!overlaps) s.hits.push_back(r);
    }
  }
  // Hits were gathered term by term, so they need sorting into text order.
  std::sort(s.hits.begin(), s.hits.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  return s;
}

}  // namespace dorvu
