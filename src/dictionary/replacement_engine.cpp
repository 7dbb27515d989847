#include "dictionary/replacement_engine.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "dictionary/dictionary_store.h"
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
    std::shared_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        u16(pattern), matchCase ? 0 : UREGEX_CASE_INSENSITIVE, pe, status));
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

struct Candidate {
  const DictionaryEntry* entry;
  std::string phrase;
  size_t length;  // in characters
  std::unique_ptr<icu::RegexMatcher> matcher;
  bool searched = false;
  int32_t start = -1, end = -1;  // the cached next match; start -1 when there is none
};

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

// The next match of one candidate from the cursor on. A match found earlier that still starts
// after the cursor stays the first one, except that a match may now begin exactly at the
// cursor: the word-boundary test does not look before the search range.
bool nextMatch(Candidate& c, int32_t cursor, int32_t end) {
  UErrorCode status = U_ZERO_ERROR;
  if (c.searched && (c.start < 0 || c.start >= cursor)) {
    if (c.start == cursor) return true;
    c.matcher->region(cursor, end, status);
    if (U_SUCCESS(status) && c.matcher->lookingAt(status) && U_SUCCESS(status)) {
      c.start = cursor;
      c.end = c.matcher->end(status);
      return true;
    }
    return c.start >= 0;
  }
  c.searched = true;
  c.start = -1;
  c.matcher->region(cursor, end, status);
  if (U_FAILURE(status) || !c.matcher->find(status) || U_FAILURE(status)) return false;
  c.start = c.matcher->start(status);
  c.end = c.matcher->end(status);
  return true;
}

PassResult replacePhrasesOf(const std::string& input, const std::vector<const DictionaryEntry*>& entries) {
  PassResult out{input, {}};
  if (input.empty()) return out;
  const icu::UnicodeString source = u16(input);
  const std::string sourceFolded = text::fold(input);
  std::vector<Candidate> candidates;
  for (const DictionaryEntry* e : entries) {
    if (!e->enabled || !hasReplacement(*e)) continue;
    // The spoken forms in their order (term, then aliases), without copying them all.
    auto consider = [&](const std::string& phrase) {
      if (phrase.empty()) return;
      // A phrase whose folded form the text does not hold cannot match: skip the regex work.
      if (sourceFolded.find(text::fold(phrase)) == std::string::npos) return;
      candidates.push_back({e, phrase, text::characterCount(phrase), nullptr});
    };
    consider(e->term);
    for (const auto& a : e->aliases) consider(a);
  }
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

  icu::UnicodeString result;
  int32_t cursor = 0;
  while (cursor < end) {
    Candidate* winner = nullptr;
    for (auto& c : candidates) {
      if (!c.matcher || !nextMatch(c, cursor, end)) continue;
      if (winner == nullptr || c.start < winner->start) winner = &c;  // ties keep the longer
    }
    if (winner == nullptr) {
      result.append(source, cursor, end - cursor);
      break;
    }
    const int32_t bestStart = winner->start, bestEnd = winner->end;
    icu::UnicodeString prefix(source, cursor, bestStart - cursor);
    const auto spacing = winner->entry->spacing;
    if (spacing == DictionaryEntry::SpacingRule::Closes) {
      if (!prefix.isEmpty() && prefix.endsWith(icu::UnicodeString(u' ')))
        prefix.truncate(prefix.length() - 1);
      else if (prefix.isEmpty() && result.endsWith(icu::UnicodeString(u' ')))
        result.truncate(result.length() - 1);
    }
    result.append(prefix);
    result.append(u16(*winner->entry->replacement));
    cursor = bestEnd;
    if (spacing == DictionaryEntry::SpacingRule::Opens && cursor < end && source.charAt(cursor) == u' ')
      ++cursor;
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

Result apply(const std::string& input, const std::string& language,
             const std::vector<DictionaryEntry>& entries, const std::vector<DictionaryEntry>& extraEntries,
             const Rules& rules) {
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
    static const std::unique_ptr<icu::RegexPattern> spans = [] {
      UErrorCode status = U_ZERO_ERROR;
      UParseError pe;
      return std::unique_ptr<icu::RegexPattern>(icu::RegexPattern::compile(
          u16("(?:https?://|www\\.)\\S+|[\\p{L}\\p{N}._%+-]+@[\\p{L}\\p{N}-]+(?:\\.[\\p{L}\\p{N}-]+)+"), 0, pe,
          status));
    }();
    icu::UnicodeString u = u16(working);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(spans->matcher(u, status));
    std::vector<std::pair<int32_t, int32_t>> ranges;
    while (U_SUCCESS(status) && m->find(status) && U_SUCCESS(status))
      ranges.emplace_back(m->start(status), m->end(status));
    // From the last match to the first, so that earlier ranges stay valid.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      icu::UnicodeString span(u, it->first, it->second - it->first);
      u.replace(it->first, it->second - it->first, u16(protect(u8(span), protectedTexts)));
    }
    working = u8(u);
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
      if (auto k = placeholderIndex(c); k && *k < protectedTexts.size())
        rebuilt += protectedTexts[*k];
      else
        rebuilt.append(working, at, i - at);
    }
    working = std::move(rebuilt);
  }
  result.text = std::move(working);
  return result;
}

}  // namespace dorvu::ReplacementEngine
