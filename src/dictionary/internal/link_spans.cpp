#include "dictionary/internal/link_spans.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>

namespace dorvu::dictionary {

namespace {

bool inAddressName(UChar32 c) {
  if (c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-') return true;
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool startsWithAt(const char16_t* s, int32_t length, int32_t at, std::u16string_view prefix) {
  return length - at >= static_cast<int32_t>(prefix.size()) && std::u16string_view(s + at, prefix.size()) == prefix;
}

}  // namespace

std::vector<std::pair<int32_t, int32_t>> linkAndAddressSpans(const icu::UnicodeString& text) {
  static const std::unique_ptr<icu::RegexPattern> spans = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    return std::unique_ptr<icu::RegexPattern>(icu::RegexPattern::compile(
        icu::UnicodeString(u"(?:https?://|www\\.)\\S+|[\\p{L}\\p{N}._%+-]+@[\\p{L}\\p{N}-]+(?:\\.[\\p{L}\\p{N}-]+)+"),
        0, pe, status));
  }();
  std::vector<std::pair<int32_t, int32_t>> out;
  if (!spans) return out;
  // A match can only begin where a link's prefix is written, or in the run of name characters
  // that ends at an "@" (the name takes the whole run, so every start in it gives the same
  // address); trying the pattern only there, in order, finds what a search through every
  // position finds, without the search's attempt at each one.
  struct Start {
    int32_t first, last;  // the match may begin anywhere in [first, last]
  };
  std::vector<Start> starts;
  const char16_t* s = text.getBuffer();
  const int32_t length = text.length();
  for (int32_t i = 0; i < length; ++i) {
    const char16_t c = s[i];
    if ((c == u'h' && (startsWithAt(s, length, i, u"http://") || startsWithAt(s, length, i, u"https://"))) ||
        (c == u'w' && startsWithAt(s, length, i, u"www."))) {
      starts.push_back({i, i});
    } else if (c == u'@') {
      int32_t run = i;
      while (run > 0) {
        int32_t before = run;
        UChar32 cp;
        U16_PREV(s, 0, before, cp);
        if (!inAddressName(cp)) break;
        run = before;
      }
      if (run < i) starts.push_back({run, i - 1});
    }
  }
  if (starts.empty()) return out;
  std::stable_sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.first < b.first; });
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(spans->matcher(text, status));
  if (U_FAILURE(status) || !m) return out;
  int32_t from = 0;
  for (const Start& start : starts) {
    const int32_t at = std::max(from, start.first);
    if (at > start.last) continue;
    if (!m->lookingAt(at, status) || U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      continue;
    }
    const int32_t b = m->start(status), e = m->end(status);
    if (U_FAILURE(status)) break;
    out.emplace_back(b, e);
    from = e;
  }
  return out;
}

}  // namespace dorvu::dictionary
