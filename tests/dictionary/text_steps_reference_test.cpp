// The dictionary's text steps against the way they worked before they were made to scale (kept
// below as the reference): a few thousand generated texts and dictionaries with overlapping
// phrases, phrases that differ only in case or are prefixes of one another, matches at the
// text's edges and letters of several bytes must give the same text and the same entries.
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "dictionary/dictation_rules.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/internal/unicode_text.h"
#include "dictionary/replacement_engine.h"
#include "dictionary/spelling_corrections.h"
#include "text/word_similarity.h"

namespace dorvu {
namespace {

// Spelling corrections as they were written before they were made to scale: one scan per target
// over every exact span and a copy of the text per edit.
namespace reference_spelling {
using SpellingCorrections::Lexicon;
bool isSentenceStart(const std::string& text, size_t position);

namespace ut = dorvu::dictionary::text;
using ReplacementEngine::PassResult;

namespace {

bool isLetterOrNumber(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}
bool isUpper(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool isLower(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }

std::u32string toU32(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out += ut::nextCodePoint(s, i);
  return out;
}

std::string toU8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) ut::appendUtf8(out, c);
  return out;
}

struct Token {
  size_t start, end;  // byte range
  std::string text;
  bool joined = false;  // only white space (or nothing) since the previous token
};

// Tokens begin and end with a letter or digit and may hold the given marks inside.
std::vector<Token> tokens(const std::string& s, std::u32string_view innerMarks) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    char32_t c = ut::nextCodePoint(s, i);
    if (!isLetterOrNumber(c)) continue;
    size_t lastGood = i;  // end of the last letter or digit
    size_t j = i;
    while (j < s.size()) {
      size_t k = j;
      char32_t d = ut::nextCodePoint(s, k);
      if (isLetterOrNumber(d)) {
        lastGood = k;
      } else if (innerMarks.find(d) == std::u32string_view::npos) {
        break;
      }
      j = k;
    }
    Token t{at, lastGood, s.substr(at, lastGood - at), false};
    if (!out.empty()) {
      bool white = true;
      const std::string gap = s.substr(out.back().end, at - out.back().end);
      for (size_t g = 0; g < gap.size() && white;) white = ut::isWhite(ut::nextCodePoint(gap, g));
      t.joined = white;
    }
    out.push_back(std::move(t));
    i = lastGood;
  }
  return out;
}

bool joinedRun(const std::vector<Token>& t, size_t from, size_t to) {
  for (size_t k = from + 1; k < to; ++k)
    if (!t[k].joined) return false;
  return true;
}

std::string compactKey(std::string_view s) {
  std::string out;
  const std::string lower = ut::lower(s);
  for (size_t i = 0; i < lower.size();) {
    char32_t c = ut::nextCodePoint(lower, i);
    if (isLetterOrNumber(c)) ut::appendUtf8(out, c);
  }
  return out;
}

std::u32string soundLetters(std::string_view s) {
  std::u32string out;
  for (char32_t c : toU32(text::SoundAlikeKeys::key(s)))
    if (isLetterOrNumber(c)) out += c;
  return out;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t c = ut::nextCodePoint(s, i);
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(at, i - at));
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string writtenForm(const DictionaryEntry& e) {
  return ut::trimWhite(e.replacement && !e.replacement->empty() ? *e.replacement : e.term);
}

std::vector<const DictionaryEntry*> spellingEntries(const std::vector<DictionaryEntry>& entries,
                                                    const std::string& language) {
  std::vector<const DictionaryEntry*> out;
  for (const auto& e : entries)
    if (e.enabled && e.effectivePurpose() == DictionaryEntry::Purpose::Spelling &&
        (!e.language || *e.language == language))
      out.push_back(&e);
  return out;
}

// A capital that only marks a sentence start is not a misspelling of a lower-case form.
bool capitalAtSentenceStart(const std::string& text, size_t start, const std::string& matched,
                            const std::string& written) {
  auto m = toU32(matched), w = toU32(written);
  if (m.empty() || w.empty() || m.substr(1) != w.substr(1)) return false;
  return isUpper(m[0]) && isLower(w[0]) && isSentenceStart(text, start);
}

struct Edit {
  size_t start, end;
  std::string text;
};

PassResult applyEdits(const std::string& input, std::vector<Edit> edits, std::set<Uuid> used) {
  if (edits.empty()) return {input, {}};
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
  std::string out = input;
  for (const auto& e : edits) out.replace(e.start, e.end - e.start, e.text);
  return {std::move(out), std::move(used)};
}

bool spelledCorrectly(const Lexicon& lexicon, const std::string& word, const std::string& language) {
  if (!lexicon) return false;
  auto v = lexicon(ut::lower(word), language);
  return v.value_or(false);
}

}  // namespace

