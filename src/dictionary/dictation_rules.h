#pragma once

#include <string>
#include <unordered_set>

#include "dictionary/replacement_engine.h"

namespace dorvu {

// The dictated-text rules the replacement engine runs: the product-name rule and its trim of
// the product-name seed entry.
ReplacementEngine::Rules dictationRules();

// Ordinary words that sound like the product name, lower case: the CSV export writes no row
// for them.
const std::unordered_set<std::string>& brandSoundalikeWords();

}  // namespace dorvu
