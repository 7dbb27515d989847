// Timed-word steps at scale: realigning, respelling and corrections give the results of the
// straightforward algorithms they were first written with, kept here as references, on
// generated transcripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/spelling/fake_spell_checker.h"
#include "storage/internal/sounds_alike.h"
#include "platform/unicode_text.h"
#include "storage/internal/word_alignment.h"
#include "storage/transcript_correction.h"
#include "storage/transcript_words.h"

namespace dorvu {
namespace {

using Words = std::vector<TimedWord>;

// ---- References ----

// The full table of common lengths of every pair of endings, walked from the start.
Words referenceRealigned(const Words& words, std::string_view text) {
  const auto fresh = TranscriptWords::splitWords(text);
  // With no old times to draw on, new words are spread over an empty span at zero. The check also
  // lets flush read words.front() without testing for an empty list.
  if (words.empty()) return fresh.empty() ? Words{} : TranscriptWords::spreadByLength(fresh, 0, 0);
  if (fresh.empty()) return {};
  const size_t n = words.size(), m = fresh.size();
  // One row and one column more than there are words. They stay zero, so the lookups at i + 1 and
  // j + 1 need no edge test.
  std::vector<uint32_t> table((n + 1) * (m + 1), 0);
  auto L = [&](size_t i, size_t j) -> uint32_t& { return table[i * (m + 1) + j]; };
  // Filled from the last pair back, because each cell needs its neighbours below and to the right.
  // L(i, j) is then the most words the endings from i and j can share, which is what the forward
  // walk asks at each step.
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      L(i, j) = words[i].text == fresh[j] ? L(i + 1, j + 1) + 1 : std::max(L(i + 1, j), L(i, j + 1));

  Words out;
  // New words waiting for times, and the old words passed over since the last kept one. The
  // pointers stay good because `words` isn't changed here.
  std::vector<std::string> pending;
  std::vector<const TimedWord*> dropped;
  // Gives the waiting words the time of the old words they stand in for. With old "a" 0–1, "cat"
  // 1–2, "sat" 2–3 and the text "a big dog sat", "cat" is dropped and "big dog" is spread from 1
  // to 2. Words that replace nothing get no length: they sit at the end of the last word put out.
  auto flush = [&] {
    if (pending.empty()) return;
    double start, end;
    if (!dropped.empty()) {
      start = dropped.front()->start;
      end = dropped.back()->end;
    } else if (!out.empty()) {
      start = end = out.back().end;
    } else {
      // Reached only when nothing has been put out or dropped yet, so the new words stand before
      // the first old word and share its start.
      start = end = words.front().start;
    }
    auto spread = TranscriptWords::spreadByLength(pending, start, end);
    out.insert(out.end(), spread.begin(), spread.end());
    pending.clear();
  };
  size_t i = 0, j = 0;
  while (true) {
    if (i == n && j == m) {
      // Words added or replaced at the very end have no kept word after them to trigger this.
      flush();
      break;
    }
    if (i == n) {
      pending.push_back(fresh[j++]);
    } else if (j == m) {
      dropped.push_back(&words[i++]);
    } else if (words[i].text == fresh[j]) {
      // Must come before the push: the waiting words belong ahead of the kept word, and flush
      // looks at out.back() for the word before them.
      flush();
      out.push_back(words[i]);
      // Cleared here and not in flush, which returns early when nothing waits. An old word removed
      // before this match would otherwise lend its time to words added after it, and times would
      // run backwards.
      dropped.clear();
      ++i;
      ++j;
    } else if (L(i, j + 1) >= L(i + 1, j)) {
      // A tie takes the new word first, and this decides which words survive. For old "a b" and
      // text "b a" both cells hold 1: "b" waits, "a" is kept with its times and the old "b" is
      // dropped. Dropping first would keep "b" instead, so the tie rule is part of the expected
      // result.
      pending.push_back(fresh[j++]);
    } else {
      dropped.push_back(&words[i++]);
    }
  }
  return out;
}

// Words inserted or removed between the two lists, from the same table.
size_t editsBetween(const Words& words, std::string_view text) {
  const auto fresh = TranscriptWords::splitWords(text);
  const size_t n = words.size(), m = fresh.size();
  // Two rows stand in for the table, as only the count is wanted. `row` holds the line for i + 1
  // and `next` the line for i. What an earlier round left in `next` is overwritten from the right
  // before it is read, and its last cell stays zero.
  std::vector<uint32_t> row(m + 1, 0), next(m + 1, 0);
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) next[j] = words[i].text == fresh[j] ? row[j + 1] + 1 : std::max(row[j], next[j + 1]);
    std::swap(row, next);
  }
  // A replaced word counts as two edits, one out and one in: "the cat sat" against "the dog sat"
  // gives 3 + 3 - 2 * 2 = 2. Bounds given to realignedWithin are compared with this number.
  return n + m - 2 * row[0];
}

