#pragma once

#include <string>

namespace sonvexa::internal {

// The shortest decimal text that reads back to the same double; a whole number keeps ".0"
// (44100 → "44100.0").
std::string formatDouble(double v);

}  // namespace sonvexa::internal
