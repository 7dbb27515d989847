/*
 * Compares words by spelling and by sound, and maps language codes for the spelling checker. Text
 * is composed before keys are built or user-perceived characters counted, so equivalent encodings
 * of a letter behave alike. Sound-alike keys come from ordered letter rules followed by the
 * removal of remaining marks, and a mutex-guarded cache shared by the process can keep them. The
 * two edit distances differ in cost and unit: one takes code points and gives up early at a limit,
 * the other splits UTF-8 into characters and fills the full table.
 */
#include "text/word_similarity.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/spelling/spell_checker.h"
#include "text/internal/unicode.h"

namespace dorvu::text {
namespace {

namespace u = unicode;

// The search resumes after the inserted text, so a replacement is not matched again: "aaaa"
// becomes "aa", not "a". `from` must not be empty, or the loop would not end.
void replaceAll(std::u32string& s, std::u32string_view from, std::u32string_view to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::u32string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

// Decomposes and drops the non-spacing marks, so "é" becomes "e". If ICU reports an error, the
// input comes back unchanged.
std::u32string withoutDiacritics(const std::u32string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return s;
  const std::u16string s16 = u::toUtf16(s);
  const icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString(s16.data(), static_cast<int32_t>(s16.size())), status);
  if (U_FAILURE(status)) return s;
  std::u32string out;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) out.push_back(static_cast<char32_t>(c));
    // Advances by UTF-16 units: two for a code point outside the basic plane, otherwise one.
    i += U16_LENGTH(c);
  }
  return out;
}

// Splits at ICU's character boundaries, so a letter and its combining marks form one element.
// Without a usable iterator it falls back to one element per code point.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  const icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_FAILURE(status) || !it) {
    for (char32_t c : u::fromUtf8(text)) out.push_back(u::toUtf8(std::u32string(1, c)));
    return out;
  }
  it->setText(s);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string piece;
    s.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

// `mutex` guards `keys`; hold it for every access to the map.
struct KeyCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> keys;
};

KeyCache& keyCache() {
  static KeyCache cache;
  return cache;
}

}  // namespace

std::string spellCheckerLanguage(std::string_view language) {
  if (language == "no" || language == "nb" || language == "nn") return "nb";
  if (language == "pt") return "pt_PT";
  return std::string(language);
}

// Codes match exactly, so an empty or region-tagged one such as "sv-SE" gets "and".
std::string andWord(std::string_view language) {
  if (language == "sv") return "och";
  if (language == "no" || language == "nb" || language == "nn" || language == "da") return "og";
  if (language == "de") return "und";
  return "and";
}

std::optional<bool> isKnownWord(std::string_view word, std::string_view language, platform::SpellChecker& checker) {
  const std::string mapped = spellCheckerLanguage(language);
  const auto offered = checker.availableLanguages();
  if (std::find(offered.begin(), offered.end(), mapped) == offered.end()) return std::nullopt;
  return checker.isCorrect(word, mapped);
}

std::string soundAlikeKey(std::string_view text) {
  // Composed first, so that a decomposed "ä" meets its rule like the precomposed one.
  std::u32string s = u::lower(u::fromUtf8(dorvu::unicode::nfc(text)));
  // Order matters: "qu" and "ck" must precede "q" and "c". "quick" becomes "kick", then "kik";
  // with "c" first, "ck" would end as "kk".
  static const std::pair<std::u32string_view, std::u32string_view> rules[] = {
      {U"aa", U"a"}, {U"å", U"a"},  {U"ä", U"e"}, {U"æ", U"e"}, {U"ö", U"o"},  {U"ø", U"o"},  {U"qu", U"k"},
      {U"q", U"k"},  {U"ck", U"k"}, {U"c", U"k"}, {U"w", U"v"}, {U"x", U"ks"}, {U"ph", U"f"}, {U"th", U"t"}};
  for (const auto& [from, to] : rules) replaceAll(s, from, to);
  // Marks go last, because stripping "ä" earlier would give "a" where its rule gives "e".
  return u::toUtf8(withoutDiacritics(s));
}

namespace SoundAlikeKeys {

std::string key(std::string_view text) {
  KeyCache& cache = keyCache();
  const std::string input(text);
  {
    std::lock_guard lock(cache.mutex);
    const auto it = cache.keys.find(input);
    if (it != cache.keys.end()) return it->second;
  }
  // Computed outside the lock. Two threads may both compute a missing key, but they store the same
  // value.
  std::string computed = soundAlikeKey(text);
  std::lock_guard lock(cache.mutex);
  if (cache.keys.size() > 20000) cache.keys.clear();
  cache.keys[input] = computed;
  return computed;
}

size_t cachedCount() {
  KeyCache& cache = keyCache();
  std::lock_guard lock(cache.mutex);
  return cache.keys.size();
}

}  // namespace SoundAlikeKeys

std::optional<size_t> boundedEditDistance(std::u32string_view a, std::u32string_view b, size_t limit) {
  const size_t n = a.size();
  const size_t m = b.size();
  // The length difference is a lower bound on the distance.
  if ((n > m ? n - m : m - n) > limit) return std::nullopt;
  if (n == 0 || m == 0) {
    const size_t d = std::max(n, m);
    if (d <= limit) return d;
    return std::nullopt;
  }
  // Stands for any distance over the limit; cells are capped to it.
  const size_t infinity = limit + 1;
  std::vector<size_t> previous(m + 1);
  std::vector<size_t> current(m + 1, infinity);
  for (size_t j = 0; j <= m; ++j) previous[j] = std::min(j, infinity);
  for (size_t i = 1; i <= n; ++i) {
    // Cells further than `limit` from the diagonal cannot count, so only a band is filled: with
    // limit 1, row 3 covers columns 2 to 4, cut at `m`.
    const size_t lo = i > limit ? std::max<size_t>(1, i - limit) : 1;
    const size_t hi = std::min(m, i + limit);
    current[0] = i <= limit ? i : infinity;
    // The rows are swapped and reused, so the cells bordering the band hold old values that this
    // row or the next would read.
    if (lo > 1) current[lo - 1] = infinity;
    size_t rowMin = current[0];
    for (size_t j = lo; j <= hi; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j - 1] + cost, previous[j] + 1, current[j - 1] + 1, infinity});
      rowMin = std::min(rowMin, current[j]);
    }
    if (hi < m) current[hi + 1] = infinity;
    // Later rows cannot fall below this row's minimum.
    if (rowMin > limit) return std::nullopt;
    std::swap(previous, current);
  }
  if (previous[m] <= limit) return previous[m];
  return std::nullopt;
}

size_t editDistance(std::string_view a, std::string_view b) {
  // Composed first: a letter with its combining mark is the same character as the precomposed
  // letter, and canonically equivalent characters compose to the same bytes.
  const auto x = characters(dorvu::unicode::nfc(a));
  const auto y = characters(dorvu::unicode::nfc(b));
  if (x.empty()) return y.size();
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    // One row serves the whole table: `diagonal` keeps the previous row's value at j - 1, which
    // the loop has already overwritten.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({diagonal + (x[i - 1] == y[j - 1] ? 0 : 1), above + 1, row[j - 1] + 1});
      diagonal = above;
    }
  }
  return row[y.size()];
}

}  // namespace dorvu::text
