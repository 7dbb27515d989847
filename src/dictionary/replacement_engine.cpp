#include "dictionary/replacement_engine.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "dictionary/dictionary_store.h"
#include "dictionary/internal/link_spans.h"
#include "dictionary/internal/pattern_set.h"
#include "dictionary/internal/unicode_text.h"

namespace dorvu::ReplacementEngine {

namespace text = dorvu::dictionary::text;

namespace {

icu::UnicodeString u16(const std::string& s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string u8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Compiled phrase patterns, shared by every caller; a pattern can serve many matchers at once.
class PatternCache {
 public:
  std::shared_ptr<icu::RegexPattern> get(const std::string& phrase, bool matchCase) {
    const std::string key = (matchCase ? "cs:" : "ci:") + phrase;
    std::lock_guard lock(m_mutex);
    if (auto it = m_patterns.find(key); it != m_patterns.end()) return it->second;
    std::string pattern;
    if (text::startsWithLetterOrNumber(phrase)) pattern += "\\b";
    for (char c : phrase) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
    if (text::endsWithLetterOrNumber(phrase)) pattern += "\\b";
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    std::shared_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(u16(pattern), matchCase ? 0 : UREGEX_CASE_INSENSITIVE, pe, status));
    if (U_FAILURE(status)) return nullptr;  // never matches; not cached
    m_patterns.emplace(key, compiled);
    return compiled;
  }

 private:
  std::mutex m_mutex;
  std::unordered_map<std::string, std::shared_ptr<icu::RegexPattern>> m_patterns;
};

PatternCache& cache() {
  static PatternCache c;
  return c;
}

// Placeholders are private-use characters: the BMP block first, then plane 15.
constexpr char32_t kPlaceholderBase = 0xE000;
constexpr size_t kBmpPlaceholders = 0xF900 - 0xE000;
constexpr char32_t kPlaneBase = 0xF0000;

char32_t placeholderChar(size_t index) {
  return index < kBmpPlaceholders ? kPlaceholderBase + static_cast<char32_t>(index)
                                  : kPlaneBase + static_cast<char32_t>(index - kBmpPlaceholders);
}

std::optional<size_t> placeholderIndex(char32_t c) {
  if (c >= kPlaceholderBase && c < kPlaceholderBase + kBmpPlaceholders) return c - kPlaceholderBase;
  if (c >= kPlaneBase && c <= 0xFFFFD) return kBmpPlaceholders + (c - kPlaneBase);
  return std::nullopt;
}

std::string placeholder(size_t index) {
  std::string s;
  text::appendUtf8(s, placeholderChar(index));
  return s;
}

std::string protect(const std::string& t, std::vector<std::string>& list) {
  list.push_back(t);
  return placeholder(list.size() - 1);
}

bool hasReplacement(const DictionaryEntry& e) { return e.replacement.has_value(); }

}  // namespace

namespace {

// The folded text, made code point by code point as a whole-text case fold would make it, with
// the position in the source of each code point whose folded form starts there.
struct FoldedText {
  std::u16string units;
  std::vector<int32_t> origin;  // per folded unit: its source position, -1 inside a folded form
};

FoldedText foldedText(const icu::UnicodeString& source) {
  FoldedText out;
  const int32_t n = source.length();
  out.units.reserve(static_cast<size_t>(n));
  out.origin.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n;) {
    const UChar32 c = source.char32At(i);
    const int32_t next = source.moveIndex32(i, 1);
    if (c < 0x80) {
      out.units.push_back(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      out.origin.push_back(i);
    } else {
      UChar folded[16];
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length = u_strFoldCase(folded, 16, source.getBuffer() + i, next - i, U_FOLD_CASE_DEFAULT, &status);
      if (U_FAILURE(status)) {
        out.units.append(reinterpret_cast<const char16_t*>(source.getBuffer() + i), static_cast<size_t>(next - i));
      } else {
        out.units.append(reinterpret_cast<const char16_t*>(folded), static_cast<size_t>(length));
      }
      out.origin.push_back(i);
      out.origin.resize(out.units.size(), -1);
    }
    i = next;
  }
  return out;
}

std::u16string foldedPhrase(const std::string& phrase) {
  icu::UnicodeString u = u16(phrase);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return {reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length())};
}

struct Candidate {
  const DictionaryEntry* entry;
  std::string phrase;
  size_t length;    // in characters
  int32_t pattern;  // its folded phrase in the pattern set
  std::unique_ptr<icu::RegexMatcher> matcher;
  int32_t start = -1, end = -1;  // the cached next match; start -1 when there is none
};

bool isExtendOrFormat(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR;
}

// Whether the candidate matches at `at` for a search that begins at the cursor. The word-boundary
// test at the cursor does not look before it; further on it looks back past combining marks and
// format characters, but not past the cursor.
bool matchesAt(Candidate& c, const icu::UnicodeString& source, int32_t at, int32_t cursor, int32_t end) {
  bool seesBefore = false;
  for (int32_t i = at; i > cursor && !seesBefore;) {
    const int32_t before = source.moveIndex32(i, -1);
    seesBefore = !isExtendOrFormat(source.char32At(before));
    i = before;
  }
  UErrorCode status = U_ZERO_ERROR;
  c.matcher->region(at, end, status);
  c.matcher->useTransparentBounds(seesBefore);
  if (U_FAILURE(status) || !c.matcher->lookingAt(status) || U_FAILURE(status)) return false;
  c.start = at;
  c.end = static_cast<int32_t>(c.matcher->end(status));
  return true;
}

// The candidate's first match from the cursor on: only the places where its folded phrase
// stands in the folded text can hold one.
void search(Candidate& c, const std::vector<int32_t>& hits, const icu::UnicodeString& source, int32_t cursor,
            int32_t end) {
  c.start = -1;
  for (auto it = std::lower_bound(hits.begin(), hits.end(), cursor); it != hits.end(); ++it)
    if (matchesAt(c, source, *it, cursor, end)) return;
}

PassResult replacePhrasesOf(const std::string& input, const std::vector<const DictionaryEntry*>& entries) {
  PassResult out{input, {}};
  if (input.empty()) return out;
  const icu::UnicodeString source = u16(input);

  // Every spoken form, in its order (term, then aliases), without copying them all.
  struct Phrase {
    const DictionaryEntry* entry;
    const std::string* phrase;
    int32_t pattern;
  };
  std::vector<Phrase> phrases;
  dictionary::PatternSet patterns;
  for (const DictionaryEntry* e : entries) {
    if (!e->enabled || !hasReplacement(*e)) continue;
    auto consider = [&](const std::string& phrase) {
      if (!phrase.empty()) phrases.push_back({e, &phrase, patterns.add(foldedPhrase(phrase))});
    };
    consider(e->term);
    for (const auto& a : e->aliases) consider(a);
  }
  if (phrases.empty()) return out;

  // One pass finds every place of every folded phrase. A phrase whose folded form the text does
  // not hold cannot match; the others can match only where their folded form begins a folded
  // character of the text.
  patterns.build();
  const FoldedText folded = foldedText(source);
  std::vector<char> held(patterns.size(), 0);
  std::vector<std::vector<int32_t>> hits(patterns.size());
  patterns.scan(folded.units, [&](int32_t pattern, size_t endUnit) {
    held[static_cast<size_t>(pattern)] = 1;
    const int32_t at = folded.origin[endUnit - patterns.length(pattern)];
    if (at >= 0) hits[static_cast<size_t>(pattern)].push_back(at);
  });

  std::vector<Candidate> candidates;
  for (const auto& p : phrases)
    if (p.pattern >= 0 && held[static_cast<size_t>(p.pattern)])
      candidates.push_back({p.entry, *p.phrase, text::characterCount(*p.phrase), p.pattern, nullptr});
  if (candidates.empty()) return out;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.length > b.length; });

  const int32_t end = source.length();
  for (auto& c : candidates) {
    auto pattern = cache().get(c.phrase, c.entry->matchCase);
    if (!pattern) continue;
    UErrorCode status = U_ZERO_ERROR;
    c.matcher.reset(pattern->matcher(source, status));
    if (U_FAILURE(status)) c.matcher.reset();
  }

  // The candidates with a place at each position, for the match that may begin at the cursor.
  std::vector<int32_t> firstAt(static_cast<size_t>(end) + 2, 0);
  for (const auto& c : candidates)
    if (c.matcher)
      for (int32_t at : hits[static_cast<size_t>(c.pattern)]) ++firstAt[static_cast<size_t>(at) + 2];
  for (size_t i = 2; i < firstAt.size(); ++i) firstAt[i] += firstAt[i - 1];
  std::vector<int32_t> atPosition(static_cast<size_t>(firstAt.back()));
  for (size_t k = 0; k < candidates.size(); ++k)
    if (candidates[k].matcher)
      for (int32_t at : hits[static_cast<size_t>(candidates[k].pattern)])
        atPosition[static_cast<size_t>(firstAt[static_cast<size_t>(at) + 1]++)] = static_cast<int32_t>(k);

  // The next match of every candidate, earliest first, equal starts in candidate order. An entry
  // whose candidate has moved since it was queued is stale and dropped.
  using Queued = std::pair<int32_t, int32_t>;
  std::priority_queue<Queued, std::vector<Queued>, std::greater<>> queue;
  auto searchFrom = [&](size_t k, int32_t cursor) {
    auto& c = candidates[k];
    search(c, hits[static_cast<size_t>(c.pattern)], source, cursor, end);
    if (c.start >= 0) queue.emplace(c.start, static_cast<int32_t>(k));
  };
  for (size_t k = 0; k < candidates.size(); ++k)
    if (candidates[k].matcher) searchFrom(k, 0);

  icu::UnicodeString result;
  int32_t cursor = 0;
  while (cursor < end) {
    // A match that began before the cursor was overlapped by the last one: search again.
    while (!queue.empty()) {
      const auto [start, k] = queue.top();
      auto& c = candidates[static_cast<size_t>(k)];
      if (c.start != start) {
        queue.pop();
      } else if (start < cursor) {
        queue.pop();
        searchFrom(static_cast<size_t>(k), cursor);
      } else {
        break;
      }
    }
    // A match found further on stays the first one, except that one may now begin at the cursor:
    // the word-boundary test does not look before the search range.
    for (int32_t i = firstAt[static_cast<size_t>(cursor)]; i < firstAt[static_cast<size_t>(cursor) + 1]; ++i) {
      auto& c = candidates[static_cast<size_t>(atPosition[static_cast<size_t>(i)])];
      if (c.start != cursor && matchesAt(c, source, cursor, cursor, end))
        queue.emplace(cursor, atPosition[static_cast<size_t>(i)]);
    }
    while (!queue.empty() && candidates[static_cast<size_t>(queue.top().second)].start != queue.top().first)
      queue.pop();
    if (queue.empty()) {
      result.append(source, cursor, end - cursor);
      break;
    }
    const Candidate* winner = &candidates[static_cast<size_t>(queue.top().second)];
    const int32_t bestStart = winner->start, bestEnd = winner->end;
    icu::UnicodeString prefix(source, cursor, bestStart - cursor);
    const auto spacing = winner->entry->spacing;
    if (spacing == DictionaryEntry::SpacingRule::Closes) {
      if (!prefix.isEmpty() && prefix.endsWith(icu::UnicodeString(u' '))) prefix.truncate(prefix.length() - 1);
      else if (prefix.isEmpty() && result.endsWith(icu::UnicodeString(u' '))) result.truncate(result.length() - 1);
    }
    result.append(prefix);
    result.append(u16(*winner->entry->replacement));
    cursor = bestEnd;
    if (spacing == DictionaryEntry::SpacingRule::Opens && cursor < end && source.charAt(cursor) == u' ') ++cursor;
    out.usedEntries.insert(winner->entry->id);
    // A zero-length match would never move the cursor.
    if (bestEnd == bestStart && cursor == bestStart) {
      if (cursor < end) result.append(source.charAt(cursor));
      ++cursor;
    }
  }
  out.text = u8(result);
  return out;
}

}  // namespace

