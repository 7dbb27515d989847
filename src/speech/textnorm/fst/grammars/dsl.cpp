/*
 * Builds transducers whose labels are single bytes, with label 0 as epsilon and tropical weights,
 * so costs add along a path and the cheapest path wins. `cross` and `byte_of` make the small
 * machines that the operators combine; an operator takes its left operand by value, changes that
 * copy and returns it. Word lists go through `lexicon`, which ends in `optimize`, while `graph`
 * copies whole machines into one and leaves epsilon arcs at the joints.
 */
#include "speech/textnorm/fst/grammars/dsl.h"

#include <fst/arcsort.h>
#include <fst/closure.h>
#include <fst/compose.h>
#include <fst/concat.h>
#include <fst/connect.h>
#include <fst/determinize.h>
#include <fst/encode.h>
#include <fst/minimize.h>
#include <fst/rmepsilon.h>
#include <fst/union.h>

#include <map>

namespace sonvexa::textnorm::grammars {

using ::fst::StdArc;
using W = ::fst::TropicalWeight;

// Bytes are paired by position and the shorter side is padded with epsilon: `cross("a", "an")` is
// a:a followed by 0:n. With both sides empty the start state is also final, so the machine accepts
// the empty string, which `optional` relies on.
F cross(std::string_view in, std::string_view out) {
  F f;
  auto s = f.AddState();
  f.SetStart(s);
  const size_t n = std::max(in.size(), out.size());
  for (size_t i = 0; i < n; ++i) {
    // Without the cast, UTF-8 bytes from 0x80 up could become negative labels where `char` is
    // signed.
    const int il = i < in.size() ? static_cast<unsigned char>(in[i]) : 0;
    const int ol = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
    const auto next = f.AddState();
    f.AddArc(s, StdArc(il, ol, W::One(), next));
    s = next;
  }
  f.SetFinal(s, W::One());
  return f;
}

F accept(std::string_view s) { return cross(s, s); }

F remove(F a) {
  for (::fst::StateIterator<F> s(a); !s.Done(); s.Next()) {
    for (::fst::MutableArcIterator<F> it(&a, s.Value()); !it.Done(); it.Next()) {
      auto arc = it.Value();
      arc.olabel = 0;
      it.SetValue(arc);
    }
  }
  return a;
}

F operator+(F a, const F& b) {
  ::fst::Concat(&a, b);
  return a;
}

F operator|(F a, const F& b) {
  ::fst::Union(&a, b);
  return a;
}

F star(F a) {
  ::fst::Closure(&a, ::fst::CLOSURE_STAR);
  return a;
}

F plus(F a) {
  ::fst::Closure(&a, ::fst::CLOSURE_PLUS);
  return a;
}

F optional(F a) { return a | accept(""); }

// The cost sits on the final weight of a one-state machine placed in front, so it is paid once per
// pass through `a`, and again on each repetition under `star`.
F weighted(F a, float w) {
  F unit;
  const auto s = unit.AddState();
  unit.SetStart(s);
  unit.SetFinal(s, W(w));
  return unit + a;
}

F byte_of(const std::function<bool(unsigned char)>& in_set) {
  F f;
  const auto s = f.AddState();
  const auto e = f.AddState();
  f.SetStart(s);
  f.SetFinal(e, W::One());
  // Starts at 1 because label 0 would be read as epsilon.
  for (int b = 1; b < 256; ++b)
    if (in_set(static_cast<unsigned char>(b))) f.AddArc(s, StdArc(b, b, W::One(), e));
  return f;
}

F any_char_except(std::string_view excluded) {
  auto ascii = byte_of([&](unsigned char b) {
    return b >= 0x20 && b < 0x80 && excluded.find(static_cast<char>(b)) == std::string_view::npos;
  });
  auto cont = byte_of([](unsigned char b) { return b >= 0x80 && b < 0xC0; });
  auto lead2 = byte_of([](unsigned char b) { return b >= 0xC2 && b < 0xE0; });
  auto lead3 = byte_of([](unsigned char b) { return b >= 0xE0 && b < 0xF0; });
  auto lead4 = byte_of([](unsigned char b) { return b >= 0xF0 && b < 0xF5; });
  return ascii | (lead2 + cont) | (lead3 + cont + cont) | (lead4 + cont + cont + cont);
}

F lexicon(const std::vector<std::pair<std::string, std::string>>& entries) {
  F f;
  const auto root = f.AddState();
  f.SetStart(root);
  // `children[i]` belongs to state `i`, so each `AddState` must be matched by one new slot, even
  // for output states that never get children.
  std::vector<std::map<unsigned char, int>> children(1);
  for (const auto& [in, out] : entries) {
    int node = root;
    for (unsigned char b : in) {
      auto it = children[static_cast<size_t>(node)].find(b);
      if (it == children[static_cast<size_t>(node)].end()) {
        const auto next = f.AddState();
        children.emplace_back();
        f.AddArc(node, StdArc(b, 0, W::One(), next));
        children[static_cast<size_t>(node)][b] = next;
        node = next;
      } else {
        node = it->second;
      }
    }
    // The output is written after the whole written form has been read.
    auto s = node;
    for (unsigned char b : out) {
      const auto next = f.AddState();
      children.emplace_back();
      f.AddArc(s, StdArc(0, b, W::One(), next));
      s = next;
    }
    f.SetFinal(s, W::One());
  }
  return optimize(f);
}

F any_of(const std::vector<std::string>& alternatives) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& a : alternatives) entries.emplace_back(a, a);
  return lexicon(entries);
}

