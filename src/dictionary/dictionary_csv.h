#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "dictionary/dictionary_entry.h"

namespace dorvu::DictionaryCSV {

// "said,written" rows of the enabled entries, in list order. `brandSoundalikes` are ordinary
// words that sound like the product name: the product-name entry writes no row for them, since
// a spreadsheet or another application would replace them everywhere.
std::vector<std::vector<std::string>> rows(const std::vector<DictionaryEntry>& entries,
                                           const std::unordered_set<std::string>& brandSoundalikes);
// A cell, quoted with doubled quotes when it holds a comma, a quote or a line break, or begins
// or ends with white space. A cell that a spreadsheet would run as a formula (=, +, -, @) is
// written with a leading apostrophe inside quotes.
std::string field(const std::string& cell);
// The whole file: rows joined by line feeds, one more at the end.
// Without the list, the product name's own (brandSoundalikeWords()).
std::string text(const std::vector<DictionaryEntry>& entries, const std::unordered_set<std::string>& brandSoundalikes);
std::string text(const std::vector<DictionaryEntry>& entries);

}  // namespace dorvu::DictionaryCSV
