#include "speech/textnorm/fst/engine.h"

#include <fst/vector-fst.h>
#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <limits>
#include <unordered_map>

namespace sonvexa::textnorm::fst::engine {

using StoredArc = ::sonvexa::textnorm::fst::Arc;

class Transducer : public ::fst::StdVectorFst {
 public:
  // What the composition reads of a state, together, as one access to memory brings it in:
  // the grammar is far larger than the caches and its states are visited in no useful order.
  struct Head {
    // The classes of the bytes the state can read next, after any arcs that read nothing (bit
    // kEndClass: it can end there). A pair of the composition whose next input byte is not
    // among them is a dead end; most pairs of a long sentence are, and skipping them is most
    // of the search's speed. All ones where not worked out.
    uint64_t lookahead = ~uint64_t{0};
    uint32_t first = 0;  // the state's arcs are arcs[first] up to the next head's first
    float final = 0;
  };
  // The same arcs in flat arrays for our own composition, sorted by input label as in the
  // transducer; one head more than states, whose first ends the arcs.
  struct FlatArcs {
    int32_t start = -1;
    std::vector<Head> heads;
    std::vector<StoredArc> arcs;
    size_t states() const { return heads.empty() ? 0 : heads.size() - 1; }
  };
  const FlatArcs& flat() const { return m_flat; }
  FlatArcs m_flat;
  // No arc reads and writes nothing: then no composition with an input has such arcs either.
  bool epsilon_free = false;
  bool has_lookahead = false;
};

void TransducerDeleter::operator()(Transducer* t) const { delete t; }

namespace {

using ::fst::StdArc;
using Weight = ::fst::TropicalWeight;

// Bytes in 63 classes for the lookahead masks; letters share a class with their other case and
// the bytes of UTF-8 sequences are grouped by kind. A class stands for all its bytes, so a mask
// only ever lets through more than it must, never less.
constexpr int kEndClass = 63;
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> c{};
  for (int b = 0; b < 256; ++b) {
    uint8_t k = 51;  // other punctuation and control bytes
    if (b >= '0' && b <= '9') k = static_cast<uint8_t>(b - '0');
    else if (b >= 'a' && b <= 'z') k = static_cast<uint8_t>(10 + b - 'a');
    else if (b >= 'A' && b <= 'Z') k = static_cast<uint8_t>(10 + b - 'A');
    else if (b >= 0x80 && b <= 0xBF) k = static_cast<uint8_t>(52 + ((b >> 4) & 3));
    else if (b >= 0xC0 && b <= 0xDF) k = 56;
    else if (b >= 0xE0 && b <= 0xEF) k = 57;
    else if (b >= 0xF0) k = 58;
    else {
      constexpr std::string_view marks = " .,:-/$%'\"()+&@#";
      const auto at = marks.find(static_cast<char>(b));
      if (at != std::string_view::npos) k = static_cast<uint8_t>(36 + std::min<size_t>(at, 12));
      else if (b == '\t' || b == '\n' || b == '\r') k = 59;
    }
    c[static_cast<size_t>(b)] = k;
  }
  return c;
}();

uint64_t class_bit(unsigned char byte) { return uint64_t{1} << kByteClass[byte]; }

// The lookahead masks of a grammar's states: own byte classes and end, then unioned over the
// arcs that read nothing (in depth-first finishing order, and again until nothing changes where
// such arcs form loops).
void set_lookahead(Transducer::FlatArcs& flat) {
  const size_t n = flat.states();
  std::vector<uint64_t> mask(n, 0);
  const auto first = [&](size_t q) { return flat.heads[q].first; };
  for (size_t q = 0; q < n; ++q) {
    if (flat.heads[q].final != std::numeric_limits<float>::infinity()) mask[q] |= uint64_t{1} << kEndClass;
    for (uint32_t k = first(q); k < first(q + 1); ++k) {
      const int32_t label = flat.arcs[k].ilabel;
      if (label > 0 && label < 256) mask[q] |= class_bit(static_cast<unsigned char>(label));
    }
  }
  // Arcs that read nothing come first in each state's label-sorted arcs.
  const auto epsilon_end = [&](size_t q) {
    uint32_t k = first(q);
    while (k < first(q + 1) && flat.arcs[k].ilabel == 0) ++k;
    return k;
  };
  // A state's arcs that read nothing are unioned in when it is finished, after those of the
  // states they lead to; only loops of such arcs need the passes after.
  std::vector<uint32_t> order;
  order.reserve(n);
  std::vector<char> status(n, 0);  // 0 not reached, 1 on the stack, 2 finished
  bool loops = false;
  std::vector<std::pair<uint32_t, uint32_t>> stack;  // state, next arc to follow
  for (size_t root = 0; root < n; ++root) {
    if (status[root]) continue;
    status[root] = 1;
    stack.emplace_back(static_cast<uint32_t>(root), first(root));
    while (!stack.empty()) {
      auto& [q, k] = stack.back();
      if (k < first(q + 1) && flat.arcs[k].ilabel == 0) {
        const auto r = static_cast<size_t>(flat.arcs[k++].next);
        if (status[r] == 0) {
          status[r] = 1;
          stack.emplace_back(static_cast<uint32_t>(r), first(r));
        } else if (status[r] == 1) {
          loops = true;
        }
        continue;
      }
      const uint32_t done = q;
      stack.pop_back();
      uint64_t m = mask[done];
      for (uint32_t a = first(done); a < first(done + 1) && flat.arcs[a].ilabel == 0; ++a)
        m |= mask[static_cast<size_t>(flat.arcs[a].next)];
      mask[done] = m;
      status[done] = 2;
      order.push_back(done);
    }
  }
  for (bool changed = loops; changed;) {
    changed = false;
    for (const uint32_t q : order) {
      uint64_t m = mask[q];
      const uint32_t end = epsilon_end(q);
      for (uint32_t k = first(q); k < end; ++k) m |= mask[static_cast<size_t>(flat.arcs[k].next)];
      if (m != mask[q]) {
        mask[q] = m;
        changed = true;
      }
    }
  }
  for (size_t q = 0; q < n; ++q) flat.heads[q].lookahead = mask[q];
}

::fst::StdVectorFst acceptor(std::string_view text) {
  ::fst::StdVectorFst a;
  a.ReserveStates(static_cast<StdArc::StateId>(text.size() + 1));
  auto state = a.AddState();
  a.SetStart(state);
  for (unsigned char b : text) {
    const auto next = a.AddState();
    a.AddArc(state, StdArc(b, b, Weight::One(), next));
    state = next;
  }
  a.SetFinal(state, Weight::One());
  return a;
}

bool failed(const ::fst::StdVectorFst& t) { return t.Properties(::fst::kError, false) != 0; }

}  // namespace

