#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "storage/transcript.h"

// The transcript as the text view shows it: one plain text with, for every line, where its time,
// its speaker name and its text lie. Pure functions; the view decides when to build again.
namespace dorvu::ui {

// A (location, length) range in UTF-16 code units, the unit the text widgets count in.
struct TextRange {
  int location = 0;
  int length = 0;
  int end() const { return location + length; }
  bool contains(int at) const { return at >= location && at < end(); }
  bool operator==(const TextRange&) const = default;
};

// The intersection of two ranges; an empty range at the later start when they do not meet.
TextRange intersection(TextRange a, TextRange b);

// A row of a transcript's text: a paragraph or a note, in the order they are read.
struct TranscriptRow {
  const Transcript::Paragraph* paragraph = nullptr;
  const Transcript::UserNote* note = nullptr;
};

// Paragraphs in their stored order; each note, by time (stable), before the first paragraph
// that starts after it, so that a note at a paragraph's start follows that paragraph.
std::vector<TranscriptRow> transcriptRows(const std::vector<Transcript::Paragraph>& paragraphs,
                                          const std::vector<Transcript::UserNote>& notes);

// A paragraph's stored translation (an empty text counts); nothing without one.
std::optional<std::string> translatedText(const Transcript& t, const Transcript::Paragraph& p);

// "You", "Others", a voice's name or "Speaker <n>", as the interface shows them.
std::optional<std::string> localizedSpeakerLabel(const Transcript& t, const Transcript::Paragraph& p);

struct TranscriptDocument {
  enum class PartKind { Paragraph, Translation, Note };
  // What a line shows: a paragraph, the translation of a paragraph, or a note, by id.
  struct Part {
    PartKind kind = PartKind::Paragraph;
    Uuid id;
    bool operator==(const Part&) const = default;
  };
  struct Entry {
    Part part;
    TextRange line;                    // from the leading tab through the closing line feed
    TextRange time;                    // empty on translation lines
    std::optional<TextRange> speaker;  // absent without speakers; empty where no name shows
    TextRange text;                    // without the closing line feed
    bool turnStart = false;
    bool operator==(const Entry&) const = default;
  };
  struct Layout {
    std::u16string string;
    std::vector<Entry> entries;
    bool hasSpeakers = false;
  };

  using SpeakerName = std::function<std::optional<std::string>(const Transcript::Paragraph&)>;

  // Every line: tab, time, tab, [name + U+2028], text with its line feeds as U+2028, line feed.
  // Without a naming function paragraphs are named by `Transcript::speakerLabel`.
  static Layout build(const Transcript& t, const SpeakerName& speakerName = {},
                      const std::string& noteLabel = "Your note");
  // The label the view shows for a paragraph (localised).
  static std::optional<std::string> speakerName(const Transcript::Paragraph& p, const Transcript& t);
  // The line holding a character, by binary search; nothing past the last line.
  static std::optional<size_t> entryIndex(int location, const std::vector<Entry>& entries);
  // The entries whose text meets `range`, their text cut to it.
  static std::vector<Entry> clippedEntries(const std::vector<Entry>& entries, TextRange range);
  // The selected texts, one blank line between records, without times and names unless the
  // selection holds no text at all (then the selected characters, trimmed).
  static std::string plainText(const std::u16string& string, const std::vector<Entry>& entries, TextRange range,
                               bool includeTranslations);
  // "[m:ss] Label: text" per record, damaged moments within the span between them.
  static std::string timedText(const std::u16string& string, const std::vector<Entry>& entries, const Transcript& t,
                               TextRange range);
  // The language a selection is translated into by default.
  static std::string translationTarget(const Transcript& t, const std::vector<std::string>& preferredLanguages);
};

// The ranges of a text's words as the unsure-word marks pair them with timed words: runs of
// characters other than tab, line feed, space, no-break space and line separator.
std::vector<TextRange> wordRanges(std::u16string_view text);

// UTF-16 and UTF-8 conversions of the document's text; invalid input becomes U+FFFD.
std::u16string toUtf16(std::string_view text);
std::string toUtf8(std::u16string_view text);

}  // namespace dorvu::ui
