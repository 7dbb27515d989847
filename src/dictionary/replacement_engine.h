#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"

namespace dorvu::ReplacementEngine {

struct Result {
  std::string text;
  std::set<Uuid> usedEntries;
  int brandCount = 0;  // product names written by the product-name rule
};

struct PassResult {
  std::string text;
  std::set<Uuid> usedEntries;
};

// The steps that live with the dictated-text rules, handed in by the caller so that the engine
// does not depend on them. An empty function leaves its step out.
struct Rules {
  // The product-name rule: the text and the number of product names it wrote.
  std::function<std::pair<std::string, int>(const std::string& text, const std::string& language,
                                            const std::vector<DictionaryEntry>& entries)>
      brandName;
  // Drops the product-name seed's aliases that the rule handles with its own context checks.
  std::function<std::vector<DictionaryEntry>(std::vector<DictionaryEntry> entries, const std::string& language)>
      trimSeedEntry;
  // The spelling-entry corrections, in the order they run.
  std::vector<std::function<PassResult(const std::string& text, const std::string& language,
                                       const std::vector<DictionaryEntry>& entries)>>
      corrections;
};

// Applies the dictionary to one dictated text: product-name rule, shielding of web and e-mail
// addresses and shortcut expansions, corrections, the phrase pass, and the return of the
// shielded texts. `extraEntries` are the built-in terms of the language; the user's own entry
// with the same term wins. Never fails; safe on any thread.
Result apply(const std::string& text, const std::string& language, const std::vector<DictionaryEntry>& entries,
             const std::vector<DictionaryEntry>& extraEntries, const Rules& rules = {});

// Replaces every spoken phrase of the enabled entries with a replacement, longest phrase first
// at the earliest position, never inside its own output.
PassResult replacePhrases(const std::string& text, const std::vector<DictionaryEntry>& entries);

}  // namespace dorvu::ReplacementEngine
