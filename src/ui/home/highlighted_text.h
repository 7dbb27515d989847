#pragma once

#include <string>
#include <vector>

// A dictation's text cut into pieces so that the words the user's dictionary brought into it
// stand out: dictionary terms (vocabulary) and the output texts of replacement entries.
namespace dorvu::ui {

struct HighlightedText {
  enum class SegmentKind { Plain, Vocabulary, Replacement };
  struct Segment {
    std::string text;
    SegmentKind kind = SegmentKind::Plain;
    friend bool operator==(const Segment&, const Segment&) = default;
  };

  // The pieces of `text`, in order; read together they spell the text exactly. Matching is
  // literal and ignores letter case, also inside longer words; the earliest match wins, and of
  // matches starting at one place the longest pattern (a vocabulary term before a replacement of
  // the same length). Empty patterns are dropped; with none left the whole text is one plain
  // piece, and an empty text with patterns gives no pieces at all.
  static std::vector<Segment> segments(const std::string& text, const std::vector<std::string>& vocabulary,
                                       const std::vector<std::string>& replacements);
};

}  // namespace dorvu::ui
