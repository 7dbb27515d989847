#include "storage/internal/word_alignment.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "platform/unicode_text.h"
#include "storage/transcript_words.h"

namespace dorvu::internal {

namespace {

using Kept = std::vector<std::pair<size_t, size_t>>;

struct Ranges {
  size_t a0, a1, b0, b1;
};

// The alignment a full table of common lengths gives, found from the distances to the ends
// (the furthest each number of edits reaches, counted back from the ends), so that its cost
// grows with the edits and not with the product of the lengths. False, with `kept` untouched,
// when the lists differ by more than `maxEdits`.
bool exactKept(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, Ranges r, size_t maxEdits, Kept& kept) {
  size_t i = r.a0, j = r.b0;
  Kept prefix;
  while (i < r.a1 && j < r.b1 && a[i] == b[j]) prefix.emplace_back(i++, j++);
  // Reversed lists: x counts old words from the end, y new ones.
  const auto n = static_cast<int64_t>(r.a1 - i), m = static_cast<int64_t>(r.b1 - j);
  // No alignment keeps more words than the two lists have in common, counted with repeats: when
  // even that leaves too many edits, the search below would fail, so it is not begun.
  if (n + m > static_cast<int64_t>(maxEdits)) {
    uint32_t largest = 0;
    for (size_t k = i; k < r.a1; ++k) largest = std::max(largest, a[k]);
    for (size_t k = j; k < r.b1; ++k) largest = std::max(largest, b[k]);
    std::vector<int32_t> count(size_t{largest} + 1, 0);
    for (size_t k = i; k < r.a1; ++k) ++count[a[k]];
    int64_t common = 0;
    for (size_t k = j; k < r.b1; ++k)
      if (count[b[k]]-- > 0) ++common;
    if (n + m - 2 * common > static_cast<int64_t>(maxEdits)) return false;
  }
  const std::vector<uint32_t> A(a.rbegin() + static_cast<std::ptrdiff_t>(a.size() - r.a1),
                                a.rbegin() + static_cast<std::ptrdiff_t>(a.size() - i));
  const std::vector<uint32_t> B(b.rbegin() + static_cast<std::ptrdiff_t>(b.size() - r.b1),
                                b.rbegin() + static_cast<std::ptrdiff_t>(b.size() - j));
  // reach[d (d + 1) / 2 + (k + d) / 2]: the furthest x on diagonal k = x - y within d edits,
  // for k = -d, -d + 2, ..., d. One array for all levels: a level of its own each cost an
  // allocation per edit.
  std::vector<int32_t> reach;
  auto levelAt = [](int64_t d) { return static_cast<size_t>(d * (d + 1) / 2); };
  // Room for every level the search can reach, so that a level never moves the ones before it
  // (only the pages written are ever touched).
  reach.reserve(levelAt(std::min<int64_t>(static_cast<int64_t>(maxEdits), n + m) + 1));
  int64_t total = -1;
  for (int64_t d = 0; d <= static_cast<int64_t>(maxEdits) && total < 0; ++d) {
    reach.resize(levelAt(d + 1));
    int32_t* level = reach.data() + levelAt(d);
    const int32_t* before = d > 0 ? reach.data() + levelAt(d - 1) : nullptr;
    for (int64_t k = -d, slot = 0; k <= d; k += 2, ++slot) {
      // On level d - 1, diagonal k - 1 is slot - 1 and diagonal k + 1 is slot.
      int64_t x;
      if (d == 0) x = 0;
      else if (k == -d || (k != d && before[slot - 1] < before[slot])) x = before[slot];
      else x = before[slot - 1] + 1;
      int64_t y = x - k;
      while (x < n && y < m && A[static_cast<size_t>(x)] == B[static_cast<size_t>(y)]) ++x, ++y;
      level[static_cast<size_t>(slot)] = static_cast<int32_t>(x);
      if (x >= n && y >= m) total = d;
    }
  }
  if (total < 0) return false;
  auto reachOf = [&](int64_t d, int64_t k) { return reach[levelAt(d) + static_cast<size_t>((k + d) / 2)]; };

  // Forward from the start: a word kept when equal; otherwise a new word taken first when the
  // rest is as close without it.
  kept.insert(kept.end(), prefix.begin(), prefix.end());
  int64_t d = total;
  while (i < r.a1 && j < r.b1) {
    if (a[i] == b[j]) {
      kept.emplace_back(i++, j++);
      continue;
    }
    const int64_t q = d - 1;
    const auto x = static_cast<int64_t>(r.a1 - i), y = static_cast<int64_t>(r.b1 - j - 1);
    const int64_t k = x - y;
    const bool takeNew = k >= -q && k <= q && reachOf(q, k) >= x;
    if (takeNew) ++j;
    else ++i;
    d = q;
  }
  return true;
}

// Places (in both lists) of the runs of `width` words found once in each range, the longest
// chain of them in order, not overlapping.
Kept anchors(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, Ranges r, size_t width) {
  if (r.a1 - r.a0 < width || r.b1 - r.b0 < width) return {};
  auto key = [&](const std::vector<uint32_t>& s, size_t at) {
    uint64_t h = 1469598103934665603ull;
    for (size_t k = 0; k < width; ++k) h = (h ^ s[at + k]) * 1099511628211ull;
    return h;
  };
  auto same = [&](size_t i, size_t j) { return std::equal(a.begin() + i, a.begin() + i + width, b.begin() + j); };
  struct Seen {
    size_t countA = 0, countB = 0, atA = 0, atB = 0;
  };
  std::unordered_map<uint64_t, Seen> seen;
  for (size_t i = r.a0; i + width <= r.a1; ++i) {
    Seen& s = seen[key(a, i)];
    ++s.countA;
    s.atA = i;
  }
  for (size_t j = r.b0; j + width <= r.b1; ++j) {
    const auto found = seen.find(key(b, j));
    if (found == seen.end()) continue;
    ++found->second.countB;
    found->second.atB = j;
  }
  Kept pairs;
  for (const auto& [h, s] : seen)
    if (s.countA == 1 && s.countB == 1 && same(s.atA, s.atB)) pairs.emplace_back(s.atA, s.atB);
  std::sort(pairs.begin(), pairs.end());
  // Longest increasing run of the new places (patience sorting).
  std::vector<size_t> tails, previous(pairs.size());
  for (size_t p = 0; p < pairs.size(); ++p) {
    const auto place = std::lower_bound(tails.begin(), tails.end(), pairs[p].second,
                                        [&](size_t t, size_t j) { return pairs[t].second < j; });
    previous[p] = place == tails.begin() ? pairs.size() : *(place - 1);
    if (place == tails.end()) tails.push_back(p);
    else *place = p;
  }
  Kept chain;
  for (size_t p = tails.empty() ? pairs.size() : tails.back(); p < pairs.size(); p = previous[p])
    chain.push_back(pairs[p]);
  std::reverse(chain.begin(), chain.end());
  Kept out;
  for (const auto& c : chain)
    if (out.empty() || (c.first >= out.back().first + width && c.second >= out.back().second + width)) out.push_back(c);
  return out;
}

// Counts of each word in the two pieces of a range, for the rarest-word anchors; zero between
// uses, so that a piece costs its own length and not the vocabulary's.
struct WordCounts {
  std::vector<uint32_t> inA, inB;
};

// Where a piece has no word found once in each list (a few words said over and over, a block of
// them moved), its anchors are its rarest words instead, as a histogram diff takes them: the words
// found in both whose larger count is the least, their places in one list paired with those in the
// other by rank (the k-th with the k-th, spread evenly where one list has more), and the longest
// chain of pairs in order. Each pair is a word equal in both, so the chain keeps the order.
Kept rarestAnchors(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, Ranges r, WordCounts& counts) {
  for (size_t i = r.a0; i < r.a1; ++i) ++counts.inA[a[i]];
  for (size_t j = r.b0; j < r.b1; ++j) ++counts.inB[b[j]];
  auto rarity = [&](uint32_t w) { return std::max(counts.inA[w], counts.inB[w]); };
  uint32_t rarest = 0;
  for (size_t i = r.a0; i < r.a1; ++i)
    if (const uint32_t w = a[i]; counts.inB[w] > 0 && (rarest == 0 || rarity(w) < rarest)) rarest = rarity(w);
  // (word, place) of every rarest word, grouped by word with the places in order.
  std::vector<std::pair<uint32_t, size_t>> placesA, placesB;
  if (rarest > 0) {
    for (size_t i = r.a0; i < r.a1; ++i)
      if (counts.inB[a[i]] > 0 && rarity(a[i]) == rarest) placesA.emplace_back(a[i], i);
    for (size_t j = r.b0; j < r.b1; ++j)
      if (counts.inA[b[j]] > 0 && rarity(b[j]) == rarest) placesB.emplace_back(b[j], j);
  }
  for (size_t i = r.a0; i < r.a1; ++i) counts.inA[a[i]] = 0;
  for (size_t j = r.b0; j < r.b1; ++j) counts.inB[b[j]] = 0;
  if (placesA.empty()) return {};
  std::stable_sort(placesA.begin(), placesA.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::stable_sort(placesB.begin(), placesB.end(), [](const auto& x, const auto& y) { return x.first < y.first; });

  Kept pairs;
  for (size_t p = 0, q = 0; p < placesA.size();) {
    const uint32_t w = placesA[p].first;
    size_t pEnd = p, qEnd = q;
    while (pEnd < placesA.size() && placesA[pEnd].first == w) ++pEnd;
    while (qEnd < placesB.size() && placesB[qEnd].first == w) ++qEnd;
    const size_t na = pEnd - p, nb = qEnd - q;
    // Each of the fewer places takes the place of the same rank among the more; a word found
    // once on one side takes the place nearest where it falls in the other piece.
    const bool aFewer = na <= nb;
    const size_t fewer = std::min(na, nb), more = std::max(na, nb);
    auto fewPlace = [&](size_t k) { return aFewer ? placesA[p + k].second : placesB[q + k].second; };
    auto manyPlace = [&](size_t k) { return aFewer ? placesB[q + k].second : placesA[p + k].second; };
    for (size_t k = 0; k < fewer; ++k) {
      size_t other = 0;
      if (fewer > 1) {
        other = (k * (more - 1) + (fewer - 1) / 2) / (fewer - 1);
      } else {
        const double share = aFewer ? double(fewPlace(0) - r.a0) / double(r.a1 - r.a0)
                                    : double(fewPlace(0) - r.b0) / double(r.b1 - r.b0);
        const double falls =
            aFewer ? double(r.b0) + share * double(r.b1 - r.b0) : double(r.a0) + share * double(r.a1 - r.a0);
        for (size_t c = 1; c < more; ++c)
          if (std::abs(double(manyPlace(c)) - falls) < std::abs(double(manyPlace(other)) - falls)) other = c;
      }
      pairs.emplace_back(aFewer ? fewPlace(k) : manyPlace(other), aFewer ? manyPlace(other) : fewPlace(k));
    }
    p = pEnd;
    q = qEnd;
  }
  std::sort(pairs.begin(), pairs.end());
  // The longest run of increasing new places (patience sorting); the old places are all different.
  std::vector<size_t> tails, previous(pairs.size());
  for (size_t p = 0; p < pairs.size(); ++p) {
    const auto place = std::lower_bound(tails.begin(), tails.end(), pairs[p].second,
                                        [&](size_t t, size_t j) { return pairs[t].second < j; });
    previous[p] = place == tails.begin() ? pairs.size() : *(place - 1);
    if (place == tails.end()) tails.push_back(p);
    else *place = p;
  }
  Kept chain;
  for (size_t p = tails.empty() ? pairs.size() : tails.back(); p < pairs.size(); p = previous[p])
    chain.push_back(pairs[p]);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

void boundedKept(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, Ranges r, size_t maxEdits, int depth,
                 WordCounts& counts, Kept& kept);

// Along a chain of anchors the piece is aligned a window at a time: from where the last window
// left off to the furthest anchor within the bound, exactly, keeping only the first half of what
// the window keeps, so that where a window ends (at an anchor that may lie off the best path)
// decides nothing. A stretch to an anchor further than the bound is aligned on its own.
void alongChain(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, Ranges r, const Kept& chain,
                size_t maxEdits, int depth, WordCounts& counts, Kept& kept) {
  size_t a0 = r.a0, b0 = r.b0, next = 0;
  auto words = [&](const std::pair<size_t, size_t>& to) { return (to.first - a0) + (to.second - b0); };
  while ((r.a1 - a0) + (r.b1 - b0) > maxEdits) {
    while (next < chain.size() && (chain[next].first < a0 || chain[next].second < b0)) ++next;
    if (next == chain.size()) break;
    size_t far = next;
    while (far + 1 < chain.size() && words(chain[far + 1]) <= maxEdits) ++far;
    // The words up to the far anchor differ by no more than the bound (it is kept in both), so
    // the window's alignment is exact and keeps at least that anchor, its last pair.
    Kept window;
    const Ranges w{a0, chain[far].first + 1, b0, chain[far].second + 1};
    if (words(chain[far]) > maxEdits || !exactKept(a, b, w, maxEdits, window) || window.empty()) {
      // The next anchor lies past the bound: the stretch up to it is a piece of its own.
      boundedKept(a, b, {a0, chain[next].first, b0, chain[next].second}, maxEdits, depth + 1, counts, kept);
      kept.push_back(chain[next]);
      a0 = chain[next].first + 1;
      b0 = chain[next].second + 1;
      continue;
    }
    const size_t half = words({w.a1, w.b1}) / 2;
    size_t take = 1;
    while (take < window.size() && words(window[take]) < half) ++take;
    kept.insert(kept.end(), window.begin(), window.begin() + static_cast<std::ptrdiff_t>(take));
    a0 = window[take - 1].first + 1;
    b0 = window[take - 1].second + 1;
  }
  boundedKept(a, b, {a0, r.a1, b0, r.b1}, maxEdits, depth + 1, counts, kept);
}

void boundedKept(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, Ranges r, size_t maxEdits, int depth,
                 WordCounts& counts, Kept& kept) {
  while (r.a0 < r.a1 && r.b0 < r.b1 && a[r.a0] == b[r.b0]) kept.emplace_back(r.a0++, r.b0++);
  Kept tail;
  while (r.a0 < r.a1 && r.b0 < r.b1 && a[r.a1 - 1] == b[r.b1 - 1]) tail.emplace_back(--r.a1, --r.b1);
  // A piece within the bound keeps its exact alignment (always so when it has no more words than
  // the bound); a piece with no words left on one side keeps nothing. The whole lists (depth 0)
  // were just found past the bound, and the ends they share do not change that.
  if (r.a0 < r.a1 && r.b0 < r.b1 && (depth == 0 || !exactKept(a, b, r, maxEdits, kept)) && depth < 32) {
    size_t width = 1;
    Kept cuts;
    for (const size_t w : {size_t{1}, size_t{3}, size_t{8}}) {
      cuts = anchors(a, b, r, w);
      width = w;
      if (!cuts.empty()) break;
    }
    if (cuts.empty()) {
      // Without a word in common, nothing is kept.
      if (const Kept chain = rarestAnchors(a, b, r, counts); !chain.empty())
        alongChain(a, b, r, chain, maxEdits, depth, counts, kept);
    }
    size_t a0 = r.a0, b0 = r.b0;
    for (const auto& [i, j] : cuts) {
      boundedKept(a, b, {a0, i, b0, j}, maxEdits, depth + 1, counts, kept);
      for (size_t k = 0; k < width; ++k) kept.emplace_back(i + k, j + k);
      a0 = i + width;
      b0 = j + width;
    }
    if (!cuts.empty()) boundedKept(a, b, {a0, r.a1, b0, r.b1}, maxEdits, depth + 1, counts, kept);
  }
  kept.insert(kept.end(), tail.rbegin(), tail.rend());
}

}  // namespace

Kept keptWords(const std::vector<uint32_t>& before, const std::vector<uint32_t>& after, size_t maxEdits) {
  Kept kept;
  const Ranges all{0, before.size(), 0, after.size()};
  if (exactKept(before, after, all, maxEdits, kept)) return kept;
  uint32_t largest = 0;
  for (const uint32_t w : before) largest = std::max(largest, w);
  for (const uint32_t w : after) largest = std::max(largest, w);
  WordCounts counts{std::vector<uint32_t>(size_t{largest} + 1, 0), std::vector<uint32_t>(size_t{largest} + 1, 0)};
  boundedKept(before, after, all, maxEdits, 0, counts, kept);
  return kept;
}

std::vector<TimedWord> realignedWithin(const std::vector<TimedWord>& words, std::string_view text, size_t maxEdits) {
  const auto fresh = TranscriptWords::splitWords(text);
  if (words.empty()) return fresh.empty() ? std::vector<TimedWord>{} : TranscriptWords::spreadByLength(fresh, 0, 0);
  if (fresh.empty()) return {};
  // Words as numbers, equal when their texts are.
  std::unordered_map<std::string_view, uint32_t> ids;
  ids.reserve(words.size() + fresh.size());
  std::vector<uint32_t> before, after;
  before.reserve(words.size());
  after.reserve(fresh.size());
  // try_emplace makes a node only for a word not seen before.
  for (const auto& w : words)
    before.push_back(ids.try_emplace(std::string_view(w.text), static_cast<uint32_t>(ids.size())).first->second);
  for (const auto& w : fresh)
    after.push_back(ids.try_emplace(std::string_view(w), static_cast<uint32_t>(ids.size())).first->second);
  const Kept kept = keptWords(before, after, maxEdits);

  // New words between two kept ones share the times of the old words between them; with none,
  // they sit at the end of the word before.
  std::vector<TimedWord> out;
  out.reserve(fresh.size());
  size_t i = 0, j = 0;
  for (size_t p = 0; p <= kept.size(); ++p) {
    const size_t nextI = p < kept.size() ? kept[p].first : words.size();
    const size_t nextJ = p < kept.size() ? kept[p].second : fresh.size();
    if (nextJ > j) {
      double start, end;
      if (nextI > i) {
        start = words[i].start;
        end = words[nextI - 1].end;
      } else if (!out.empty()) {
        start = end = out.back().end;
      } else {
        start = end = words.front().start;
      }
      const std::vector<std::string> pending(fresh.begin() + static_cast<std::ptrdiff_t>(j),
                                             fresh.begin() + static_cast<std::ptrdiff_t>(nextJ));
      auto spread = TranscriptWords::spreadByLength(pending, start, end);
      out.insert(out.end(), std::make_move_iterator(spread.begin()), std::make_move_iterator(spread.end()));
    }
    if (p < kept.size()) {
      out.push_back(words[nextI]);
      i = nextI + 1;
      j = nextJ + 1;
    }
  }
  return out;
}

}  // namespace dorvu::internal