F restrict_input(const F& acceptor, const F& t) {
  // Composition matches output labels of `a` with input labels of `t` and needs one side sorted on
  // them.
  F a = acceptor;
  ::fst::ArcSort(&a, ::fst::OLabelCompare<StdArc>());
  F out;
  ::fst::Compose(a, t, &out);
  ::fst::Connect(&out);
  return out;
}

F graph(int states, const std::vector<int>& finals, const std::vector<Edge>& edges) {
  F g;
  for (int i = 0; i < states; ++i) g.AddState();
  g.SetStart(0);
  for (int f : finals) g.SetFinal(f, W::One());
  for (const Edge& e : edges) {
    // States are copied in id order behind the existing ones, so state `id` of the machine becomes
    // `id + offset`.
    const auto offset = g.NumStates();
    for (::fst::StateIterator<F> s(e.machine); !s.Done(); s.Next()) g.AddState();
    for (::fst::StateIterator<F> s(e.machine); !s.Done(); s.Next()) {
      const auto id = s.Value();
      for (::fst::ArcIterator<F> it(e.machine, id); !it.Done(); it.Next()) {
        auto arc = it.Value();
        arc.nextstate += offset;
        g.AddArc(id + offset, arc);
      }
      const W final = e.machine.Final(id);
      // A final state of the machine is not final in `g`: its weight moves to an epsilon arc into
      // `e.to`.
      if (final != W::Zero()) g.AddArc(id + offset, StdArc(0, 0, final, e.to));
    }
    if (e.machine.Start() != ::fst::kNoStateId) g.AddArc(e.from, StdArc(0, 0, W::One(), e.machine.Start() + offset));
  }
  return g;
}

// Encoding packs both labels and the weight into one symbol, so determinization and minimization
// see a plain unweighted acceptor, and arcs that differ only in output stay apart.
F optimize(F a) {
  ::fst::RmEpsilon(&a);
  ::fst::EncodeMapper<StdArc> encoder(::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
  ::fst::Encode(&a, &encoder);
  F det;
  ::fst::Determinize(a, &det);
  ::fst::Minimize(&det);
  ::fst::Decode(&det, encoder);
  return det;
}

// Unlike `optimize`, this does not determinize. Only arcs with epsilon on both sides are removed,
// so insertions and deletions survive.
F tidy(F a) {
  ::fst::RmEpsilon(&a);
  ::fst::Connect(&a);
  return a;
}

}  // namespace sonvexa::textnorm::grammars
