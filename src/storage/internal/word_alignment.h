#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/timed_word.h"

// Which old words a rewritten text keeps, for giving the new words times.
namespace dorvu::internal {

// The pairs (old index, new index) of the words kept, in order. While the two lists differ by at
// most `maxEdits` words inserted or removed this is the alignment a full comparison table gives:
// the most words kept, a word kept as soon as it is equal, and otherwise a new word taken before
// an old one is let go when either keeps as many. Past that the lists are cut at words found
// once in each (in order), or where there are none at their rarest words, and the pieces aligned
// alone the same way: a piece within the bound keeps its exact alignment. Every pair is a word
// equal in both, and the pairs are in order in both lists.
std::vector<std::pair<size_t, size_t>> keptWords(const std::vector<uint32_t>& before,
                                                 const std::vector<uint32_t>& after, size_t maxEdits);

// Timed words for `text`, as TranscriptWords::realigned, with the given bound on the exact part.
std::vector<TimedWord> realignedWithin(const std::vector<TimedWord>& words, std::string_view text, size_t maxEdits);

// The bound realigned uses: its tables take about maxEdits² / 2 numbers.
inline constexpr size_t kRealignExactEdits = 3000;

}  // namespace dorvu::internal
