/*
 * Meeting notes are turned into a list of headings, items and paragraphs, which is then written
 * out as HTML, plain text or RTF. Each line is parsed by itself, and the three writers share that
 * one parse, so a change in how lines are read shows in all of them. Each markup writer escapes
 * the text as it emits it; the blocks themselves hold it unescaped.
 */
#include "meeting/notes_display.h"

#include <cstdint>

#include "meeting/commitments.h"
#include "meeting/internal/notes_text_util.h"
#include "meeting/notes_layout.h"
#include "platform/unicode_text.h"

namespace dorvu::meeting::NotesDisplay {

namespace {

// Quotes are left as they are, so the result fits between tags but not inside an attribute.
std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

std::optional<Block> block(std::string_view raw) {
  const std::string line = unicode::trimBlanks(raw);
  if (line.starts_with("#")) {
    size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    // One hash gives level 1 and any larger number level 2, so "### Plan" becomes a level 2
    // heading "Plan". No blank is needed after the hashes.
    return Block{Block::Kind::Heading, hashes == 1 ? 1 : 2, unicode::trimBlanks(std::string_view(line).substr(hashes))};
  }
  const bool item = line.starts_with("- ") || line.starts_with("* ");
  const auto point = NotesLayout::point(item ? std::string_view(line).substr(2) : std::string_view(line), {});
  std::string text;
  if (point.action) {
    // An action is rebuilt from its parts: "Send draft", "design team" and "Friday" give "Send
    // draft – design team, Friday". A person marked as not stated is left out.
    text = point.action->what;
    if (point.action->who && !Commitments::isNotStated(*point.action->who)) text += " – " + *point.action->who;
    if (point.action->when) text += ", " + *point.action->when;
  } else {
    text = point.text;
  }
  if (text.empty()) return std::nullopt;
  return Block{item ? Block::Kind::Item : Block::Kind::Paragraph, 0, text};
}

std::vector<Block> blocks(std::string_view notes) {
  // Lines that yield no text are dropped here, so the writers never meet them.
  std::vector<Block> out;
  for (const auto& line : internal::nonEmptyLines(notes))
    if (auto b = block(line)) out.push_back(std::move(*b));
  return out;
}

std::string html(std::string_view notes) {
  std::string out = "<meta charset=\"utf-8\">";
  bool listOpen = false;
  for (const auto& b : blocks(notes)) {
    if (b.kind == Block::Kind::Item) {
      // Neighbouring items share one list, which opens at the first of them and closes at the next
      // other block, or after the loop when the notes end with an item.
      if (!listOpen) out += "<ul>";
      listOpen = true;
      out += "<li>" + escaped(b.text) + "</li>";
      continue;
    }
    if (listOpen) out += "</ul>";
    listOpen = false;
    if (b.kind == Block::Kind::Paragraph) {
      out += "<p>" + escaped(b.text) + "</p>";
    } else {
      const std::string tag = b.level == 1 ? "h2" : "h3";
      out += "<" + tag + "><b>" + escaped(b.text) + "</b></" + tag + ">";
    }
  }
  if (listOpen) out += "</ul>";
  return out;
}

std::string plainText(std::string_view notes) {
  std::vector<std::string> lines;
  for (const auto& b : blocks(notes)) {
    switch (b.kind) {
      case Block::Kind::Heading:
        // A blank line sets a heading off from what comes before, but not at the very top.
        if (!lines.empty()) lines.emplace_back();
        lines.push_back(b.text);
        break;
      case Block::Kind::Item: lines.push_back("- " + b.text); break;
      case Block::Kind::Paragraph: lines.push_back(b.text); break;
    }
  }
  return internal::join(lines, "\n");
}

namespace {

// RTF is 7-bit: other characters go as \uN? with N the signed UTF-16 unit.
std::string rtfEscaped(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    // decode moves `i` past the character it reads; the loop has no other step.
    const char32_t c = unicode::decode(s, i);
    if (c == U'\\' || c == U'{' || c == U'}') {
      out += '\\';
      out += char(c);
    } else if (c < 0x80) {
      out += char(c);
    } else {
      auto unit = [&out](unsigned u) { out += "\\u" + std::to_string(int(int16_t(uint16_t(u)))) + "?"; };
      if (c > 0xFFFF) {
        const char32_t v = c - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
      } else {
        unit(unsigned(c));
      }
    }
  }
  return out;
}

}  // namespace

std::string rtf(std::string_view notes) {
  // The brace opened here is closed by the one added at the return. Sizes are in half points: 24
  // is 12 pt text, and headings use 32 or 28.
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\\f0\\fs24\n";
  for (const auto& b : blocks(notes)) {
    switch (b.kind) {
      case Block::Kind::Heading:
        // The blank after the size ends the control word; without it, a heading that starts with a
        // digit would be read as part of the number.
        out += std::string("\\pard\\sb240\\sa60{\\b\\fs") + (b.level == 1 ? "32 " : "28 ") + rtfEscaped(b.text) +
               "}\\par\n";
        break;
      case Block::Kind::Item: out += "\\pard\\li360\\fi-360\\bullet\\tab " + rtfEscaped(b.text) + "\\par\n"; break;
      case Block::Kind::Paragraph: out += "\\pard\\sa120 " + rtfEscaped(b.text) + "\\par\n"; break;
    }
  }
  return out + "}";
}

}  // namespace dorvu::meeting::NotesDisplay