std::string referenceJoined(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

// A word cut into the punctuation before it, the word proper and the punctuation after it. The
// three put together give the word back unchanged.
struct ReferenceFramed {
  std::string lead, core, trail;
};

ReferenceFramed referenceFrame(std::string_view word) {
  const std::string core = unicode::trimIf(word, unicode::isPunctuation);
  // A word of punctuation alone goes wholly into `lead`, so its core is empty.
  if (core.empty()) return {std::string(word), "", ""};
  // The first find is the right one: everything before the core is punctuation, and the core
  // begins with a character that isn't.
  const size_t at = std::string_view(word).find(core);
  return {std::string(word.substr(0, at)), core, std::string(word.substr(at + core.size()))};
}

// Every phrase against every window of words, each window's key made and compared in full.
Words referenceRespelled(Words words, const std::vector<std::string>& vocabulary,
                         const std::optional<std::string>& language, platform::SpellChecker* spellChecker) {
  // Phrases work on the same list in turn, so a later phrase sees what earlier ones wrote and the
  // order of the vocabulary affects the result.
  for (const auto& phrase : vocabulary) {
    const auto phraseWords = TranscriptWords::splitWords(phrase);
    const size_t n = phraseWords.size();
    const std::string phraseKey = internal::cachedSoundsAlikeKey(referenceJoined(phraseWords));
    const size_t keyLength = unicode::graphemeCount(phraseKey);
    // Skips phrases with no words and those whose key is five graphemes or shorter. It must stand
    // before the lookup of boundary 1 below, which needs a key that isn't empty.
    if (n == 0 || keyLength <= 5 || words.size() < n) continue;
    // Rounded down: keys of 6 to 9 graphemes allow one edit, 10 to 14 allow two.
    const size_t threshold = keyLength / 5;
    const auto phraseFirst = unicode::graphemeBoundaries(phraseKey)[1];
    // Written as at + n <= size, not as a subtraction, since these are unsigned. The step depends
    // on the outcome, so it is taken in the body.
    for (size_t at = 0; at + n <= words.size();) {
      std::vector<ReferenceFramed> framed;
      std::vector<std::string> windowWords;
      for (size_t k = 0; k < n; ++k) {
        framed.push_back(referenceFrame(words[at + k].text));
        windowWords.push_back(framed.back().core);
      }
      const std::string windowKey = internal::cachedSoundsAlikeKey(referenceJoined(windowWords));
      // The order counts. The empty key is ruled out before its boundary 1 is read, and the spell
      // checker is asked last, only about windows that pass every other test; the tests compare
      // the number of calls, so moving that condition would make them fail.
      const bool leave =
          windowWords == phraseWords || windowKey.empty() ||
          windowKey.substr(0, unicode::graphemeBoundaries(windowKey)[1]) != phraseKey.substr(0, phraseFirst) ||
          internal::editDistance(windowKey, phraseKey) > threshold ||
          TranscriptWords::differencesAreKnownWords(windowWords, phraseWords, language, spellChecker);
      if (leave) {
        ++at;
        continue;
      }
      // Only the text changes; the times stay as they were. The punctuation goes back around the
      // new word, so "(kubernetis)." would become "(Kubernetes).".
      for (size_t k = 0; k < n; ++k) words[at + k].text = framed[k].lead + phraseWords[k] + framed[k].trail;
      // Steps over the whole replaced window, so this phrase isn't tried again on words it has
      // just written.
      at += n;
    }
  }
  return words;
}

// Every heard match checked against every written one; replaced from the end.
std::vector<RegularExpression::Range> referenceMatches(const TranscriptCorrection& c, std::string_view text) {
  // The text is matched literally and must not touch a letter, digit, underscore or hyphen. So
  // "kuber netties" is found inside "(kuber netties)", while "a" is not found in "daily" or at
  // either side of a hyphen.
  auto pattern = [](std::string_view s) {
    return "(?<![\\p{L}\\p{N}_-])" + RegularExpression::escapedPattern(s) + "(?![\\p{L}\\p{N}_-])";
  };
  // The heard form ignores case and the written one doesn't. For "åsa" corrected to "Åsa", both
  // "åsa" and "ÅSA" are heard matches, while "Åsa" is also a written match and is filtered out
  // below.
  const auto heardRe = cachedRegularExpression(pattern(c.heard), RegularExpression::CaseInsensitive);
  const auto writtenRe = cachedRegularExpression(pattern(c.written), RegularExpression::None);
  if (!heardRe || !writtenRe) return {};
  const auto already = writtenRe->matches(text);
  std::vector<RegularExpression::Range> out;
  for (const auto& m : heardRe->matches(text)) {
    // Ranges are half open, so 3–6 and 6–9 don't overlap. An empty range overlaps nothing.
    const bool overlaps = std::any_of(already.begin(), already.end(), [&](const RegularExpression::Range& w) {
      return m.start < w.end && w.start < m.end && m.start != m.end && w.start != w.end;
    });
    if (!overlaps) out.push_back(m);
  }
  return out;
}

// Paragraphs without a match are returned as they came, their timed words included.
std::vector<TranscriptParagraph> referenceApplied(const TranscriptCorrection& c,
                                                  const std::vector<TranscriptParagraph>& paragraphs) {
  std::vector<TranscriptParagraph> out = paragraphs;
  for (auto& p : out) {
    const auto found = referenceMatches(c, p.text);
    if (found.empty()) continue;
    // From the end, so the ranges still to come keep their offsets. "kuber netties" to
    // "Kubernetes" shortens the text from 13 bytes to 10, which would shift each later range by
    // three.
    for (auto it = found.rbegin(); it != found.rend(); ++it) p.text.replace(it->start, it->end - it->start, c.written);
    // Done once the text is final. The new "Kubernetes" then takes the time from the start of
    // "kuber" to the end of "netties". Paragraphs without timed words stay without them.
    if (p.words) p.words = referenceRealigned(*p.words, p.text);
  }
  return out;
}

// ---- Generated transcripts ----

// Short and repeated words, words of several bytes, words differing only in case, and words
// wrapped in punctuation.
const std::vector<std::string>& vocabularyWords() {
  // With 26 words to draw from, longer lists repeat many of them. That gives several equally long
  // alignments, so the tie rule is tested as well.
  static const std::vector<std::string> words = {
      "the", "The", "a",   "cat",  "sat",  "on",   "mat",   "å",     "Åsa",     "över", "naïve", "日本", "𝒜",
      "x",   "X",   "and", "and,", "(and", "end.", "ΣΟΦΟΣ", "σοφος", "e\u0301", "ok",   "OK",    "-",    "--"};
  return words;
}

// Times run forward without overlap: each word lasts 0.05 to 1 and is followed by a pause of up to
// 0.5. About a third of the words carry the optional last value, which the reference copies along
// with a kept word.
Words timedFrom(const std::vector<std::string>& texts, std::mt19937& rng) {
  // How these distributions turn engine output into numbers is left to the standard library, so
  // one seed can give other transcripts elsewhere. The tests therefore compare with references and
  // not with fixed results.
  std::uniform_real_distribution<double> pause(0, 0.5), length(0.05, 1);
  Words out;
  double t = pause(rng);
  for (const auto& text : texts) {
    const double end = t + length(rng);
    out.push_back({text, t, end, rng() % 3 == 0 ? std::optional<float>(0.5f) : std::nullopt});
    t = end + pause(rng);
  }
  return out;
}

// Draws with replacement, so words repeat. The pool must not be empty, as its size is the divisor.
std::vector<std::string> randomWords(std::mt19937& rng, size_t count, const std::vector<std::string>& pool) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) out.push_back(pool[rng() % pool.size()]);
  return out;
}

