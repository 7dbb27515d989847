#include "textnorm/fst/engine.h"

#include <fst/vector-fst.h>
#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace sonvexa::textnorm::fst::engine {

class Transducer : public ::fst::StdVectorFst {
 public:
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
  t->ReserveStates(static_cast<StdArc::StateId>(m.states.size()));
  for (size_t i = 0; i < m.states.size(); ++i) t->AddState();
  if (m.start >= 0) t->SetStart(static_cast<StdArc::StateId>(m.start));
  for (size_t i = 0; i < m.states.size(); ++i) {
    const auto s = static_cast<StdArc::StateId>(i);
    // Sorted by input label for composition; stable, so that equal labels keep the stored
    // order, which decides ties between equally good paths.
    std::vector<Arc> arcs = m.states[i].arcs;
    std::stable_sort(arcs.begin(), arcs.end(), [](const Arc& a, const Arc& b) { return a.ilabel < b.ilabel; });
    t->ReserveArcs(s, arcs.size());
    for (const Arc& a : arcs) t->AddArc(s, StdArc(a.ilabel, a.olabel, Weight(a.weight), a.next));
    t->SetFinal(s, Weight(m.states[i].final_weight));
  }
  t->SetProperties(::fst::kILabelSorted, ::fst::kILabelSorted);
  t->epsilon_free = true;
  for (const auto& state : m.states)
    for (const Arc& a : state.arcs)
      if (a.ilabel == 0 && a.olabel == 0) t->epsilon_free = false;
  return t;
}

namespace {

// Epsilon removal of a composition without epsilon arcs only rewrites each state's arcs: it
// keeps the first of arcs equal in labels and next state (with the smaller weight) and adds
// them back in reverse order. The search reads the arcs in that order instead. Pruning of dead states is skipped on that path as well: a
// state that cannot reach a final state cannot reach one that can, so leaving it in changes
// neither the relative order in which the depth-first walk finishes the other states, nor
// their distances, nor the numbering order of the final states.
Opt best_path(const ::fst::StdVectorFst& composed, size_t n, bool reversed);

}  // namespace

Opt apply(const Transducer& grammar, std::string_view text) {
  const ::fst::StdVectorFst input = acceptor(text);
  ::fst::ComposeFstOptions<StdArc> options;
  options.gc_limit = 0;
  ::fst::StdVectorFst composed(::fst::ComposeFst<StdArc>(input, grammar, options));
  if (failed(composed)) return std::nullopt;
  if (grammar.epsilon_free) return best_path(composed, static_cast<size_t>(composed.NumStates()), true);
  ::fst::Connect(&composed);
  if (failed(composed)) return std::nullopt;
  if (composed.NumStates() == 0 || composed.Start() == ::fst::kNoStateId) return std::nullopt;
  ::fst::RmEpsilon(&composed);
  if (failed(composed)) return std::nullopt;
  return best_path(composed, static_cast<size_t>(composed.NumStates()), false);
}

namespace {

Opt best_path(const ::fst::StdVectorFst& composed, size_t n, bool reversed) {
  const auto start = composed.Start();
  if (n == 0 || start == ::fst::kNoStateId) return std::nullopt;

  // The arcs of a state in the order the search takes them.
  std::vector<StdArc> arcs;
  std::unordered_map<uint64_t, size_t> seen;
  const auto arcs_of = [&](StdArc::StateId s) -> const std::vector<StdArc>& {
    arcs.clear();
    if (!reversed) {
      for (::fst::ArcIterator<::fst::StdVectorFst> it(composed, s); !it.Done(); it.Next()) arcs.push_back(it.Value());
      return arcs;
    }
    // Equal arcs merge into the first of them with the smallest weight, as epsilon removal
    // merges them; then the order is reversed.
    const size_t count = composed.NumArcs(s);
    seen.clear();
    for (::fst::ArcIterator<::fst::StdVectorFst> it(composed, s); !it.Done(); it.Next()) {
      const StdArc& arc = it.Value();
      size_t same = arcs.size();
      if (count <= 8) {
        for (size_t k = 0; k < arcs.size(); ++k)
          if (arcs[k].ilabel == arc.ilabel && arcs[k].olabel == arc.olabel && arcs[k].nextstate == arc.nextstate) same = k;
      } else {
        // Labels are bytes (the grammar format checks it); states fit 32 bits.
        const uint64_t key = (static_cast<uint64_t>(arc.ilabel & 0xFFFF) << 48) |
                             (static_cast<uint64_t>(arc.olabel & 0xFFFF) << 32) | static_cast<uint32_t>(arc.nextstate);
        const auto [it2, added] = seen.emplace(key, arcs.size());
        if (!added) same = it2->second;
      }
      if (same == arcs.size()) {
        arcs.push_back(arc);
      } else {
        arcs[same].weight = ::fst::Plus(arcs[same].weight, arc.weight);
      }
    }
    std::reverse(arcs.begin(), arcs.end());
    return arcs;
  };

  // Depth-first order from the start with an explicit stack; reversed it is topological when
  // the composition has no cycles.
  std::vector<char> visited(n, 0);
  std::vector<StdArc::StateId> order;
  order.reserve(n);
  std::vector<std::pair<StdArc::StateId, bool>> stack{{start, false}};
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
    for (const StdArc& arc : arcs_of(s)) {
      const auto next = arc.nextstate;
      if (!visited[static_cast<size_t>(next)]) stack.emplace_back(next, false);
    }
  }
  std::reverse(order.begin(), order.end());

  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> distance(n, kInf);
  std::vector<std::pair<StdArc::StateId, StdArc::Label>> back(n, {::fst::kNoStateId, 0});
  distance[static_cast<size_t>(start)] = 0;
  for (const auto s : order) {
    const float d = distance[static_cast<size_t>(s)];
    if (d == kInf) continue;
    for (const StdArc& arc : arcs_of(s)) {
      const float candidate = d + arc.weight.Value();
      auto& target = distance[static_cast<size_t>(arc.nextstate)];
      if (candidate < target) {
        target = candidate;
        back[static_cast<size_t>(arc.nextstate)] = {s, arc.olabel};
      }
    }
  }
  float best = kInf;
  StdArc::StateId best_state = ::fst::kNoStateId;
  for (size_t s = 0; s < n; ++s) {
    const float total = distance[s] + composed.Final(static_cast<StdArc::StateId>(s)).Value();
    if (total < best) {
      best = total;
      best_state = static_cast<StdArc::StateId>(s);
    }
  }
  if (best_state == ::fst::kNoStateId) return std::nullopt;
  std::string bytes;
  // On a cyclic composition the back pointers may loop; a path never has more steps than states.
  size_t steps = 0;
  for (auto s = best_state; s != start; ++steps) {
    if (steps > n) return std::nullopt;
    const auto [prev, label] = back[static_cast<size_t>(s)];
    if (prev == ::fst::kNoStateId) return std::nullopt;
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