TransducerPtr to_transducer(const Machine& m) {
  TransducerPtr t(new Transducer());
  t->epsilon_free = true;
  for (const auto& state : m.states)
    for (const Arc& a : state.arcs)
      if (a.ilabel == 0 && a.olabel == 0) t->epsilon_free = false;
  // A grammar without epsilon arcs is only ever read from the flat arrays; the library's
  // transducer is filled only for the others.
  const bool library = !t->epsilon_free;
  if (library) {
    t->ReserveStates(static_cast<StdArc::StateId>(m.states.size()));
    for (size_t i = 0; i < m.states.size(); ++i) t->AddState();
    if (m.start >= 0) t->SetStart(static_cast<StdArc::StateId>(m.start));
  }
  size_t total = 0;
  for (const auto& state : m.states) total += state.arcs.size();
  t->m_flat.arcs.reserve(total);
  t->m_flat.heads.reserve(m.states.size() + 1);
  const auto by_input = [](const Arc& a, const Arc& b) { return a.ilabel < b.ilabel; };
  for (size_t i = 0; i < m.states.size(); ++i) {
    const auto s = static_cast<StdArc::StateId>(i);
    // Sorted by input label for composition; stable, so that equal labels keep the stored
    // order, which decides ties between equally good paths. Sorted in place: most states
    // already are, and a copy per state was a good part of loading a grammar.
    const size_t at = t->m_flat.arcs.size();
    t->m_flat.heads.push_back({~uint64_t{0}, static_cast<uint32_t>(at), m.states[i].final_weight});
    t->m_flat.arcs.insert(t->m_flat.arcs.end(), m.states[i].arcs.begin(), m.states[i].arcs.end());
    const auto arcs_begin = t->m_flat.arcs.begin() + static_cast<std::ptrdiff_t>(at);
    if (!std::is_sorted(arcs_begin, t->m_flat.arcs.end(), by_input))
      std::stable_sort(arcs_begin, t->m_flat.arcs.end(), by_input);
    if (library) {
      t->ReserveArcs(s, m.states[i].arcs.size());
      for (size_t k = at; k < t->m_flat.arcs.size(); ++k) {
        const Arc& a = t->m_flat.arcs[k];
        t->AddArc(s, StdArc(a.ilabel, a.olabel, Weight(a.weight), a.next));
      }
      t->SetFinal(s, Weight(m.states[i].final_weight));
    }
  }
  if (library) t->SetProperties(::fst::kILabelSorted, ::fst::kILabelSorted);
  t->m_flat.heads.push_back({~uint64_t{0}, static_cast<uint32_t>(t->m_flat.arcs.size()), 0});
  t->m_flat.start = m.start >= 0 && static_cast<size_t>(m.start) < m.states.size() ? static_cast<int32_t>(m.start) : -1;
  t->m_flat.arcs.shrink_to_fit();
  // Arcs to states past the end are refused when a grammar is read; a machine built some other
  // way with such arcs gets no lookahead and is searched whole.
  bool in_range = true;
  for (const StoredArc& a : t->m_flat.arcs)
    if (a.next < 0 || static_cast<size_t>(a.next) >= m.states.size()) in_range = false;
  if (t->epsilon_free && in_range) {
    set_lookahead(t->m_flat);
    t->has_lookahead = true;
  }
  return t;
}

