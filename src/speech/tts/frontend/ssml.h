#pragma once
// A small subset of SSML: phoneme, sub and say-as elements become plain text plus phonetic
// overrides; any other markup passes through unchanged.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sonvexa::tts {

struct TtsPhoneticOverride {
  int wordIndex = 0;                      // word of the processed text the element's content became
  std::vector<std::string> tokens;        // ph trimmed and split at spaces
  std::vector<std::string> scalarTokens;  // every scalar of ph, spaces included
  std::string raw;                        // ph as written
  std::string word;                       // the content, trimmed
  bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
  std::string text;
  std::vector<TtsPhoneticOverride> phoneticOverrides;  // ascending wordIndex
};

struct SSMLParsedTag {
  struct Phoneme {
    std::string alphabet;
    std::string ph;
    std::string content;
  };
  struct Sub {
    std::string alias;
    std::string content;
  };
  struct SayAs {
    std::string interpretAs;
    std::optional<std::string> format;
    std::string content;
  };
  using TagType = std::variant<Phoneme, Sub, SayAs>;

  TagType type;
  // Byte range of the whole element, from its "<" to the end of its closing tag.
  size_t begin = 0;
  size_t end = 0;
};

namespace SSMLTagParser {
// The recognised elements, ordered by start, the last element first.
std::vector<SSMLParsedTag> parseTags(std::string_view text);
}  // namespace SSMLTagParser

namespace SSMLProcessor {
SSMLProcessingResult process(std::string_view text);
// The number of words that end before byte `at` of `text` (the word index of a word starting
// or continuing there).
int wordIndexAt(std::string_view text, size_t at);
}  // namespace SSMLProcessor

}  // namespace sonvexa::tts
