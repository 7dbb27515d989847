/*
 * Lays a transcript out as one UTF-16 string with a list of entries that say where each paragraph,
 * translation and note stands in it, and maps selections back to text. A line is a tab, the clock,
 * a tab, perhaps a speaker with a line separator, the text and a line feed. build() makes the
 * string and the entries together, and the lookups and copy functions need both from the same
 * build, since the ranges are plain offsets in UTF-16 units. Line feeds inside a text are stored
 * as line separators, so they do not end its line, and are turned back when text is copied out.
 */
#include "ui/transcript/transcript_document.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "platform/interface_text.h"
#include "platform/utf8.h"
#include "storage/transcript_exporter.h"
#include "subtitles/subtitle_review.h"

namespace dorvu::ui {

namespace {

constexpr char16_t kTab = u'\t';
constexpr char16_t kLineSeparator = u'\u2028';
constexpr char16_t kLineFeed = u'\n';

// The text with its line feeds as line separators, appended in UTF-16.
void appendLineText(std::u16string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char32_t c = decodeUtf8(text, i);
    if (c == U'\n') {
      out.push_back(kLineSeparator);
    } else if (c < 0x10000) {
      out.push_back(char16_t(c));
    } else {
      // Characters above U+FFFF take two units: U+1F600 leaves 0xF600, which gives 0xD83D and
      // 0xDE00. Offsets count both.
      const char32_t v = c - 0x10000;
      out.push_back(char16_t(0xD800 + (v >> 10)));
      out.push_back(char16_t(0xDC00 + (v & 0x3FF)));
    }
  }
}

int length(const std::u16string& s) { return int(s.size()); }

bool isTrimmed(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029 || c == 0xA0 || c == 0x0B ||
         c == 0x0C || c == 0x85;
}

// Works on whole code points, so that a blank of several bytes, such as a no-break space, comes
// off in one piece.
std::string trimmed(const std::string& text) {
  std::u32string wide;
  for (size_t i = 0; i < text.size();) wide.push_back(decodeUtf8(text, i));
  size_t a = 0, b = wide.size();
  while (a < b && isTrimmed(wide[a])) ++a;
  while (b > a && isTrimmed(wide[b - 1])) --b;
  std::string out;
  for (size_t i = a; i < b; ++i) appendUtf8(out, wide[i]);
  return out;
}

// The characters of a range with line separators as line feeds.
std::string textOf(const std::u16string& string, TextRange r) {
  // The range must start within the string, or substr throws. Swapping one unit for one below
  // keeps the length.
  std::u16string part = string.substr(size_t(r.location), size_t(r.length));
  std::replace(part.begin(), part.end(), kLineSeparator, kLineFeed);
  return toUtf8(part);
}

std::string join(const std::vector<std::string>& parts, const std::string& glue) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += glue;
    out += parts[i];
  }
  return out;
}

}  // namespace