namespace {

// An expanded composition in flat arrays: the arcs of state s are arcs[first[s]] up to
// arcs[first[s + 1]], in the order the transducer library's composition gives them.
struct GraphArc {
  int32_t ilabel;
  int32_t olabel;
  float weight;
  int32_t next;
};
struct Graph {
  std::vector<uint32_t> first{0};
  std::vector<GraphArc> arcs;
  std::vector<float> finals;
  size_t size() const { return finals.size(); }
};

Graph from_vector_fst(const ::fst::StdVectorFst& t) {
  Graph g;
  const auto n = static_cast<size_t>(t.NumStates());
  g.finals.reserve(n);
  g.first.reserve(n + 1);
  for (size_t s = 0; s < n; ++s) {
    const auto id = static_cast<StdArc::StateId>(s);
    for (::fst::ArcIterator<::fst::StdVectorFst> it(t, id); !it.Done(); it.Next()) {
      const StdArc& a = it.Value();
      g.arcs.push_back({a.ilabel, a.olabel, a.weight.Value(), a.nextstate});
    }
    g.first.push_back(static_cast<uint32_t>(g.arcs.size()));
    g.finals.push_back(t.Final(id).Value());
  }
  return g;
}

// Composition of the input acceptor with a grammar that has no arc reading and writing
// nothing, numbered as the transducer library numbers it: states are pairs (input position,
// grammar state), expanded in the order of their numbers, each giving first the grammar's
// arcs that read nothing and then those that read the next input byte, in the grammar's arc
// order; a new pair takes the next number when an arc first reaches it. The acceptor has no
// epsilon arcs, so the library's composition filter never blocks a path here.
//
// With `prune`, pairs that the grammar's lookahead masks show to be dead ends are left out, with
// their arcs. No path to a final pair passes through a dead end, and leaving them out keeps the
// order in which the others are numbered and expanded, so the best path and its tie rule stay
// the same (apply_whole keeps them all, for comparison).
class Composer {
 public:
  Composer(const Transducer& grammar, std::string_view text, bool prune)
      : m_grammar(grammar), m_text(text), m_prune(prune && grammar.has_lookahead) {}

  Graph run();

 private:
  int32_t find(uint32_t position, int32_t state);

