#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvu::text {

// The fields of a personal-dictionary entry that the text rules read. The dictionary keeps its own
// full record and hands the rules this view, so that the rules do not depend on the dictionary.
struct DictionaryTerm {
  std::string term;
  std::vector<std::string> aliases;
  std::optional<std::string> replacement;
  bool matchCase = false;
  std::optional<std::string> language;  // absent: every language
  bool enabled = true;
  std::optional<std::string> seedID;

  // The term followed by its aliases.
  std::vector<std::string> allTerms() const {
    std::vector<std::string> all{term};
    all.insert(all.end(), aliases.begin(), aliases.end());
    return all;
  }
};

}  // namespace dorvu::text
