/*
 * Maps diariser errors to fixed texts; the views point at string literals, so they stay valid for
 * the whole program.
 */
#include "speech/foundation/diarizer_error.h"

namespace sonvexa {

std::string_view describe(DiarizerError e) {
  switch (e) {
    case DiarizerError::MemoryAllocationFailed: return "Failed to allocate aligned memory.";
    case DiarizerError::InvalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
  }
  return "Diarizer error.";
}

}  // namespace sonvexa
