#pragma once

#include <string>

namespace sonvexa::internal {

// A random (version 4) UUID in its 36-character upper-case text form.
std::string makeUuidString();

}  // namespace sonvexa::internal