  const Transducer& m_grammar;
  std::string_view m_text;
  bool m_prune;
  std::vector<std::pair<uint32_t, int32_t>> m_tuples;
  // Open addressing from (position, state) to the number; -1 marks a free slot.
  std::vector<uint64_t> m_keys;
  std::vector<int32_t> m_ids;
  size_t m_mask = 0;
};

int32_t Composer::find(uint32_t position, int32_t state) {
  const uint64_t key = (static_cast<uint64_t>(position) << 32) | static_cast<uint32_t>(state);
  if ((m_tuples.size() + 1) * 2 > m_keys.size()) {
    // Grow and rehash at half load.
    const size_t size = std::max<size_t>(1024, m_keys.size() * 2);
    std::vector<uint64_t> keys(size);
    std::vector<int32_t> ids(size, -1);
    const size_t mask = size - 1;
    for (size_t i = 0; i < m_keys.size(); ++i) {
      if (m_ids[i] < 0) continue;
      size_t slot = ((m_keys[i] * 0x9E3779B97F4A7C15ull) >> 20) & mask;
      while (ids[slot] >= 0) slot = (slot + 1) & mask;
      keys[slot] = m_keys[i];
      ids[slot] = m_ids[i];
    }
    m_keys = std::move(keys);
    m_ids = std::move(ids);
    m_mask = mask;
  }
  size_t slot = ((key * 0x9E3779B97F4A7C15ull) >> 20) & m_mask;
  while (m_ids[slot] >= 0) {
    if (m_keys[slot] == key) return m_ids[slot];
    slot = (slot + 1) & m_mask;
  }
  const auto id = static_cast<int32_t>(m_tuples.size());
  m_keys[slot] = key;
  m_ids[slot] = id;
  m_tuples.emplace_back(position, state);
  return id;
}

Graph Composer::run() {
  Graph g;
  const Transducer::FlatArcs& flat = m_grammar.flat();
  // Positions are 32-bit in the pair keys; no grammar step sees text of that size.
  if (flat.start < 0 || m_text.size() >= std::numeric_limits<uint32_t>::max()) return g;
  const auto length = static_cast<uint32_t>(m_text.size());
  // What a pair at each position must be able to read next: its byte's class, or the end.
  std::vector<uint64_t> wanted(m_prune ? length + 1u : 0u);
  if (m_prune) {
    for (uint32_t p = 0; p < length; ++p) wanted[p] = class_bit(static_cast<unsigned char>(m_text[p]));
    wanted[length] = uint64_t{1} << kEndClass;
  }
  const Transducer::Head* heads = flat.heads.data();
  const bool prune = m_prune;
  const auto alive = [&](uint32_t position, int32_t state) {
    return !prune || (heads[static_cast<size_t>(state)].lookahead & wanted[position]) != 0;
  };
  find(0, flat.start);
  for (size_t s = 0; s < m_tuples.size(); ++s) {
    const auto [position, q] = m_tuples[s];
    const uint32_t begin = heads[static_cast<size_t>(q)].first;
    const uint32_t end = heads[static_cast<size_t>(q) + 1].first;
    // Arcs reading nothing come first in the label-sorted grammar.
    uint32_t k = begin;
    for (; k < end && flat.arcs[k].ilabel == 0; ++k) {
      const StoredArc& a = flat.arcs[k];
      if (!alive(position, a.next)) continue;
      const int32_t next = find(position, a.next);
      g.arcs.push_back({0, a.olabel, a.weight, next});
    }
    if (position < length) {
      const auto byte = static_cast<int32_t>(static_cast<unsigned char>(m_text[position]));
      const StoredArc* lo = std::lower_bound(flat.arcs.data() + k, flat.arcs.data() + end, byte,
                                             [](const StoredArc& a, int32_t label) { return a.ilabel < label; });
      for (; lo != flat.arcs.data() + end && lo->ilabel == byte; ++lo) {
        if (!alive(position + 1, lo->next)) continue;
        const int32_t next = find(position + 1, lo->next);
        g.arcs.push_back({byte, lo->olabel, lo->weight, next});
      }
    }
    g.first.push_back(static_cast<uint32_t>(g.arcs.size()));
    g.finals.push_back(position == length ? heads[static_cast<size_t>(q)].final
                                          : std::numeric_limits<float>::infinity());
  }
  return g;
}

// Epsilon removal of a composition without epsilon arcs only rewrites each state's arcs: it
// keeps the first of arcs equal in labels and next state (with the smaller weight) and adds
// them back in reverse order. The search reads the arcs in that order instead. Pruning of dead
// states is skipped on that path as well: a state that cannot reach a final state cannot reach
// one that can, so leaving it in changes neither the relative order in which the depth-first
// walk finishes the other states, nor their distances, nor the numbering order of the final
// states.
Opt best_path(Graph composed, int32_t start, bool reversed);

}  // namespace

Opt apply_whole(const Transducer& grammar, std::string_view text) {
  if (grammar.epsilon_free) return best_path(Composer(grammar, text, false).run(), 0, true);
  return apply(grammar, text);
}

Opt apply(const Transducer& grammar, std::string_view text) {
  if (grammar.epsilon_free) return best_path(Composer(grammar, text, true).run(), 0, true);
  const ::fst::StdVectorFst input = acceptor(text);
  ::fst::ComposeFstOptions<StdArc> options;
  options.gc_limit = 0;
  ::fst::StdVectorFst composed(::fst::ComposeFst<StdArc>(input, grammar, options));
  if (failed(composed)) return std::nullopt;
  ::fst::Connect(&composed);
  if (failed(composed)) return std::nullopt;
  if (composed.NumStates() == 0 || composed.Start() == ::fst::kNoStateId) return std::nullopt;
  ::fst::RmEpsilon(&composed);
  if (failed(composed)) return std::nullopt;
  return best_path(from_vector_fst(composed), composed.Start(), false);
}