// {0, 5} and {3, 4} give {3, 2}. Ranges that do not meet give length 0 rather than a negative one,
// so callers test the length.
TextRange intersection(TextRange a, TextRange b) {
  const int start = std::max(a.location, b.location);
  const int end = std::min(a.end(), b.end());
  return end > start ? TextRange{start, end - start} : TextRange{start, 0};
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  // Well-formed UTF-8 never needs more UTF-16 units than it has bytes, so this is enough room.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t c = decodeUtf8(text, i);
    if (c < 0x10000) {
      out.push_back(char16_t(c));
    } else {
      const char32_t v = c - 0x10000;
      out.push_back(char16_t(0xD800 + (v >> 10)));
      out.push_back(char16_t(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Joins a surrogate pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // Half a pair, as when a range cuts through one, has no valid UTF-8 form and becomes the
      // replacement character.
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::vector<TextRange> wordRanges(std::u16string_view text) {
  std::vector<TextRange> out;
  for (const auto& [location, length] : subtitles::ReviewPlace::textWordRanges(text))
    out.push_back({int(location), int(length)});
  return out;
}

// Rows point into the two vectors passed in, so these must outlive the rows and stay unchanged.
// Exactly one pointer of each row is set.
std::vector<TranscriptRow> transcriptRows(const std::vector<Transcript::Paragraph>& paragraphs,
                                          const std::vector<Transcript::UserNote>& notes) {
  std::vector<TranscriptRow> rows;
  rows.reserve(paragraphs.size() + notes.size());
  if (notes.empty()) {
    for (const auto& p : paragraphs) rows.push_back({&p, nullptr});
    return rows;
  }
  std::vector<const Transcript::UserNote*> sorted;
  for (const auto& n : notes) sorted.push_back(&n);
  // Sorts pointers, leaving the caller's notes in their order; notes of equal time keep theirs.
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->time < b->time; });
  size_t next = 0;
  // Paragraphs stay in the order given. With paragraphs at 0 and 10 and notes at 4 and 10, the
  // rows are 0, note 4, 10, note 10: a note at a paragraph's very start follows it.
  for (const auto& p : paragraphs) {
    while (next < sorted.size() && sorted[next]->time < p.start) rows.push_back({nullptr, sorted[next++]});
    rows.push_back({&p, nullptr});
  }
  while (next < sorted.size()) rows.push_back({nullptr, sorted[next++]});
  return rows;
}

std::optional<std::string> translatedText(const Transcript& t, const Transcript::Paragraph& p) {
  return t.translatedText(p);
}

std::optional<std::string> localizedSpeakerLabel(const Transcript& t, const Transcript::Paragraph& p) {
  // The stored labels (Transcript::speakerLabel) stay English for exports, copies and AI requests;
  // the interface shows its own words for them.
  if (!p.speaker) return std::nullopt;
  if (*p.speaker == Transcript::Speaker::You) return i18nc("Meeting speaker: the person recording", "You");
  // A voice that is not in the list falls through to the label for the others.
  if (t.hasSpeakers() && p.voice)
    for (const auto& v : t.voices) {
      if (v.id != *p.voice) continue;
      if (v.name) return *v.name;
      return i18nc("Meeting speaker name", "Speaker %1", t.voiceNumber(v.id).value_or(0));
    }
  return i18nc("Meeting speaker: the other people", "Others");
}

std::optional<std::string> TranscriptDocument::speakerName(const Transcript::Paragraph& p, const Transcript& t) {
  return localizedSpeakerLabel(t, p);
}

TranscriptDocument::Layout TranscriptDocument::build(const Transcript& t, const SpeakerName& speakerName,
                                                     const std::string& noteLabel) {
  Layout layout;
  const auto rows = transcriptRows(t.paragraphs, t.notes);
  // Without a callback the stored English labels are used.
  auto nameOf = [&](const Transcript::Paragraph& p) { return speakerName ? speakerName(p) : t.speakerLabel(p); };

  // Turn starts: a paragraph opens one unless the one before it (with no note between) bears the
  // same label; absent labels are equal. The names asked here are kept for the second pass.
  std::unordered_set<Uuid> turnStarts;
  std::unordered_map<const Transcript::Paragraph*, std::optional<std::string>> names;
  // The outer optional is empty at the start and after a note; the inner one is empty for a
  // paragraph without a label. Labels You, You, note, You make the first and the last paragraph
  // open a turn.
  std::optional<std::optional<std::string>> previous;
  for (const auto& row : rows) {
    if (row.note) {
      previous.reset();
      continue;
    }
    auto label = nameOf(*row.paragraph);
    if (!previous || *previous != label) turnStarts.insert(row.paragraph->id);
    names[row.paragraph] = label;
    previous = std::move(label);
  }
  // Decided for the whole layout: one paragraph with a speaker gives each entry a speaker range,
  // if only an empty one.
  layout.hasSpeakers =
      std::any_of(t.paragraphs.begin(), t.paragraphs.end(), [](const auto& p) { return p.speaker.has_value(); });

  std::u16string& s = layout.string;
  size_t total = 0;
  // An estimate that saves reallocations, with some room for the clock and the marks of each line;
  // the string still grows if it is short.
  for (const auto& p : t.paragraphs) total += p.text.size() + 16;
  for (const auto& n : t.notes) total += n.text.size() + 24;
  s.reserve(total);
  const std::u16string label16 = toUtf16(noteLabel);

  // Offsets are the string's length before and after each piece. For a first line with a clock of
  // 4 characters, speaker "You" and text "Hi": time {1, 4}, speaker {6, 3}, text {10, 2}, line {0,
  // 13}.
  auto beginLine = [&](const std::string& clock, Entry& e) {
    e.line.location = length(s);
    s.push_back(kTab);
    e.time.location = length(s);
    appendLineText(s, clock);
    e.time.length = length(s) - e.time.location;
    s.push_back(kTab);
  };
  auto endLine = [&](std::string_view text, Entry& e) {
    e.text.location = length(s);
    appendLineText(s, text);
    e.text.length = length(s) - e.text.location;
    s.push_back(kLineFeed);
    // The line includes its line feed, so the next one begins exactly at its end and no position
    // falls between two entries.
    e.line.length = length(s) - e.line.location;
  };

  for (const auto& row : rows) {
    if (row.paragraph) {
      const auto& p = *row.paragraph;
      Entry e;
      e.part = {PartKind::Paragraph, p.id};
      e.turnStart = turnStarts.count(p.id) > 0;
      beginLine(TranscriptExporter::clock(p.start), e);
      if (layout.hasSpeakers) {
        std::optional<std::string> name;
        // Only the paragraph that opens a turn shows the name, taken from the first pass so that
        // the callback is not asked twice.
        if (e.turnStart && p.speaker) name = names[&p];
        if (name && !name->empty()) {
          const int at = length(s);
          appendLineText(s, *name);
          e.speaker = TextRange{at, length(s) - at};
          s.push_back(kLineSeparator);
        } else {
          // An empty range still marks the place where a name would stand.
          e.speaker = TextRange{length(s), 0};
        }
      }
      endLine(p.text, e);
      layout.entries.push_back(e);
      if (auto translated = translatedText(t, p)) {
        Entry tr;
        // Shares the id of its paragraph, so an id alone does not tell the two entries apart; the
        // kind does.
        tr.part = {PartKind::Translation, p.id};
        beginLine("", tr);
        if (layout.hasSpeakers) tr.speaker = TextRange{length(s), 0};
        endLine(*translated, tr);
        layout.entries.push_back(tr);
      }
    } else {
      const auto& n = *row.note;
      Entry e;
      e.part = {PartKind::Note, n.id};
      e.turnStart = true;
      beginLine(TranscriptExporter::clock(n.time), e);
      if (layout.hasSpeakers) {
        if (!label16.empty()) {
          const int at = length(s);
          s += label16;
          e.speaker = TextRange{at, length(s) - at};
          s.push_back(kLineSeparator);
        } else {
          e.speaker = TextRange{length(s), 0};
        }
      }
      endLine(n.text, e);
      layout.entries.push_back(e);
    }
  }
  return layout;
}

std::optional<size_t> TranscriptDocument::entryIndex(int location, const std::vector<Entry>& entries) {
  if (entries.empty()) return std::nullopt;
  // Signed, because high becomes -1 when the location lies before the first line.
  int64_t low = 0, high = int64_t(entries.size()) - 1;
  while (low <= high) {
    const int64_t mid = (low + high) / 2;
    const TextRange& line = entries[size_t(mid)].line;
    if (location < line.location) high = mid - 1;
    else if (location < line.end()) return size_t(mid);
    else low = mid + 1;
  }
  return std::nullopt;
}

std::vector<TranscriptDocument::Entry> TranscriptDocument::clippedEntries(const std::vector<Entry>& entries,
                                                                          TextRange range) {
  std::vector<Entry> out;
  // Only lines that can meet the range are looked at.
  auto first = std::lower_bound(entries.begin(), entries.end(), range.location,
                                [](const Entry& e, int at) { return e.line.end() <= at; });
  // Lines lie in ascending order, so the first one that starts at or after the range's end
  // finishes the walk.
  for (auto it = first; it != entries.end() && it->line.location < range.end(); ++it) {
    const TextRange cut = intersection(it->text, range);
    // A line touched only at its clock or speaker is left out, since just its text counts. Of a
    // kept entry only the text range is narrowed.
    if (cut.length > 0) {
      Entry e = *it;
      e.text = cut;
      out.push_back(e);
    }
  }
  return out;
}

std::string TranscriptDocument::plainText(const std::u16string& string, const std::vector<Entry>& entries,
                                          TextRange range, bool includeTranslations) {
  const auto cut = clippedEntries(entries, range);
  if (cut.empty()) {
    // The selection holds no entry text, perhaps only a clock, so its raw characters are returned.
    // The bounds are checked because no entry vouches for them.
    if (range.length > 0 && range.location >= 0 && range.end() <= int(string.size()))
      return trimmed(toUtf8(std::u16string_view(string).substr(size_t(range.location), size_t(range.length))));
    return {};
  }
  std::vector<std::string> parts;
  for (const auto& e : cut) {
    // A selection of translations alone gives an empty string when they are not wanted; the raw
    // fallback above is not used for it.
    if (e.part.kind == PartKind::Translation && !includeTranslations) continue;
    parts.push_back(textOf(string, e.text));
  }
  return join(parts, "\n\n");
}

std::string TranscriptDocument::timedText(const std::u16string& string, const std::vector<Entry>& entries,
                                          const Transcript& t, TextRange range) {
  std::unordered_map<Uuid, const Transcript::Paragraph*> paragraphs;
  for (const auto& p : t.paragraphs) paragraphs.emplace(p.id, &p);  // the first of an id counts
  std::unordered_map<Uuid, const Transcript::UserNote*> notes;
  for (const auto& n : t.notes) notes.emplace(n.id, &n);

  const auto cut = clippedEntries(entries, range);
  std::vector<std::pair<double, std::string>> lines;
  for (const auto& e : cut) {
    const std::string text = textOf(string, e.text);
    if (e.part.kind == PartKind::Paragraph) {
      auto it = paragraphs.find(e.part.id);
      // An entry whose record is no longer in the transcript is passed over.
      if (it == paragraphs.end()) continue;
      const auto& p = *it->second;
      // The clock is that of the paragraph's start, even when the selection begins in the middle
      // of it.
      std::string line = "[" + TranscriptExporter::clock(p.start) + "] ";
      if (auto label = t.speakerLabel(p)) line += *label + ": ";
      lines.emplace_back(p.start, line + text);
    } else if (e.part.kind == PartKind::Note) {
      auto it = notes.find(e.part.id);
      if (it == notes.end()) continue;
      lines.emplace_back(it->second->time, "[" + TranscriptExporter::clock(it->second->time) + "] Your note: " + text);
    }
  }
  if (lines.empty()) return {};

  // The span: from the first line's moment to the end of the last cut record.
  const double from = lines.front().first;
  // Stays at `from`, a span of a single moment, if the last record cannot be found.
  double to = from;
  const auto& last = cut.back();
  if (last.part.kind == PartKind::Note) {
    if (auto it = notes.find(last.part.id); it != notes.end()) to = it->second->time;
  } else if (auto it = paragraphs.find(last.part.id); it != paragraphs.end()) {
    to = it->second->end;
  }
  // An otherwise empty transcript that carries only the skipped moments within the span, both ends
  // included. For 60 to 95, moments 30, 70 and 95 leave 70 and 95.
  Transcript span;
  for (double s : t.skipped)
    if (s >= from && s <= to) span.skipped.push_back(s);
  return join(TranscriptExporter::linesWithDamagedMoments(span, lines), "\n\n");
}

std::string TranscriptDocument::translationTarget(const Transcript& t, const std::vector<std::string>& preferred) {
  // An existing translation settles the target before any preference is looked at.
  if (t.translation) return t.translation->target;
  // Tests the start of the code, so "en-GB" counts as English too.
  if (t.language.rfind("en", 0) != 0) return "en";
  for (const auto& language : preferred) {
    // Only the first two letters are compared: "nb-NO" gives "nb" and is returned as "no", while
    // "pt-BR" is not offered and the next preference is tried.
    const std::string two = language.substr(0, 2);
    for (const char* offered : {"sv", "no", "nb", "da", "de", "fr", "es", "fi"})
      if (two == offered) return two == "nb" ? "no" : two;
  }
  return "sv";
}

}  // namespace dorvu::ui
