#pragma once

#include <string>
#include <unordered_set>

#include "dictionary/replacement_engine.h"
#include "dictionary/spelling_corrections.h"

namespace dorvu {

// The dictated-text rules the replacement engine runs: the product-name rule, its trim of the
// product-name seed entry, and the spelling-entry corrections, which ask `lexicon` whether a
// word is spelled correctly (without one, every word counts as misspelled).
ReplacementEngine::Rules dictationRules(SpellingCorrections::Lexicon lexicon = {});

// Ordinary words that sound like the product name, lower case: the CSV export writes no row
// for them.
const std::unordered_set<std::string>& brandSoundalikeWords();

}  // namespace dorvu