PassResult replacePhrases(const std::string& input, const std::vector<DictionaryEntry>& entries) {
  std::vector<const DictionaryEntry*> pointers;
  pointers.reserve(entries.size());
  for (const auto& e : entries) pointers.push_back(&e);
  return replacePhrasesOf(input, pointers);
}

Result apply(const std::string& input, const std::string& language, const std::vector<DictionaryEntry>& entries,
             const std::vector<DictionaryEntry>& extraEntries, const Rules& rules) {
  Result result;
  std::string working = input;
  if (rules.brandName) {
    auto [t, count] = rules.brandName(working, language, entries);
    working = std::move(t);
    result.brandCount = count;
  }

  // Pointers, not copies: a dictionary may hold thousands of entries.
  std::vector<const DictionaryEntry*> active;
  for (const auto& e : entries)
    if (e.enabled && hasReplacement(e) && (!e.language || *e.language == language)) active.push_back(&e);
  std::vector<DictionaryEntry> trimmed;  // owns the entries when the rule rewrote them
  if (rules.trimSeedEntry) {
    std::vector<DictionaryEntry> copies;
    for (const auto* e : active) copies.push_back(*e);
    trimmed = rules.trimSeedEntry(std::move(copies), language);
    active.clear();
    for (const auto& e : trimmed) active.push_back(&e);
  }

  std::unordered_set<std::string> userTerms;
  if (!extraEntries.empty())
    for (const auto* e : active) userTerms.insert(text::lower(e->term));

  if (result.brandCount > 0) {
    for (const auto* e : active)
      if (e->seedID && *e->seedID == kBrandNameSeedID && e->replacement == std::string("Dorvu")) {
        result.usedEntries.insert(e->id);
        break;
      }
  }

  std::vector<std::string> protectedTexts;
  // Private-use characters the text already holds would be taken for placeholders when the
  // shielded texts come back; shield them too, each as itself.
  {
    std::string shielded;
    bool any = false;
    for (size_t i = 0; i < working.size();) {
      size_t at = i;
      char32_t c = text::nextCodePoint(working, i);
      if (placeholderIndex(c)) {
        any = true;
        shielded += protect(working.substr(at, i - at), protectedTexts);
      } else {
        shielded.append(working, at, i - at);
      }
    }
    if (any) working = std::move(shielded);
  }
  if (working.find('@') != std::string::npos || working.find("://") != std::string::npos ||
      working.find("www.") != std::string::npos) {
    icu::UnicodeString u = u16(working);
    const std::vector<std::pair<int32_t, int32_t>> ranges = dictionary::linkAndAddressSpans(u);
    // The last match is protected first and so gets the first placeholder; the text is then
    // written from the front in one pass.
    std::vector<std::string> placeholders(ranges.size());
    for (size_t i = ranges.size(); i-- > 0;)
      placeholders[i] =
          protect(u8(icu::UnicodeString(u, ranges[i].first, ranges[i].second - ranges[i].first)), protectedTexts);
    icu::UnicodeString shielded;
    int32_t at = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
      shielded.append(u, at, ranges[i].first - at);
      shielded.append(u16(placeholders[i]));
      at = ranges[i].second;
    }
    shielded.append(u, at, u.length() - at);
    working = u8(shielded);
  }

  std::vector<DictionaryEntry> shortcuts;
  for (const auto* e : active)
    if (e->effectivePurpose() == DictionaryEntry::Purpose::Shortcut) {
      DictionaryEntry copy = *e;
      copy.replacement = protect(*e->replacement, protectedTexts);
      shortcuts.push_back(std::move(copy));
    }
  if (!shortcuts.empty()) {
    auto pass = replacePhrases(working, shortcuts);
    working = std::move(pass.text);
    result.usedEntries.insert(pass.usedEntries.begin(), pass.usedEntries.end());
  }

  for (const auto& e : extraEntries)
    if (!userTerms.contains(text::lower(e.term))) active.push_back(&e);

  for (const auto& correction : rules.corrections) {
    if (!correction) continue;
    auto pass = correction(working, language, entries);
    working = std::move(pass.text);
    result.usedEntries.insert(pass.usedEntries.begin(), pass.usedEntries.end());
  }

  if (!active.empty()) {
    auto pass = replacePhrasesOf(working, active);
    working = std::move(pass.text);
    result.usedEntries.insert(pass.usedEntries.begin(), pass.usedEntries.end());
  }

  if (!protectedTexts.empty()) {
    std::string rebuilt;
    for (size_t i = 0; i < working.size();) {
      size_t at = i;
      char32_t c = text::nextCodePoint(working, i);
      if (auto k = placeholderIndex(c); k && *k < protectedTexts.size()) rebuilt += protectedTexts[*k];
      else rebuilt.append(working, at, i - at);
    }
    working = std::move(rebuilt);
  }
  result.text = std::move(working);
  return result;
}

}  // namespace dorvu::ReplacementEngine