// A rewrite of `words` that keeps much, little or nothing of it.
std::string rewritten(const std::vector<std::string>& words, std::mt19937& rng, int share) {
  // Has no word in common with vocabularyWords(), so share 0 keeps nothing. That rewrite can also
  // be empty.
  static const std::vector<std::string> other = {"dog", "ran", "Über", "fast", "ß", "🙂", "q"};
  if (share == 0) return referenceJoined(randomWords(rng, rng() % 30, other));
  // Three of changeOneIn * 3 rolls change the word: 3 of 24 for share 2, one word in eight, and 3
  // of 6 for share 1, every other word on average.
  const unsigned changeOneIn = share == 2 ? 8 : 2;
  std::vector<std::string> out;
  for (const auto& w : words) {
    const unsigned roll = rng() % (changeOneIn * 3);
    if (roll == 0) continue;                                    // removed
    // No `continue` here: the old word still follows the inserted one.
    if (roll == 1) out.push_back(other[rng() % other.size()]);  // inserted
    if (roll == 2) {
      out.push_back(vocabularyWords()[rng() % vocabularyWords().size()]);  // replaced
      continue;
    }
    out.push_back(w);
  }
  std::string text;
  // The text begins with a blank and has double ones inside, so splitting has to cope with both.
  for (const auto& w : out) text += (rng() % 4 == 0 ? "  " : " ") + w;
  return text;
}