bool isSentenceStart(const std::string& text, size_t position) {
  size_t i = std::min(position, text.size());
  while (i > 0) {
    if (text[i - 1] == '\t' || text[i - 1] == ' ') {
      --i;
      continue;
    }
    if (i >= 2 && static_cast<unsigned char>(text[i - 2]) == 0xC2 && static_cast<unsigned char>(text[i - 1]) == 0xA0) {
      i -= 2;
      continue;
    }
    const char c = text[i - 1];
    if (c == '.' || c == '!' || c == '?' || c == ':' || c == '\n') return true;
    return i >= 3 && text.compare(i - 3, 3, "\xE2\x80\xA6") == 0;
  }
  return true;
}

PassResult correctSpokenPhrases(const std::string& input, const std::string& language,
                                const std::vector<DictionaryEntry>& entries) {
  struct Target {
    Uuid id;
    std::vector<std::string> parts;
    std::string key;
    size_t length;
  };
  std::vector<Target> targets;
  for (const auto* e : spellingEntries(entries, language)) {
    auto parts = words(writtenForm(*e));
    if (parts.size() < 2) continue;
    std::string joined, spaced;
    for (size_t i = 0; i < parts.size(); ++i) {
      joined += parts[i];
      spaced += (i ? " " : "") + parts[i];
    }
    targets.push_back({e->id, parts, text::SoundAlikeKeys::key(spaced), ut::characterCount(joined)});
  }
  if (targets.empty()) return {input, {}};
  std::stable_sort(targets.begin(), targets.end(),
                   [](const Target& a, const Target& b) { return a.length > b.length; });
  auto toks = tokens(input, U"'\u2019.-");
  std::vector<std::string> keys;
  for (const auto& t : toks) keys.push_back(text::SoundAlikeKeys::key(t.text));
  std::vector<bool> used(toks.size(), false);
  std::vector<Edit> edits;
  std::set<Uuid> ids;
  for (const auto& target : targets) {
    const size_t n = target.parts.size();
    if (toks.size() < n) continue;
    const std::string lead = text::SoundAlikeKeys::key(target.parts[0]);
    for (size_t p = 0; p + n <= toks.size();) {
      bool fits = keys[p] == lead && joinedRun(toks, p, p + n);
      std::string runKey;
      for (size_t k = p; fits && k < p + n; ++k) {
        if (used[k]) fits = false;
        runKey += (k > p ? " " : "") + keys[k];
      }
      if (!fits || runKey != target.key) {
        ++p;
        continue;
      }
      for (size_t k = p; k < p + n; ++k) used[k] = true;
      bool same = true;
      std::string tokenText, partText;
      for (size_t k = 0; k < n; ++k) {
        same = same && toks[p + k].text == target.parts[k];
        tokenText += (k ? " " : "") + toks[p + k].text;
        partText += (k ? " " : "") + target.parts[k];
      }
      if (!same && !capitalAtSentenceStart(input, toks[p].start, tokenText, partText)) {
        for (size_t k = 0; k < n; ++k) edits.push_back({toks[p + k].start, toks[p + k].end, target.parts[k]});
        ids.insert(target.id);
      }
      p += n;
    }
  }
  return applyEdits(input, std::move(edits), std::move(ids));
}

