#include "storage/transcript_search.h"

#include <algorithm>
#include <cstring>

#include "platform/unicode_text.h"
#include "storage/regular_expression.h"

namespace dorvu {

namespace {

constexpr size_t kCharsBefore = 48;
constexpr size_t kCharsAfter = 96;

// memmem over folded text. An empty term never occurs: it would otherwise match every text.
size_t findFolded(std::string_view haystack, std::string_view needle, size_t from = 0) {
  if (needle.empty() || from > haystack.size()) return std::string_view::npos;
  const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - haystack.data()) : std::string_view::npos;
}

// The byte just after the source character that produced folded byte `end - 1`.
size_t sourceEnd(const unicode::Folded& f, size_t end) {
  if (end == 0) return f.origin[0];
  size_t k = end;
  while (k < f.text.size() && f.origin[k] == f.origin[end - 1]) ++k;
  return f.origin[k];
}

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

FoldedTerms foldTerms(const std::vector<std::string>& terms) {
  FoldedTerms t;
  for (const auto& term : terms) t.folded.push_back(unicode::fold(term));
  return t;
}

// Number of terms (repeats counted) that occur in `text`.
size_t termCount(std::string_view text, const FoldedTerms& terms, std::string& buffer) {
  buffer.clear();
  unicode::foldInto(text, buffer);
  size_t n = 0;
  for (const auto& t : terms.folded)
    if (findFolded(buffer, t) != std::string_view::npos) ++n;
  return n;
}

struct Candidate {
  size_t count = 0;
  std::string text;
  TranscriptSearch::Place place;
  std::string id;
  std::optional<double> time;
  std::optional<TranscriptSpeaker> speaker;
};

std::string stripNotesLine(const std::string& line) {
  static const auto timeLink = RegularExpression::compile(R"(\[\d{1,2}:\d{2}(?::\d{2})?\]\s*)");
  const size_t lead = line.find_first_not_of("-* ");
  const std::string rest = lead == std::string::npos ? std::string() : line.substr(lead);
  return timeLink->replacingMatches(rest, "");
}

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

bool allTermsIn(std::string_view folded, const FoldedTerms& terms) {
  for (const auto& term : terms.folded)
    if (findFolded(folded, term) == std::string_view::npos) return false;
  return true;
}

// Whether every term occurs somewhere in the transcript's search text; the scan stops once
// every term was seen.
bool qualifies(const Transcript& t, const FoldedTerms& terms, std::string& buffer) {
  std::vector<char> seen(terms.folded.size(), 0);
  size_t remaining = terms.folded.size();
  forEachPart(t, [&](std::string_view text) {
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

std::vector<Candidate> candidates(const Transcript& t, const FoldedTerms& terms, std::string& buffer,
                                  const TranscriptSearchText::Folded* entry) {
  using Kind = TranscriptSearch::Place::Kind;
  std::vector<Candidate> out;
  auto consider = [&](std::string text, TranscriptSearch::Place place, std::string id, std::optional<double> time,
                      std::optional<TranscriptSpeaker> speaker) {
    const size_t n = termCount(text, terms, buffer);
    if (n > 0) out.push_back({n, std::move(text), place, std::move(id), time, speaker});
  };
  consider(t.title, {Kind::Title, std::nullopt}, "title", std::nullopt, std::nullopt);
  for (const auto& note : t.notes) consider(note.text, {Kind::Note, note.id}, note.id.str(), note.time, std::nullopt);
  if (!t.summaries.empty()) {
    const auto lines = notesLines(t.summaries.back().text);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i][0] == '#') continue;
      consider(stripNotesLine(lines[i]), {Kind::Notes, std::nullopt}, "notes" + std::to_string(i), std::nullopt,
               std::nullopt);
    }
  }
  if (t.localSummary) {
    consider(t.localSummary->headline, {Kind::Summary, std::nullopt}, "summary0", std::nullopt, std::nullopt);
    for (size_t i = 0; i < t.localSummary->points.size(); ++i)
      consider(t.localSummary->points[i], {Kind::Summary, std::nullopt}, "summary" + std::to_string(i + 1),
               std::nullopt, std::nullopt);
  }
  for (size_t i = 0; i < t.paragraphs.size(); ++i) {
    const auto& p = t.paragraphs[i];
    if (!entry) {
      consider(p.text, {Kind::Paragraph, p.id}, p.id.str(), p.start, p.speaker);
      continue;
    }
    const auto [from, to] = entry->paragraphs[i];
    const std::string_view folded(entry->text.data() + from, to - from);
    size_t n = 0;
    for (const auto& term : terms.folded)
      if (findFolded(folded, term) != std::string_view::npos) ++n;
    if (n > 0) out.push_back({n, p.text, {Kind::Paragraph, p.id}, p.id.str(), p.start, p.speaker});
  }
  return out;
}

}  // namespace

std::vector<std::string> TranscriptSearch::terms(std::string_view query) { return unicode::splitWhitespace(query); }