// Every new word once, in order; each word's start at or after the previous word's end, and all
// within the old words' span.
void expectWordsAndTimesInOrder(const Words& old, const std::string& text, const Words& got) {
  const auto fresh = TranscriptWords::splitWords(text);
  // Stops this helper before it could index past the shorter list. It returns only from here; the
  // calling test goes on.
  ASSERT_EQ(got.size(), fresh.size());
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].text, fresh[k]);
    // Strict, unlike the comparisons between words and with the old span, which allow for
    // rounding.
    EXPECT_LE(got[k].start, got[k].end);
    // Shared-out times are sums of shares, so they may miss by rounding.
    const double kRounding = 1e-9 * (1 + (old.empty() ? 0 : old.back().end));
    if (k > 0) {
      EXPECT_GE(got[k].start, got[k - 1].end - kRounding);
    }
    // Without old words there is no span to stay within.
    if (!old.empty()) {
      EXPECT_GE(got[k].start, old.front().start - kRounding);
      EXPECT_LE(got[k].end, old.back().end + kRounding);
    }
  }
}

TEST(TranscriptWordsScaleTest, RealignedMatchesTheFullTable) {
  // A fixed seed makes a failing round come up again on the next run.
  std::mt19937 rng(2083);
  int fallbacks = 0;
  for (int round = 0; round < 3000; ++round) {
    const auto oldTexts = randomWords(rng, rng() % 60, vocabularyWords());
    const Words old = timedFrom(oldTexts, rng);
    const std::string text = rewritten(oldTexts, rng, round % 3);
    SCOPED_TRACE(referenceJoined(oldTexts) + " → " + text);
    const Words want = referenceRealigned(old, text);
    ASSERT_EQ(TranscriptWords::realigned(old, text), want);
    // With a small bound the exact part stays exact; past it the fallback keeps the words and
    // their times in order.
    const size_t bound = 1 + static_cast<size_t>(round % 7);
    // The rewrite kind goes by round % 3 and the bound, 1 to 7, by round % 7. As 3 and 7 share no
    // factor, all 21 pairings come up, each over 140 times.
    const Words bounded = internal::realignedWithin(old, text, bound);
    if (editsBetween(old, text) <= bound) {
      ASSERT_EQ(bounded, want);
    } else if (bounded != want) {
      // Past the bound the result may still equal the reference. Only differing results are
      // counted, as they show that the exact way was not taken.
      ++fallbacks;
      expectWordsAndTimesInOrder(old, text, bounded);
    }
  }
  EXPECT_GT(fallbacks, 100) << "the fallback was hardly reached";
}

TEST(TranscriptWordsScaleTest, KeptWordsAreEqualAndInOrderPastTheBound) {
  std::mt19937 rng(61);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint32_t> a, b;
    for (size_t k = rng() % 400; k > 0; --k) a.push_back(rng() % 40);
    for (uint32_t x : a) {
      // Adding and dropping are drawn separately, so both can happen at one place, which amounts
      // to a replacement. Added values from 40 to 59 never occur in `a`.
      if (rng() % 10 == 0) b.push_back(rng() % 60);
      if (rng() % 10 != 0) b.push_back(x);
    }
    const auto kept = internal::keptWords(a, b, 1 + rng() % 20);
    for (size_t p = 0; p < kept.size(); ++p) {
      // The index checks come first so that the comparison below reads only existing elements.
      ASSERT_LT(kept[p].first, a.size());
      ASSERT_LT(kept[p].second, b.size());
      ASSERT_EQ(a[kept[p].first], b[kept[p].second]);
      if (p > 0) {
        // Strictly greater, so no word on either side is used twice.
        ASSERT_GT(kept[p].first, kept[p - 1].first);
        ASSERT_GT(kept[p].second, kept[p - 1].second);
      }
    }
  }
}

// Long transcripts that share almost nothing take the fallback; the words still come in order.
TEST(TranscriptWordsScaleTest, RealignedKeepsOrderWhenTextsShareAlmostNothing) {
  std::mt19937 rng(7);
  const auto oldTexts = randomWords(rng, 9000, vocabularyWords());
  const Words old = timedFrom(oldTexts, rng);
  std::string text;
  // Every 500th word is kept, 18 of 9,000, and no "w" word is in the old list. At least 18,000 - 2
  // * 18 = 17,964 edits remain. A full table would need about 81 million cells, so only words and
  // order are checked.
  for (size_t k = 0; k < 9000; ++k) text += (k % 500 == 0 ? oldTexts[k] : "w" + std::to_string(k % 37)) + " ";
  expectWordsAndTimesInOrder(old, text, TranscriptWords::realigned(old, text));
}