PassResult joinCompactForms(const std::string& input, const std::string& language,
                            const std::vector<DictionaryEntry>& entries, const Lexicon& lexicon) {
  struct Value {
    Uuid id;
    std::string written;
  };
  std::unordered_map<std::string, Value> table;
  auto store = [&](const std::string& key, const DictionaryEntry& e, const std::string& w) {
    if (ut::characterCount(key) < 2) return;
    auto it = table.find(key);
    if (it == table.end()) table.emplace(key, Value{e.id, w});
    else if (ut::characterCount(it->second.written) < ut::characterCount(w)) it->second = Value{e.id, w};
  };
  for (const auto* e : spellingEntries(entries, language)) {
    const std::string w = writtenForm(*e);
    store(compactKey(w), *e, w);
    if (w.find('&') != std::string::npos) {
      for (const std::string& word : {text::andWord(language), std::string("and")}) {
        std::string replaced;
        for (char c : w) replaced += c == '&' ? word : std::string(1, c);
        store(compactKey(replaced), *e, w);
      }
    }
  }
  if (table.empty()) return {input, {}};
  auto toks = tokens(input, U"'\u2019./&-");
  std::vector<std::string> keys;
  for (const auto& t : toks) keys.push_back(compactKey(t.text));
  std::vector<bool> used(toks.size(), false);
  std::vector<Edit> edits;
  std::set<Uuid> ids;
  for (size_t n = std::min<size_t>(4, toks.size()); n >= 1; --n) {
    for (size_t j = 0; j + n <= toks.size(); ++j) {
      bool free = joinedRun(toks, j, j + n);
      std::string key;
      for (size_t k = j; free && k < j + n; ++k) {
        if (used[k]) free = false;
        key += keys[k];
      }
      if (!free) continue;
      auto it = table.find(key);
      if (it == table.end()) continue;
      for (size_t k = j; k < j + n; ++k) used[k] = true;
      const std::string span = input.substr(toks[j].start, toks[j + n - 1].end - toks[j].start);
      const std::string& w = it->second.written;
      if (span == w || capitalAtSentenceStart(input, toks[j].start, span, w)) continue;
      if (n == 1) {
        const auto t = toU32(span);
        bool lettersOnly = true, innerCapital = false;
        for (size_t k = 0; k < t.size(); ++k) {
          lettersOnly = lettersOnly && u_isalpha(static_cast<UChar32>(t[k]));
          if (k > 0 && isUpper(t[k])) innerCapital = true;
        }
        if (lettersOnly && (ut::lower(span) == ut::lower(w) || !innerCapital) &&
            spelledCorrectly(lexicon, span, language))
          continue;
      }
      edits.push_back({toks[j].start, toks[j + n - 1].end, w});
      ids.insert(it->second.id);
    }
    if (n == 1) break;
  }
  return applyEdits(input, std::move(edits), std::move(ids));
}

