#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Meeting notes as headings, list items and paragraphs, cleaned for reading (no time links,
// action lines as task – owner, due), and rendered as an HTML fragment and as plain text for
// the clipboard. Pure functions.
namespace dorvu::meeting::NotesDisplay {

struct Block {
  enum class Kind { Heading, Item, Paragraph };
  Kind kind = Kind::Paragraph;
  int level = 0;  // headings: 1 for "#", 2 for "##" and more
  std::string text;
  bool operator==(const Block&) const = default;
};

std::optional<Block> block(std::string_view line);
std::vector<Block> blocks(std::string_view notes);
// Begins with <meta charset="utf-8">.
std::string html(std::string_view notes);
std::string plainText(std::string_view notes);
// The same blocks as rich text (RTF): headings bold, items as bullets.
std::string rtf(std::string_view notes);

}  // namespace dorvu::meeting::NotesDisplay