// The most words two lists keep at best (their longest common subsequence), a machine word of
// places at a time (Hyyrö's bit-vector count): the full table's count without its table, for
// lists too long for one.
size_t commonLength(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // Rounded up: 64 words fit one block, 65 need two. An empty `a` has no blocks and gives 0.
  const size_t blocks = (a.size() + 63) / 64;
  uint32_t largest = 0;
  for (const uint32_t w : a) largest = std::max(largest, w);
  for (const uint32_t w : b) largest = std::max(largest, w);
  // Indexed by word number, with a bit set for each place in `a` where the word stands. The words
  // of `b` count towards `largest` too, as the main loop looks them up. Memory grows with the
  // largest number, so the numbers must be small.
  std::vector<std::vector<uint64_t>> at(size_t{largest} + 1, std::vector<uint64_t>(blocks, 0));
  for (size_t i = 0; i < a.size(); ++i) at[a[i]][i / 64] |= uint64_t{1} << (i % 64);
  std::vector<uint64_t> v(blocks, ~uint64_t{0});
  // Invariant: after some words of `b`, the zero bits of `v` number the longest common subsequence
  // of `a` and those words. For a = {0, 1} and b = {1, 0}, the first word clears bit 1; the second
  // clears bit 0 and sets bit 1 again. One zero is left, and one word is indeed the most that can
  // be kept.
  for (const uint32_t w : b) {
    uint64_t carry = 0, borrow = 0;
    for (size_t k = 0; k < blocks; ++k) {
      const uint64_t u = v[k] & at[w][k];
      const uint64_t sum = v[k] + u + carry;
      // The blocks form one long number, so a sum that overflows must pass its carry on. With a
      // carry coming in, a sum equal to v[k] has wrapped as well: u was all ones.
      carry = (sum < v[k] || (carry && sum == v[k])) ? 1 : 0;
      const uint64_t difference = v[k] - u - borrow;
      borrow = (v[k] < u || (v[k] - u < borrow)) ? 1 : 0;
      v[k] = sum | difference;
    }
  }
  size_t zeros = 0;
  // Looks only at the places that stand for words of `a`, not at the spare bits of the last block.
  for (size_t i = 0; i < a.size(); ++i) zeros += ((v[i / 64] >> (i % 64)) & 1) == 0;
  return zeros;
}

// Every pair a word equal in both lists, the pairs in order in both.
void expectKeptInOrder(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                       const std::vector<std::pair<size_t, size_t>>& kept) {
  // An empty list passes, so this says nothing about how many words are kept; callers check that
  // separately.
  for (size_t p = 0; p < kept.size(); ++p) {
    ASSERT_LT(kept[p].first, a.size());
    ASSERT_LT(kept[p].second, b.size());
    ASSERT_EQ(a[kept[p].first], b[kept[p].second]);
    if (p > 0) {
      ASSERT_GT(kept[p].first, kept[p - 1].first);
      ASSERT_GT(kept[p].second, kept[p - 1].second);
    }
  }
}

// A rewrite of a few words said over and over: of every ten words one dropped, one turned into
// another of the vocabulary and one followed by an added word.
std::vector<uint32_t> rewrittenFew(const std::vector<uint32_t>& a, uint32_t vocabulary, std::mt19937& rng) {
  std::vector<uint32_t> b;
  for (const uint32_t w : a) {
    const auto roll = rng() % 10;
    if (roll == 0) continue;
    // Adding 1 to vocabulary - 1 and wrapping round never gives the same word: of three words, 2
    // becomes 0 or 1. It needs a vocabulary of at least two, or the remainder would be by zero.
    b.push_back(roll == 1 ? (w + 1 + static_cast<uint32_t>(rng() % (vocabulary - 1))) % vocabulary : w);
    if (roll == 2) b.push_back(static_cast<uint32_t>(rng() % vocabulary));
  }
  return b;
}

