#pragma once
// Reading rules of SSML say-as content, spoken as English words.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonvexa::tts {

// An optional sign and one or more ASCII digits, nothing else, within the signed 64-bit range.
std::optional<int64_t> parseIntFromSubstring(std::string_view text);

namespace SayAsInterpreter {

// The words for `content` read as `interpretAs` ("cardinal", "date", "time", ...); the content
// itself when the reading does not apply. Never fails.
std::string interpret(std::string_view content, std::string_view interpretAs,
                      const std::optional<std::string>& format = std::nullopt);

// The number speller: English words without "and", tens and units joined by a hyphen.
std::optional<std::string> spellOut(int64_t n);
std::string ordinalWords(int64_t n);
std::string yearWords(int64_t n);

}  // namespace SayAsInterpreter

}  // namespace sonvexa::tts
