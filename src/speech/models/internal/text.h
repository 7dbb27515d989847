#pragma once

#include <string>
#include <string_view>

namespace sonvexa::models::internal {

bool isValidUtf8(std::string_view bytes);
// Decodes UTF-8, putting U+FFFD in place of every invalid sequence.
std::string decodeUtf8Lossy(std::string_view bytes);
// Without blanks and line breaks at both ends.
std::string trimmedText(std::string_view text);
std::string lowerAscii(std::string_view text);
// The first `count` characters (code points) of valid UTF-8 text.
std::string firstCharacters(std::string_view text, size_t count);

}  // namespace sonvexa::models::internal
