#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unicode_text.h"

// The AI services' regular expressions over ICU, and their names for the application's Unicode
// helpers. Texts are UTF-8; invalid bytes count as
// one replacement character each, never as an error.
namespace dorvu::ai::text {

inline std::size_t characterCount(std::string_view s) { return unicode::graphemeCount(s); }
using unicode::prefixCharacters;
inline std::string trim(std::string_view s) { return unicode::trimWhitespace(s); }
using unicode::trimSpacesTabs;
inline std::string toLower(std::string_view s) { return unicode::lowercased(s); }
using unicode::fromUtf32;
using unicode::isEmoji;
using unicode::isLetter;
using unicode::isLower;
using unicode::isUpper;
using unicode::isWhiteSpace;
using unicode::toUtf32;

// A compiled ICU regular expression. Nothing when the pattern does not compile.
class Regex {
 public:
  static std::optional<Regex> compile(std::string_view pattern, bool caseInsensitive = false);
  Regex(Regex&&) noexcept;
  ~Regex();

  struct Match {
    std::size_t begin = 0;  // byte offsets into the searched UTF-8 text
    std::size_t end = 0;
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
  };
  std::vector<Match> findAll(std::string_view s) const;
  bool search(std::string_view s) const;
  // Every match replaced by `replace(match text, groups)`.
  std::string replaceAll(std::string_view s,
                         const std::function<std::string(std::string_view s, const Match&)>& replace) const;

 private:
  struct Impl;
  explicit Regex(Impl* impl);
  Impl* m_impl = nullptr;
};

}  // namespace dorvu::ai::text
