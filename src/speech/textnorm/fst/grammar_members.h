#pragma once
// The compiled grammar members, generated at build time from the grammar sources.
#include <span>

#include "speech/textnorm/fst/grammar.h"

namespace sonvexa::textnorm::fst {

std::span<const StoredMember> grammar_members();

}  // namespace sonvexa::textnorm::fst
