#include "dictionary/replacement_engine.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>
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
};

constexpr char32_t kPlaceholderBase = 0xE000;

std::string placeholder(size_t index) {
  std::string s;
  text::appendUtf8(s, kPlaceholderBase + static_cast<char32_t>(index));
  return s;
}

std::string protect(const std::string& t, std::vector<std::string>& list) {
  list.push_back(t);
  return placeholder(list.size() - 1);
}

bool hasReplacement(const DictionaryEntry& e) { return e.replacement.has_value(); }

}  // namespace

PassResult replacePhrases(const std::string& input, const std::vector<DictionaryEntry>& entries) {
  PassResult out{input, {}};
  if (input.empty()) return out;
  std::vector<Candidate> candidates;
  for (const auto& e : entries) {
    if (!e.enabled || !hasReplacement(e)) continue;
    for (const auto& phrase : e.allTerms())
      candidates.push_back({&e, phrase, text::characterCount(phrase), nullptr});
  }
  if (candidates.empty()) return out;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.length > b.length; });

  const icu::UnicodeString source = u16(input);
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
    const Candidate* winner = nullptr;
    int32_t bestStart = end + 1, bestEnd = 0;
    for (auto& c : candidates) {
      if (!c.matcher) continue;
      UErrorCode status = U_ZERO_ERROR;
      c.matcher->region(cursor, end, status);
      if (U_FAILURE(status) || !c.matcher->find(status) || U_FAILURE(status)) continue;
      const int32_t s = c.matcher->start(status);
      if (s < bestStart) {  // ties keep the earlier (longer) candidate
        bestStart = s;
        bestEnd = c.matcher->end(status);
        winner = &c;
      }
    }
    if (winner == nullptr) {
      result.append(source, cursor, end - cursor);
      break;
    }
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

  std::vector<DictionaryEntry> active;
  for (const auto& e : entries)
    if (e.enabled && hasReplacement(e) && (!e.language || *e.language == language)) active.push_back(e);
  if (rules.trimSeedEntry) active = rules.trimSeedEntry(std::move(active), language);

  std::unordered_set<std::string> userTerms;
  for (const auto& e : active) userTerms.insert(text::lower(e.term));

  if (result.brandCount > 0) {
    for (const auto& e : active)
      if (e.seedID && *e.seedID == kBrandNameSeedID && e.replacement == std::string("Dorvu")) {
        result.usedEntries.insert(e.id);
        break;
      }
  }

  std::vector<std::string> protectedTexts;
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
  for (const auto& e : active)
    if (e.effectivePurpose() == DictionaryEntry::Purpose::Shortcut) {
      DictionaryEntry copy = e;
      copy.replacement = protect(*e.replacement, protectedTexts);
      shortcuts.push_back(std::move(copy));
    }
  if (!shortcuts.empty()) {
    auto pass = replacePhrases(working, shortcuts);
    working = std::move(pass.text);
    result.usedEntries.insert(pass.usedEntries.begin(), pass.usedEntries.end());
  }

  for (const auto& e : extraEntries)
    if (!userTerms.contains(text::lower(e.term))) active.push_back(e);

  for (const auto& correction : rules.corrections) {
    if (!correction) continue;
    auto pass = correction(working, language, entries);
    working = std::move(pass.text);
    result.usedEntries.insert(pass.usedEntries.begin(), pass.usedEntries.end());
  }

  if (!active.empty()) {
    auto pass = replacePhrases(working, active);
    working = std::move(pass.text);
    result.usedEntries.insert(pass.usedEntries.begin(), pass.usedEntries.end());
  }

  if (!protectedTexts.empty()) {
    std::string rebuilt;
    for (size_t i = 0; i < working.size();) {
      size_t at = i;
      char32_t c = text::nextCodePoint(working, i);
      if (c >= kPlaceholderBase && c < kPlaceholderBase + protectedTexts.size())
        rebuilt += protectedTexts[c - kPlaceholderBase];
      else
        rebuilt.append(working, at, i - at);
    }
    working = std::move(rebuilt);
  }
  result.text = std::move(working);
  return result;
}

}  // namespace dorvu::ReplacementEngine
