#pragma once
// Small Unicode helpers of the synthesis front end: ICU regular expressions over UTF-8 with byte
// ranges, user-perceived characters, and the trimming the front end uses.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sonvexa::tts::text {

// One match: the whole match and each group as byte ranges of the searched UTF-8 text; a group
// that took no part has `found` false.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool found = false;
  std::string_view of(std::string_view text) const {
    return found ? text.substr(begin, end - begin) : std::string_view();
  }
};
struct Match {
  Span whole;
  std::vector<Span> groups;  // groups[0] is group 1
};

// A compiled ICU pattern; compiled once and shared read-only between threads (each search
// makes its own matcher).
class Regex {
 public:
  explicit Regex(std::string_view pattern, bool caseInsensitive = false);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Every non-overlapping match, left to right. Text that is not valid UTF-8 gives none.
  std::vector<Match> findAll(std::string_view text) const;
  std::vector<Match> findFirst(std::string_view text) const;

 private:
  std::vector<Match> find(std::string_view text, bool firstOnly) const;
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// User-perceived characters (extended grapheme clusters) of UTF-8 text.
std::vector<std::string> graphemes(std::string_view text);
// The Unicode scalars of UTF-8 text (invalid bytes become U+FFFD).
std::u32string scalars(std::string_view text);
std::string utf8(char32_t c);
std::string utf8(std::u32string_view s);
bool isValidUtf8(std::string_view text);

// Space separators (general category Zs) and the tab; not line breaks.
bool isBlank(char32_t c);
// Trims blanks (above) from both ends.
std::string trimBlanks(std::string_view text);
// Trims Unicode white space and line breaks (U+3000 and U+2028 among them) from both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);
// A character with a Unicode numeric type (first scalar of a user-perceived character).
bool isNumberCharacter(std::string_view character);
// Full Unicode lower-casing.
std::string lowercased(std::string_view text);

}  // namespace sonvexa::tts::text