PassResult correctSoundAlikes(const std::string& input, const std::string& language,
                              const std::vector<DictionaryEntry>& entries, const Lexicon& lexicon) {
  struct Value {
    Uuid id;
    std::string written;
    size_t words;
  };
  std::map<std::u32string, std::optional<Value>> table;
  std::set<std::string> writtenForms;
  for (const auto* e : spellingEntries(entries, language)) {
    const std::string w = writtenForm(*e);
    const std::u32string k = soundLetters(w);
    if (k.size() < 3) continue;
    writtenForms.insert(ut::lower(w));
    auto it = table.find(k);
    if (it == table.end()) table.emplace(k, Value{e->id, w, words(w).size()});
    else if (it->second && it->second->written != w) it->second.reset();  // ambiguous for good
  }
  struct Target {
    std::u32string key;
    Value value;
  };
  std::vector<Target> targets;
  for (const auto& [k, v] : table)
    if (v) targets.push_back({k, *v});
  if (targets.empty()) return {input, {}};
  std::stable_sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) {
    if (a.key.size() != b.key.size()) return a.key.size() > b.key.size();
    return toU8(a.key) < toU8(b.key);
  });

  auto toks = tokens(input, U"'\u2019./&-");
  const size_t count = toks.size();
  std::vector<std::string> lower(count);
  std::vector<std::u32string> letters(count);
  std::vector<size_t> running(count + 1, 0);
  std::unordered_map<char32_t, std::vector<size_t>> byFirst;
  for (size_t i = 0; i < count; ++i) {
    lower[i] = ut::lower(toks[i].text);
    letters[i] = soundLetters(toks[i].text);
    running[i + 1] = running[i] + letters[i].size();
    if (!letters[i].empty()) byFirst[letters[i][0]].push_back(i);
  }
  std::set<std::string> firstWords;
  for (const auto& w : writtenForms)
    if (auto ws = words(w); !ws.empty()) firstWords.insert(ws[0]);
  std::vector<std::pair<size_t, size_t>> exact;
  for (size_t l = 0; l < count; ++l) {
    if (!firstWords.contains(lower[l])) continue;
    for (size_t m = 1; m <= std::min<size_t>(5, count - l); ++m) {
      if (!joinedRun(toks, l, l + m)) continue;
      if (writtenForms.contains(ut::lower(input.substr(toks[l].start, toks[l + m - 1].end - toks[l].start))))
        exact.emplace_back(l, l + m);
    }
  }
  std::vector<bool> used(count, false);
  std::unordered_map<size_t, bool> shortCorrect;
  std::vector<Edit> edits;
  std::set<Uuid> ids;
  for (const auto& target : targets) {
    const size_t keyLen = target.key.size();
    const size_t limit = keyLen <= 5 ? 0 : keyLen / 5;
    bool lowerOnly = true;
    for (char32_t c : toU32(target.value.written)) lowerOnly = lowerOnly && !isUpper(c);
    auto starts = byFirst.find(target.key[0]);
    if (starts == byFirst.end()) continue;
    const size_t wordsN = target.value.words;
    const size_t maxN = std::min<size_t>(wordsN + 1, 5);
    const size_t minN = std::max<size_t>(wordsN > 0 ? wordsN - 1 : 0, 1);
    for (size_t n = maxN; n >= minN; --n) {
      if (n > count) {
        if (n == minN) break;
        continue;
      }
      for (size_t s : starts->second) {
        const size_t e = s + n;
        if (e > count) continue;
        const size_t total = running[e] - running[s];
        if ((total > keyLen ? total - keyLen : keyLen - total) > limit) continue;
        bool ok = joinedRun(toks, s, e);
        for (size_t k = s; ok && k < e; ++k) ok = !used[k];
        if (!ok) continue;
        bool inside = false;
        for (const auto& [a, b] : exact) inside = inside || (a <= s && s < b && a < e && e <= b);
        if (inside) continue;
        std::u32string run;
        for (size_t k = s; k < e; ++k) run += letters[k];
        auto d = text::boundedEditDistance(run, target.key, limit);
        if (!d) continue;
        if (run != target.key && run.substr(0, keyLen) == target.key) continue;
        if (n == 1) {
          if (spelledCorrectly(lexicon, lower[s], language)) continue;
        } else {
          std::u32string withoutFirst, withoutLast;
          for (size_t k = s + 1; k < e; ++k) withoutFirst += letters[k];
          for (size_t k = s; k + 1 < e; ++k) withoutLast += letters[k];
          const std::string key8 = toU8(target.key);
          if (text::editDistance(key8, toU8(withoutFirst)) <= *d || text::editDistance(key8, toU8(withoutLast)) <= *d)
            continue;
        }
        if (n > wordsN) {
          if (wordsN == 1) {
            bool shortWord = false;
            for (size_t k = s; k < e && !shortWord; ++k) {
              auto it = shortCorrect.find(k);
              if (it == shortCorrect.end())
                it = shortCorrect.emplace(k, letters[k].size() <= 2 && spelledCorrectly(lexicon, lower[k], language))
                         .first;
              shortWord = it->second;
            }
            if (shortWord) continue;
          }
          if (lowerOnly) {
            bool allCorrect = true;
            for (size_t k = s; k < e && allCorrect; ++k) allCorrect = spelledCorrectly(lexicon, lower[k], language);
            if (allCorrect) continue;
          }
        }
        for (size_t k = s; k < e; ++k) used[k] = true;
        std::string write = target.value.written;
        auto w32 = toU32(write);
        auto first = toU32(toks[s].text);
        if (!w32.empty() && isLower(w32[0]) && !first.empty() && isUpper(first[0]) &&
            isSentenceStart(input, toks[s].start)) {
          w32[0] = static_cast<char32_t>(u_toupper(static_cast<UChar32>(w32[0])));
          write = toU8(w32);
        }
        const std::string span = input.substr(toks[s].start, toks[e - 1].end - toks[s].start);
        if (span != write) {
          edits.push_back({toks[s].start, toks[e - 1].end, write});
          ids.insert(target.value.id);
        }
      }
      if (n == minN) break;
    }
  }
  return applyEdits(input, std::move(edits), std::move(ids));
}

}  // namespace reference_spelling

