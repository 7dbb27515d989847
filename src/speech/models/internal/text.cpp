/*
 * Validates, repairs and cuts UTF-8 text, with sequenceLength as the one judge of what a valid
 * sequence is. The public functions walk the bytes by the length it returns and choose their own
 * answer to a 0.
 */
#include "speech/models/internal/text.h"
#include "speech/foundation/ascii_text.h"

namespace sonvexa::models::internal {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when it is invalid.
size_t sequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len = 0;
  unsigned cp = 0;
  // The lead byte gives the length and the top bits of the code point. E2 82 AC starts with 2,
  // then becomes 0x82 and finally 0x20AC.
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
  else return 0;
  // Must precede the loop, which reads up to i + len - 1.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
      (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return 0;
  return len;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t n = sequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t n = sequenceLength(bytes, i);
    // Only one byte is skipped, so E2 82 41 becomes two U+FFFD and then "A".
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string trimmedText(std::string_view text) { return std::string(trimBytes(text)); }

std::string lowerAscii(std::string_view text) { return asciiLowercased(text); }

std::string firstCharacters(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t taken = 0; taken < count && i < text.size(); ++taken) {
    size_t n = sequenceLength(text, i);
    // An invalid byte counts as one character, so the walk always advances.
    i += n == 0 ? 1 : n;
  }
  return std::string(text.substr(0, i));
}

}  // namespace sonvexa::models::internal