// Past the bound, where no word is found once in both lists, the realignment keeps about as
// many words as the exact alignment, and keeps them in order.
TEST(TranscriptWordsScaleTest, PastTheBoundFewWordsKeepNearlyAsManyAsTheExactAlignment) {
  std::mt19937 rng(97);
  // All cases draw from the one engine, so adding or reordering cases changes the words of those
  // after it.
  auto random = [&](size_t count, uint32_t vocabulary) {
    std::vector<uint32_t> out;
    for (size_t k = 0; k < count; ++k) out.push_back(static_cast<uint32_t>(rng() % vocabulary));
    return out;
  };
  struct Case {
    std::string what;
    std::vector<uint32_t> a, b;
  };
  std::vector<Case> cases;
  {
    auto a = random(20000, 2);
    auto b = rewrittenFew(a, 2, rng);
    cases.push_back({"20,000 words of two, rewritten", a, b});
  }
  // Two unrelated lists. Their lengths alone force at least 20,000 - 16,236 = 3,764 edits.
  cases.push_back({"20,000 words of two and 16,236 others", random(20000, 2), random(16236, 2)});
  {
    std::vector<uint32_t> a, b;
    for (size_t k = 0; k < 3200; ++k) a.push_back(k % 2);
    // The best alignment keeps zeros up to some point and ones after it, 1,601 words in all, and a
    // great many such points are equally good.
    for (size_t k = 0; k < 3200; ++k) b.push_back(k < 1600 ? 0 : 1);
    cases.push_back({"alternating, rewritten as all of one and then the other", a, b});
  }
  {
    auto a = random(12000, 2);
    std::vector<uint32_t> b(a.begin(), a.begin() + 2000);
    // Leaving out the moved block keeps 8,000 words, so the exact count is at least that.
    b.insert(b.end(), a.begin() + 6000, a.end());
    b.insert(b.end(), a.begin() + 2000, a.begin() + 6000);
    cases.push_back({"12,000 words of two, a block of 4,000 moved to the end", a, b});
  }
  {
    std::vector<uint32_t> a;
    // Shifting the lists by four words lines them up just as well, so a word alone doesn't tell
    // which of its repeats it belongs to.
    for (size_t k = 0; k < 12000; ++k) a.push_back(k % 4);
    cases.push_back({"a phrase of four words said over and over, rewritten", a, rewrittenFew(a, 4, rng)});
  }
  {
    auto a = random(15000, 5);
    auto b = rewrittenFew(a, 5, rng);
    b.insert(b.begin() + 3000, a.begin(), a.begin() + 2500);
    cases.push_back({"15,000 words of five, rewritten and 2,500 said again", a, b});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto kept = internal::keptWords(c.a, c.b, internal::kRealignExactEdits);
    expectKeptInOrder(c.a, c.b, kept);
    const size_t exact = commonLength(c.a, c.b);
    // Counts edits as editsBetween does. A case within the bound would be aligned exactly and
    // would tell nothing about the fallback, for instance after the bound is raised.
    ASSERT_GT(c.a.size() + c.b.size() - 2 * exact, internal::kRealignExactEdits) << "the case is past the bound";
    // Up to three in a hundred of the best count may be lost: of 1,601 words at least 1,553 must
    // be kept.
    EXPECT_GE(static_cast<double>(kept.size()), 0.97 * static_cast<double>(exact)) << kept.size() << " of " << exact;
  }
}

// Generated lists of a few words, with edits of every kind (random, a block moved, a block said
// again, everything in reverse), against small bounds: the pairs are equal words in order, and
// within the bound they are the exact alignment's. The bit count of common words is checked
// against the full table on the way.
TEST(TranscriptWordsScaleTest, FewWordsKeptInOrderAndExactWithinTheBound) {
  std::mt19937 rng(2029);
  size_t fallbacks = 0;
  for (int round = 0; round < 2000; ++round) {
    // Can be 1, where all words are equal and nearly every alignment is a tie.
    const uint32_t vocabulary = 1 + static_cast<uint32_t>(rng() % 4);
    std::vector<uint32_t> a;
    for (size_t k = rng() % 300; k > 0; --k) a.push_back(static_cast<uint32_t>(rng() % vocabulary));
    std::vector<uint32_t> b;
    switch (round % 4) {
      // rewrittenFew can't turn the only word into another, so a vocabulary of one gets a list
      // half as long instead.
      case 0: b = vocabulary > 1 ? rewrittenFew(a, vocabulary, rng) : std::vector<uint32_t>(a.size() / 2, 0); break;
      case 1: {  // a block moved to the end
        // The block runs from a random place to halfway between it and the end. With ten words and
        // from = 4, `to` is 7 and `b` takes places 0–3, 7–9, then 4–6. An empty list must not
        // reach the remainder.
        const size_t from = a.empty() ? 0 : rng() % a.size(), to = from + (a.size() - from) / 2;
        b.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(from));
        b.insert(b.end(), a.begin() + static_cast<std::ptrdiff_t>(to), a.end());
        b.insert(b.end(), a.begin() + static_cast<std::ptrdiff_t>(from), a.begin() + static_cast<std::ptrdiff_t>(to));
        break;
      }
      case 2:  // a block said again
        b = a;
        // Inserts from `a` and not from `b` itself, since a vector may not insert a range of its
        // own elements.
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 3), a.begin(),
                 a.begin() + static_cast<std::ptrdiff_t>(a.size() / 2));
        break;
      default: b.assign(a.rbegin(), a.rend()); break;
    }
    // The same lists as text, so that keptWords on numbers and realignedWithin on words are tested
    // on one alignment.
    std::vector<std::string> oldTexts, newTexts;
    for (const uint32_t w : a) oldTexts.push_back("w" + std::to_string(w));
    for (const uint32_t w : b) newTexts.push_back("w" + std::to_string(w));
    const Words old = timedFrom(oldTexts, rng);
    const std::string text = referenceJoined(newTexts);
    SCOPED_TRACE(text);
    const size_t edits = editsBetween(old, text);
    // Turns the edit formula round. The division leaves no rest, as the lengths less the edits are
    // twice the common count.
    ASSERT_EQ(commonLength(a, b), (a.size() + b.size() - edits) / 2);
    const size_t bound = 1 + static_cast<size_t>(rng() % 60);
    const auto kept = internal::keptWords(a, b, bound);
    expectKeptInOrder(a, b, kept);
    const Words got = internal::realignedWithin(old, text, bound);
    if (edits <= bound) {
      ASSERT_EQ(got, referenceRealigned(old, text));
    } else {
      ++fallbacks;
      expectWordsAndTimesInOrder(old, text, got);
    }
  }
  EXPECT_GT(fallbacks, 500u) << "the fallback was hardly reached";
}