// The phrase pass and the dictionary as they were before they were made to scale: every candidate
// asked again at every step.
namespace reference_engine {
using ReplacementEngine::PassResult;
using ReplacementEngine::Result;
using ReplacementEngine::Rules;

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
      if (auto k = placeholderIndex(c); k && *k < protectedTexts.size()) rebuilt += protectedTexts[*k];
      else rebuilt.append(working, at, i - at);
    }
    working = std::move(rebuilt);
  }
  result.text = std::move(working);
  return result;
}

}  // namespace reference_engine

// ---- generated cases ----

// Pieces that overlap, differ only in case, are prefixes of one another, fold to several
// characters, carry combining marks or format characters, or are not letters at all.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> p = {
      "ab",
      "abc",
      "abcd",
      "Ab",
      "AB",
      "aB",
      "b",
      "bc",
      "cab",
      "ka",
      "kalo",
      "kalomi",
      "Kalomi",
      "KaloMi",
      "lo",
      "mi",
      "straße",
      "STRASSE",
      "strasse",
      "ß",
      "ss",
      "\u1E9E",
      "\u00E9",
      "e\u0301",
      "caf\u00E9",
      "cafe\u0301",
      "\u0130",
      "i\u0307",
      "\uFB00",
      "ff",
      "\u03A3\u0391\u03A3",
      "\u03C3\u03B1\u03C2",
      "\u03C2",
      "日本",
      "日本語",
      "東京",
      "c++",
      "C++",
      "foo_",
      "_bar",
      "a-b",
      "a.b",
      "x&y",
      "AT&T",
      "'s",
      "😀",
      "\u00AD",
      "\u200D",
      "\u0301",
      "\uE000",
      "12",
      "3",
      "Dorvu",
      "d\u00F6rva",
      "git",
      "hub",
      "GitHub",
      "Git",
      "Hub",
      "de",
      "Vries",
      "De",
      "нью",
      "Нью",
      "kalomy",
      "calomi",
      "kallomi",
      "abx",
      "bab",
      "aab",
  };
  return p;
}

const std::vector<std::string>& gaps() {
  static const std::vector<std::string> g = {" ",       " ",      " ",  "  ",  ", ",    ". ", "\n", "-", "",
                                             "\u2026 ", "\u00A0", " @", "://", " www.", "! ", ": ", "/", "&"};
  return g;
}

struct Case {
  std::string text;
  std::string language;
  std::vector<DictionaryEntry> entries;
  std::vector<DictionaryEntry> extra;

  std::string describe() const {
    std::ostringstream out;
    out << "text \"" << text << "\" language " << language << "\n";
    for (const auto* list : {&entries, &extra}) {
      for (const auto& e : *list) {
        out << (list == &extra ? "  extra" : "  entry") << " term \"" << e.term << "\"";
        for (const auto& a : e.aliases) out << " alias \"" << a << "\"";
        if (e.replacement) out << " replacement \"" << *e.replacement << "\"";
        out << (e.matchCase ? " matchCase" : "") << (e.enabled ? "" : " disabled") << " spacing "
            << static_cast<int>(e.spacing) << " purpose " << (e.purpose ? static_cast<int>(*e.purpose) : -1)
            << (e.language ? " language " + *e.language : "") << "\n";
      }
    }
    return out.str();
  }
};

class Generator {
 public:
  explicit Generator(unsigned seed) : m_rng(seed) {}

  Case next() {
    Case c;
    c.language = pick({"sv", "en", "no"});
    const size_t words = below(4) == 0 ? below(3) : below(24);
    for (size_t i = 0; i < words; ++i) {
      if (i > 0 || below(5) == 0) c.text += pick(gaps());
      c.text += phrase();
    }
    if (below(4) == 0) c.text += pick(gaps());
    for (size_t i = 0, n = below(9); i < n; ++i) c.entries.push_back(entry());
    // Entries made from the text itself, so that matches at its edges and overlapping ones come up.
    for (size_t i = 0, n = below(3); i < n && !c.text.empty(); ++i) {
      auto e = entry();
      e.term = slice(c.text);
      c.entries.push_back(std::move(e));
    }
    if (below(6) == 0)
      c.entries.insert(c.entries.begin() + static_cast<long>(below(c.entries.size() + 1)), brandNameEntry());
    for (size_t i = 0, n = below(3) == 0 ? below(3) : 0; i < n; ++i) {
      auto e = entry();
      e.replacement = e.term;
      e.purpose.reset();
      e.language.reset();
      c.extra.push_back(std::move(e));
    }
    return c;
  }

