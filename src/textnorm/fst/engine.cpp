#include "textnorm/fst/engine.h"

#include <fst/vector-fst.h>
#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace sonvexa::textnorm::fst::engine {

using StoredArc = ::sonvexa::textnorm::fst::Arc;

class Transducer : public ::fst::StdVectorFst {
 public:
  // The same arcs in flat arrays for our own composition: the arcs of state q are
  // arcs[first[q]] up to arcs[first[q + 1]], sorted by input label as in the transducer.
  struct FlatArcs {
    int32_t start = -1;
    std::vector<uint32_t> first;
    std::vector<StoredArc> arcs;
    std::vector<float> finals;
  };
  const FlatArcs& flat() const { return m_flat; }
  FlatArcs m_flat;
  // No arc reads and writes nothing: then no composition with an input has such arcs either.
  bool epsilon_free = false;
};

void TransducerDeleter::operator()(Transducer* t) const { delete t; }

namespace {

using ::fst::StdArc;
using Weight = ::fst::TropicalWeight;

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
  for (size_t i = 0; i < m.states.size(); ++i) {
    const auto s = static_cast<StdArc::StateId>(i);
    // Sorted by input label for composition; stable, so that equal labels keep the stored
    // order, which decides ties between equally good paths.
    std::vector<Arc> arcs = m.states[i].arcs;
    std::stable_sort(arcs.begin(), arcs.end(), [](const Arc& a, const Arc& b) { return a.ilabel < b.ilabel; });
    t->m_flat.first.push_back(static_cast<uint32_t>(t->m_flat.arcs.size()));
    t->m_flat.arcs.insert(t->m_flat.arcs.end(), arcs.begin(), arcs.end());
    t->m_flat.finals.push_back(m.states[i].final_weight);
    if (library) {
      t->ReserveArcs(s, arcs.size());
      for (const Arc& a : arcs) t->AddArc(s, StdArc(a.ilabel, a.olabel, Weight(a.weight), a.next));
      t->SetFinal(s, Weight(m.states[i].final_weight));
    }
  }
  if (library) t->SetProperties(::fst::kILabelSorted, ::fst::kILabelSorted);
  t->m_flat.first.push_back(static_cast<uint32_t>(t->m_flat.arcs.size()));
  t->m_flat.start = m.start >= 0 && static_cast<size_t>(m.start) < m.states.size() ? static_cast<int32_t>(m.start) : -1;
  t->m_flat.arcs.shrink_to_fit();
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
class Composer {
 public:
  Composer(const Transducer& grammar, std::string_view text) : m_grammar(grammar), m_text(text) {}

  Graph run();

 private:
  int32_t find(uint32_t position, int32_t state);

  const Transducer& m_grammar;
  std::string_view m_text;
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
  find(0, flat.start);
  for (size_t s = 0; s < m_tuples.size(); ++s) {
    const auto [position, q] = m_tuples[s];
    const uint32_t begin = flat.first[static_cast<size_t>(q)];
    const uint32_t end = flat.first[static_cast<size_t>(q) + 1];
    // Arcs reading nothing come first in the label-sorted grammar.
    uint32_t k = begin;
    for (; k < end && flat.arcs[k].ilabel == 0; ++k) {
      const StoredArc& a = flat.arcs[k];
      const int32_t next = find(position, a.next);
      g.arcs.push_back({0, a.olabel, a.weight, next});
    }
    if (position < length) {
      const auto byte = static_cast<int32_t>(static_cast<unsigned char>(m_text[position]));
      const StoredArc* lo = std::lower_bound(flat.arcs.data() + k, flat.arcs.data() + end, byte,
                                             [](const StoredArc& a, int32_t label) { return a.ilabel < label; });
      for (; lo != flat.arcs.data() + end && lo->ilabel == byte; ++lo) {
        const int32_t next = find(position + 1, lo->next);
        g.arcs.push_back({byte, lo->olabel, lo->weight, next});
      }
    }
    g.first.push_back(static_cast<uint32_t>(g.arcs.size()));
    g.finals.push_back(position == length ? flat.finals[static_cast<size_t>(q)]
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

Opt apply(const Transducer& grammar, std::string_view text) {
  if (grammar.epsilon_free) return best_path(Composer(grammar, text).run(), 0, true);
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
    return std::make_pair(base + composed.first[static_cast<size_t>(s)], base + composed.first[static_cast<size_t>(s) + 1]);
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