TEST(TranscriptWordsScaleTest, RespelledMatchesEveryWindowCompared) {
  std::mt19937 rng(5);
  // Some near spellings are listed as known words of one language, so that the known-word
  // condition can turn out differently for the same window as the language changes.
  platform::FakeSpellChecker checker(std::map<std::string, std::set<std::string>>{
      {"en", {"kubernetis", "anna", "lindkvist"}}, {"sv", {"åsa", "bäck"}}});
  // Near spellings of the phrases, in other cases and wrapped in punctuation, among other words.
  const std::vector<std::string> pool = {
      "Kubernetis", "kubernetes", "KUBERNETES",  "Kubernetes,", "(kubernetis).", "kuber",   "netes",
      "Ana",        "Anna",       "Lindkvist",   "lindqvist.",  "Lindqvist",     "AB",      "ab",
      "Åsa",        "Asa",        "Bäck",        "Beck",        "Øresund",       "Oresund", "Σίσυφος",
      "ΣΊΣΥΦΟΣ",    "sisyfos",    "e\u0301kran", "ekran",       "日本語",        "the",     "we",
      "use",        "daily.",     "...",         "Phthalo",     "ftalo",         "Xaaw",    "ksav",
      "Quinn",      "kvinn"};
  // The last phrase is only blanks: it splits into no words and must be passed over.
  const std::vector<std::string> phrases = {"Kubernetes",     "kubernetes",     "Kubernetes Engine",
                                            "Anna Lindqvist", "Anna",           "Lindqvist AB",
                                            "Lindqvist",      "Åsa Bäck",       "Øresund",
                                            "Σίσυφος",        "ékran",          "Phthalo Xaaw",
                                            "Quinn",          "日本語テキスト", "  "};
  // Covers no language at all and, with "fi", a language the checker was given no words for.
  const std::vector<std::optional<std::string>> languages = {std::nullopt, "en", "sv", "fi"};
  int respelled = 0;
  for (int round = 0; round < 1500; ++round) {
    const Words words = timedFrom(randomWords(rng, rng() % 40, pool), rng);
    std::vector<std::string> vocabulary;
    for (size_t k = rng() % 6; k > 0; --k) vocabulary.push_back(phrases[rng() % phrases.size()]);
    const auto& language = languages[static_cast<size_t>(round) % languages.size()];
    // calls() is a running total and both versions use the same checker, so each one's share is
    // the difference between two readings.
    const int before = checker.calls();
    const Words got = TranscriptWords::respelled(words, vocabulary, language, &checker);
    const int between = checker.calls();
    const Words want = referenceRespelled(words, vocabulary, language, &checker);
    ASSERT_EQ(got, want) << round;
    // The spell checker is asked about the same windows.
    ASSERT_EQ(between - before, checker.calls() - between) << round;
    if (got != words) ++respelled;
  }
  EXPECT_GT(respelled, 300) << "the generated words were hardly ever respelled";
  EXPECT_GT(checker.calls(), 100) << "the known-word guard was hardly reached";
}