 private:
  size_t below(size_t n) { return n == 0 ? 0 : m_rng() % n; }
  std::string pick(std::initializer_list<const char*> list) { return *(list.begin() + below(list.size())); }
  const std::string& pick(const std::vector<std::string>& list) { return list[below(list.size())]; }

  std::string phrase() {
    std::string p = pick(pieces());
    if (below(5) == 0) p += pick(pieces());  // glued
    return p;
  }

  // Whole code points from inside a text.
  std::string slice(const std::string& text) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    starts.push_back(text.size());
    size_t a = below(starts.size() - 1), b = a + 1 + below(std::min<size_t>(8, starts.size() - 1 - a));
    if (below(3) == 0) a = 0;
    if (below(3) == 0) b = starts.size() - 1;
    return text.substr(starts[a], starts[b] - starts[a]);
  }

  DictionaryEntry entry() {
    DictionaryEntry e;
    e.id = Uuid::random();
    e.term = phrase();
    if (below(3) == 0) e.term += " " + phrase();
    for (size_t i = 0, n = below(4) == 0 ? 1 + below(2) : 0; i < n; ++i) e.aliases.push_back(below(6) ? phrase() : "");
    const size_t r = below(20);
    if (r < 6) e.replacement.reset();
    else if (r == 6) e.replacement = "";
    else e.replacement = phrase();
    e.matchCase = below(3) == 0;
    e.enabled = below(10) != 0;
    e.spacing = static_cast<DictionaryEntry::SpacingRule>(below(3));
    if (const size_t p = below(3); p == 1) e.purpose = DictionaryEntry::Purpose::Spelling;
    else if (p == 2) e.purpose = DictionaryEntry::Purpose::Shortcut;
    if (const size_t l = below(8); l == 0) e.language = "sv";
    else if (l == 1) e.language = "en";
    return e;
  }

  std::mt19937 m_rng;
};

// A few words count as spelled correctly; the rest as misspelled.
std::optional<bool> lexicon(const std::string& word, const std::string&) {
  static const std::set<std::string> known = {"ab", "b", "de", "git", "hub", "lo", "mi", "ka", "ss", "abc", "12"};
  if (word == "cab") return std::nullopt;
  return known.contains(word);
}

ReplacementEngine::Rules referenceRules(const SpellingCorrections::Lexicon& words) {
  auto rules = dictationRules(words);
  rules.corrections = {[](const std::string& t, const std::string& l, const std::vector<DictionaryEntry>& e) {
                         return reference_spelling::correctSpokenPhrases(t, l, e);
                       },
                       [words](const std::string& t, const std::string& l, const std::vector<DictionaryEntry>& e) {
                         return reference_spelling::joinCompactForms(t, l, e, words);
                       },
                       [words](const std::string& t, const std::string& l, const std::vector<DictionaryEntry>& e) {
                         return reference_spelling::correctSoundAlikes(t, l, e, words);
                       }};
  return rules;
}

void expectSame(const ReplacementEngine::PassResult& now, const ReplacementEngine::PassResult& before, const char* step,
                const Case& c) {
  EXPECT_EQ(now.text, before.text) << step << "\n" << c.describe();
  EXPECT_EQ(now.usedEntries, before.usedEntries) << step << "\n" << c.describe();
}

constexpr int kCases = 3000;

}  // namespace

TEST(TextStepsAgainstReferenceTest, PhrasePassGivesTheSameTextAndEntries) {
  Generator g(83);
  for (int i = 0; i < kCases; ++i) {
    const Case c = g.next();
    expectSame(ReplacementEngine::replacePhrases(c.text, c.entries),
               reference_engine::replacePhrases(c.text, c.entries), "phrase pass", c);
    if (HasFailure()) return;
  }
}