namespace {

// Rewrites each state's arcs as epsilon removal leaves them when there is no epsilon arc:
// equal arcs merge into the first of them with the smallest weight, then the order reverses.
void merge_and_reverse(Graph& g) {
  std::unordered_map<uint64_t, uint32_t> seen;
  uint32_t write = 0;
  uint32_t begin = 0;
  for (size_t s = 0; s + 1 < g.first.size(); ++s) {
    const uint32_t end = g.first[s + 1];
    const uint32_t out = write;
    const uint32_t count = end - begin;
    if (count > 8) seen.clear();
    for (uint32_t i = begin; i < end; ++i) {
      const GraphArc arc = g.arcs[i];
      uint32_t same = write;
      if (count <= 8) {
        for (uint32_t k = out; k < write; ++k)
          if (g.arcs[k].ilabel == arc.ilabel && g.arcs[k].olabel == arc.olabel && g.arcs[k].next == arc.next) same = k;
      } else {
        // Labels are bytes (the grammar format checks it); states fit 32 bits.
        const uint64_t key = (static_cast<uint64_t>(arc.ilabel & 0xFFFF) << 48) |
                             (static_cast<uint64_t>(arc.olabel & 0xFFFF) << 32) | static_cast<uint32_t>(arc.next);
        const auto [it, added] = seen.emplace(key, write);
        if (!added) same = it->second;
      }
      if (same == write) {
        g.arcs[write++] = arc;
      } else if (arc.weight < g.arcs[same].weight) {
        g.arcs[same].weight = arc.weight;
      }
    }
    std::reverse(g.arcs.begin() + out, g.arcs.begin() + write);
    begin = end;
    g.first[s + 1] = write;
  }
  g.arcs.resize(write);
}

Opt best_path(Graph composed, int32_t start, bool reversed) {
  const size_t n = composed.size();
  if (n == 0 || start < 0 || static_cast<size_t>(start) >= n) return std::nullopt;
  if (reversed) merge_and_reverse(composed);
  const auto arcs_of = [&](int32_t s) {
    const GraphArc* base = composed.arcs.data();
    return std::make_pair(base + composed.first[static_cast<size_t>(s)],
                          base + composed.first[static_cast<size_t>(s) + 1]);
  };

  // Depth-first order from the start with an explicit stack; reversed it is topological when
  // the composition has no cycles.
  std::vector<char> visited(n, 0);
  std::vector<int32_t> order;
  order.reserve(n);
  std::vector<std::pair<int32_t, bool>> stack{{start, false}};
  while (!stack.empty()) {
    const auto [s, finished] = stack.back();
    stack.pop_back();
    if (finished) {
      order.push_back(s);
      continue;
    }
    if (visited[static_cast<size_t>(s)]) continue;
    visited[static_cast<size_t>(s)] = 1;
    stack.emplace_back(s, true);
    for (auto [arc, end] = arcs_of(s); arc != end; ++arc)
      if (!visited[static_cast<size_t>(arc->next)]) stack.emplace_back(arc->next, false);
  }
  std::reverse(order.begin(), order.end());

  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> distance(n, kInf);
  std::vector<std::pair<int32_t, int32_t>> back(n, {-1, 0});
  distance[static_cast<size_t>(start)] = 0;
  for (const auto s : order) {
    const float d = distance[static_cast<size_t>(s)];
    if (d == kInf) continue;
    for (auto [arc, end] = arcs_of(s); arc != end; ++arc) {
      const float candidate = d + arc->weight;
      auto& target = distance[static_cast<size_t>(arc->next)];
      if (candidate < target) {
        target = candidate;
        back[static_cast<size_t>(arc->next)] = {s, arc->olabel};
      }
    }
  }
  float best = kInf;
  int32_t best_state = -1;
  for (size_t s = 0; s < n; ++s) {
    const float total = distance[s] + composed.finals[s];
    if (total < best) {
      best = total;
      best_state = static_cast<int32_t>(s);
    }
  }
  if (best_state < 0) return std::nullopt;
  std::string bytes;
  // On a cyclic composition the back pointers may loop; a path never has more steps than states.
  size_t steps = 0;
  for (auto s = best_state; s != start; ++steps) {
    if (steps > n) return std::nullopt;
    const auto [prev, label] = back[static_cast<size_t>(s)];
    if (prev < 0) return std::nullopt;
    if (label != 0) bytes.push_back(static_cast<char>(label & 0xFF));
    s = prev;
  }
  std::reverse(bytes.begin(), bytes.end());
  if (bytes.empty()) return std::nullopt;
  // Invalid sequences become U+FFFD.
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len = 1;
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    if (c >= 0x80 && (c < 0xC2 || c > 0xF4)) len = 0;
    if (len && i + len <= bytes.size() && valid_utf8(std::string_view(bytes).substr(i, len))) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

}  // namespace

}  // namespace sonvexa::textnorm::fst::engine
