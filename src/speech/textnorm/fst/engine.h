#pragma once
// Applies one grammar transducer to one text and returns the output of its best path.
#include <memory>
#include <string_view>

#include "speech/textnorm/fst/format.h"
#include "speech/textnorm/text_util.h"

namespace sonvexa::textnorm::fst::engine {

// A loaded grammar. The transducer library's headers stay inside engine.cpp: they are built
// as C++17 there, since they do not compile as C++20.
class Transducer;
struct TransducerDeleter {
  void operator()(Transducer* t) const;
};
using TransducerPtr = std::unique_ptr<Transducer, TransducerDeleter>;

// Builds the library's transducer from stored contents, with arcs sorted for composition.
TransducerPtr to_transducer(const Machine& m);

// Nothing when the grammar does not accept the text or its best path writes nothing.
Opt apply(const Transducer& grammar, std::string_view text);
// The same search over the whole composition, dead ends included, which apply() leaves out:
// the reference its shortcut is compared against.
Opt apply_whole(const Transducer& grammar, std::string_view text);

}  // namespace sonvexa::textnorm::fst::engine
