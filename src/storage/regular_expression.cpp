/*
 * Runs ICU regular expressions over UTF-8 text and reports matches as byte offsets into it. A
 * compiled pattern is shared by the searches; each search opens a UText over the caller's bytes,
 * makes its own matcher, steps it with find and closes the text again. Replacement is built on the
 * plain match list. A mutex-guarded process-wide map sits in front of compilation, so repeated
 * requests for one pattern and option set can share one object.
 */
#include "storage/regular_expression.h"

#include <mutex>
#include <unordered_map>

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace dorvu {

struct RegularExpression::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

RegularExpression::RegularExpression(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here, where Impl is complete: unique_ptr cannot delete a type that is only declared.
RegularExpression::~RegularExpression() = default;

std::shared_ptr<const RegularExpression> RegularExpression::compile(std::string_view pattern, uint32_t options) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  const uint32_t flags = (options & CaseInsensitive) ? UREGEX_CASE_INSENSITIVE : 0;
  icu::UnicodeString p = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), pattern.size()));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(p, flags, parseError, status));
  if (U_FAILURE(status) || !compiled) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->pattern = std::move(compiled);
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<const RegularExpression>(new RegularExpression(std::move(impl)));
}

std::vector<RegularExpression::Range> RegularExpression::matches(std::string_view text) const {
  std::vector<Range> out;
  UErrorCode status = U_ZERO_ERROR;
  // The UText reads the caller's bytes in place, and its native index is the byte offset.
  // Searching "åb" for "b" therefore gives 2 to 3, with no conversion from UTF-16 positions.
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return out;
  // A matcher per call: the pattern is shared, matchers are not thread-safe.
  std::unique_ptr<icu::RegexMatcher> m(m_impl->pattern->matcher(status));
  if (U_SUCCESS(status) && m) {
    m->reset(ut);
    // find steps past an empty match by itself, so "x*" on "ab" ends after empty matches at 0, 1
    // and 2.
    while (m->find(status) && U_SUCCESS(status)) {
      const int64_t s = m->start64(status), e = m->end64(status);
      if (U_FAILURE(status)) break;
      out.push_back({static_cast<size_t>(s), static_cast<size_t>(e)});
    }
  }
  m.reset();
  // Failures after the open break out of the loop instead of returning, so the text is closed on
  // those paths too.
  utext_close(ut);
  return out;
}

std::vector<RegularExpression::Match> RegularExpression::matchesWithGroups(std::string_view text) const {
  std::vector<Match> out;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return out;
  std::unique_ptr<icu::RegexMatcher> m(m_impl->pattern->matcher(status));
  if (U_SUCCESS(status) && m) {
    m->reset(ut);
    const int32_t groups = m->groupCount();
    while (m->find(status) && U_SUCCESS(status)) {
      Match match;
      const int64_t s = m->start64(status), e = m->end64(status);
      if (U_FAILURE(status)) break;
      match.whole = {static_cast<size_t>(s), static_cast<size_t>(e)};
      // Group 0 is the whole match, so group g lands in groups[g - 1]. A group that took no part
      // has start -1: "(a)|(b)" on "b" gives nothing, then 0 to 1.
      for (int32_t g = 1; g <= groups; ++g) {
        const int64_t gs = m->start64(g, status), ge = m->end64(g, status);
        if (U_FAILURE(status)) break;
        if (gs < 0) match.groups.push_back(std::nullopt);
        else match.groups.push_back(Range{static_cast<size_t>(gs), static_cast<size_t>(ge)});
      }
      // A match whose groups could not all be read is dropped; the ones before it are kept.
      if (U_FAILURE(status)) break;
      out.push_back(std::move(match));
    }
  }
  m.reset();
  utext_close(ut);
  return out;
}

std::optional<RegularExpression::Range> RegularExpression::firstMatch(std::string_view text) const {
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::optional<Range> out;
  std::unique_ptr<icu::RegexMatcher> m(m_impl->pattern->matcher(status));
  if (U_SUCCESS(status) && m) {
    m->reset(ut);
    if (m->find(status) && U_SUCCESS(status)) {
      const int64_t s = m->start64(status), e = m->end64(status);
      if (U_SUCCESS(status)) out = Range{static_cast<size_t>(s), static_cast<size_t>(e)};
    }
  }
  m.reset();
  utext_close(ut);
  return out;
}

std::string RegularExpression::replacingMatches(std::string_view text, std::string_view replacement) const {
  std::string out;
  size_t at = 0;
  // Needs the ranges in order and without overlaps, so that `at` only moves forward. Replacing
  // "[0-9]+" by "x" in "a1b22" copies "a" and "b" around ranges 1-2 and 3-5, giving "axbx".
  for (const Range& r : matches(text)) {
    out.append(text.substr(at, r.start - at));
    out.append(replacement);
    at = r.end;
  }
  out.append(text.substr(at));
  return out;
}

std::string RegularExpression::escapedPattern(std::string_view text) {
  static const std::string_view kMeta = "\\^$.|?*+()[]{}-/#&~";
  std::string out;
  for (char c : text) {
    // Working on bytes is enough: UTF-8 bytes of non-ASCII characters never equal an ASCII
    // metacharacter.
    if (kMeta.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

namespace {
struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const RegularExpression>> entries;
};
Cache& cache() {
  static Cache c;
  return c;
}
}  // namespace

std::shared_ptr<const RegularExpression> cachedRegularExpression(std::string_view pattern, uint32_t options) {
  // The options are digits only, so the first bar ends them and bars in the pattern cannot make
  // two keys collide.
  std::string key = std::to_string(options) + "|" + std::string(pattern);
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.entries.find(key); it != c.entries.end()) return it->second;
  }
  // Compiled without the lock so that other lookups need not wait. Two threads may compile the
  // same pattern; the later one replaces the entry, and both results stay usable.
  auto compiled = RegularExpression::compile(pattern, options);
  if (!compiled) return nullptr;
  std::lock_guard lock(c.mutex);
  // Checked before the insert, so the map can reach 501 entries. Clearing it leaves expressions
  // that callers still hold alive through their shared_ptr.
  if (c.entries.size() > 500) c.entries.clear();
  c.entries[key] = compiled;
  return compiled;
}

size_t cachedRegularExpressionCount() {
  std::lock_guard lock(cache().mutex);
  return cache().entries.size();
}

}  // namespace dorvu
