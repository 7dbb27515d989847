#pragma once

#include <string_view>

#include "speech/foundation/ml/runtime/mil_program.h"
#include "speech/foundation/ml/runtime/outcome.h"

namespace sonvexa::runtime {

// Parses the text of a compiled ML program. Accepts both scalar spellings (rank-0 tensors and
// bare scalars), hex and decimal floats, `?` dimensions, state parameters and several functions.
// Fails with MalformedProgram naming the line for anything else; never reads past the text.
Outcome<Program> parseMilProgram(std::string_view text);

}  // namespace sonvexa::runtime
