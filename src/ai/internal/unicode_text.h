#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small Unicode helpers over ICU for the AI services. Texts are UTF-8; invalid bytes count as
// one replacement character each, never as an error.
namespace dorvu::ai::text {

// User-perceived characters (grapheme clusters).
std::size_t characterCount(std::string_view s);
// The first `n` user-perceived characters.
std::string prefixCharacters(std::string_view s, std::size_t n);
// White space and line breaks trimmed at both ends (Unicode White_Space).
std::string trim(std::string_view s);
// Only spaces and tabs trimmed.
std::string trimSpacesTabs(std::string_view s);
std::string toLower(std::string_view s);

std::u32string toUtf32(std::string_view s);
std::string fromUtf32(std::u32string_view s);

bool isLetter(char32_t c);
bool isUpper(char32_t c);
bool isLower(char32_t c);
bool isWhiteSpace(char32_t c);
bool isEmoji(char32_t c);

// A compiled ICU regular expression. Nothing when the pattern does not compile.
class Regex {
 public:
  static std::optional<Regex> compile(std::string_view pattern, bool caseInsensitive = false);
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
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
                         const std::function<std::string(std::string_view s, const Match&)>&
                             replace) const;

 private:
  struct Impl;
  explicit Regex(Impl* impl);
  Impl* m_impl = nullptr;
};

}  // namespace dorvu::ai::text