TEST(TextStepsAgainstReferenceTest, CorrectionStepsGiveTheSameTextAndEntries) {
  Generator g(84);
  const SpellingCorrections::Lexicon none;
  for (int i = 0; i < kCases; ++i) {
    const Case c = g.next();
    const auto& words = i % 4 == 0 ? none : SpellingCorrections::Lexicon(lexicon);
    expectSame(SpellingCorrections::correctSpokenPhrases(c.text, c.language, c.entries),
               reference_spelling::correctSpokenPhrases(c.text, c.language, c.entries), "spoken phrases", c);
    expectSame(SpellingCorrections::joinCompactForms(c.text, c.language, c.entries, words),
               reference_spelling::joinCompactForms(c.text, c.language, c.entries, words), "compact forms", c);
    expectSame(SpellingCorrections::correctSoundAlikes(c.text, c.language, c.entries, words),
               reference_spelling::correctSoundAlikes(c.text, c.language, c.entries, words), "sound-alikes", c);
    if (HasFailure()) return;
  }
}

TEST(TextStepsAgainstReferenceTest, DictionaryGivesTheSameTextEntriesAndBrandCount) {
  Generator g(85);
  const auto rules = dictationRules(lexicon);
  const auto before = referenceRules(lexicon);
  for (int i = 0; i < kCases; ++i) {
    const Case c = g.next();
    const auto now = ReplacementEngine::apply(c.text, c.language, c.entries, c.extra, rules);
    const auto then = reference_engine::apply(c.text, c.language, c.entries, c.extra, before);
    EXPECT_EQ(now.text, then.text) << c.describe();
    EXPECT_EQ(now.usedEntries, then.usedEntries) << c.describe();
    EXPECT_EQ(now.brandCount, then.brandCount) << c.describe();
    if (HasFailure()) return;
  }
}

// The word-boundary test of a search that begins at the cursor: it does not look before the
// cursor, and further on it looks back past combining marks and format characters only as far
// as the cursor.
TEST(TextStepsAgainstReferenceTest, WordBoundariesAtTheCursor) {
  auto entry = [](std::string term, std::string replacement) {
    DictionaryEntry e;
    e.id = Uuid::random();
    e.term = std::move(term);
    e.replacement = std::move(replacement);
    return e;
  };
  struct Edge {
    std::string text;
    std::vector<DictionaryEntry> entries;
    std::string output;
  };
  const Edge edges[] = {
      // After "a-_" the mark stands at the cursor: "a" behind it counts as a word's start.
      {"a-_\u0301a", {entry("a-_", "X"), entry("a", "Y")}, "X\u0301Y"},
      // The same without the first match: the mark joins "a" to "_", no word starts there.
      {"b-_\u0301a", {entry("a", "Y")}, "b-_\u0301a"},
      // A phrase that ends in "_" leaves the cursor inside a word, where "bc" may begin.
      {"a_bc", {entry("a_", "X"), entry("bc", "Y")}, "XY"},
      {"za_bc", {entry("bc", "Y")}, "za_bc"},
      // A format character at the cursor: no boundary there.
      {"a-_\u00ADa", {entry("a-_", "X"), entry("\u00ADa", "Y")}, "XY"},
  };
  for (const auto& edge : edges) {
    const auto now = ReplacementEngine::replacePhrases(edge.text, edge.entries);
    EXPECT_EQ(now.text, edge.output) << edge.text;
    EXPECT_EQ(now.text, reference_engine::replacePhrases(edge.text, edge.entries).text) << edge.text;
  }
}

// Longer texts, where a step's tables and its many matches come into play.
TEST(TextStepsAgainstReferenceTest, LongTextsGiveTheSameResults) {
  Generator g(86);
  const auto rules = dictationRules(lexicon);
  const auto before = referenceRules(lexicon);
  for (int i = 0; i < 20; ++i) {
    Case c = g.next();
    for (int k = 0; k < 40; ++k) c.text += " " + g.next().text;
    for (int k = 0; k < 5; ++k) {
      const Case more = g.next();
      c.entries.insert(c.entries.end(), more.entries.begin(), more.entries.end());
    }
    const auto now = ReplacementEngine::apply(c.text, c.language, c.entries, c.extra, rules);
    const auto then = reference_engine::apply(c.text, c.language, c.entries, c.extra, before);
    EXPECT_EQ(now.text, then.text) << c.describe();
    EXPECT_EQ(now.usedEntries, then.usedEntries) << c.describe();
    expectSame(ReplacementEngine::replacePhrases(c.text, c.entries),
               reference_engine::replacePhrases(c.text, c.entries), "phrase pass", c);
    if (HasFailure()) return;
  }
}

}  // namespace dorvu
