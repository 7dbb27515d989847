/*
 * Counts, cuts and lowercases UTF-8 by code point, relying on decodeUtf8 to move the byte index
 * forward.
 */
#include "ui/kit/text.h"

#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace dorvu::ui {

size_t characterCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) decodeUtf8(text, i);
  return count;
}

// The result views the bytes of `text` and must not outlive them; a count past the end gives the
// whole text.
std::string_view characterPrefix(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) decodeUtf8(text, i);
  return text.substr(0, i);
}

std::string_view trimmed(std::string_view text, std::string_view set) { return unicode::trimBytes(text, set); }

std::string lowered(std::string_view text) {
  // ASCII folds in place; other letters go through their code point so Å and Ä match å and ä.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    char32_t cp = decodeUtf8(text, i);
    // Å (U+00C5) becomes å (U+00E5) and Ё (U+0401) becomes ё (U+0451); × (U+00D7) lies among the
    // capitals but is no letter. Capitals outside these ranges stay unchanged.
    if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x410 && cp <= 0x42F)) cp += 0x20;
    else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;
    appendUtf8(out, cp);
  }
  return out;
}

}  // namespace dorvu::ui
