#pragma once
// A small language for writing grammars as transducers over UTF-8 bytes: literal strings,
// rewrites, insertions, deletions, sequence, choice, repetition, weights and word lists.
#include <fst/vector-fst.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvexa::textnorm::grammars {

using F = ::fst::StdVectorFst;

F accept(std::string_view s);
F cross(std::string_view in, std::string_view out);
inline F insert(std::string_view s) { return cross("", s); }
inline F remove(std::string_view s) { return cross(s, ""); }
// Reads what `a` reads and writes nothing.
F remove(F a);
F operator+(F a, const F& b);
F operator|(F a, const F& b);
F star(F a);
F plus(F a);
F optional(F a);
F weighted(F a, float w);
// One byte of the given set, copied to the output.
F byte_of(const std::function<bool(unsigned char)>& in_set);
// Any one whole UTF-8 character (one to four bytes) satisfying `keep` on its first byte.
F any_char_except(std::string_view excluded_ascii);
// Word list as a trie on the written side: deterministic on input, so composing it with a text
// costs one path per position instead of one per entry.
F lexicon(const std::vector<std::pair<std::string, std::string>>& entries);
F any_of(const std::vector<std::string>& alternatives);
// What `t` does to the inputs `acceptor` accepts, and nothing else.
F restrict_input(const F& acceptor, const F& t);
// Machines joined into one graph: state 0 starts, `finals` end, and each edge runs its machine
// from one state to another.
struct Edge {
  int from;
  F machine;
  int to;
};
F graph(int states, const std::vector<int>& finals, const std::vector<Edge>& edges);
// Epsilon removal and trimming, to keep the stored grammars small.
F tidy(F a);
// Smallest equivalent machine of an acyclic `a`: shared prefixes and suffixes merged.
F optimize(F a);

}  // namespace sonvexa::textnorm::grammars