// Longer transcripts and more phrases: words respelled by one phrase are seen by the next ones,
// some of them then beginning with another sound; words with tabs, line breaks, control
// characters or blanks inside and words of other scripts take the slower way to their keys.
TEST(TranscriptWordsScaleTest, RespelledMatchesEveryWindowComparedOnLongerTexts) {
  std::mt19937 rng(29);
  platform::FakeSpellChecker checker(std::map<std::string, std::set<std::string>>{{"en", {"engin", "kvinn"}}});
  // These become timed words directly and never go through splitWords, so a single word can hold a
  // tab, a line break or a blank.
  const std::vector<std::string> pool = {"Kubernetis",
                                         "kubernetes",
                                         "Kubernetes,",
                                         "engin",
                                         "Engine.",
                                         "ngine",
                                         "ngine,",
                                         "motor",
                                         "Ana",
                                         "Anna",
                                         "Lindkvist",
                                         "lindqvist.",
                                         "AB",
                                         "Åsa",
                                         "Asa",
                                         "Bäck",
                                         "Beck",
                                         "kub\tnetes",
                                         "Kuber\x01netes",
                                         "Lind\r\nqvist",
                                         "Lind kvist",
                                         "ΣΊΣΥΦΟΣ",
                                         "sisyfos",
                                         "e\u0301kran",
                                         "ekran",
                                         "the",
                                         "we",
                                         "use",
                                         "daily.",
                                         "-",
                                         "(x)",
                                         "Quinn",
                                         "kvinn",
                                         "Cuinn",
                                         "Xaaw",
                                         "ksav",
                                         "Phthalo",
                                         "ftalo",
                                         "Blu",
                                         "Sistems"};
  const std::vector<std::string> phrases = {"Kubernetes",
                                            "Kubernetes Engine",
                                            "Engine Kubernetes",
                                            "Anna Lindqvist",
                                            "Lindqvist AB",
                                            "Åsa Bäck",
                                            "Beck Åsa",
                                            "Σίσυφος",
                                            "ékran",
                                            "Quinn",
                                            "Quinn Xaaw",
                                            "Xaaw Quinn",
                                            "Phthalo Blue Systems",
                                            "Blue Systems",
                                            "ekran motor",
                                            "AB Kubernetes",
                                            "(Anna) Lindqvist",
                                            "Engines",
                                            "Engines Kubernetes"};
  const std::vector<std::optional<std::string>> languages = {std::nullopt, "en"};
  // Looks at one byte of the key, with a blank for an empty key. Sounds of several bytes can share
  // their first, so the count below may come out too low but never too high.
  auto firstKeyByte = [](const std::string& word) {
    const std::string key = internal::soundsAlikeKey(unicode::trimIf(word, unicode::isPunctuation));
    return key.empty() ? ' ' : key.front();
  };
  int respelled = 0, newFirstSound = 0;
  for (int round = 0; round < 1000; ++round) {
    const Words words = timedFrom(randomWords(rng, 20 + rng() % 100, pool), rng);
    std::vector<std::string> vocabulary;
    for (size_t k = 1 + rng() % 12; k > 0; --k) vocabulary.push_back(phrases[rng() % phrases.size()]);
    const auto& language = languages[static_cast<size_t>(round) % languages.size()];
    const int before = checker.calls();
    const Words got = TranscriptWords::respelled(words, vocabulary, language, &checker);
    const int between = checker.calls();
    const Words want = referenceRespelled(words, vocabulary, language, &checker);
    ASSERT_EQ(got, want) << round;
    ASSERT_EQ(between - before, checker.calls() - between) << round;
    if (got != words) ++respelled;
    // The lists have the same length here: `got` equals the reference, which changes texts but
    // never the number of words.
    for (size_t k = 0; k < got.size(); ++k)
      if (firstKeyByte(got[k].text) != firstKeyByte(words[k].text)) ++newFirstSound;
  }
  EXPECT_GT(respelled, 500) << "the generated words were hardly ever respelled";
  EXPECT_GT(newFirstSound, 100) << "respelling hardly ever changed a word's first sound";
}

TEST(TranscriptWordsScaleTest, CorrectionsMatchTheReference) {
  std::mt19937 rng(11);
  const std::vector<std::string> pool = {"kuber", "netties", "Kuber",  "Kubernetes", "kubernetes", "we",
                                         "use",   "it",      "daily.", "(kuber",     "netties)",   "kuber-netties",
                                         "Åsa",   "åsa",     "Asa",    "ÅSA,",       "a",          "A"};
  // Covers two words becoming one, changes of case alone, a changed letter, and a word of one
  // letter that also occurs inside others.
  const std::vector<TranscriptCorrection> corrections = {
      {"kuber netties", "Kubernetes"}, {"åsa", "Åsa"}, {"Asa", "Åsa"}, {"a", "A"}, {"kubernetes", "Kubernetes"}};
  int changed = 0;
  for (int round = 0; round < 600; ++round) {
    std::vector<TranscriptParagraph> paragraphs(1 + rng() % 3);
    for (auto& p : paragraphs) {
      const auto texts = randomWords(rng, rng() % 50, pool);
      p.text = referenceJoined(texts);
      // About a quarter of the paragraphs have no timed words. The others have exactly the words
      // of their text, so only the correction calls for realigning.
      if (rng() % 4 != 0) p.words = timedFrom(texts, rng);
    }
    const auto& c = corrections[static_cast<size_t>(round) % corrections.size()];
    // Checked before applying, so a failure here points at the finding of matches and one below at
    // the replacing or the realigning.
    for (const auto& p : paragraphs) ASSERT_EQ(c.matches(p.text), referenceMatches(c, p.text)) << p.text;
    const auto got = c.applied(paragraphs);
    ASSERT_EQ(got, referenceApplied(c, paragraphs)) << round;
    if (got != paragraphs) ++changed;
  }
  EXPECT_GT(changed, 200) << "the corrections hardly ever applied";
}

}  // namespace
}  // namespace dorvu
