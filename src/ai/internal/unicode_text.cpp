/*
 * Runs ICU regular expressions over UTF-8 text and reports matches as byte offsets. ICU works on
 * UTF-16, so a search converts the text first, and findAll also builds a table that leads from
 * UTF-16 indexes back to bytes. replaceAll builds on findAll and copies the text between matches
 * unchanged. An ICU error shows up as no pattern, no further matches or false, not as an
 * exception.
 */
#include "ai/internal/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace dorvu::ai::text {
namespace {

icu::UnicodeString u16(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Byte offset in the UTF-8 text of every UTF-16 index of its conversion (one past the end too).
std::vector<std::size_t> utf16ToByte(std::string_view s) {
  std::vector<std::size_t> map;
  map.reserve(s.size() + 1);
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(p, i, n, c);
    map.push_back(static_cast<std::size_t>(start));
    // A character outside the basic plane takes two UTF-16 units and so needs two entries. For
    // "a😀b" the table is 0, 1, 1, 5, 6, the last being the byte length.
    if (U16_LENGTH(c) == 2) map.push_back(static_cast<std::size_t>(start));
  }
  map.push_back(s.size());
  return map;
}

}  // namespace

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(Impl* impl) : m_impl(impl) {}
// The source is left with null, which its destructor may delete, but it can no longer be searched.
Regex::Regex(Regex&& o) noexcept : m_impl(o.m_impl) { o.m_impl = nullptr; }
Regex::~Regex() { delete m_impl; }

std::optional<Regex> Regex::compile(std::string_view pattern, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError pe;
  std::unique_ptr<icu::RegexPattern> p(
      icu::RegexPattern::compile(u16(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, pe, status));
  if (U_FAILURE(status) || !p) return std::nullopt;
  return Regex(new Impl{std::move(p)});
}

std::vector<Regex::Match> Regex::findAll(std::string_view s) const {
  std::vector<Match> out;
  const icu::UnicodeString t = u16(s);
  const std::vector<std::size_t> map = utf16ToByte(s);
  auto byteAt = [&](int32_t i) { return map[std::min<std::size_t>(static_cast<std::size_t>(i), map.size() - 1)]; };
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(m_impl->pattern->matcher(t, status));
  if (U_FAILURE(status)) return out;
  while (m->find(status) && U_SUCCESS(status)) {
    Match match;
    match.begin = byteAt(m->start(status));
    match.end = byteAt(m->end(status));
    for (int32_t g = 1; g <= m->groupCount(); ++g) {
      const int32_t gs = m->start(g, status);
      // ICU gives -1 for a group that took no part in the match. The empty entry keeps later
      // groups at their own index.
      if (gs < 0) {
        match.groups.emplace_back(std::nullopt);
      } else {
        match.groups.emplace_back(std::make_pair(byteAt(gs), byteAt(m->end(g, status))));
      }
    }
    out.push_back(std::move(match));
  }
  return out;
}

bool Regex::search(std::string_view s) const {
  const icu::UnicodeString t = u16(s);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(m_impl->pattern->matcher(t, status));
  if (U_FAILURE(status)) return false;
  return m->find(status) && U_SUCCESS(status);
}

std::string Regex::replaceAll(std::string_view s,
                              const std::function<std::string(std::string_view, const Match&)>& replace) const {
  std::string out;
  std::size_t at = 0;
  for (const Match& m : findAll(s)) {
    // Matches come in order and don't overlap, so this stretch is text that no match covered.
    out.append(s.substr(at, m.begin - at));
    out.append(replace(s, m));
    at = m.end;
  }
  out.append(s.substr(at));
  return out;
}

}  // namespace dorvu::ai::text
