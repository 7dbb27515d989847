#pragma once

#include <string>
#include <unordered_set>

namespace dorvu::text {

// The 101 lower-case top-level domains shared by the spoken-address rules and the fact guard's
// link test; membership is exact and case-sensitive.
const std::unordered_set<std::u32string>& knownTopLevelDomains();

}  // namespace dorvu::text
