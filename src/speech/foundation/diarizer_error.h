#pragma once

#include <string_view>

namespace sonvexa {

// The diariser's failures. The foundation raises the two memory cases from its array helpers,
// so the enumeration lives here, below the diariser.
enum class DiarizerError { MemoryAllocationFailed, InvalidArrayBounds };

std::string_view describe(DiarizerError e);

}  // namespace sonvexa
