#pragma once

#include <string>

namespace dorvu::ai::internal {

// A random version-4 UUID in its 36-character text form.
std::string randomUUID(bool upperCase);

}  // namespace dorvu::ai::internal
