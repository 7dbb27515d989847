/*
 * Turns repeated passes over a running dictation into text whose settled part no longer changes.
 * update finds where the words after the frozen ones begin, freezes those that agree with the pass
 * before, and hands the rest to compose as tentative. Ordinary words are compared by key, numbers
 * by their exact text. The frozen words, the start of the newest one and the previous pass carry
 * over between calls, so passes must arrive in order.
 */
#include "engines/frozen_words.h"

#include <algorithm>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace dorvu::engines {

namespace {

constexpr double kAgreement = 0.4;
constexpr double kFallbackGap = 0.15;
constexpr std::size_t kMemory = 32;
constexpr std::size_t kShown = 12;

std::string joined(std::vector<std::string>::const_iterator b, std::vector<std::string>::const_iterator e) {
  std::string out;
  for (auto it = b; it != e; ++it) out += (out.empty() ? "" : " ") + *it;
  return out;
}

}  // namespace

LiveText LiveText::compose(std::vector<std::string> tentative, const std::vector<std::string>& stable,
                           int stableTotal) {
  if (tentative.size() > kShown) tentative.erase(tentative.begin(), tentative.end() - kShown);
  // Tentative words take their places first. With 4 tentative and 20 stable words, 8 stable ones
  // are shown; a stableTotal of 50 then gives a firstStableIndex of 42.
  const std::size_t shown = std::min(stable.size(), kShown - tentative.size());
  LiveText t;
  t.stable = joined(stable.end() - static_cast<std::ptrdiff_t>(shown), stable.end());
  t.tentative = joined(tentative.begin(), tentative.end());
  t.firstStableIndex = stableTotal - static_cast<int>(shown);
  return t;
}

std::string wordKey(std::string_view word) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  // The root locale keeps the keys the same whatever the user's language; Turkish rules, for one,
  // would lower "I" differently.
  u.toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) kept.append(c);
    // A character outside the basic plane takes two UTF-16 units, so the step follows its width.
    i += U16_LENGTH(c);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> out;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString word;
  auto flush = [&] {
    if (word.isEmpty()) return;
    std::string s;
    word.toUTF8String(s);
    out.push_back(std::move(s));
    word.remove();
  };
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    if (u_isUWhiteSpace(c)) flush();
    else word.append(c);
    i += U16_LENGTH(c);
  }
  flush();
  return out;
}

bool looksLikeNumber(std::string_view word) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  if (u.isEmpty()) return false;
  auto numeric = [](UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; };
  // Stepping back by a code point finds the whole last character even when it is a surrogate pair.
  // Both ends must be numeric, so ",5" and "5." fail.
  if (!numeric(u.char32At(0)) || !numeric(u.char32At(u.moveIndex32(u.length(), -1)))) return false;
  int separators = 0;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    if (c == ',' || c == '.') ++separators;
    else if (!numeric(c)) return false;
    i += U16_LENGTH(c);
  }
  return separators <= 1;
}

LiveText FrozenWords::update(const std::vector<std::string>& passWords, const std::vector<double>& starts,
                             const std::vector<double>& ends, int tentativeCount) {
  // Lists of uneven length are read only as far as the shortest reaches.
  const std::size_t n = std::min({passWords.size(), starts.size(), ends.size()});

  // Starting at the end means that a pass with neither an anchor nor a later word adds nothing.
  std::size_t b = n;
  if (words.empty()) {
    b = 0;
  } else {
    const std::string anchorKey = wordKey(words.back());
    bool anchored = false;
    // Searching backwards picks the latest match when a word is repeated within the time window.
    // With lastStart 3.0, the same word at 3.3 is the anchor, and new words begin after it.
    for (std::size_t i = n; i-- > 0;) {
      if (wordKey(passWords[i]) == anchorKey && std::fabs(starts[i] - lastStart) <= kAgreement) {
        b = i + 1;
        anchored = true;
        break;
      }
    }
    // If the newest frozen word was heard differently this time, only time is left to go by: with
    // lastStart 3.0, a word at 3.1 is skipped and one at 3.6 is the first new word.
    if (!anchored)
      for (std::size_t i = 0; i < n; ++i)
        if (starts[i] > lastStart + kFallbackGap) {
          b = i;
          break;
        }
  }
  const std::size_t h = n - b;
  // Words from b up to m may freeze. With n 10, b 6 and a tentativeCount of 2, those are words 6
  // and 7; a count above h leaves none, and a negative one holds back nothing.
  const std::size_t m = b + h - std::min<std::size_t>(h, static_cast<std::size_t>(std::max(tentativeCount, 0)));

  auto agreesWith = [&](std::size_t i) {
    std::string copy = passWords[i];
    // The full stop goes before the percent sign, so that "50%." is reduced to "50".
    if (!copy.empty() && copy.back() == '.') copy.pop_back();
    if (!copy.empty() && copy.back() == '%') copy.pop_back();
    if (looksLikeNumber(copy)) {
      // A number at the end of a pass may still grow ("19" before "1999"); it needs a follower.
      if (i + 1 >= n) return false;
      // Keys drop separators, so "12,5" and "125" would look alike; numbers therefore compare
      // their full text, and the earlier one must have had a follower too.
      return std::any_of(previous.begin(), previous.end(), [&](const Previous& p) {
        return p.followed && p.text == passWords[i] && std::fabs(p.start - starts[i]) <= kAgreement;
      });
    }
    const std::string key = wordKey(passWords[i]);
    return std::any_of(previous.begin(), previous.end(),
                       [&](const Previous& p) { return p.key == key && std::fabs(p.start - starts[i]) <= kAgreement; });
  };
  std::size_t agreed = 0;
  // Stops at the first word that disagrees, so that frozen words form an unbroken run.
  for (std::size_t i = b; i < m && agreesWith(i); ++i) ++agreed;

  // Replaced only after the comparison; done earlier, the pass would agree with itself and
  // everything up to m could freeze at once.
  previous.clear();
  for (std::size_t i = 0; i < n; ++i) previous.push_back({wordKey(passWords[i]), starts[i], passWords[i], i + 1 < n});

  if (agreed > 0) {
    words.insert(words.end(), passWords.begin() + static_cast<std::ptrdiff_t>(b),
                 passWords.begin() + static_cast<std::ptrdiff_t>(b + agreed));
    count += static_cast<int>(agreed);
    lastStart = starts[b + agreed - 1];
    // Only the list is trimmed; count still covers the words dropped here, which keeps
    // firstStableIndex right.
    if (words.size() > kMemory) words.erase(words.begin(), words.end() - kMemory);
  }
  return LiveText::compose(
      {passWords.begin() + static_cast<std::ptrdiff_t>(b + agreed), passWords.begin() + static_cast<std::ptrdiff_t>(n)},
      words, count);
}

}  // namespace dorvu::engines