namespace {

// What a search reads of a transcript, and nothing else: a long meeting's words and their times
// are most of its size.
Transcript searchedParts(const Transcript& t) {
  Transcript parts;
  parts.id = t.id;
  parts.title = t.title;
  parts.titleSource = t.titleSource;
  parts.createdAt = t.createdAt;
  parts.source = t.source;
  parts.paragraphs.reserve(t.paragraphs.size());
  // Field by field: a default paragraph would draw a random id first, for each of thousands.
  for (const auto& p : t.paragraphs)
    parts.paragraphs.push_back(TranscriptParagraph{p.id, p.start, p.end, p.speaker, p.text, {}, {}, {}});
  parts.notes = t.notes;
  if (!t.summaries.empty()) parts.summaries.push_back(t.summaries.back());
  parts.localSummary = t.localSummary;
  parts.attendees = t.attendees;
  return parts;
}

std::optional<TranscriptSearch::Result> searchOne(const Transcript& t, const std::vector<std::string>& queryTerms,
                                                  const FoldedTerms& folded, std::string& buffer,
                                                  const TranscriptSearchText::Folded* entry) {
  if (entry ? !allTermsIn(entry->text, folded) : !qualifies(t, folded, buffer)) return std::nullopt;
  auto found = candidates(t, folded, buffer, entry);
  // Ranking needs only the counts; snippets are cut for the three shown.
  std::stable_sort(found.begin(), found.end(),
                   [](const Candidate& a, const Candidate& b) { return a.count > b.count; });
  TranscriptSearch::Result r;
  r.transcriptID = t.id;
  r.title = t.shortTitle();
  r.date = t.createdAt;
  r.isMeeting = t.source.isMeeting();
  for (size_t i = 0; i < found.size() && i < TranscriptSearch::kSnippetsPerResult; ++i)
    r.snippets.push_back(TranscriptSearch::makeSnippet(found[i].text, queryTerms, found[i].place, found[i].id,
                                                       found[i].time, found[i].speaker));
  r.more = found.size() > TranscriptSearch::kSnippetsPerResult
               ? static_cast<int64_t>(found.size() - TranscriptSearch::kSnippetsPerResult)
               : 0;
  return r;
}

}  // namespace

TranscriptSearchText::TranscriptSearchText(const Transcript& t) : m_parts(searchedParts(t)) {}

const TranscriptSearchText::Folded& TranscriptSearchText::folded() const {
  std::call_once(m_once, [this] {
    size_t part = 0;
    forEachPart(m_parts, [&](std::string_view text) {
      if (part > 0) m_folded.text += '\n';
      const size_t from = m_folded.text.size();
      unicode::foldInto(text, m_folded.text);
      // Parts 1 … paragraphs.size() are the paragraphs, in order.
      if (part >= 1 && part <= m_parts.paragraphs.size())
        m_folded.paragraphs.emplace_back(static_cast<uint32_t>(from), static_cast<uint32_t>(m_folded.text.size()));
      ++part;
    });
  });
  return m_folded;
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
    if (auto r = searchOne(t, queryTerms, folded, buffer, nullptr)) results.push_back(std::move(*r));
    if (results.size() >= kMaxResults) break;
  }
  return results;
}

std::vector<TranscriptSearch::Result> TranscriptSearch::search(const TranscriptSearchLibrary& library,
                                                               std::string_view query,
                                                               const std::function<bool()>& isCancelled) {
  std::vector<Result> results;
  const auto queryTerms = terms(query);
  if (queryTerms.empty()) return results;
  const FoldedTerms folded = foldTerms(queryTerms);
  std::string buffer;
  for (const auto& text : library) {
    if (isCancelled && isCancelled()) break;
    if (!text) continue;
    if (auto r = searchOne(text->parts(), queryTerms, folded, buffer, &text->folded()))
      results.push_back(std::move(*r));
    if (results.size() >= kMaxResults) break;
  }
  return results;
}

TranscriptSearch::Snippet TranscriptSearch::makeSnippet(std::string_view text, const std::vector<std::string>& terms,
                                                        Place place, std::string id, std::optional<double> time,
                                                        std::optional<TranscriptSpeaker> speaker) {
  Snippet s{std::move(id), place, time, speaker, {}, {}};
  const std::string flat = flattened(text);
  const auto folded = unicode::foldWithOrigins(flat);
  std::vector<std::string> foldedTerms;
  for (const auto& term : terms) foldedTerms.push_back(unicode::fold(term));

  std::optional<std::pair<size_t, size_t>> anchor;
  for (const auto& term : foldedTerms) {
    const size_t at = findFolded(folded.text, term);
    if (at == std::string_view::npos) continue;
    const size_t start = folded.origin[at];
    if (!anchor || start < anchor->first) anchor = {start, sourceEnd(folded, at + term.size())};
  }
  if (!anchor) {
    s.text = flat;
  } else {
    const auto bounds = unicode::graphemeBoundaries(flat);
    const size_t count = bounds.size() - 1;
    const size_t anchorStart =
        static_cast<size_t>(std::upper_bound(bounds.begin(), bounds.end(), anchor->first) - bounds.begin()) - 1;
    const size_t anchorEnd =
        static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), anchor->second) - bounds.begin());
    auto isSpace = [&](size_t g) { return bounds[g + 1] - bounds[g] == 1 && flat[bounds[g]] == ' '; };
    size_t from = anchorStart > kCharsBefore ? anchorStart - kCharsBefore : 0;
    size_t to = std::min(count, anchorEnd + kCharsAfter);
    if (from > 0) {
      for (size_t g = from; g < anchorStart; ++g) {
        if (isSpace(g)) {
          from = g + 1;
          break;
        }
      }
    }
    if (to < count) {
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

  const auto snippetFolded = unicode::foldWithOrigins(s.text);
  for (const auto& term : foldedTerms) {
    for (size_t at = findFolded(snippetFolded.text, term); at != std::string_view::npos;
         at = findFolded(snippetFolded.text, term, at + term.size())) {
      const Range r{snippetFolded.origin[at], sourceEnd(snippetFolded, at + term.size())};
      if (r.end <= r.start) continue;
      const bool overlaps =
          std::any_of(s.hits.begin(), s.hits.end(), [&](const Range& h) { return r.start < h.end && h.start < r.end; });
      if (!overlaps) s.hits.push_back(r);
    }
  }
  std::sort(s.hits.begin(), s.hits.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  return s;
}

}  // namespace dorvu
